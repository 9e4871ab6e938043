/*
 * Runs real sockets over loopback and checks data transfer, error texts, closing and name lookup.
 * ListenOnLoopback supplies a listener and its address, and Thrown turns an exception into text
 * that can be compared. Calls that wait for the other side are paired with a second thread.
 */
#include "SysUtils/BlockingSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SysUtils/HttpBlockingSocket.h"

using namespace nsSocket;

namespace {

// A listening socket on 127.0.0.1 with a port the system picked.
CSockAddr ListenOnLoopback(CBlockingSocket& server) {
  server.Create(kSockStream);
  server.Bind(CSockAddr("127.0.0.1", 0));
  server.Listen();
  CSockAddr bound;
  // The address is read back after Bind, because the one passed in has port 0.
  server.GetSockAddr(bound);
  return bound;
}

TEST(BlockingSocketTest, ConnectAcceptWriteAndReceive) {
  CBlockingSocket server;
  const CSockAddr bound = ListenOnLoopback(server);
  EXPECT_EQ(bound.DottedDecimal(), AnsiString("127.0.0.1"));
  ASSERT_GT(bound.Port(), 0);
  std::unique_ptr<IBlockingSocket> client(server.CreateInstance());
  // The client connects and writes on its own thread while this one waits in Accept. The join
  // below comes before the client is used here again.
  std::thread connector([&] {
    client->Create(kSockStream);
    client->Connect(bound);
    client->Write("hello", 5, 5);
  });
  CHttpBlockingSocket accepted;
  CSockAddr peer;
  ASSERT_TRUE(server.Accept(accepted, peer));
  connector.join();
  CSockAddr clientAddress;
  client->GetSockAddr(clientAddress);
  EXPECT_EQ(peer, clientAddress);
  char buffer[16] = {0};
  // Receive returns what has arrived, 5 bytes, without filling the 16.
  EXPECT_EQ(accepted.Receive(buffer, sizeof buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_FALSE(accepted.IsReadable());
  EXPECT_EQ(accepted.Send("ok", 2, 5), 2);
  EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5), 2);
  client->Close();
  EXPECT_EQ(client->GetSocket(), 0);
  client->Close();  // nothing held: nothing to do
  // A closed peer makes the socket readable, and the read then gives 0. Readable alone does not
  // mean that there is data.
  EXPECT_TRUE(accepted.IsReadable());
  EXPECT_EQ(accepted.Receive(buffer, sizeof buffer, 5), 0);  // the peer closed
}

// The full text of what the call throws; empty when it throws nothing.
template <class Call>
WideString Thrown(Call call) {
  try {
    call();
  } catch (const CBlockingSocketException& e) {
    // Eight units hold seven characters and the terminator, hence Left(7). A shortened message
    // still counts as success.
    char16_t small[8];
    EXPECT_TRUE(e.GetErrorMessage(small, 8));
    EXPECT_EQ(WideString(small), e.GetErrorMessage().Left(7));
    EXPECT_EQ(AnsiString(e.what()), e.GetErrorMessage().ToUtf8());
    return e.GetErrorMessage();
  }
  return WideString();
}

TEST(BlockingSocketTest, FailuresNameTheCallAndTheSystemError) {
  CBlockingSocket server;
  const CSockAddr bound = ListenOnLoopback(server);
  CBlockingSocket idle;
  // The connection succeeds although nobody calls Accept, because the listener's queue takes it.
  // No data follows, so the receive runs into its time limit.
  EXPECT_EQ(Thrown([&] { idle.Create(kSockStream); idle.Connect(bound); char b[1]; idle.Receive(b, 1, 1); }),
            WideString(u"select() the time limit expired error"));
  CBlockingSocket clash;
  // The listener still holds this port, so the test must come before the Close below. The numbers
  // are Linux error codes.
  EXPECT_EQ(Thrown([&] { clash.Create(kSockStream); clash.Bind(bound); }),
            WideString(u"bind() failed with error error (98)Address already in use"));
  // With the listener gone, the same address now refuses connections.
  server.Close();
  CBlockingSocket refused;
  EXPECT_EQ(Thrown([&] { refused.Create(kSockStream); refused.Connect(bound); }),
            WideString(u"connect() failed with error error (111)Connection refused"));
  CBlockingSocket none;
  // No socket was created, so the failure already comes from select, before anything is read.
  EXPECT_TRUE(Thrown([&] { char b[1]; none.Receive(b, 1, 1); }).Contains(u"select() failed with error error (9)"));
  EXPECT_TRUE(Thrown([&] { none.Create(99); }).Contains(u"socket() failed with error error (22)"));
  // With error code 0 the text gets neither a number nor a system message.
  CBlockingSocketException plain(u"x() failed with error", 0);
  EXPECT_EQ(plain.GetErrorMessage(), WideString(u"x() failed with error error"));
}

TEST(BlockingSocketTest, ClosingTheListenerEndsAWaitingAccept) {
  CBlockingSocket server;
  ListenOnLoopback(server);
  // The start value -1 differs from both outcomes, so 0 proves that Accept returned false.
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    CBlockingSocket client;
    CSockAddr peer;
    result = server.Accept(client, peer) ? 1 : 0;
  });
  // Gives the waiter time to enter Accept before the listener closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Close();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(BlockingSocketTest, HostNamesAndAddresses) {
  CBlockingSocket s;
  const CSockAddr local = s.GetHostByName("localhost", 104);
  EXPECT_EQ(local.DottedDecimal(), AnsiString("127.0.0.1"));
  EXPECT_EQ(local.Port(), 104);
  EXPECT_EQ(s.GetHostByAddr(CSockAddr("127.0.0.1", 0)), AnsiString("localhost"));
  // The .invalid domain is reserved and never resolves. The comparison stops at the bracket and
  // leaves the resolver's code open.
  EXPECT_TRUE(Thrown([&] { s.GetHostByName("no-such-host.invalid", 1); }).Contains(u"gethostbyname() failed with error error ("));
  EXPECT_TRUE(Thrown([&] { s.GetHostByAddr(CSockAddr("not an address", 0)); }).Contains(u"gethostbyaddr() failed with error error ("));
}

}  // namespace
