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
#include "SmallDisk.h"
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

// Tasks the full disk refuses are kept past the writer's tries and written once it takes them
// again; at most the limit is kept, and a spell that gave tasks up ends with the time of its first
// failure, for the watch to report what changed since. Tasks still kept at the end go back into
// the queue, unwritten.
TEST(TaskPipelineTest, TasksTheDiskRefusesAreKeptUpToTheLimitAndWrittenOnceItTakesThem) {
  TempFolder folder;
  const std::filesystem::path taskFolder = folder.Path("task");
  SmallDisk disk(taskFolder);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  const auto written = [&](const char* name) { return std::filesystem::is_regular_file(taskFolder / name); };
  disk.Fill();
  CapturingLogSink log;
  LTaskWriter writer(folder.Wide("task") + u"/", u"/watched/");
  LTaskQueue tasks;
  const auto before = std::chrono::system_clock::now();
  {
    LTaskPipeline pipeline(tasks, writer, true, 2);
    for (const char16_t* name : {u"a.dcm", u"b.dcm", u"c.dcm", u"d.dcm"}) tasks.Add(name);
    ASSERT_TRUE(WaitFor([&] { return log.Contains(u"2 tasks are kept, more are given up"); }));
    EXPECT_TRUE(log.Contains(u"tasks could not be written; they are kept and written once the disk takes them"));
    EXPECT_FALSE(pipeline.TakeLostSince());
    EXPECT_TRUE(tasks.AnyUnwritten({u"a.dcm", u"b.dcm"}));
    ASSERT_TRUE(WaitFor([&] { return !tasks.AnyUnwritten({u"c.dcm", u"d.dcm"}); }));  // given up

    disk.Free();
    ASSERT_TRUE(WaitFor([&] { return written("a.dcm.ini") && written("b.dcm.ini"); }));
    EXPECT_FALSE(tasks.AnyUnwritten());
    std::optional<std::chrono::system_clock::time_point> lost;
    ASSERT_TRUE(WaitFor([&] { return (lost = pipeline.TakeLostSince()).has_value(); }));
    EXPECT_GE(*lost, before);
    EXPECT_LE(*lost, std::chrono::system_clock::now());
    EXPECT_FALSE(pipeline.TakeLostSince());  // once

    // Kept tasks still refused at the end wait in the queue again, unwritten once.
    disk.Fill();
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

// A device rewrites a file just after the full disk cleared: its first task was kept, with many
// behind it, and is written (and taken by the monitor) while the others still are. The rewrite is
// a change of its own and gets a task of its own.
TEST(TaskPipelineTest, AChangeAfterAKeptTaskWasWrittenGetsATaskOfItsOwn) {
  constexpr int kBehind = 4000;
  TempFolder folder;
  const std::filesystem::path taskFolder = folder.Path("task");
  SmallDisk disk(taskFolder, "64m");
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  const std::filesystem::path first = taskFolder / "a.dcm.ini";
  disk.Fill();
  CapturingLogSink log;
  LTaskWriter writer(folder.Wide("task") + u"/", u"/watched/");
  LTaskQueue tasks;
  // Kept up to one past those behind it: a last task given up says when all of them are kept.
  LTaskPipeline pipeline(tasks, writer, true, kBehind + 1);
  tasks.Add(u"a.dcm");
  ASSERT_TRUE(WaitFor([&] { return log.Contains(u"tasks could not be written; they are kept"); }));
  for (int i = 0; i < kBehind; ++i) tasks.Add(WideString(u"f") + WideString(static_cast<int32_t>(i)) + u".dcm");
  tasks.Add(u"beyond.dcm");
  ASSERT_TRUE(WaitFor([&] { return log.Contains(u"tasks are kept, more are given up"); }));

  disk.Free();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(first) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(std::filesystem::exists(first));
  std::filesystem::remove(first);  // taken by the monitor
  const bool othersStillWritten = !std::filesystem::exists(taskFolder / "f3999.dcm.ini");
  tasks.Add(u"a.dcm");  // rewritten by the device
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(first); }))
      << "the rewrite got no task" << (othersStillWritten ? "" : " (the kept tasks were all written before it)");
  EXPECT_TRUE(WaitFor([&] { return !tasks.AnyUnwritten(); }));
  EXPECT_TRUE(std::filesystem::exists(taskFolder / "f3999.dcm.ini"));
}

// A task that can never be written though the disk has room (a folder stands where its file
// belongs; a name with a NUL byte, from a damaged list of kept tasks, that cuts its path to the
// task folder itself) is given up after the writer's tries, not kept as on a full disk, and the
// tasks that come beside and after it are written.
TEST(TaskPipelineTest, ATaskThatAlwaysFailsDoesNotHoldTheOthers) {
  TempFolder folder;
  const std::filesystem::path taskFolder = folder.Path("task");
  std::filesystem::create_directories(taskFolder / "blocked.dcm.ini" / "x");
  CapturingLogSink log;
  LTaskWriter writer(folder.Wide("task") + u"/", u"/watched/");
  LTaskQueue tasks;
  LTaskPipeline pipeline(tasks, writer, true);
  const WideString cut(std::u16string(u"\0cut.dcm", 8));
  tasks.Add(u"blocked.dcm");
  tasks.Add(cut);
  tasks.Add(u"beside.dcm");
  ASSERT_TRUE(WaitFor([&] { return log.Contains(u"blocked.dcm.ini"); }));  // its first failure
  tasks.Add(u"after1.dcm");
  ASSERT_TRUE(WaitFor([&] { return log.Contains(u"given up"); }));
  tasks.Add(u"after2.dcm");
  for (const char* name : {"beside.dcm.ini", "after1.dcm.ini", "after2.dcm.ini"})
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::is_regular_file(taskFolder / name); })) << name;
  EXPECT_TRUE(WaitFor([&] { return !tasks.AnyUnwritten(); }));
  EXPECT_FALSE(log.Contains(u"they are kept"));
  EXPECT_TRUE(log.Contains(u"could not be written though the disk has room; they are given up"));
  // Each failure says what went wrong, then names the task file once: "(21)Is a directory: <path>".
  const WideString blocked = folder.Wide("task") + u"/blocked.dcm.ini";
  for (const CapturedLogRecord& record : log.Records()) {
    if (record.level != 2 || !record.text.Contains(blocked)) continue;
    EXPECT_EQ(record.text.find(blocked), record.text.rfind(blocked)) << record.text.ToUtf8();
    EXPECT_TRUE(record.text.Contains(u": " + blocked)) << record.text.ToUtf8();
  }
}

}  // namespace
