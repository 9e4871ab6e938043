/*
 * Exercises a named block of shared memory whose header, lying before the data, keeps the size at
 * offset 0 and the position at offset 16 for everyone who opened the name. A stream made with a
 * size owns the block; one made from the name alone joins it, be it in this process, in a helper
 * program or in Python. The tests check that each side sees what the other wrote and where it left
 * the position, and that header words overwritten from outside never lead past the mapping.
 */
#include "SysUtils/SharedMemoryStream.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; it hands the children this process's environment.
extern char** environ;

namespace {

// A block name no other test run uses.
std::string UniqueName(const char* what) {
  // The process id keeps parallel test runs apart, the counter the calls within one run.
  static std::atomic<int> counter{0};
  return std::string("strandel_test_") + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

WideString Wide(const std::string& utf8) {
  WideString w;
  w.AssignUtf8(utf8.c_str(), static_cast<int32_t>(utf8.size()));
  return w;
}

// Runs a program (no shell) and returns its exit status and standard output.
int RunProgram(std::vector<std::string> args, std::string& output) {
  // The result is -1 when the pipe or the spawn fails and also when the child ends by a signal, so
  // it can't be mistaken for an exit status.
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The pointers lead into args, which must stay unchanged until the spawn. posix_spawn does not
  // search PATH, so the first argument has to be a path.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end had to be closed first: while a copy is open, the loop below would
  // never see the end of the output. Reading comes before the wait because a child facing a full
  // pipe would not exit.
  output.clear();
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t HeaderWord(LSharedMemoryStream& stream, size_t offset) {
  uint32_t value;
  // Memory() points at the data, so the header starts kHeaderSize bytes before it.
  std::memcpy(&value, stream.Memory() - LSharedMemoryStream::kHeaderSize + offset, 4);
  return value;
}

TEST(SharedMemoryStreamTest, TwoOpenersShareDataAndPosition) {
  const WideString name = Wide(UniqueName("share"));
  LSharedMemoryStream owner(name, 64);
  LSharedMemoryStream other(name);
  EXPECT_EQ(owner.StreamType(), 3);
  EXPECT_EQ(other.GetSize(), 64u);
  EXPECT_EQ(owner.Write("hello", 5), 5u);
  EXPECT_EQ(other.GetPosition(), 5u) << "the position lives in the shared header";
  // There is one position for both streams: without this step back the read would start at 5,
  // behind the text.
  other.SetPosition(0);
  char buffer[8] = {};
  EXPECT_EQ(other.Read(buffer, 5), 5u);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(owner.GetPosition(), 5u);
  other.SetSize(4096);  // only the owner may make a new block
  EXPECT_EQ(other.GetSize(), 64u);
}

TEST(SharedMemoryStreamTest, TheBlockNeverGrowsAndPositionsStopAtTheSize) {
  const WideString name = Wide(UniqueName("bounds"));
  LSharedMemoryStream stream(name, 10);
  stream.SetPosition(8);
  // From 8 in a block of 10 only two of the four bytes fit; the count returned tells the caller
  // so.
  EXPECT_EQ(stream.Write("abcd", 4), 2u);
  EXPECT_EQ(stream.Write("abcd", 4), 0u) << "writing at the end writes nothing";
  EXPECT_EQ(stream.GetPosition(), 10u);
  stream.SetPosition(1000);
  EXPECT_EQ(stream.GetPosition(), 10u);
  char buffer[4];
  EXPECT_EQ(stream.Read(buffer, 4), 0u);
  // Origin 2 counts from the end: 10 - 3 = 7.
  EXPECT_EQ(stream.Seek(-3, 2), 7u);
}

// Another process may write anything into the header: sizes and positions are cut to the mapping.
TEST(SharedMemoryStreamTest, HeaderValuesBeyondTheMappingAreClamped) {
  const WideString name = Wide(UniqueName("clamp"));
  LSharedMemoryStream owner(name, 100);
  LSharedMemoryStream other(name);
  uint8_t* header = owner.Memory() - LSharedMemoryStream::kHeaderSize;
  // In 32 bits this value plus 16 wraps to 0, so a bound checked on the plain sum of position and
  // count would let the calls below through.
  const uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(header + 0, &huge, 4);
  std::memcpy(header + 16, &huge, 4);
  EXPECT_EQ(other.GetSize(), 100u);
  EXPECT_EQ(other.GetPosition(), 100u);
  char buffer[16];
  EXPECT_EQ(other.Read(buffer, 16), 0u);
  EXPECT_EQ(other.Write(buffer, 16), 0u);
  // The size word is still huge, so the write is measured against the mapping: 50 + 16 = 66 lies
  // within 100.
  const uint32_t small = 50;
  std::memcpy(header + 16, &small, 4);
  EXPECT_EQ(other.Write(buffer, 16), 16u);
  EXPECT_EQ(HeaderWord(other, 16), 66u);
}

// The other side changes the size while this one reads: every read and write must stay inside the
// size it saw, however the size changes between the header reads of one call.
TEST(SharedMemoryStreamTest, SizeChangedDuringAReadNeverMovesPastTheMapping) {
  const WideString name = Wide(UniqueName("race"));
  constexpr uint32_t kSize = (1u << 20) - LSharedMemoryStream::kHeaderSize;  // the data ends at a page end
  LSharedMemoryStream owner(name, kSize);
  LSharedMemoryStream reader(name);
  uint8_t* header = owner.Memory() - LSharedMemoryStream::kHeaderSize;
  // With the position at the end, a call that mixes two sizes shows up: 0 - kSize wraps to a huge
  // unsigned rest, and a position cut to 0 under one size has the whole block before it under the
  // other.
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(header + 16)).store(kSize);
  std::atomic<bool> stop{false}, started{false};
  std::thread changer([&] {
    std::atomic_ref<uint32_t> size(*reinterpret_cast<uint32_t*>(header));
    started = true;
    for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) size.store(i % 2 ? kSize : 0, std::memory_order_relaxed);
  });
  while (!started) std::this_thread::yield();
  // Both sizes leave nothing after the position (the end or 0): every call moves no byte.
  std::vector<uint8_t> buffer(1u << 20);
  uint64_t moved = 0;
  // Whether a change falls between two header reads is up to the scheduler, hence the many rounds.
  for (int i = 0; i < 2000000; ++i) {
    moved += reader.Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
    moved += reader.Write(buffer.data(), static_cast<uint32_t>(buffer.size()));
  }
  // The thread uses the mapping and these locals, so it must be joined before they go.
  stop = true;
  changer.join();
  EXPECT_EQ(moved, 0u);
}

TEST(SharedMemoryStreamTest, OpeningAMissingBlockThrowsWithTheSystemText) {
  const std::string name = UniqueName("missing");
  try {
    LSharedMemoryStream stream(Wide(name));
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // The whole text is compared, with the name following the colon directly.
    EXPECT_EQ(std::string(e.what()), "OpenFileMapping() failed with error (2)No such file or directory:" + name);
  }
}

TEST(SharedMemoryStreamTest, TheOwnerRemovesTheNameAndSetSizeMakesAFreshBlock) {
  const WideString name = Wide(UniqueName("owner"));
  {
    LSharedMemoryStream owner(name, 16);
    owner.Write("old content", 11);
    owner.SetSize(32);
    EXPECT_EQ(owner.GetSize(), 32u);
    EXPECT_EQ(owner.GetPosition(), 0u);
    char buffer[11];
    EXPECT_EQ(owner.Read(buffer, 11), 11u);
    EXPECT_EQ(std::string(buffer, 11), std::string(11, '\0')) << "the content is not carried over";
    // Opening by name after the resize must reach the new block, not the one it replaced.
    LSharedMemoryStream other(name);
    EXPECT_EQ(other.GetSize(), 32u);
  }
  // Both streams are gone here. The braces matter: with parentheses the statement would declare a
  // variable called name instead of opening the block.
  EXPECT_THROW(LSharedMemoryStream{name}, std::runtime_error);
}

TEST(SharedMemoryStreamTest, AnotherProcessOpensTheBlockByNameAndSeesThePosition) {
  const std::string name = UniqueName("process");
  LSharedMemoryStream owner(Wide(name), 64);
  // Sixteen letters without the closing zero, so the position is left at 16.
  owner.Write("ping from parent", 16);
  std::string output;
  ASSERT_EQ(RunProgram({SHARED_MEMORY_PEER, name}, output), 0) << output;
  EXPECT_EQ(output, "16 ping from parent\n") << "the child read the position the parent left";
  // The child's four bytes lie at 32 to 35, which leaves the position at 36.
  EXPECT_EQ(owner.GetPosition(), 36u) << "and the parent reads the position the child left";
  owner.SetPosition(32);
  char buffer[4];
  EXPECT_EQ(owner.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "pong");
}

// An independent reader of the layout: Python's own shared-memory module opens the block by name,
// checks the header words and the data area, and writes its answer the same way.
TEST(SharedMemoryStreamTest, PythonSeesTheHeaderLayoutAndAnswersThroughIt) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "SKIP: /usr/bin/python3 missing";
  const std::string name = UniqueName("python");
  LSharedMemoryStream owner(Wide(name), 40);
  owner.Write("layout", 6);
  // The script uses plain numbers for the layout, 20 header bytes and then the data, so a changed
  // header has to be changed here too.
  const std::string script = R"PY(
import struct, sys
from multiprocessing import shared_memory, resource_tracker
shm = shared_memory.SharedMemory(name=sys.argv[1])
# The block belongs to the test process: the tracker must not remove it when Python exits.
resource_tracker.unregister(shm._name, "shared_memory")
buf = shm.buf
size, = struct.unpack_from("<I", buf, 0)
position, = struct.unpack_from("<I", buf, 16)
print(size, position, bytes(buf[20:20 + position]).decode())
buf[20 + 10:20 + 15] = b"reply"
struct.pack_into("<I", buf, 16, 15)
del buf
shm.close()
)PY";
  std::string output;
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", script, name}, output), 0) << output;
  EXPECT_EQ(output, "40 6 layout\n");
  EXPECT_EQ(owner.GetPosition(), 15u);
  // The reply was put at data offset 10, byte 30 of the block, and the position set behind it at
  // 10 + 5 = 15; step back to read it.
  owner.SetPosition(10);
  char buffer[5];
  EXPECT_EQ(owner.Read(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "reply");
}

}  // namespace
