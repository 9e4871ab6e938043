/*
 * Checks the path helpers, first as pure text and then against the disk. The text cases for
 * splitting a path run through ExpectBothSeparators, which tries each one with "\" and again with
 * "/". The disk tests share a fixture that gives each of them an empty folder of its own and
 * removes it afterwards; they cover existence tests, wildcards, and the creation of folders with
 * its log records. The last tests cover the conversion between system path bytes and wide text,
 * and the path a program or a shared library gets for itself.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CapturingLogSink.h"
#include "SysUtils/Paths.h"

namespace fs = std::filesystem;

namespace {

// Both texts are written with "\", since the second pass converts the expected result as well as
// the input.
struct PathCase {
  const char16_t* path;
  const char16_t* expected;
};

// Every case is written with "\" and checked again with "/" in its place.
WideString Slashed(const char16_t* text) { return WideString(text).Replace(u"\\", u"/"); }

void ExpectBothSeparators(WideString (*fn)(WideString), const std::vector<PathCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(fn(c.path), WideString(c.expected)) << AnsiString(WideString(c.path));
    EXPECT_EQ(fn(Slashed(c.path)), Slashed(c.expected)) << AnsiString(Slashed(c.path));
  }
}

// The last name goes together with any separator after it: "C:\a\b\" gives "C:\a", not "C:\a\b".
// The root is never returned: "\a" and "C:\" both give an empty text, while "C:\a" gives "C:".
TEST(Paths, ExtractFileDir) {
  ExpectBothSeparators(ExtractFileDir, {{u"C:\\a\\b.txt", u"C:\\a"},
                                        {u"C:\\a\\b\\", u"C:\\a"},
                                        {u"file.txt", u""},
                                        {u"", u""},
                                        {u"\\", u""},
                                        {u"\\a", u""},
                                        {u"C:\\", u""},
                                        {u"C:\\a", u"C:"}});
  EXPECT_EQ(ExtractFileDir(u"C:\\a/b\\c.txt"), u"C:\\a/b");  // mixed separators
  EXPECT_EQ(ExtractFileDir(u"/opt/app/bin/"), u"/opt/app");
}

// Trailing blanks are cut before the separator is looked for, and one of either kind is kept as it
// is. Blank text stays empty; adding a slash to it would turn "no folder" into the root.
TEST(Paths, IncludeTrailingBackslashAddsSlash) {
  EXPECT_EQ(IncludeTrailingBackslash(u"C:\\a  "), u"C:\\a/");
  EXPECT_EQ(IncludeTrailingBackslash(u"C:\\a\\"), u"C:\\a\\");
  EXPECT_EQ(IncludeTrailingBackslash(u"/opt/a/"), u"/opt/a/");
  EXPECT_EQ(IncludeTrailingBackslash(u"/opt/a"), u"/opt/a/");
  EXPECT_EQ(IncludeTrailingBackslash(u"   "), u"");
  EXPECT_EQ(IncludeTrailingBackslash(u""), u"");
}

// After a trailing separator the name is empty, although ExtractFileDir drops the last folder
// there, so the two results do not always add up to the path. The drive ends at the first colon:
// "x:y:z" gives "x:".
TEST(Paths, ExtractFileNameAndDrive) {
  ExpectBothSeparators(ExtractFileName, {{u"C:\\a\\b.txt", u"b.txt"}, {u"C:\\a\\b\\", u""}, {u"file.txt", u"file.txt"}, {u"", u""}});
  ExpectBothSeparators(ExtractFileDrive, {{u"C:\\a\\b.txt", u"C:"}, {u"\\a\\b", u""}, {u"x:y:z", u"x:"}, {u"", u""}});
}

TEST(Paths, ExtensionsComeFromTheFileNameOnly) {
  ExpectBothSeparators(ExtractFileExt, {{u"C:\\a\\b.txt", u"txt"},
                                        {u"C:\\a\\b.tar.gz", u"gz"},
                                        {u"C:\\a\\b.", u""},
                                        {u"C:\\a\\b", u""},
                                        // A dot inside a folder name is not an extension.
                                        {u"C:\\x.y\\name", u""}});
  // ExtractFileExt returns "txt" without its dot, but ChangeFileExt expects the dot in ext. An
  // empty ext removes the old extension and its dot.
  struct Change {
    const char16_t* path;
    const char16_t* ext;
    const char16_t* expected;
  };
  for (const Change& c : std::vector<Change>{{u"C:\\a\\b.txt", u".ini", u"C:\\a\\b.ini"},
                                             {u"C:\\a\\b.txt", u"", u"C:\\a\\b"},
                                             {u"C:\\a\\b", u".ini", u"C:\\a\\b.ini"},
                                             {u"C:\\x.y\\name", u".ini", u"C:\\x.y\\name.ini"},
                                             {u"C:\\x.y\\name.dcm", u".bak", u"C:\\x.y\\name.bak"}}) {
    EXPECT_EQ(ChangeFileExt(c.path, c.ext), c.expected);
    EXPECT_EQ(ChangeFileExt(Slashed(c.path), c.ext), Slashed(c.expected));
  }
}

class PathsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("paths_test_" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process id may have left behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
    rootW_ = FromOsPath(root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  WideString rootW_;
};

TEST_F(PathsOnDisk, FileAndDirectoryTests) {
  std::ofstream(root_ / "scan.dcm") << "x";
  fs::create_directory(root_ / "sub");
  const WideString backslashed = rootW_.Replace(u"/", u"\\");
  EXPECT_TRUE(FileExists(rootW_ + u"/scan.dcm"));
  EXPECT_TRUE(FileExists(backslashed + u"\\scan.dcm"));
  EXPECT_TRUE(FileExists(rootW_ + u"/sub"));  // a folder is an entry too
  // Wildcards are matched against the entries of the folder, so a pattern exists when at least one
  // name fits it.
  EXPECT_TRUE(FileExists(backslashed + u"\\*.dcm"));
  EXPECT_TRUE(FileExists(rootW_ + u"/sc?n.*"));
  EXPECT_FALSE(FileExists(rootW_ + u"/*.ini"));
  EXPECT_FALSE(FileExists(rootW_ + u"/missing.dcm"));
  EXPECT_FALSE(FileExists(u"   "));
  EXPECT_FALSE(FileExists(u""));

  EXPECT_TRUE(DirectoryExists(backslashed + u"\\sub"));
  EXPECT_TRUE(DirectoryExists(rootW_ + u"/sub/"));
  EXPECT_FALSE(DirectoryExists(rootW_ + u"/scan.dcm"));
  EXPECT_FALSE(DirectoryExists(rootW_ + u"/missing"));
  EXPECT_FALSE(DirectoryExists(u"  "));
}

TEST_F(PathsOnDisk, ForceDirectoriesCreatesEveryMissingLevel) {
  CapturingLogSink sink;
  EXPECT_TRUE(ForceDirectories(rootW_.Replace(u"/", u"\\") + u"\\a\\b\\c"));
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b" / "c"));
  EXPECT_TRUE(ForceDirectories(rootW_ + u"/a/b/c"));  // already there
  EXPECT_TRUE(ForceDirectories(rootW_ + u"/x/y/"));
  EXPECT_TRUE(fs::is_directory(root_ / "x" / "y"));
  EXPECT_TRUE(sink.Records().empty());

  // A bare name without a separator is refused like an empty path, and neither writes a log
  // record.
  EXPECT_FALSE(ForceDirectories(u"nofolder"));
  EXPECT_FALSE(ForceDirectories(u""));
  EXPECT_TRUE(sink.Records().empty());
}

TEST_F(PathsOnDisk, ForceDirectoriesTakesExistingTopLevelFolders) {
  CapturingLogSink sink;
  // ExtractFileDir gives an empty text for "/tmp", and ForceDirectories refuses an empty path.
  // Folders that exist must therefore be accepted without depending on their parent.
  for (const char16_t* path : {u"/tmp", u"/tmp/", u"\\tmp", u"/"}) EXPECT_TRUE(ForceDirectories(path)) << WideString(path).ToUtf8();
  EXPECT_TRUE(sink.Records().empty());
}

TEST_F(PathsOnDisk, ForceDirectoriesLogsWhatTheSystemRefused) {
  std::ofstream(root_ / "file") << "x";
  CapturingLogSink sink;
  EXPECT_FALSE(ForceDirectories(rootW_ + u"/file/sub"));
  // The file stands where a parent folder should be: both levels are refused and logged.
  const auto records = sink.Records();
  // The failure at the parent does not stop the attempt at the child. The records come parent
  // first: "file" exists but is no folder (17), then "sub" cannot be made inside it (20).
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, u"CreateDirectory() failed with error (17)File exists,(" + rootW_ + u"/file)");
  EXPECT_EQ(records[1].level, 2);
  EXPECT_EQ(records[1].tag, u"ForceDirectories");
  EXPECT_EQ(records[1].text, u"CreateDirectory() failed with error (20)Not a directory,(" + rootW_ + u"/file/sub)");
}

// A byte that is not part of valid UTF-8 becomes the unit 0xDC00 plus its value, so 0xD5 becomes
// 0xDCD5 and can be turned back. The encoded surrogate ED B2 80 must be split in the same way:
// decoded as one unit it would be 0xDC80, which goes back as the single byte 80.
TEST(OsPath, BytesThatAreNotUtf8RoundTrip) {
  struct Case {
    std::string os;
    std::u16string wide;
  };
  const Case cases[] = {
      {"/a/\xE5\xBD\xB1/b", u"/a/\u5F71/b"},                    // UTF-8 as it is
      {"/a/\xF0\x9F\x98\x80", u"/a/\U0001F600"},                // beyond the basic plane
      {"/a/\xD5\xC5\xC8\xFD", u"/a/\xDCD5\xDCC5\xDCC8\xDCFD"},  // GBK: each byte kept
      {"/\xE5\xBD", u"/\xDCE5\xDCBD"},                            // a cut sequence
      {"/\xED\xB2\x80", u"/\xDCED\xDCB2\xDC80"},                 // an encoded surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromOsPath(c.os), WideString(c.wide)) << c.os;
    EXPECT_EQ(ToOsPath(FromOsPath(c.os)), c.os);
  }
  EXPECT_EQ(ToOsPath(u"C:\\x\\y"), "C:/x/y");
}

TEST(ModulePath, ProgramLinkedStaticallyGetsItsOwnPath) {
  // Resolved through /proc, so the comparison does not depend on how the program was started or on
  // symbolic links.
  const fs::path self = fs::canonical("/proc/self/exe");
  EXPECT_EQ(ToOsPath(GetModulePath()), self.string());
}

TEST(ModulePath, SharedLibraryGetsItsFolderAndTheProgramName) {
  void* handle = ::dlopen(MODULE_PATH_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto probe = reinterpret_cast<const char* (*)()>(::dlsym(handle, "ProbeModulePath"));
  ASSERT_NE(probe, nullptr);
  const fs::path library = fs::canonical(MODULE_PATH_PROBE);
  const fs::path program = fs::canonical("/proc/self/exe");
  // With both in one folder, the library's answer would equal the program's own path and the test
  // would prove nothing.
  ASSERT_NE(library.parent_path(), program.parent_path());  // the case worth testing
  // The text is copied before the library is closed, as the pointer may lead into the library's
  // memory.
  EXPECT_EQ(std::string(probe()), (library.parent_path() / program.filename()).string());
  ::dlclose(handle);
}

}  // namespace
