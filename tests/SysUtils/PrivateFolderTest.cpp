#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/PrivateFolder.h"
#include "TempFolder.h"

namespace {

unsigned Mode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What a private folder holds is private too, however it is written: a file that is linked or
// moved out keeps its mode.
TEST(PrivateFolder, FoldersAre0700AndTheFilesMadeInThem0600) {
  TempFolder folder;
  const mode_t old = ::umask(022);
  std::filesystem::create_directories(folder.Path("open"));
  ::chmod(folder.Path("open").c_str(), 0755);
  std::filesystem::create_directories(folder.Path("private"));
  TempFolder::WriteBytes(folder.Path("private/older.ini"), "x");  // made before the folder was private
  ::chmod(folder.Path("private/older.ini").c_str(), 0644);
  ASSERT_TRUE(ForcePrivateDirectories(folder.Wide("private/inner")));
  ASSERT_TRUE(ForcePrivateDirectories(folder.Wide("private")));
  EXPECT_EQ(Mode(folder.Path("private")), 0700u);
  EXPECT_EQ(Mode(folder.Path("private/inner")), 0700u);
  for (const char* place : {"private/inner", "open"}) {
    const std::string base = std::string(place) + "/";
    {
      LFileStream stream(folder.Wide(base + "stream.txt"), CFile::modeCreate | CFile::modeWrite);
      stream.WriteBuffer("x", 1);
    }
    LMemoryStream text;
    text.Write("y");
    text.SaveToFile(folder.Wide(base + "atomic.ini"));
    const unsigned expected = std::string(place) == "open" ? 0644u : 0600u;
    EXPECT_EQ(Mode(folder.Path(base + "stream.txt")), expected) << place;
    EXPECT_EQ(Mode(folder.Path(base + "atomic.ini")), expected) << place;
  }
  // An older file rewritten in a private folder loses the access it gave others.
  std::filesystem::rename(folder.Path("private/older.ini"), folder.Path("private/inner/older.ini"));
  LMemoryStream text;
  text.Write("z");
  text.SaveToFile(folder.Wide("private/inner/older.ini"));
  EXPECT_EQ(Mode(folder.Path("private/inner/older.ini")), 0600u);
  ::umask(old);
}

}  // namespace
