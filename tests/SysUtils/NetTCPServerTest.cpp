/*
 * Checks a TCP server that listens on a list of endpoints and reports each admitted connection to
 * a notify object: once when it opens, repeatedly while it is open, and once at its end. The tests
 * use free loopback ports and plain client sockets, and follow the server through counters that
 * the notify objects raise on its threads, hence the atomics and the polling. A notify object is
 * set before Start and declared before the server, so that it outlives it. Link counts and the
 * global cap belong to the whole process, so tests that depend on them wait for zero or put the
 * setting back.
 */
#include "SysUtils/NetTCPServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../common/CapturingLogSink.h"
#include "SocketTestSupport.h"
#include "WaitUntil.h"

using socket_test::ClosedByPeer;
using socket_test::ConnectClient;
using socket_test::FreePort;

namespace {

// Waits for one byte per call; a peer that is gone (or the byte 'q') closes the connection.
class EchoNotify : public LNetServerNotifyEvent {
 public:
  void OnConnect(LSocketHandle*) override { ++connects; }
  void OnReceive(LSocketHandle* s) override {
    try {
      uint8_t b = s->ReadByte();
      if (b == 'q') s->Close();
      else s->SendBuffer(&b, 1);
    } catch (const std::exception&) {
      // Swallowing the error without closing would leave the connection open, and the next call
      // would run into the same failure.
      s->Close();
    }
  }
  void OnDisconnect(LSocketHandle*) override { ++disconnects; }
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
};

LSocketParams Endpoint(int32_t port) {
  LSocketParams p;
  p.address = "127.0.0.1";
  p.port = port;
  // More than the 500 connections that one test opens in a row, so the queue asked for does not
  // fill up when accepting lags behind.
  p.backlog = 600;
  p.recvTimeout = 120000;  // idle clients stay connected for the whole test
  return p;
}

TEST(NetTCPServerTest, ServesEchoAndStopsPromptly) {
  EchoNotify notify;
  LNetTCPServer server;
  server.SetNotify(&notify);
  int32_t port = FreePort();
  server.AddPort(Endpoint(port));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Active());
  EXPECT_FALSE(server.Start());  // twice without Stop
  server.ClearPorts();            // ignored while active
  int c = ConnectClient(port);
  ASSERT_GE(c, 0);
  ASSERT_EQ(::send(c, "x", 1, 0), 1);
  char back = 0;
  ASSERT_EQ(::recv(c, &back, 1, 0), 1);
  EXPECT_EQ(back, 'x');
  ASSERT_EQ(::send(c, "q", 1, 0), 1);
  EXPECT_TRUE(ClosedByPeer(c, 5000));
  ::close(c);
  // Polled, because the client can see the close before the server's thread has made this last
  // call.
  EXPECT_TRUE(WaitUntil([&] { return notify.disconnects == 1; }));
  EXPECT_TRUE(server.Stop());
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(ConnectClient(port), -1);  // no longer listening
  // Start again on the same endpoint list (ClearPorts was ignored).
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(server.Stop());
  // Stop gives true only when it has ended a running server.
  EXPECT_FALSE(server.Stop());
}

