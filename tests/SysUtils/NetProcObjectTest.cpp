/*
 * Checks a parent process that keeps child processes ready to serve one TCP port, and the shared
 * memory table that lists them. The first two tests start a real parent through the NET_PROC_PEER
 * program and follow its children with TableReader. Client connects to the port and learns from
 * the greeting which process serves it, which ties a connection to a table entry. Processes change
 * state in their own time, so these tests poll with WaitUntil. The last test constructs the
 * objects in this process and compares the texts of their exceptions.
 */
#include "SysUtils/NetProcObject.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcessSupport.h"
#include "SocketTestSupport.h"
#include "SysUtils/ParentProcObject.h"
#include "SysUtils/SharedMemoryStream.h"
#include "WaitUntil.h"

using child_test::ChildProcess;
using child_test::ProcessGone;

namespace {

// One slot of the table, copied out so that it outlives the mapping. The tests take state 3 as a
// child that listens and 4 as one serving the client at address.
struct Entry {
  uint32_t state;
  uint32_t pid;
  std::string address;
};

// The process table as a reader outside the library sees it: the documented offsets, read raw.
class TableReader {
 public:
  // Builds the name of the shared memory: npserve12 gives "NPSERVE12 SharedMemory". toupper is
  // undefined for negative values, hence the cast to unsigned char.
  explicit TableReader(const std::string& service) {
    for (char c : service) name_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    name_ += " SharedMemory";
  }
  ~TableReader() { ::shm_unlink(("/" + name_).c_str()); }  // a killed parent leaves it behind

  // Opens the table anew on each call, so a reader may be made before the parent. A table that
  // cannot be opened gives an empty list, which looks the same as one without children, so callers
  // wait for entries to appear.
  std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    try {
      WideString wide;
      wide.AssignUtf8(name_.c_str(), static_cast<int32_t>(name_.size()));
      LSharedMemoryStream stream(wide);
      const uint8_t* data = stream.Memory();
      for (int i = 0; i < 500; ++i) {
        // 8 bytes of header, then 500 entries of 72 bytes: entry 2 starts at 8 + 144 = 152 and its
        // address at 200.
        const uint8_t* e = data + 8 + 72 * i;
        Entry entry;
        std::memcpy(&entry.state, e, 4);
        std::memcpy(&entry.pid, e + 4, 4);
        // The field has 16 bytes. strnlen stops there, so an address without a closing zero does
        // not run on into what follows.
        entry.address.assign(reinterpret_cast<const char*>(e + 48), strnlen(reinterpret_cast<const char*>(e + 48), 16));
        if (entry.pid != 0 || entry.state != 0) entries.push_back(entry);
      }
    } catch (const std::exception&) {
      // Not there yet.
    }
    return entries;
  }
  std::vector<uint32_t> Pids() {
    std::vector<uint32_t> pids;
    for (const Entry& e : Entries())
      if (e.pid != 0) pids.push_back(e.pid);
    return pids;
  }
  // An empty address matches whatever the entry holds.
  bool Has(uint32_t pid, uint32_t state, const std::string& address = "") {
    for (const Entry& e : Entries())
      if (e.pid == pid && e.state == state && (address.empty() || e.address == address)) return true;
    return false;
  }
  // A child listening that is none of the given ones.
  bool OtherListener(const std::set<uint32_t>& not_these) {
    // With an empty set any listening child will do.
    for (const Entry& e : Entries())
      if (e.pid != 0 && e.state == 3 && !not_these.count(e.pid)) return true;
    return false;
  }

 private:
  std::string name_;
};

// A client of the service: connects (retrying while no child listens) and reads the greeting.
class Client {
 public:
  // A failed connect or a missing greeting ends only the attempt, and WaitUntil tries again. If it
  // gives up, pid_ stays 0, which the tests check before using the client.
  explicit Client(int32_t port) {
    WaitUntil([&] {
      fd_ = socket_test::ConnectClient(port);
      if (fd_ < 0) return false;
      const std::string hello = ReadLine();
      if (hello.rfind("pid ", 0) == 0) {
        // Skips the four characters of the prefix: "pid 123" gives 123.
        pid_ = static_cast<uint32_t>(std::stoul(hello.substr(4)));
        return true;
      }
      ::close(fd_);
      // Marks the descriptor as closed, so that the destructor does not close it again after a
      // last failed attempt.
      fd_ = -1;
      return false;
    });
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint32_t Pid() const { return pid_; }
  // Gives 0 when the send fails, no answer comes within 20 seconds or the connection ends, so the
  // character sent must not be 0 itself. MSG_NOSIGNAL turns a write to a closed connection into an
  // error instead of a SIGPIPE that would end the test program.
  char Echo(char c) {
    if (::send(fd_, &c, 1, MSG_NOSIGNAL) != 1) return 0;
    pollfd p{fd_, POLLIN, 0};
    char back = 0;
    if (::poll(&p, 1, 20000) != 1 || ::recv(fd_, &back, 1, 0) != 1) return 0;
    return back;
  }
  void Quit() { ::send(fd_, "q", 1, MSG_NOSIGNAL); }

 private:
  std::string ReadLine() {
    std::string line;
    char c;
    // The 20 seconds apply to each byte, not to the whole line. On a timeout or a closed
    // connection the part read so far is returned, and the constructor's prefix check decides
    // whether it will do.
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 20000) == 1 && ::recv(fd_, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
  }
  int fd_ = -1;
  uint32_t pid_ = 0;
};

// The process id keeps test programs running at the same time from sharing a table.
std::string ServiceName(const char* stem) { return stem + std::to_string(::getpid()); }

TEST(NetProcObjectTest, ChildrenServeOneConnectionEachAndAreReplaced) {
  const std::string service = ServiceName("npserve");
  const int32_t port = socket_test::FreePort();
  // Declared before the parent and so destroyed after it, which leaves unlinking the shared memory
  // until last.
  TableReader table(service);
  ChildProcess parent({NET_PROC_PEER, "parent", service, std::to_string(port), "2", "600", "200"});
  ASSERT_GT(parent.Pid(), 0);
  ASSERT_TRUE(WaitUntil([&] { return table.OtherListener({}); }));

  Client first(port);
  ASSERT_NE(first.Pid(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return table.Has(first.Pid(), 4, "127.0.0.1"); }));
  // The served child's listener is replaced by another child.
  ASSERT_TRUE(WaitUntil([&] { return table.OtherListener({first.Pid()}); }));
  // The first connection is still open, so this one has to land on another process.
  Client second(port);
  ASSERT_NE(second.Pid(), 0u);
  EXPECT_NE(second.Pid(), first.Pid());
  EXPECT_TRUE(WaitUntil([&] { return table.Has(second.Pid(), 4, "127.0.0.1"); }));
  EXPECT_EQ(first.Echo('a'), 'a');
  EXPECT_EQ(second.Echo('b'), 'b');
  // Two serving children and at least one new listener make the three entries.
  EXPECT_TRUE(WaitUntil([&] { return table.OtherListener({first.Pid(), second.Pid()}) && table.Pids().size() >= 3; }));

