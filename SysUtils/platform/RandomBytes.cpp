#include "platform/RandomBytes.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

int FillRandom(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace platform
