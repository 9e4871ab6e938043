#include "UnwrittenTasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "TempFolder.h"
#include "UnwrittenList.h"

namespace {

class UnwrittenTasksTest : public ::testing::Test {
 protected:
  UnwrittenTasksTest() { std::filesystem::create_directories(folder_.Path("task")); }
  std::filesystem::path List() const { return folder_.Path("task/unwritten.lst"); }
  void WriteList(const std::string& bytes) const { std::ofstream(List(), std::ios::binary) << bytes; }
  // What a start in file mode queues from the list.
  std::vector<WideString> Restored() {
    LUnwrittenTasks tasks(folder_.Wide("task") + u"/");
    tasks.Restore(true);
    std::vector<WideString> queued;
    if (tasks.Queue().AnyUnwritten()) {
      std::stop_source stop;
      tasks.Queue().TakeAll(queued, stop.get_token());
    }
    return queued;
  }
  TempFolder folder_;
};

// The list as a run wrote it, as an editor or a copy from another system leaves it, and damaged:
// every task it names is written, whatever ends its lines; lines that name nothing are refused
// and counted in the log.
TEST_F(UnwrittenTasksTest, EveryTaskTheListNamesIsQueuedAndLinesThatNameNothingAreRefused) {
  const std::vector<WideString> both = {u"P1/a.dcm", u"患者/b.dcm"};
  // The lists' bytes are UTF-8: "\xE6\x82\xA3\xE8\x80\x85" is 患者.
  // A NUL byte (which would cut the task's path to the task folder itself), a tab, a DEL.
  constexpr char kDamaged[] = "File\nP1/a.dcm\n\0cut.dcm\nta\tb.dcm\n\x7f\n\xE6\x82\xA3\xE8\x80\x85/b.dcm\n";
  const struct {
    const char* name;
    std::string bytes;
    std::vector<WideString> queued;
    const char16_t* logged;  // nullptr: nothing at level 2
  } cases[] = {
      {"as written", "File\nP1/a.dcm\n\xE6\x82\xA3\xE8\x80\x85/b.dcm\n", both, nullptr},
      {"CR LF", "File\r\nP1/a.dcm\r\n\xE6\x82\xA3\xE8\x80\x85/b.dcm\r\n", both, nullptr},
      {"no last line end, an empty line", "File\n\nP1/a.dcm\n\xE6\x82\xA3\xE8\x80\x85/b.dcm", both, nullptr},
      {"control characters", std::string(kDamaged, sizeof kDamaged - 1), both, u"3 lines of"},
      {"a line longer than any path", "File\nP1/a.dcm\n" + std::string(5000, 'x') + "\n\xE6\x82\xA3\xE8\x80\x85/b.dcm\n", both,
       u"1 lines of"},
      {"the other mode", "Folder\r\nP1\r\nP2\r\n", {}, u"2 tasks the last run kept in the other mode are dropped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteList(c.bytes);
    CapturingLogSink log;
    EXPECT_EQ(Restored(), c.queued);
    bool warned = false;
    for (const CapturedLogRecord& record : log.Records()) warned = warned || record.level == 2;
    if (c.logged)
      EXPECT_TRUE(log.Contains(c.logged));
    else
      EXPECT_FALSE(warned);
  }
}

// A list far longer than any run keeps (300,000 lines) is read up to its bound; the rest is
// counted in the log.
TEST_F(UnwrittenTasksTest, AListBeyondItsBoundQueuesTheFirstTasksAndLogsTheRest) {
  constexpr size_t kLines = 300000;
  {
    std::ofstream out(List(), std::ios::binary);
    out << "File\n";
    for (size_t i = 0; i < kLines; ++i) out << "S" << i % 100 << "/img" << i << ".dcm\n";
  }
  CapturingLogSink log;
  const std::vector<WideString> queued = Restored();
  ASSERT_EQ(queued.size(), kUnwrittenListMaxTasks);
  EXPECT_EQ(queued.front(), u"S0/img0.dcm");
  EXPECT_TRUE(log.Contains(WideString(static_cast<unsigned long>(kLines - kUnwrittenListMaxTasks)) + u" tasks of"));
}

// A list that cannot be read (here a folder in its place) is logged and set aside; the tasks this
// run keeps at its end go into a list of their own beside it.
TEST_F(UnwrittenTasksTest, AListThatCannotBeReadIsLoggedAndSetAsideNotReplaced) {
  std::filesystem::create_directories(List() / "content");
  CapturingLogSink log;
  LUnwrittenTasks tasks(folder_.Wide("task") + u"/");
  tasks.Restore(true);
  EXPECT_TRUE(log.Contains(u"unwritten.lst cannot be read"));
  EXPECT_TRUE(std::filesystem::exists(folder_.Path("task/unwritten.lst.unreadable/content")));
  tasks.Queue().Add(u"P1/new.dcm");
  tasks.AllQueued();
  EXPECT_TRUE(tasks.KeepForNextStart(std::chrono::milliseconds(0)));
  std::ifstream in(List(), std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "File\nP1/new.dcm\n");
  EXPECT_TRUE(std::filesystem::exists(folder_.Path("task/unwritten.lst.unreadable/content")));
}

}  // namespace
