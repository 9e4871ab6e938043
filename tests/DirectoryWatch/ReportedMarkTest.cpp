#include "ReportedMark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CapturingLogSink.h"
#include "TaskQueue.h"
#include "TempFolder.h"

namespace {

int32_t MarkRecords(const CapturingLogSink& log) {
  int32_t count = 0;
  for (const CapturedLogRecord& record : log.Records())
    if (record.tag == u"LReportedMark::Write") ++count;
  return count;
}

// A mark that cannot be written (here: its folder is gone; on a clinic's disk: the disk is full)
// is tried at most once a second: three tries make one record, and the write that works again
// one more, with how many failed.
TEST(ReportedMark, WritesThatFailAreLoggedWhenTheFailingStartsAndWhenItEnds) {
  TempFolder folder;
  const WideString taskFolder = folder.Wide("task") + u"/";
  LTaskQueue queue;
  CapturingLogSink log;
  LReportedMark mark(taskFolder, queue);
  const auto start = std::chrono::system_clock::now();
  for (int i = 1; i <= 3; ++i) {
    mark.Batch(start + std::chrono::seconds(i), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  }
  EXPECT_EQ(MarkRecords(log), 1);
  std::filesystem::create_directory(folder.Path("task"));
  mark.Batch(start + std::chrono::seconds(4), {});
  EXPECT_TRUE(std::filesystem::exists(folder.Path("task") / "reported.mark"));
  EXPECT_EQ(MarkRecords(log), 2);
  EXPECT_TRUE(log.Contains(u"after 3 writes that failed"));
}

}  // namespace
