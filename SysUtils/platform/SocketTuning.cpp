/*
 * Limits how much not-yet-sent data a TCP socket queues before it stops reporting itself writable.
 */
#include "SysUtils/SocketTuning.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

void LimitUnsentBytes(int socket, int32_t bytes) {
  const int value = bytes;
  setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, sizeof(value));
}

}  // namespace platform
