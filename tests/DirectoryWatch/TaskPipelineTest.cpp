#include "TaskPipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "TempFolder.h"

namespace {

// A task whose name is taken by a folder can never be named: the pipeline's own try and the
// writer's tries after it make the six a task gets before it is dropped, not seven. The others of
// the batch are written all the same.
TEST(TaskPipelineTest, ATaskThatCannotBeNamedIsTriedSixTimesInAllAndTheOthersAreWritten) {
  TempFolder folder;
  std::filesystem::create_directories(folder.Path("task") / "blocked.dcm.ini");
  CapturingLogSink log;
  LTaskWriter writer(folder.Wide("task") + u"/", u"/watched/");
  LTaskQueue tasks;
  {
    LTaskPipeline pipeline(tasks, writer, true);
    tasks.Add(u"blocked.dcm");
    tasks.Add(u"other.dcm");
  }  // writes every task queued, with its tries, before it ends
  int failures = 0;
  for (const CapturedLogRecord& record : log.Records())
    if (record.level == 2 && record.tag == u"LDirThread::SetFileTask" && record.text.Contains(u"blocked.dcm.ini")) ++failures;
  EXPECT_EQ(6, failures);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.Path("task") / "other.dcm.ini"));
}

}  // namespace

namespace {

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Tasks whose files cannot be written (a folder stands in their way, as a full disk would refuse
// them) are kept past the writer's tries and written once they can be; at most the limit is kept,
// and a spell that gave tasks up ends with the time of its first failure, for the watch to report
// what changed since. Tasks still kept at the end go back into the queue, unwritten.
TEST(TaskPipelineTest, TasksTheDiskRefusesAreKeptUpToTheLimitAndWrittenOnceItTakesThem) {
  TempFolder folder;
  const std::filesystem::path taskFolder = folder.Path("task");
  const auto block = [&](const char* name) { std::filesystem::create_directories(taskFolder / name / "x"); };
  const auto unblock = [&](const char* name) { std::filesystem::remove_all(taskFolder / name); };
  const auto written = [&](const char* name) { return std::filesystem::is_regular_file(taskFolder / name); };
  for (const char* name : {"a.dcm.ini", "b.dcm.ini", "c.dcm.ini"}) block(name);
  CapturingLogSink log;
  LTaskWriter writer(folder.Wide("task") + u"/", u"/watched/");
  LTaskQueue tasks;
  const auto before = std::chrono::system_clock::now();
  {
    LTaskPipeline pipeline(tasks, writer, true, 2);
    for (const char16_t* name : {u"a.dcm", u"b.dcm", u"c.dcm", u"d.dcm"}) tasks.Add(name);
    ASSERT_TRUE(WaitFor([&] { return log.Contains(u"2 tasks are kept, more are given up"); }));
    EXPECT_TRUE(written("d.dcm.ini"));
    EXPECT_TRUE(log.Contains(u"tasks could not be written; they are kept and written once the disk takes them"));
    EXPECT_FALSE(pipeline.TakeLostSince());
    EXPECT_TRUE(tasks.AnyUnwritten({u"a.dcm", u"b.dcm"}));
    EXPECT_FALSE(tasks.AnyUnwritten({u"c.dcm"}));  // given up

    unblock("a.dcm.ini");
    unblock("b.dcm.ini");
    ASSERT_TRUE(WaitFor([&] { return written("a.dcm.ini") && written("b.dcm.ini"); }));
    EXPECT_FALSE(tasks.AnyUnwritten());
    std::optional<std::chrono::system_clock::time_point> lost;
    ASSERT_TRUE(WaitFor([&] { return (lost = pipeline.TakeLostSince()).has_value(); }));
    EXPECT_GE(*lost, before);
    EXPECT_LE(*lost, std::chrono::system_clock::now());
    EXPECT_FALSE(pipeline.TakeLostSince());  // once

    // Kept tasks still refused at the end wait in the queue again, unwritten once.
    block("e.dcm.ini");
    CapturingLogSink again;
    tasks.Add(u"e.dcm");
    ASSERT_TRUE(WaitFor([&] { return again.Contains(u"1 tasks could not be written; they are kept"); }));
  }
  EXPECT_TRUE(tasks.AnyUnwritten({u"e.dcm"}));
  std::vector<WideString> waiting;
  std::stop_source stop;
  EXPECT_TRUE(tasks.TakeAll(waiting, stop.get_token()));
  EXPECT_EQ(waiting, std::vector<WideString>{u"e.dcm"});
}

}  // namespace
