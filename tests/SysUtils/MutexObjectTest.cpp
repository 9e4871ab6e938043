/*
 * Checks a named mutex that is backed by a lock file and shuts out other objects in the same
 * process as well as other processes. The fixture points XDG_RUNTIME_DIR at a new temporary
 * folder, and a Holder started by a test inherits that setting, so both sides compete for the same
 * file. Holder's constructor returns only after its helper program has answered or ended, so a
 * test can act on the outcome at once. The last two tests look at the lock files themselves: their
 * number, names and type.
 */
#include "SysUtils/MutexObject.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CapturingLogSink.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn is what passes the
// folder on to the helper.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Every test gets its own lock-file folder, which child processes inherit.
class MutexObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mutex_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    // remove_all deletes symbolic links without following them, so a planted link goes too and its
    // target is left alone.
    fs::remove_all(folder_);
  }
  std::vector<fs::path> FolderEntries() const {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(folder_)) entries.push_back(e.path());
    return entries;
  }
  std::string folder_;
};

// The helper program holding a mutex in a second process.
class Holder {
 public:
  explicit Holder(const std::string& name) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own input, or closing stdin_ here would never
    // give it an end of file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = MUTEX_HOLDER;
    // The pointers lead into program and name, which both outlive the spawn call; the null pointer
    // ends the list.
    std::vector<char*> argv = {program.data(), const_cast<char*>(name.c_str()), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // Reading blocks until the helper has sent a line or ended. The parent's copy of out[1] is
    // closed above, so a helper that dies silently gives end of file and an empty answer instead
    // of a hang.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') answer_ += c;
    ::close(out[0]);
  }
  ~Holder() {
    // Comes before waitpid, which blocks until the helper ends: the closed pipe is what tells a
    // running helper that its input is over.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& Answer() const { return answer_; }
  // SIGKILL cannot be caught, so the helper runs no cleanup and the mutex can only come free
  // through the system. Waiting for the process here makes sure it has ended before the test tries
  // again.
  void Kill9() {
    ASSERT_EQ(::kill(pid_, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Keeps the destructor from waiting for the same process a second time.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string answer_;
};

TEST_F(MutexObjectTest, ASecondObjectInTheSameProcessIsRefusedUntilTheHolderCloses) {
  LMutexObject first, second, third;
  EXPECT_TRUE(first.Create(u"Global\\OVFaldmere"));
  EXPECT_FALSE(second.Create(u"Global\\OVFaldmere"));
  EXPECT_TRUE(third.Create(u"Global\\OtherName"));
  first.Close();
  LMutexObject fourth;
  EXPECT_TRUE(fourth.Create(u"Global\\OVFaldmere"));
}

TEST_F(MutexObjectTest, HeldByAnotherProcessRefusedHereAndFreeAfterKill9) {
  Holder holder("Global\\OVFaldmere");
  ASSERT_EQ(holder.Answer(), "created");
  LMutexObject here;
  EXPECT_FALSE(here.Create(u"Global\\OVFaldmere"));
  // A refused attempt must leave the other process's hold intact, so the next one is refused too.
  LMutexObject again;
  EXPECT_FALSE(again.Create(u"Global\\OVFaldmere"));
  holder.Kill9();
  LMutexObject after;
  EXPECT_TRUE(after.Create(u"Global\\OVFaldmere"));
}

TEST_F(MutexObjectTest, HeldHereRefusedInAnotherProcess) {
  LMutexObject here;
  ASSERT_TRUE(here.Create(u"\u5355\u5b9e\u4f8b"));  // a Chinese name
  // The same three characters as UTF-8, three bytes each: U+5355 becomes E5 8D 95.
  Holder other("\xE5\x8D\x95\xE5\xAE\x9E\xE4\xBE\x8B");
  EXPECT_EQ(other.Answer(), "exists");
  here.Close();
  Holder third("\xE5\x8D\x95\xE5\xAE\x9E\xE4\xBE\x8B");
  EXPECT_EQ(third.Answer(), "created");
}

// Names are outside text: separators and dots never leave the folder, and names that a lossy
// clean-up would merge stay different mutexes.
TEST_F(MutexObjectTest, NamesStayInsideTheFolderAndStayDistinct) {
  // Chosen to collide under simple mappings: escaping only the slash would turn a/b into a%2Fb,
  // replacing separators would give a_b, and cutting off long names would merge the two that
  // differ in their 300th character.
  const std::vector<std::u16string> names = {u"../../escape",  u"a/b", u"a%2Fb", u"a_b", u"a\\b", u"..", u".",
                                             std::u16string(300, u'x'), std::u16string(299, u'x') + u'y', u""};
  // Keeps every mutex held until the end, so two names sharing one file would make the later
  // Create fail.
  std::vector<std::unique_ptr<LMutexObject>> held;
  for (const auto& name : names) {
    held.push_back(std::make_unique<LMutexObject>());
    EXPECT_TRUE(held.back()->Create(WideString(name))) << WideString(name).ToUtf8();
  }
  const auto entries = FolderEntries();
  EXPECT_EQ(entries.size(), names.size());
  for (const auto& entry : entries) {
    // symlink_status looks at the entry itself, so a link to a regular file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    EXPECT_LE(entry.filename().string().size(), 255u);
  }
}

TEST_F(MutexObjectTest, ALinkPlantedAsTheLockFileIsNotFollowed) {
  LMutexObject probe;
  ASSERT_TRUE(probe.Create(u"planted"));
  // Reads the file's name from the folder while it is the only entry, so the test does not depend
  // on how names are mapped.
  const fs::path lockFile = FolderEntries().at(0);
  probe.Close();
  const fs::path target = fs::path(folder_) / "target";
  fs::remove(lockFile);
  fs::create_symlink(target, lockFile);
  CapturingLogSink sink;
  LMutexObject mutex;
  EXPECT_FALSE(mutex.Create(u"planted"));
  // The link points to nothing, so opening it with creation allowed would have made this file.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(sink.Records().empty());  // failures are reported only at verbosity 2
  sink.SetVerbosity(2);
  EXPECT_FALSE(mutex.Create(u"planted"));
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, u"Exception");
  EXPECT_TRUE(records[0].text.Contains(u"Failed to create Mutex planted"));
}

}  // namespace
