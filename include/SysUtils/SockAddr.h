// nsSocket::CSockAddr: an IPv4 address and port as the blocking socket classes take and give them.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

namespace nsSocket {

class CSockAddr {
 public:
  CSockAddr() = default;
  CSockAddr(const AnsiString& address, int32_t port) : address_(address), port_(port) {}

  // Dotted decimal text; "0.0.0.0" for any address.
  const AnsiString& DottedDecimal() const { return address_; }
  int32_t Port() const { return port_; }
  bool operator==(const CSockAddr& other) const { return address_ == other.address_ && port_ == other.port_; }

 private:
  AnsiString address_ = "0.0.0.0";
  int32_t port_ = 0;
};

}  // namespace nsSocket