// Holds each connection in OnConnect until released, then closes it.
class HeldNotify : public LNetServerNotifyEvent {
 public:
  void OnConnect(LSocketHandle* s) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered;
    // The wait gives up the mutex while it sleeps, so Release can take it. With the condition
    // checked first, a connection that arrives after Release passes straight through.
    released_.wait(lock, [this] { return open_; });
    s->Close();
  }
  void OnReceive(LSocketHandle*) override {}
  void OnDisconnect(LSocketHandle*) override { ++disconnects; }
  void Release() {
    {
      // Setting the flag under the mutex keeps a waiter from missing it between its check and its
      // sleep. The inner block unlocks before the notification, so a woken thread does not run
      // into a mutex still held here.
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  std::atomic<int> entered{0};
  std::atomic<int> disconnects{0};

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

// Starts the server on a free loopback port; that port.
int32_t StartServing(LNetTCPServer& server, LNetServerNotifyEvent& notify) {
  server.SetNotify(&notify);
  const int32_t port = FreePort();
  server.AddPort(Endpoint(port));
  EXPECT_TRUE(server.Start());
  return port;
}

TEST(NetTCPServerTest, WaitForConnectionsEndsAfterTheLastCallOfTheStoppedListeners) {
  HeldNotify notify;
  LNetTCPServer server;
  int c = ConnectClient(StartServing(server, notify));
  ASSERT_GE(c, 0);
  ASSERT_TRUE(WaitUntil([&] { return notify.entered == 1; }));
  // Returns although a handler is still blocked: stopping ends the listening, while connections
  // finish on their own and need the separate wait below.
  EXPECT_TRUE(server.Stop());
  EXPECT_FALSE(server.WaitForConnections(50)) << "the connection is still in OnConnect";
  notify.Release();
  EXPECT_TRUE(server.WaitForConnections(20000));
  // Read once without polling, since the count must already be complete when the wait returns.
  EXPECT_EQ(notify.disconnects, 1) << "its last call came before the wait ended";
  EXPECT_TRUE(server.WaitForConnections(0)) << "nothing left to wait for";
  ::close(c);
}

TEST(NetTCPServerTest, EmptyEndpointListStartsInactive) {
  LNetTCPServer server;
  // With nothing to listen on, Start succeeds but leaves the server inactive, so Stop finds
  // nothing to end.
  EXPECT_TRUE(server.Start());
  EXPECT_FALSE(server.Active());
  EXPECT_FALSE(server.Stop());
}

TEST(NetTCPServerTest, BusyPortMakesStartFail) {
  LSocketHandle holder(4321);
  int32_t port = FreePort();
  // Takes the port first, so the server's own bind has to fail.
  holder.Listen(Endpoint(port));
  CapturingLogSink sink;
  LNetTCPServer server;
  server.AddPort(Endpoint(port));
  EXPECT_FALSE(server.Start());
  EXPECT_FALSE(server.Active());
  // 98 is EADDRINUSE on Linux.
  EXPECT_TRUE(sink.Contains(u"bind() (98)"));
}

TEST(NetTCPServerTest, FiveHundredLinksPerAddressThenRefusedThenAdmittedAgain) {
  CapturingLogSink sink;
  EchoNotify notify;
  LNetTCPServer server;
  server.SetNotify(&notify);
  int32_t port = FreePort();
  server.AddPort(Endpoint(port));
  ASSERT_TRUE(server.Start());
  std::vector<int> clients;
  for (int i = 0; i < 500; ++i) {
    int c = ConnectClient(port);
    ASSERT_GE(c, 0);
    clients.push_back(c);
  }
  // A client's connect succeeds as soon as the system has queued it. Waiting for all 500 callbacks
  // makes sure the count is full before the next connection is judged.
  ASSERT_TRUE(WaitUntil([&] { return notify.connects == 500; }));
  EXPECT_EQ(LNetTCPServer::LinkCount("127.0.0.1"), 500);
  // Connecting still works for a refused link, because the server accepts it before turning it
  // away. The refusal shows as a close from the other side and as an unchanged connect count.
  int refused = ConnectClient(port);
  ASSERT_GE(refused, 0);
  EXPECT_TRUE(ClosedByPeer(refused, 5000));
  ::close(refused);
  EXPECT_TRUE(sink.Contains(u"An IP can only support a maximum of 500 parallel links:127.0.0.1"));
  EXPECT_EQ(notify.connects, 500);
  // The earlier connections still work.
  ASSERT_EQ(::send(clients[17], "y", 1, 0), 1);
  char back = 0;
  ASSERT_EQ(::recv(clients[17], &back, 1, 0), 1);
  ::close(clients[0]);
  // Its descriptor is closed, and the system may give the same number to the next connection. Left
  // in the list, it would be closed twice at the end.
  clients.erase(clients.begin());
  // The place comes back only once the server has noticed the close; connecting sooner could be
  // refused again.
  ASSERT_TRUE(WaitUntil([&] { return LNetTCPServer::LinkCount("127.0.0.1") == 499; }));
  int again = ConnectClient(port);
  ASSERT_GE(again, 0);
  EXPECT_TRUE(WaitUntil([&] { return notify.connects == 501; }));
  clients.push_back(again);
  EXPECT_TRUE(server.Stop());
  for (int c : clients) ::close(c);
  // The first 500 and the one admitted later. The refused link had no OnConnect and gets no
  // OnDisconnect either.
  EXPECT_TRUE(WaitUntil([&] { return notify.disconnects == 501; }));
  // The count outlives this server, so leaving only at zero keeps these links from weighing on
  // later tests.
  EXPECT_TRUE(WaitUntil([&] { return LNetTCPServer::LinkCount("127.0.0.1") == 0; }));
}

TEST(NetTCPServerTest, GlobalCapRefusesBeyondTheSetting) {
  CapturingLogSink sink;
  EchoNotify notify;
  LNetTCPServer server;
  server.SetNotify(&notify);
  int32_t port = FreePort();
  server.AddPort(Endpoint(port));
  ASSERT_TRUE(server.Start());
  // Connections of earlier tests may still be ending. With one of them counted, a cap of 2 would
  // admit only one client here.
  ASSERT_TRUE(WaitUntil([] { return LNetTCPServer::TotalLinks() == 0; }));
  LNetTCPServer::SetMaxLinks(2);
  int a = ConnectClient(port), b = ConnectClient(port);
  ASSERT_TRUE(WaitUntil([&] { return notify.connects == 2; }));
  int c = ConnectClient(port);
  EXPECT_TRUE(ClosedByPeer(c, 5000));
  EXPECT_TRUE(sink.Contains(u"The server can only support a maximum of 2 parallel links:127.0.0.1"));
  // 0 brings back the default. The setting is static, so a cap of 2 would otherwise stay in force
  // for other servers in this process.
  LNetTCPServer::SetMaxLinks(0);
  EXPECT_EQ(LNetTCPServer::MaxLinks(), LNetTCPServer::kDefaultMaxLinks);
  for (int fd : {a, b, c}) ::close(fd);
  EXPECT_TRUE(WaitUntil([&] { return notify.disconnects == 2; }));
  EXPECT_TRUE(server.Stop());
}

// A listener shares its places: one address holds at most its share, the last places are kept for
// addresses holding none, and beyond the places a connection is closed at once instead of waiting
// in the system's queue. The refusals are logged at level 2, once a minute rather than one by one.
TEST(NetTCPServerTest, PlacesAreSharedAmongAddressesAndExcessIsClosedAtOnce) {
  CapturingLogSink sink;
  EchoNotify notify;
  LNetTCPServer server;
  server.SetNotify(&notify);
  server.SetMaxConnections(16);  // the last two kept for addresses holding none
  server.SetMostPerAddress(4);
  const int32_t port = FreePort();
  server.AddPort(Endpoint(port));
  ASSERT_TRUE(server.Start());
  // One row opens count connections from one address, all expected to be admitted or all closed.
  // Rows build on the places taken before them, so their order matters: 4 + 4 + 4 + 2 = 14, then 1
  // + 1 from the reserve make 16.
  struct Step {
    const char* from;
    int count;
    bool admitted;
  };
  const Step steps[] = {
      {"127.0.0.2", 4, true},  {"127.0.0.2", 1, false},  // its share
      {"127.0.0.3", 4, true},  {"127.0.0.4", 4, true},
      {"127.0.0.5", 2, true},                            // 14: only the reserve is left
      {"127.0.0.5", 1, false},                           // kept for addresses holding none
      {"127.0.0.6", 1, true},  {"127.0.0.7", 1, true},   // the reserve, to the last place
      {"127.0.0.8", 1, false},                           // every place taken
  };
  std::vector<int> clients, refused;
  int admitted = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.count; ++i) {
      const int fd = ConnectClient(port, step.from);
      ASSERT_GE(fd, 0) << step.from;
      (step.admitted ? clients : refused).push_back(fd);
      if (!step.admitted) {
        EXPECT_TRUE(ClosedByPeer(fd, 5000)) << step.from << " after " << admitted;
      }
    }
    if (step.admitted) admitted += step.count;
    // The next row depends on the places already taken, so the admissions of this one must be
    // complete first. After a refused row the total has to be unchanged.
    ASSERT_TRUE(WaitUntil([&] { return notify.connects == admitted; })) << step.from << " after " << admitted;
  }
  int records = 0;
  for (const auto& record : sink.Records()) {
    if (record.tag != u"LNetTCPServer2Thread") continue;
    ++records;
    EXPECT_EQ(record.level, 2);
    EXPECT_EQ(record.text, u"An IP can only support a maximum of 4 parallel links:127.0.0.2");
  }
  EXPECT_EQ(records, 1) << "three refusals within a minute";
  // The places come back as connections end.
  ::close(clients[0]);
  ASSERT_TRUE(WaitUntil([&] { return notify.disconnects == 1; }));
  // Turned away above when all 16 places were taken. Now 15 are, and as this address holds none it
  // may use the reserve.
  const int again = ConnectClient(port, "127.0.0.8");
  EXPECT_TRUE(WaitUntil([&] { return notify.connects == admitted + 1; }));
  EXPECT_TRUE(server.Stop());
  ::close(again);
  for (const int fd : refused) ::close(fd);
  // Starts at 1 because clients[0] was closed above.
  for (size_t i = 1; i < clients.size(); ++i) ::close(clients[i]);
  EXPECT_TRUE(WaitUntil([&] { return notify.disconnects == admitted + 1; }));
}

