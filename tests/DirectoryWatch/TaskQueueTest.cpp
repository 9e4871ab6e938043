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
