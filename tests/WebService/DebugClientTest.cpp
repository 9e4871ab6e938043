/*
 * Runs the debug client, which keeps store objects as plain files below a configured folder,
 * against a real temporary directory. The fixture creates that folder and registers it
 * process-wide before a test constructs its client, since construction settles the root and clears
 * unfinished files. Tests then act through the client and compare the outcome with the files on
 * disk and the captured log.
 */
#include "WebService/DebugClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "StreamContent.h"
#include "TempFolder.h"
#include "CapturingLogSink.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/DebugFolder.h"

namespace fs = std::filesystem;

namespace {

class LastProgress : public LObjProgressNotifyEvent {
 public:
  void OnProgress(int32_t percent) override { last = percent; }
  // Starts at -1 so that a notifier that was never called differs from one told 0 percent.
  int32_t last = -1;
};

// Lists files only, so empty folders do not show. The iterator does not descend into directory
// symlinks, and a link to a folder is itself left out as a folder.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), folder).string());
  return files;
}

class DebugClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_.Path("debug"));
    SetDebugFolder(temp_.Wide("debug"));
  }
  // The setting is global and the temporary folder disappears with the fixture, so it must not
  // stay registered.
  void TearDown() override { SetDebugFolder(u""); }
  // Appending an empty path would add a trailing separator, hence the separate case.
  fs::path Debug(const std::string& rel = "") const { return rel.empty() ? temp_.Path("debug") : temp_.Path("debug") / rel; }

  TempFolder temp_;
  CapturingLogSink log_;
};

}  // namespace

TEST_F(DebugClientTest, SystemGuidNamesTheRootAndFoldersAreCreated) {
  // The ini file has to be in place before the client is constructed, because the root is chosen
  // then.
  TempFolder::WriteBytes(Debug("debug.ini"), "[debug]\r\nsystemguid=lab1\r\n");
  LDebugClient client;
  LMemoryStream data;
  data.Write(AnsiString("payload"));
  LastProgress progress;
  ASSERT_TRUE(client.PutStream(u"a/b.dcm", &data, &progress));
  EXPECT_EQ(TempFolder::ReadBytes(Debug("lab1/a/b.dcm")), "payload");
  EXPECT_EQ(progress.last, 100);
  // Nothing but the object itself: the temporary file was renamed.
  EXPECT_EQ(FilesBelow(Debug("lab1")), std::set<std::string>{"a/b.dcm"});
}

TEST_F(DebugClientTest, SystemGuidThatIsNotOneFolderIsIgnored) {
  // Joined to the debug folder, this would name a sibling of it. The value is dropped and the
  // debug folder itself becomes the root; the sibling is not created either.
  TempFolder::WriteBytes(Debug("debug.ini"), "[debug]\r\nsystemguid=../elsewhere\r\n");
  LDebugClient client;
  EXPECT_EQ(client.Root(), temp_.Wide("debug"));
  EXPECT_FALSE(fs::exists(temp_.Path("elsewhere")));
}

TEST_F(DebugClientTest, StreamsGoInWholeAndComeBackFromTheStart) {
  LDebugClient client;
  LMemoryStream data;
  data.Write(AnsiString("first version, long"));
  ASSERT_TRUE(client.PutStream(u"s/x.dcm", &data, nullptr));  // positioned at its end: still whole
  LMemoryStream shorter;
  shorter.Write(AnsiString("second"));
  // The second object is shorter, so a write over the old file without truncation would leave the
  // end of the first version behind "second".
  ASSERT_TRUE(client.PutStream(u"s/x.dcm", &shorter, nullptr));
  EXPECT_EQ(TempFolder::ReadBytes(Debug("s/x.dcm")), "second");

  LMemoryStream back;
  back.Write(AnsiString("old content that is longer"));
  LastProgress progress;
  ASSERT_TRUE(client.GetStream(u"s/x.dcm", &back, &progress));
  // Unlike the S3 client, this one rewinds the target and leaves the position behind the data: 6
  // for "second". Only those six bytes are compared, so the test leaves open what happens to the
  // longer old content.
  EXPECT_EQ(back.GetPosition(), 6u);
  EXPECT_EQ(Content(back).substr(0, 6), "second");
  EXPECT_EQ(progress.last, 100);
}

