/*
 * Tests the temporary file, data folder and file length helpers on the real file system.
 * Environment variables redirect the helpers into a TempFolder, and ScopedEnv puts them back when
 * a test ends, so the tests do not affect one another.
 */
#include "SysUtils/TempFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "../common/CapturingLogSink.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnv {
 public:
  // A null value removes the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change below, since setenv and unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the object; the tests pass literals.
  const char* name_;
  // Empty when the variable was not set, which is different from set to an empty string.
  std::optional<std::string> old_;
};

size_t EntryCount(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(CreateTempFile, MakesANewEmptyFileInTheTemporaryFolder) {
  TempFolder temp;
  ScopedEnv tmpdir("TMPDIR", temp.Root().c_str());
  const fs::path first = CreateTempFile(u"").ToUtf8();
  const fs::path second = CreateTempFile(u"").ToUtf8();
  EXPECT_NE(first, second);
  for (const fs::path& path : {first, second}) {
    EXPECT_EQ(path.parent_path(), temp.Root());
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(path.filename().string().rfind("lw", 0), 0u) << path;
    EXPECT_EQ(path.extension(), ".tmp");
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);
  }
}

TEST(CreateTempFile, AnExtensionRenamesTheFile) {
  TempFolder temp;
  ScopedEnv tmpdir("TMPDIR", temp.Root().c_str());
  const fs::path path = CreateTempFile(u".xml").ToUtf8();
  EXPECT_EQ(path.extension(), ".xml");
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(EntryCount(temp.Root()), 1u);  // nothing left under the first name
}

TEST(CreateTempFile, TheNameStaysInTheTemporaryFolder) {
  TempFolder temp;
  ScopedEnv tmpdir("TMPDIR", temp.Path("inner").c_str());
  fs::create_directories(temp.Path("inner"));
  CapturingLogSink sink;
  // The extension is appended to a name, so separators and dots in it could lead out of the
  // folder; such a call returns an empty path and leaves no file behind.
  EXPECT_EQ(CreateTempFile(u"/../escaped"), u"");
  EXPECT_EQ(CreateTempFile(u".\\..\\x"), u"");
  EXPECT_EQ(EntryCount(temp.Path("inner")), 0u);
  // The one entry is the folder inner itself.
  EXPECT_EQ(EntryCount(temp.Root()), 1u);
  // Overrides the same variable a second time. Destruction runs in reverse order, so this one
  // restores inner and tmpdir then restores the value from before the test.
  ScopedEnv missing("TMPDIR", temp.Path("missing").c_str());
  EXPECT_EQ(CreateTempFile(u""), u"");
  EXPECT_TRUE(sink.Contains(u"CreateTempFile"));
}

TEST(GetSpecialFolderPath, TheUsersLocalDataFolder) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data/");
    EXPECT_EQ(GetSpecialFolderPath(), u"/srv/data/");
  }
  // A relative value is passed over, and the path is built from HOME instead.
  ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(GetSpecialFolderPath(), u"/home/someone/.local/share/");
}

TEST(GetFileLength, LengthOrThrow) {
  TempFolder temp;
  TempFolder::WriteBytes(temp.Path("five"), "12345");
  EXPECT_EQ(GetFileLength(temp.Wide("five")), 5u);
  TempFolder::WriteBytes(temp.Path("empty"), "");
  EXPECT_EQ(GetFileLength(temp.Wide("empty")), 0u);
  EXPECT_THROW(GetFileLength(temp.Wide("missing")), std::exception);
}

}  // namespace
