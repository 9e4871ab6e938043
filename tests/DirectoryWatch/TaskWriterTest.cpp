/*
 * Runs a writer against a real temporary folder and checks the ini files it leaves there, one for
 * each changed item below a watched root. Items reach it singly, as a batch, or through Prepare
 * followed by Commit, and the tests then reopen the files and compare the stored keys. Much of the
 * checking concerns file names: path separators are flattened, so different items can ask for the
 * same name and must still keep a task each. The last test leaves the writer aside and checks the
 * permissions of a private folder.
 */
#include "TaskWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SysUtils/IniFileConfig.h"
#include "SysUtils/PrivateFolder.h"
#include "TempFolder.h"

namespace {

// Binary mode hands back the byte order mark and the CR LF pairs exactly as stored. A file that
// cannot be opened gives an empty string, so callers check the size before they skip the mark.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

WideString Key(const std::filesystem::path& path, const char16_t* key) {
  LIniFileConfig ini;
  WideString wide;
  wide.AssignUtf8(path.string().c_str(), -1);
  ini.LoadFromFile(wide);
  return ini.ReadString(u"task", key, u"<none>");
}

class TaskWriterTest : public ::testing::Test {
 protected:
  // The folder is made in the constructor body, after writer_ has been built, so constructing a
  // writer must not depend on the folder being there.
  TaskWriterTest() : writer_(folder_.Wide("task") + u"/", u"/watched/") {
    std::filesystem::create_directories(folder_.Path("task"));
  }
  std::filesystem::path Task(const std::string& name) { return folder_.Path("task") / name; }

  // Has to stay above writer_: members are built in declaration order, and writer_ takes its path
  // from this folder.
  TempFolder folder_;
  LTaskWriter writer_;
};

TEST_F(TaskWriterTest, FileTaskIsUtf16IniWithCrLf) {
  writer_.SetFileTask(u"P1/S1/img.dcm");
  const std::string bytes = ReadBytes(Task("P1_S1_img.dcm.ini"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  // Skips the two bytes of the mark and halves the rest to count UTF-16 units. "[task]" with CR LF
  // is 8 units, so it fills the 16 bytes after the mark.
  const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  EXPECT_EQ(text.substr(0, 8), u"[task]\r\n");
  EXPECT_NE(text.find(u"mode=1\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"file=/watched/P1/S1/img.dcm\r\n"), std::u16string::npos);
  EXPECT_EQ(Key(Task("P1_S1_img.dcm.ini"), u"time").size(), 19u);
}

TEST_F(TaskWriterTest, FolderTaskNamesTheFolderWithTrailingSeparator) {
  writer_.SetTask(u"P1/S1");
  EXPECT_EQ(Key(Task("P1_S1.ini"), u"mode"), u"0");
  EXPECT_EQ(Key(Task("P1_S1.ini"), u"path"), u"/watched/P1/S1/");
  writer_.SetTask(u"");
  writer_.SetFileTask(u"");
  // Still the one file of P1/S1: an empty item name adds no task, neither as a folder nor as a
  // file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path("task")), {}), 1);
}

TEST_F(TaskWriterTest, SameItemRewritesItsTaskAndCollidingItemsKeepTwo) {
  writer_.SetFileTask(u"a_b/c.dcm");
  writer_.SetFileTask(u"a_b/c.dcm");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path("task")), {}), 1);
  // With separators turned into underscores both items become a_b_c.dcm. The item that came first
  // keeps the plain name, and the later one gets a longer name instead of overwriting it.
  writer_.SetFileTask(u"a/b_c.dcm");
  EXPECT_EQ(Key(Task("a_b_c.dcm.ini"), u"file"), u"/watched/a_b/c.dcm");
  int tasks = 0;
  bool hashedFound = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path("task"))) {
    ++tasks;
    const std::string name = entry.path().filename().string();
    if (name != "a_b_c.dcm.ini") {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. The sample name serves for its length alone: 10 characters of prefix, 8 of suffix
      // and 4 of ".ini" make 22.
      hashedFound = name.rfind("a_b_c.dcm.", 0) == 0 && name.size() == std::string("a_b_c.dcm.12345678.ini").size();
      EXPECT_EQ(Key(entry.path(), u"file"), u"/watched/a/b_c.dcm");
    }
  }
  EXPECT_EQ(tasks, 2);
  EXPECT_TRUE(hashedFound);
}