  // A served child ends with its connection and leaves the table.
  first.Quit();
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(first.Pid()); }));
  EXPECT_TRUE(WaitUntil([&] {
    const auto pids = table.Pids();
    return std::find(pids.begin(), pids.end(), first.Pid()) == pids.end();
  }));
  EXPECT_EQ(second.Echo('c'), 'c');
  second.Quit();
  // Noted before the kill, as the pids to watch afterwards. A child that is already ending is
  // harmless here, since its wait is just shorter.
  const auto children = table.Pids();
  parent.Kill();
  for (uint32_t pid : children) EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 40000)) << pid;
}

TEST(NetProcObjectTest, ChildrenEndWhenTheirParentIsGone) {
  const std::string service = ServiceName("npgone");
  TableReader table(service);
  ChildProcess parent({NET_PROC_PEER, "parent", service, std::to_string(socket_test::FreePort()), "3", "600", "200"});
  ASSERT_TRUE(WaitUntil([&] { return table.Pids().size() >= 3; }));
  const std::vector<uint32_t> children = table.Pids();
  // Makes sure the children are running before the kill, so that their end can be put down to the
  // missing parent.
  for (uint32_t pid : children) EXPECT_FALSE(ProcessGone(pid));
  parent.Kill();
  // Each child looks for its parent every 10 seconds.
  for (uint32_t pid : children) EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 40000)) << pid;
}

TEST(NetProcObjectTest, ChildSettingsAreCheckedFirst) {
  // Serves only as a non-null pointer: each construction that gets it is expected to throw.
  struct NullNotify : LNetServerNotifyEvent {
    void OnConnect(LSocketHandle*) override {}
    void OnReceive(LSocketHandle*) override {}
    void OnDisconnect(LSocketHandle*) override {}
  } notify;
  LSocketParams good;
  good.address = "127.0.0.1";
  good.port = 104;
  // Each copy differs from the good settings in one field, so the error can only come from that
  // field. 65535 is refused although it fits into 16 bits.
  LSocketParams noAddress = good, badPort = good;
  noAddress.address = "";
  badPort.port = 65535;
  // Takes a callable because the exceptions come out of constructors. A construction that succeeds
  // gives an empty text, which fails each comparison below.
  auto message = [](auto construct) -> std::string {
    try {
      construct();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  const char* network = "Network configuration error can not initiate communication services!";
  EXPECT_EQ(message([&] { LNetProcObject p(u"svc", noAddress, &notify); }), network);
  EXPECT_EQ(message([&] { LNetProcObject p(u"svc", badPort, &notify); }), network);
  // A name made of spaces alone counts as empty.
  EXPECT_EQ(message([&] { LNetProcObject p(u"   ", good, &notify); }), "The process communication identifies the name can not be empty!");
  EXPECT_EQ(message([&] { LNetProcObject p(u"svc", good, nullptr); }), "The notification messages Pointer can not be empty!");
  // No parent has made the table of this service.
  EXPECT_NE(message([&] { LNetProcObject p(WideString(ServiceName("nptable").c_str()), good, &notify); }).find("OpenFileMapping()"),
            std::string::npos);
  // A second parent of one service is refused.
  LParentProcObject::Settings settings;
  settings.serviceName = WideString(ServiceName("npparent").c_str());
  settings.childCommandLine = u"/bin/true";
  settings.minChildren = 0;
  settings.scanInterval = 600000;
  // Has to stay alive while the second one is constructed, since it is the parent that the second
  // runs into.
  LParentProcObject first(settings);
  EXPECT_NE(message([&] { LParentProcObject second(settings); }).find("has a parent process already"), std::string::npos);
}

}  // namespace
