// LUdpSocketNotifyEvent: what a UDP receiver window tells its observer, on the window's thread.
#pragma once

#include <cstdint>

#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"

class LUdpSocketWnd;

class LUdpSocketNotifyEvent {
 public:
  virtual ~LUdpSocketNotifyEvent() = default;
  // One datagram: a read-only stream over its bytes (valid during the call), the sender's dotted
  // address and port.
  virtual void OnUdpReceive(LStream* data, const AnsiString& address, int32_t port) {}
  // The window is being destroyed; its socket closes next.
  virtual void OnUdpClose(LUdpSocketWnd* window) {}
};
