// A save that dies half-way leaves the previous file as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"

namespace {

const std::string kOld = "the previous content\r\n";

// Regular files in the folder other than the target.
int Leftovers(const TempFolder& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Root()))
    if (e.path().filename() != "target") ++n;
  return n;
}

TEST(AtomicFile, ProcessKilledByTheFileSizeLimitMidSaveLeavesTheOldFile) {
  TempFolder dir;
  TempFolder::WriteBytes(dir.Path("target"), kOld);
  const WideString target = dir.Wide("target");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The kernel kills the process (SIGXFSZ) when the save passes 1 MiB.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    rlimit size{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &size);
    LMemoryStream s(8192);
    s.SetSize(4 << 20);
    s.SaveToFile(target);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(TempFolder::ReadBytes(dir.Path("target")), kOld);
}

TEST(AtomicFile, ProcessKilledWhileWritingLeavesTheOldFile) {
  TempFolder dir;
  TempFolder::WriteBytes(dir.Path("target"), kOld);
  const WideString target = dir.Wide("target");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LAtomicFile file(target);
    const std::string half(100000, 'n');
    file.Stream().Write(half.data(), static_cast<uint32_t>(half.size()));
    (void)!write(ready[1], "w", 1);
    for (;;) pause();  // killed here, before the save completes
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(TempFolder::ReadBytes(dir.Path("target")), kOld);
  EXPECT_EQ(Leftovers(dir), 1);  // the temporary file of the dead writer, beside the target
}

TEST(AtomicFile, CommitReplacesAndAbandonRemovesTheTemporary) {
  // With or without the flush to the device, the file is replaced in one step; closed first (a
  // batch that flushes many files at once) or not.
  for (const auto& [flush, closeFirst] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
    TempFolder dir;
    TempFolder::WriteBytes(dir.Path("target"), kOld);
    std::filesystem::permissions(dir.Path("target"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
      LAtomicFile file(dir.Wide("target"), flush);
      file.Stream().Write("abandoned", 9);
      EXPECT_EQ(Leftovers(dir), 1);
    }
    EXPECT_EQ(TempFolder::ReadBytes(dir.Path("target")), kOld);
    EXPECT_EQ(Leftovers(dir), 0);
    {
      LAtomicFile file(dir.Wide("target"), flush);
      file.Stream().Write("new", 3);
      if (closeFirst) {
        file.Close();
        EXPECT_EQ(TempFolder::ReadBytes(dir.Path("target")), kOld);
      }
      file.Commit();
    }
    EXPECT_EQ(TempFolder::ReadBytes(dir.Path("target")), "new") << flush << closeFirst;
    EXPECT_EQ(Leftovers(dir), 0);
    // The rewritten file keeps the permissions the old one had.
    EXPECT_EQ(std::filesystem::status(dir.Path("target")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

}  // namespace