TEST_F(TaskWriterTest, BatchWritesEveryTaskAndLeavesNoTemporaryFile) {
  // a_b/c.dcm and a/b_c.dcm flatten alike: within one batch too they keep a task each.
  writer_.WriteBatch({u"a_b/c.dcm", u"", u"a/b_c.dcm", u"P1/x.dcm"}, true);
  std::vector<std::u16string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path("task"))) {
    EXPECT_EQ(entry.path().extension(), ".ini") << entry.path();
    files.push_back(Key(entry.path(), u"file"));
  }
  // A directory is listed in no fixed order, so the values are sorted before comparing. By code
  // unit "P" precedes "a", and "/" precedes "_".
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::u16string>{u"/watched/P1/x.dcm", u"/watched/a/b_c.dcm", u"/watched/a_b/c.dcm"}));
  EXPECT_EQ(Key(Task("a_b_c.dcm.ini"), u"file"), u"/watched/a_b/c.dcm");
}

TEST_F(TaskWriterTest, PreparedTasksAreNamedOnlyByACommitAndCollideAcrossBatches) {
  // Two batches prepared before either is committed (the flush of one overlaps the writing of the
  // next): nothing is named before its commit, and a_b/c.dcm and a/b_c.dcm still keep two tasks.
  std::vector<LPreparedTask> first, second;
  EXPECT_TRUE(writer_.Prepare({u"a_b/c.dcm"}, true, first).empty());
  // The second batch repeats a_b/c.dcm beside the item that collides with it. Three prepared tasks
  // must therefore end as two files, the repeated item sharing one name across both commits.
  EXPECT_TRUE(writer_.Prepare({u"a/b_c.dcm", u"a_b/c.dcm"}, true, second).empty());
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path("task")))
    EXPECT_NE(entry.path().extension(), ".ini") << "named before its commit: " << entry.path();
  EXPECT_TRUE(writer_.Commit(first, true).empty());
  EXPECT_TRUE(writer_.Commit(second, true).empty());
  std::vector<std::u16string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path("task"))) {
    EXPECT_EQ(entry.path().extension(), ".ini") << entry.path();
    files.push_back(Key(entry.path(), u"file"));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::u16string>{u"/watched/a/b_c.dcm", u"/watched/a_b/c.dcm"}));
  EXPECT_EQ(Key(Task("a_b_c.dcm.ini"), u"file"), u"/watched/a_b/c.dcm");
}

TEST_F(TaskWriterTest, OverlongNamesAreCutAndHashed) {
  WideString deep;
  // Each level adds at least 10 bytes in UTF-8, nine for the three characters and one for the
  // separator, so 40 levels pass 400 bytes. That is well beyond the 255 bytes a file name may
  // have, while the file key must still hold the whole path.
  for (int i = 0; i < 40; ++i) deep += u"文件夹" + WideString(i) + u"/";
  deep += u"img.dcm";
  writer_.SetFileTask(deep);
  int tasks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path("task"))) {
    ++tasks;
    EXPECT_LE(entry.path().filename().string().size(), 255u);
    EXPECT_EQ(Key(entry.path(), u"file"), u"/watched/" + deep);
  }
  EXPECT_EQ(tasks, 1);
}

TEST(PrivateFolder, TaskFolderIsOwnerOnly) {
  TempFolder folder;
  ASSERT_TRUE(ForcePrivateDirectories(folder.Wide("a/tempfile/task")));
  struct stat info{};
  ASSERT_EQ(::stat(folder.Path("a/tempfile/task").c_str(), &info), 0);
  // The mask drops the file type bits that stat returns in the same field, leaving the permissions
  // to compare.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
