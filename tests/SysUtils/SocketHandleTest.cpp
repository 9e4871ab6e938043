#include "SysUtils/SocketHandle.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "SocketTestSupport.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/QuoteStream.h"

using socket_test::ConnectClient;
using socket_test::FreePort;

namespace {

// A listening handle on loopback with one accepted connection and its raw client side.
struct Pair {
  explicit Pair(int byteOrder = 4321, int32_t recvTimeout = 10000) : listener(byteOrder) {
    LSocketParams p;
    p.address = "127.0.0.1";
    p.port = FreePort();
    p.recvTimeout = recvTimeout;
    p.backlog = 7;
    listener.Listen(p);
    client = ConnectClient(p.port);
    accepted.reset(listener.Accept());
  }
  ~Pair() {
    if (client >= 0) ::close(client);
  }
  void ClientSend(const void* data, size_t n) { ASSERT_EQ(::send(client, data, n, MSG_NOSIGNAL), (ssize_t)n); }
  LSocketHandle listener;
  int client = -1;
  std::unique_ptr<LSocketHandle> accepted;
};

TEST(SocketHandleTest, AcceptedHandleCarriesPeerAddressListeningPortAndSettings) {
  Pair pair(4321, 1234);
  ASSERT_NE(pair.accepted, nullptr);
  EXPECT_EQ(pair.accepted->Params().address, AnsiString("127.0.0.1"));
  EXPECT_EQ(pair.accepted->Params().port, pair.listener.Params().port);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(pair.client, reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(pair.accepted->PeerPort(), ntohs(local.sin_port));
  EXPECT_EQ(pair.listener.PeerPort(), 0);
  EXPECT_EQ(pair.accepted->Params().recvTimeout, 1234);
  EXPECT_EQ(pair.accepted->Params().backlog, 7);
  EXPECT_GT(pair.accepted->Params().sendBufferSize, 0);
  EXPECT_EQ(pair.accepted->ByteOrder(), 4321);
}

TEST(SocketHandleTest, ReadUInt32FollowsTheByteOrder) {
  const uint8_t bytes[] = {0, 0, 0, 0x2A};
  for (auto [order, expected] : {std::pair{4321, 42u}, std::pair{1234, 704643072u}}) {
    Pair pair(order);
    pair.ClientSend(bytes, 4);
    EXPECT_EQ(pair.accepted->ReadUInt32(), expected) << order;
  }
}

TEST(SocketHandleTest, ReadByteSkipAndQueuedLeftovers) {
  Pair pair;
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  pair.ClientSend(bytes, sizeof(bytes));
  EXPECT_EQ(pair.accepted->ReadByte(), 1);
  pair.accepted->Skip(2);
  EXPECT_EQ(pair.accepted->ReadByte(), 4);
}

TEST(SocketHandleTest, ReadStreamCountZeroRefillsTheWholeMemoryStream) {
  Pair pair;
  uint8_t bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i);
  pair.ClientSend(bytes, 100);
  LMemoryStream target;
  target.SetSize(100);
  target.SetPosition(40);
  pair.accepted->ReadStream(&target, 0);
  EXPECT_EQ(target.GetPosition(), 100u);
  EXPECT_EQ(std::memcmp(target.Memory(), bytes, 100), 0);
}

TEST(SocketHandleTest, ReadStreamNeverWritesPastAFixedBlock) {
  Pair pair;
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  pair.ClientSend(bytes.data(), bytes.size());
  // A block of 16 bytes with a guard byte after it that the stream does not own.
  std::vector<uint8_t> block(17, 0xEE);
  LQuoteStream quote(block.data(), 16, false);
  const struct {
    uint64_t position;
    int64_t count;
  } refused[] = {{0, 4096}, {0, 17}, {10, 7}, {16, 1}, {1, INT64_MAX}};
  for (const auto& r : refused) {
    quote.SetPosition(r.position);
    EXPECT_THROW(pair.accepted->ReadStream(&quote, r.count), std::runtime_error) << r.position << "+" << r.count;
    EXPECT_EQ(block[16], 0xEE);
  }
  // Nothing was taken by the refused reads: the next fitting read gets the first bytes.
  quote.SetPosition(6);
  pair.accepted->ReadStream(&quote, 10);
  EXPECT_EQ(quote.GetPosition(), 16u);
  EXPECT_EQ(std::memcmp(block.data() + 6, bytes.data(), 10), 0);
  EXPECT_EQ(block[16], 0xEE);
  pair.accepted->ReadStream(&quote, 0);  // the whole block, from its start
  EXPECT_EQ(std::memcmp(block.data(), bytes.data() + 10, 16), 0);
  EXPECT_EQ(block[16], 0xEE);
}

TEST(SocketHandleTest, SendStreamCounts) {
  Pair pair;
  LMemoryStream source;
  source.Write("0123456789", 10);
  auto received = [&](size_t expected) {
    std::string got;
    char buf[64];
    while (got.size() < expected) {
      ssize_t n = ::recv(pair.client, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, n);
    }
    return got;
  };
  source.SetPosition(7);
  pair.accepted->SendStream(&source, 0);  // whole stream from its start
  EXPECT_EQ(received(10), "0123456789");
  source.SetPosition(6);
  pair.accepted->SendStream(&source, 100);  // cut at the end
  EXPECT_EQ(received(4), "6789");
  EXPECT_EQ(source.GetPosition(), 10u);
  pair.accepted->SendStream(&source, 5);  // at the end: nothing
  pair.accepted->SendBuffer("!", 1);
  EXPECT_EQ(received(1), "!");
}

TEST(SocketHandleTest, SilentPeerTimesOutWithTheText) {
  Pair pair(4321, 1500);
  char buf[4];
  int len = 4;
  try {
    pair.accepted->Recv(buf, len);
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    // An accepted handle names its peer: the peer's address with the peer's own port.
    EXPECT_EQ(std::string(e.what()),
              "recv select() the time limit expired 127.0.0.1(" + std::to_string(pair.accepted->PeerPort()) + ")");
  }
}

TEST(SocketHandleTest, ClosedPeerMakesFillAndMemoryReadStreamThrow) {
  Pair pair;
  ::close(pair.client);
  pair.client = -1;
  EXPECT_THROW(pair.accepted->Fill(1), std::runtime_error);
  LMemoryStream target;
  errno = ENOENT;  // left over from an unrelated call: the text must not repeat it
  try {
    pair.accepted->ReadStream(&target, 10);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("the peer closed the connection"), std::string::npos) << e.what();
  }
}

