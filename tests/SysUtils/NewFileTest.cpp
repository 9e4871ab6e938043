// A file written in place under its own name: unreadable until complete, then given the mode a new
// file in its folder gets; and its stream, whose position and length the file keeps itself.
#include "SysUtils/NewFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TempFolder.h"

namespace {

unsigned ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

// Runs body in a child process with the umask given (the process reads its umask once) and
// returns its exit status.
template <class Body>
int InChild(unsigned umaskValue, Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::umask(umaskValue);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(NewFile, UnreadableUntilCompleteThenTheModeOfANewFileInItsFolder) {
  struct Case {
    const char* name;
    unsigned umaskValue, folderMode;
    bool folderAskedOnce;
    unsigned complete;
  } cases[] = {
      {"open folder", 022, 0755, false, 0644},
      {"open folder, mode asked once", 027, 0755, true, 0640},
      {"private folder", 022, 0700, false, 0600},
      {"private folder, mode asked once", 022, 0700, true, 0600},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::filesystem::path folder = dir.Path("store");
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), c.folderMode);
    const std::filesystem::path path = folder / "object.dcm";
    const int status = InChild(c.umaskValue, [&] {
      const WideString wide = dir.Wide("store/object.dcm");
      const WideString folderWide = dir.Wide("store");
      auto file = c.folderAskedOnce ? LNewFile::Create(wide, LNewFile::ModeIn(folderWide)) : LNewFile::Create(wide);
      if (!file) return 1;
      file->Stream().WriteBuffer("content", 7);
      if (!LNewFile::IsUnfinished(wide) || (ModeOf(path) & 0444) != 0) return 2;
      // A second writer of the name is refused.
      if (LNewFile::Create(wide)) return 3;
      file->Commit();
      if (LNewFile::IsUnfinished(wide)) return 4;
      return ModeOf(path) == c.complete ? 0 : 5;
    });
    EXPECT_EQ(status, 0) << c.name << ": mode " << std::oct << ModeOf(path);
    EXPECT_EQ(TempFolder::ReadBytes(path), "content") << c.name;
  }
}

TEST(NewFile, WithoutCommitTheFileGoes) {
  TempFolder dir;
  { auto file = LNewFile::Create(dir.Wide("cut.dcm")); file->Stream().WriteBuffer("part", 4); }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("cut.dcm")));
}

// The stream of a file it created keeps its own position and length: seeking back to mend a
// header, past the end, and asking the length give what the file holds.
TEST(NewFile, SeeksAndLengthOfItsStreamMatchTheFile) {
  TempFolder dir;
  auto file = LNewFile::Create(dir.Wide("seek.bin"));
  LFileStream& out = file->Stream();
  out.WriteBuffer("0123456789", 10);
  EXPECT_EQ(out.GetSize(), 10u);
  EXPECT_EQ(out.GetPosition(), 10u);
  out.SetPosition(2);
  out.WriteBuffer("ab", 2);
  EXPECT_EQ(out.GetPosition(), 4u);
  EXPECT_EQ(out.GetSize(), 10u);
  EXPECT_EQ(out.Seek(-1, 2), 9u);
  out.WriteBuffer("XY", 2);
  EXPECT_EQ(out.GetSize(), 11u);
  out.Seek(3, 2);
  out.WriteBuffer("!", 1);
  EXPECT_EQ(out.GetSize(), 15u);
  out.SetSize(13);
  EXPECT_EQ(out.GetSize(), 13u);
  EXPECT_EQ(out.Seek(0, 2), 13u);
  file->Commit();
  EXPECT_EQ(TempFolder::ReadBytes(dir.Path("seek.bin")), std::string("01ab45678XY\0\0", 13));
}

}  // namespace
