/*
 * Receives UDP datagrams on a bound socket and passes them to an observer by way of a hidden
 * window. Open binds the socket and starts a notifier on the window handle and kReceiveMessage;
 * WindowProc answers that message with OnRecv, which reads one datagram and rearms the notifier. A
 * null notifier_ means closed to Close, LocalPort and OnRecv, so closing twice is harmless.
 */
#include "SysUtils/UdpSocketWnd.h"

#include <cerrno>
#include <string>

#include "SysUtils/Log.h"
#include "SysUtils/QuoteStream.h"
#include "SysUtils/SystemError.h"
#include "WinSockets.h"
#include "platform/PosixSocket.h"
#include "platform/SocketCalls.h"
#include "platform/SocketReadNotifier.h"

LUdpSocketWnd::~LUdpSocketWnd() {
  // The derived part must still be there when WM_DESTROY tells the observer.
  Destroy();
  Close();
}

bool LUdpSocketWnd::Open(const AnsiString& address, int32_t port, uint32_t bufferLength) {
  try {
    if (Valid() || (!Handle() && !CreateHidden())) return false;
    LWinSockets::Startup();
    int err = 0;
    const int fd = netsys::CreateSocket(netsys::kDatagram, err);
    if (fd < 0) throw std::runtime_error(AnsiString("socket() ") + GetLastErrorText(err));
    const int32_t one = 1;
    netsys::SetOption(fd, netsys::kReuseAddress, one);
    err = netsys::Bind(fd, address, port);
    if (err != 0) {
      // No notifier owns fd yet, so it is closed by hand before the throw.
      netsys::Close(fd);
      throw std::runtime_error(AnsiString("bind() ") + GetLastErrorText(err) + " " + address + "(" + AnsiString(port) + ")");
    }
    bufferLength_ = bufferLength > 0 ? bufferLength : kDefaultBufferLength;
    buffer_.SetSize(bufferLength_);
    notifier_ = netsys::SocketReadNotifier::Start(fd, Handle(), kReceiveMessage);
    return true;
  } LOG_CATCH_ALL(u"LUdpSocketWnd::Open")
  return false;
}

void LUdpSocketWnd::Close() {
  if (!notifier_) return;
  notifier_->Stop();
  notifier_.reset();
}

int32_t LUdpSocketWnd::LocalPort() const {
  if (!notifier_) return 0;
  std::string address;
  int32_t port = 0;
  // Asking the socket itself shows the port the system picked when Open was given port 0.
  return netsys::LocalAddress(notifier_->Socket(), address, port) == 0 ? port : 0;
}

LRESULT LUdpSocketWnd::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == kReceiveMessage) {
    OnRecv();
    return 0;
  }
  if (message == WM_DESTROY && !closing_) {
    // Set before the callback, so that a nested WM_DESTROY does not tell the observer again. The
    // socket and buffer are released after it returns.
    closing_ = true;
    if (notify_) {
      try {
        notify_->OnUdpClose(this);
      } LOG_CATCH_ALL(u"LUdpSocketWnd::OnDestroy")
    }
    Close();
    buffer_.Clear();
  }
  return LWnd::WindowProc(message, wParam, lParam);
}

void LUdpSocketWnd::OnRecv() {
  // A notice that was posted before the socket closed finds nothing to read.
  if (!notifier_) return;
  const std::shared_ptr<netsys::SocketReadNotifier> notifier = notifier_;
  try {
    std::string address;
    int32_t port = 0;
    int err = 0;
    const int64_t got = netsys::ReceiveDatagram(notifier->Socket(), buffer_.Memory(), bufferLength_, address, port, err);
    // Rearming before the error check and the callback means that neither an early return nor a
    // throwing observer can skip it.
    notifier->Rearm();
    if (got < 0) {
      // Nothing waiting is no failure; a failed receive passes nothing on: there is no sender.
      if (err != EAGAIN && err != EWOULDBLOCK)
        Log(2, u"LUdpSocketWnd::OnRecv", WideString(u"LUdpSocketWnd::OnRecv recvfrom() ") + GetLastErrorTextW(err));
      return;
    }
    if (!notify_) return;
    // An empty datagram (got == 0) is passed on too, as a stream of length 0.
    LQuoteStream data(buffer_.Memory(), static_cast<uint64_t>(got), false);
    notify_->OnUdpReceive(&data, AnsiString(address), port);
  } catch (const std::exception& e) {
    LogException(e, "SocketHandle", __LINE__);
  } catch (...) {
    Log(2, u"LUdpSocketWnd::OnRecv", u"An unknown exception error!");
  }
}