// OnReceive throws: a standard exception is logged and the handler called again; anything else
// goes straight to OnDisconnect.
class ThrowingNotify : public LNetServerNotifyEvent {
 public:
  void OnConnect(LSocketHandle*) override {}
  void OnReceive(LSocketHandle*) override {
    // Calls 1 and 2 throw a standard exception; call 3 throws an int, which a handler for
    // std::exception does not catch.
    if (++calls < 3) throw std::runtime_error("handler failed");
    throw 7;
  }
  void OnDisconnect(LSocketHandle*) override { disconnected = true; }
  std::atomic<int> calls{0};
  std::atomic<bool> disconnected{false};
};

TEST(NetTCPServerTest, HandlerExceptions) {
  CapturingLogSink sink;
  ThrowingNotify notify;
  LNetTCPServer server;
  server.SetNotify(&notify);
  int32_t port = FreePort();
  server.AddPort(Endpoint(port));
  ASSERT_TRUE(server.Start());
  // The client sends nothing: OnReceive is called without waiting for input, since reading is left
  // to the handler.
  int c = ConnectClient(port);
  ASSERT_TRUE(WaitUntil([&] { return notify.disconnected.load(); }));
  EXPECT_EQ(notify.calls, 3);
  EXPECT_TRUE(sink.Contains(u"handler failed"));
  // The handler never closes the connection, so this close comes from the server itself.
  EXPECT_TRUE(ClosedByPeer(c, 5000));
  ::close(c);
  EXPECT_TRUE(server.Stop());
}

}  // namespace
