// LUdpSocketWnd: a hidden window that receives UDP datagrams. Its socket is watched for
// readability; each time the window is told (message 1154), it reads one datagram and hands it to
// the observer with the sender's address and port. A datagram longer than the receive buffer is
// reported as a failed receive and dropped, not passed on cut short. Create, use and destroy it
// on the thread that runs its loop.
#pragma once

#include <cstdint>
#include <memory>

#include "SysUtils/MemoryStream.h"
#include "SysUtils/UdpSocketNotifyEvent.h"
#include "SysUtils/Wnd.h"

namespace netsys {
class SocketReadNotifier;
}

class LUdpSocketWnd : public LWnd {
 public:
  static constexpr uint32_t kReceiveMessage = 1154;
  static constexpr uint32_t kDefaultBufferLength = 65536;

  LUdpSocketWnd() = default;
  // Tells the observer, closes the socket.
  ~LUdpSocketWnd() override;

  const char* ClassName() const override { return "LUdpSocketWnd"; }

  // Not owned; may be null.
  void SetNotify(LUdpSocketNotifyEvent* notify) { notify_ = notify; }
  // Creates the window, binds a UDP socket to the dotted address and port (port 0: one the system
  // picks) and starts receiving datagrams of up to bufferLength bytes. False (logged) on failure.
  bool Open(const AnsiString& address, int32_t port, uint32_t bufferLength = kDefaultBufferLength);
  // Closes the socket when there is one; the window stays.
  void Close();
  bool Valid() const { return notifier_ != nullptr; }
  // The port the socket is bound to; 0 without a socket.
  int32_t LocalPort() const;

 protected:
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnRecv();

  std::shared_ptr<netsys::SocketReadNotifier> notifier_;  // owns the socket; null: none
  uint32_t bufferLength_ = kDefaultBufferLength;
  LUdpSocketNotifyEvent* notify_ = nullptr;
  LMemoryStream buffer_;
  bool closing_ = false;
};
