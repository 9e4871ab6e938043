#include "TaskQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using TaskBatch = std::vector<WideString>;

TEST(TaskQueue, TakesWhatWaitsInOrderEachTaskOnce) {
  LTaskQueue queue;
  std::stop_source running;
  queue.Add(u"A");
  queue.Add(u"B");
  queue.Add(u"A");
  TaskBatch batch{u"left over"};
  ASSERT_TRUE(queue.TakeAll(batch, running.get_token()));
  EXPECT_EQ(batch, (TaskBatch{u"A", u"B"}));
  // Taken tasks no longer wait: the same name makes a new task.
  queue.Add(u"A");
  ASSERT_TRUE(queue.TakeAll(batch, running.get_token()));
  EXPECT_EQ(batch, (TaskBatch{u"A"}));
}

TEST(TaskQueue, WaitsForATaskAndHandsOutTheRestAfterStop) {
  LTaskQueue queue;
  std::stop_source running;
  auto taken = std::async(std::launch::async, [&] {
    TaskBatch batch;
    return queue.TakeAll(batch, running.get_token()) ? batch : TaskBatch{};
  });
  queue.Add(u"P1");
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(taken.get(), (TaskBatch{u"P1"}));

  queue.Add(u"P2");
  running.request_stop();
  TaskBatch batch;
  ASSERT_TRUE(queue.TakeAll(batch, running.get_token()));
  EXPECT_EQ(batch, (TaskBatch{u"P2"}));
  EXPECT_FALSE(queue.TakeAll(batch, running.get_token()));
  EXPECT_TRUE(batch.empty());
}

TEST(TaskQueue, StopEndsAWaitingTake) {
  LTaskQueue queue;
  std::stop_source running;
  auto taken = std::async(std::launch::async, [&] {
    TaskBatch batch;
    return queue.TakeAll(batch, running.get_token());
  });
  running.request_stop();
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(taken.get());
}

}  // namespace

namespace {

// What the writer has not named yet is what the program keeps at an end that comes too soon: a
// task taken twice stays until both are named, one given up no longer counts, and once the tasks
// are kept none is named any more (so that no task is both written and kept).
TEST(TaskQueue, KeepsWhatIsNotNamedAndNamesNothingAfterwards) {
  LTaskQueue queue;
  std::stop_source running;
  TaskBatch batch;
  queue.Add(u"named");
  queue.Add(u"twice");
  queue.Add(u"given up");
  ASSERT_TRUE(queue.TakeAll(batch, running.get_token()));
  queue.Add(u"twice");  // changed again while its first task is written
  queue.Add(u"waiting");
  int renames = 0;
  const auto rename = [&renames] { ++renames; };
  EXPECT_TRUE(queue.NameUnlessKept(u"named", rename));
  EXPECT_TRUE(queue.NameUnlessKept(u"twice", rename));
  queue.Written({u"given up"});
  EXPECT_TRUE(queue.AnyUnwritten({u"named", u"twice"}));
  EXPECT_FALSE(queue.AnyUnwritten({u"named", u"given up"}));
  EXPECT_EQ(queue.KeepUnwritten(), (TaskBatch{u"twice", u"waiting"}));
  EXPECT_FALSE(queue.NameUnlessKept(u"twice", rename));
  EXPECT_EQ(renames, 2);
}

}  // namespace