TEST_F(DebugClientTest, FilesGoInAndOut) {
  LDebugClient client;
  // The explicit length of 8 keeps the leading NUL, at which a plain C string would end.
  TempFolder::WriteBytes(temp_.Path("local.bin"), std::string("\0\x01\x02 file", 8));
  ASSERT_TRUE(client.PutFile(u"f\\g.bin", temp_.Wide("local.bin"), nullptr));  // backslash keys too
  EXPECT_EQ(TempFolder::ReadBytes(Debug("f/g.bin")), std::string("\0\x01\x02 file", 8));
  ASSERT_TRUE(client.GetFile(u"f/g.bin", temp_.Wide("copy.bin"), nullptr));
  EXPECT_EQ(TempFolder::ReadBytes(temp_.Path("copy.bin")), std::string("\0\x01\x02 file", 8));
  EXPECT_FALSE(client.PutFile(u"f/h.bin", temp_.Wide("no-such-file"), nullptr));
  EXPECT_FALSE(fs::exists(Debug("f/h.bin")));
}

TEST_F(DebugClientTest, ExistsDeleteAndMissingKeys) {
  LDebugClient client;
  LMemoryStream data;
  data.Write(AnsiString("x"));
  ASSERT_TRUE(client.PutStream(u"d/e/x.dcm", &data, nullptr));
  EXPECT_TRUE(client.FileExists(u"d/e/x.dcm"));
  EXPECT_TRUE(client.FileExists(u"d/e"));  // a folder counts
  // A folder passes the existence check but cannot be deleted as an object.
  EXPECT_FALSE(client.DeleteFile(u"d/e"));
  EXPECT_TRUE(client.DeleteFile(u"d/e/x.dcm"));
  EXPECT_FALSE(client.FileExists(u"d/e/x.dcm"));
  EXPECT_FALSE(client.DeleteFile(u"d/e/x.dcm"));

  LMemoryStream target;
  EXPECT_FALSE(client.GetStream(u"d/e/x.dcm", &target, nullptr));
  EXPECT_FALSE(client.GetFile(u"d/e/x.dcm", temp_.Wide("out.bin"), nullptr));
  EXPECT_EQ(target.GetSize(), 0u);
  // A failed download must not leave an empty local file that looks like a result.
  EXPECT_FALSE(fs::exists(temp_.Path("out.bin")));
  EXPECT_TRUE(log_.Contains(u"File not exist! cloudPath:" + temp_.Wide("debug") + u"/d/e/x.dcm"));
}

TEST_F(DebugClientTest, SearchDirListsNamesRelativeToTheRoot) {
  LDebugClient client;
  LMemoryStream data;
  data.Write(AnsiString("x"));
  for (const char16_t* key : {u"a/x.dcm", u"a/s/y.dcm", u"a/z.txt", u"b/w.dcm"}) ASSERT_TRUE(client.PutStream(key, &data, nullptr));
  LStringList names;
  client.SearchDir(u"a", u"dcm", names);
  // Directory order is unspecified, so the names are compared as a set. The search goes into
  // subfolders and filters by extension, which drops a/z.txt, while b/w.dcm lies outside the
  // folder.
  std::set<WideString> got;
  for (uint32_t i = 0; i < names.Count(); ++i) got.insert(names[i]);
  EXPECT_EQ(got, (std::set<WideString>{u"a/x.dcm", u"a/s/y.dcm"}));

  LStringList all;
  client.SearchDir(u"", u"", all);
  EXPECT_EQ(all.Count(), 4u);

  LStringList none;
  client.SearchDir(u"missing", u"", none);
  EXPECT_EQ(none.Count(), 0u);
  EXPECT_TRUE(log_.Contains(u"Directory not exist!Directory path:"));
}

TEST_F(DebugClientTest, FixedAnswersOfTheOperationsItDoesNotDo) {
  LDebugClient client;
  WideString md5 = u"kept";
  uint64_t size = 7;
  EXPECT_TRUE(client.GetMD5(u"k", md5));
  // The same variable serves as checksum and as modification time: the call reports success yet
  // writes neither, so "kept" survives.
  EXPECT_TRUE(client.GetFileInfo(u"k", md5, size, md5));
  EXPECT_EQ(md5, u"kept");
  EXPECT_EQ(client.InitiateMultipartUpload(AnsiString("k")), "");
  EXPECT_EQ(client.UploadPart(1, nullptr), "");
  EXPECT_TRUE(client.CompleteMultipartUpload(LStringListA()));
  EXPECT_TRUE(client.AbortMultipartUpload());
  // Zero is also what the S3 client returns after its last part, so a download loop ends at once.
  EXPECT_EQ(client.Download(nullptr), 0);
  EXPECT_EQ(client.GetBufferSize(), 0);
  EXPECT_EQ(client.ErrorCode(), 0);
  LStringList names;
  LVector<uint64_t> sizes;
  LVector<LDateTime> times;
  EXPECT_FALSE(client.GetFiletList(u"", names, sizes, times, names, true));
  EXPECT_EQ(client.GetWebUrl(u"d", u"k", 60), u"");
}

