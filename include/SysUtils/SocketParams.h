// LSocketParams: the endpoint record of a socket handle: where to bind or connect, the time-outs of
// one receive and one send, the buffer sizes and the listen backlog. In a handle made by Accept the
// address is the peer's and the port is the listening port.
#pragma once
#include <cstdint>
#include "SysUtils/Strings.h"

class LSocketParams {
 public:
  LSocketParams() = default;
  LSocketParams(const LSocketParams&) = default;
  LSocketParams& operator=(const LSocketParams& other) {
    if (this != &other) {
      address = other.address;
      port = other.port;
      recvTimeout = other.recvTimeout;
      sendTimeout = other.sendTimeout;
      recvBufferSize = other.recvBufferSize;
      sendBufferSize = other.sendBufferSize;
      backlog = other.backlog;
    }
    return *this;
  }

  AnsiString address = "0.0.0.0";  // dotted IPv4 address
  int32_t port = 0;
  int32_t recvTimeout = 10000;     // milliseconds, longest wait of one receive
  int32_t sendTimeout = 10000;     // milliseconds, longest wait of one send
  int32_t recvBufferSize = 65535;  // system receive buffer when above 0; also the receive chunk
  int32_t sendBufferSize = 65535;  // system send buffer when above 0; also the send piece
  int32_t backlog = 15;
};
