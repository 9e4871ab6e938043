#include "TaskPipeline.h"

#include <gtest/gtest.h>

#include <filesystem>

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