TEST_F(DebugClientTest, KeysThatLeaveTheRootAreRefused) {
  fs::create_directories(temp_.Path("outside"));
  LDebugClient client;
  // The link lies inside the root but leads out of it, so link/x.dcm must be refused although its
  // text looks harmless.
  fs::create_directory_symlink(temp_.Path("outside"), Debug("link"));
  TempFolder::WriteBytes(temp_.Path("local.bin"), "data");
  // The snapshot covers the whole temporary tree, including the outside folder and local.bin, so a
  // file written anywhere in it by a refused key would show up.
  const std::set<std::string> before = FilesBelow(temp_.Root());
  // Refusal goes by the form of the key, not just by where it ends up: a/./x.dcm and a/x.dcm/..
  // would stay below the root and are still rejected, as are empty segments, drive letters and a
  // trailing slash.
  const char16_t* keys[] = {u"../x.dcm",    u"a/../../x.dcm", u"..\\x.dcm", u"/etc/x.dcm", u"\\x.dcm",
                            u"C:\\x.dcm",   u"c:x.dcm",       u"a//x.dcm",  u"./x.dcm",    u"a/./x.dcm",
                            u"a/x.dcm/..",  u"",              u"link/x.dcm", u"a/"};
  for (const char16_t* key : keys) {
    SCOPED_TRACE(WideString(key).ToUtf8());
    LMemoryStream data;
    data.Write(AnsiString("data"));
    EXPECT_FALSE(client.PutStream(key, &data, nullptr));
    EXPECT_FALSE(client.PutFile(key, temp_.Wide("local.bin"), nullptr));
    LMemoryStream target;
    EXPECT_FALSE(client.GetStream(key, &target, nullptr));
    EXPECT_FALSE(client.GetFile(key, temp_.Wide("got.bin"), nullptr));
    EXPECT_FALSE(client.DeleteFile(key));
    EXPECT_FALSE(client.FileExists(key));
  }
  EXPECT_EQ(FilesBelow(temp_.Root()), before);
  LStringList names;
  client.SearchDir(u"../", u"", names);
  client.SearchDir(u"link", u"", names);
  EXPECT_EQ(names.Count(), 0u);
  EXPECT_TRUE(log_.Contains(u"Key refused"));
}

TEST_F(DebugClientTest, ATooLongNameIsCalledSo) {
  LDebugClient client;
  LMemoryStream data;
  data.Write(AnsiString("data"));
  // The name has 304 bytes, above the 255 that common Linux file systems allow for one. The log
  // has to give that reason and not blame the key for leaving the folder.
  EXPECT_FALSE(client.PutStream(WideString(std::string(300, 'n').c_str()) + u".dcm", &data, nullptr));
  EXPECT_TRUE(log_.Contains(u"Key refused (name too long)"));
  EXPECT_FALSE(log_.Contains(u"leaves the debug folder"));
}

// What a killed process left half-written goes at the next start; objects and files that only
// look alike stay.
TEST_F(DebugClientTest, UnfinishedTemporaryFilesGoAtStart) {
  fs::create_directories(Debug("1.2/3.4"));
  TempFolder::WriteBytes(Debug("1.2/3.4/5.dcm"), "object");
  TempFolder::WriteBytes(Debug("1.2/3.4/5.dcm.~0123456789ab.tmp"), "half");
  TempFolder::WriteBytes(Debug("6.dcm.~fedcba987654.tmp"), "half");
  TempFolder::WriteBytes(Debug("notes.~draft.tmp"), "mine");
  // Construction does the cleaning, at any depth. The two removed names end in .~, twelve
  // hexadecimal digits and .tmp; "draft" does not fit that form, so notes.~draft.tmp stays.
  LDebugClient client;
  EXPECT_EQ(FilesBelow(Debug()), (std::set<std::string>{"1.2/3.4/5.dcm", "notes.~draft.tmp"}));
}
