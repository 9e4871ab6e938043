/*
 * Exchanges real datagrams over the loopback address with a UDP socket window. The window is
 * opened on port 0, LocalPort tells the senders where to aim, and Observer stores what the window
 * hands it. The tests send first and then wait in PumpUntil for a condition on the observer.
 * Failures are checked through the log records and the result of Open.
 */
#include "SysUtils/UdpSocketWnd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../common/CapturingLogSink.h"
#include "WindowTestSupport.h"

using window_test::PumpUntil;

namespace {

struct Datagram {
  std::string bytes;
  AnsiString address;
  int32_t port;
};

class Observer : public LUdpSocketNotifyEvent {
 public:
  // The position is set to 0 so that reading starts at the first byte wherever the stream stood.
  // An empty datagram gives size 0 and is still recorded as an entry.
  void OnUdpReceive(LStream* data, const AnsiString& address, int32_t port) override {
    std::string bytes(data->GetSize(), '\0');
    data->SetPosition(0);
    data->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    got.push_back({bytes, address, port});
  }
  void OnUdpClose(LUdpSocketWnd* window) override { closedBy = window; }
  std::vector<Datagram> got;
  LUdpSocketWnd* closedBy = nullptr;
};

// A UDP sender on 127.0.0.1 with a port of its own.
class Sender {
 public:
  // sin_port stays 0, so the system picks a free port at bind; getsockname can report it only
  // after that. Port() is in host byte order.
  Sender() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Sender() { ::close(fd_); }
  int32_t Port() const { return port_; }
  // ASSERT_EQ leaves only this helper, so after a failed send the calling test goes on. An empty
  // string is a valid datagram for which sendto returns 0.
  void Send(int32_t port, const std::string& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
              static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_;
  int32_t port_;
};

TEST(UdpSocketWndTest, DatagramsReachTheObserverWithTheirSender) {
  Observer observer;
  LUdpSocketWnd window;
  window.SetNotify(&observer);
  ASSERT_TRUE(window.Open("127.0.0.1", 0));
  ASSERT_NE(window.LocalPort(), 0);
  Sender a, b;
  a.Send(window.LocalPort(), "first");
  // The length is given because the text starts with a NUL and would otherwise end there.
  b.Send(window.LocalPort(), std::string("\0\1\2", 3));
  a.Send(window.LocalPort(), "");
  // 60000 bytes stay below the 65507 that a UDP datagram over IPv4 can carry.
  a.Send(window.LocalPort(), std::string(60000, 'x'));
  ASSERT_TRUE(PumpUntil([&] { return observer.got.size() == 4; }));
  EXPECT_EQ(observer.got[0].bytes, "first");
  EXPECT_EQ(observer.got[0].port, a.Port());
  EXPECT_EQ(observer.got[1].bytes, std::string("\0\1\2", 3));
  EXPECT_EQ(observer.got[1].port, b.Port());
  EXPECT_EQ(observer.got[2].bytes, "");
  EXPECT_EQ(observer.got[3].bytes.size(), 60000u);
  for (const Datagram& d : observer.got) EXPECT_EQ(d.address, AnsiString("127.0.0.1"));
}

TEST(UdpSocketWndTest, ADatagramLongerThanTheBufferIsReportedAndDropped) {
  CapturingLogSink sink;
  Observer observer;
  LUdpSocketWnd window;
  window.SetNotify(&observer);
  ASSERT_TRUE(window.Open("127.0.0.1", 0, 16));
  Sender sender;
  // The third argument of Open limits a datagram to 16 bytes: 17 is one too many, 16 just fits.
  // The 90 in the expected log text is EMSGSIZE on Linux.
  sender.Send(window.LocalPort(), std::string(17, 'y'));
  sender.Send(window.LocalPort(), std::string(16, 'z'));
  ASSERT_TRUE(PumpUntil([&] { return observer.got.size() == 1; }));
  EXPECT_EQ(observer.got[0].bytes, std::string(16, 'z'));
  bool logged = false;
  for (const auto& r : sink.Records())
    logged |= r.level == 2 && r.tag == u"LUdpSocketWnd::OnRecv" && r.text.Contains(u"LUdpSocketWnd::OnRecv recvfrom() (90)");
  EXPECT_TRUE(logged);
}

TEST(UdpSocketWndTest, DestroyingTellsTheObserverAndFreesThePort) {
  Observer observer;
  int32_t port = 0;
  {
    LUdpSocketWnd window;
    window.SetNotify(&observer);
    ASSERT_TRUE(window.Open("127.0.0.1", 0));
    EXPECT_FALSE(window.Open("127.0.0.1", 0));  // one socket per window
    port = window.LocalPort();
    window.Destroy();
    EXPECT_EQ(observer.closedBy, &window);
    EXPECT_FALSE(window.Valid());
    EXPECT_EQ(window.LocalPort(), 0);
  }
  // The port comes free as soon as the watch has let the socket go.
  LUdpSocketWnd again;
  // Open is repeated on the same object, so a failed attempt must leave the window ready for
  // another.
  ASSERT_TRUE(PumpUntil([&] { return again.Open("127.0.0.1", port); }, 10000));
  again.Close();
  EXPECT_FALSE(again.Valid());
  // Closing a window that is already closed must do no harm.
  again.Close();
}

TEST(UdpSocketWndTest, APortInUseIsAFailureLogged) {
  CapturingLogSink sink;
  LUdpSocketWnd first, second;
  ASSERT_TRUE(first.Open("127.0.0.1", 0));
  Sender holder;  // a plain socket on a port, without address reuse
  EXPECT_FALSE(second.Open("127.0.0.1", holder.Port()));
  // 98 is EADDRINUSE on Linux.
  EXPECT_TRUE(sink.Contains(u"bind() (98)"));
  EXPECT_FALSE(second.Open("not an address", 0));
}

}  // namespace