TEST(SocketHandleTest, ErrorTextsWithoutAddressHaveNoSuffix) {
  LSocketHandle h(4321);
  LSocketParams p;
  p.address = "";
  p.port = FreePort();
  try {
    h.Connect(p);  // empty address: the loopback "any" address; nothing listens there
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("connect() (111)", 0), 0u) << e.what();
    EXPECT_EQ(std::string(e.what()).find("time(ms)"), std::string::npos);
  }
}

TEST(SocketHandleTest, CloseIsIdempotentAndBusyPortFailsBind) {
  LSocketHandle a(4321), b(4321);
  LSocketParams p;
  p.address = "127.0.0.1";
  p.port = FreePort();
  a.Listen(p);
  try {
    b.Listen(p);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "bind() (98)Address already in use 127.0.0.1(" + std::to_string(p.port) + ")")
        << e.what();
  }
  a.Close();
  EXPECT_TRUE(a.Closed());
  a.Close();
}

}  // namespace

// A listener stopped by Shutdown wakes its blocked Accept with nothing: that is the stop asked
// for, logged as a trace, not as an error (a clean quit must not log "accept() (22) ...").
TEST(SocketHandleTest, AnAcceptEndedByShutdownIsNoError) {
  CapturingLogSink log;
  LSocketHandle listener(4321);
  LSocketParams p;
  p.address = "127.0.0.1";
  p.port = FreePort();
  listener.Listen(p);
  LSocketHandle* accepted = reinterpret_cast<LSocketHandle*>(1);
  std::thread waiter([&] { accepted = listener.Accept(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // usually blocked by now; either way it ends
  listener.Shutdown();
  waiter.join();
  EXPECT_EQ(accepted, nullptr);
  for (const auto& record : log.Records()) EXPECT_LT(record.level, 2) << record.text.ToUtf8();
}
