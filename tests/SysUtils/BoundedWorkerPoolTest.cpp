// The bounded worker pool: a full queue holds its producer back (a posted batch goes past it), no
// more threads than its limit run items, and a drain runs everything queued, releases a waiting
// producer and refuses more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "SysUtils/BoundedWorkerPool.h"
#include "TestGate.h"

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

TEST(BoundedWorkerPool, AFullQueueHoldsItsProducerUntilAPlaceIsFree) {
  TestGate gate;
  std::atomic<int> done{0};
  LBoundedWorkerPool pool(1, 2);
  ASSERT_TRUE(pool.Submit([&] { gate.Pass(); ++done; }));
  ASSERT_TRUE(gate.WaitArrived(1));
  ASSERT_TRUE(pool.Submit([&] { ++done; }));
  ASSERT_TRUE(pool.Submit([&] { ++done; }));
  auto third = std::async(std::launch::async, [&] { return pool.Submit([&] { ++done; }); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "the queue holds two";
  EXPECT_EQ(pool.Outstanding(), 3u);
  gate.Open();
  ASSERT_EQ(third.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(third.get());
  pool.Drain();
  EXPECT_EQ(done.load(), 4);
}

// A batch the caller has bounded goes in past a full queue without waiting, and runs; a drained
// pool refuses it as it refuses a submitted item.
TEST(BoundedWorkerPool, APostedItemGoesPastAFullQueueWithoutWaiting) {
  TestGate gate;
  std::atomic<int> done{0};
  LBoundedWorkerPool pool(1, 1);
  ASSERT_TRUE(pool.Submit([&] { gate.Pass(); ++done; }));
  ASSERT_TRUE(gate.WaitArrived(1));
  ASSERT_TRUE(pool.Submit([&] { ++done; }));
  auto posted = std::async(std::launch::async, [&] {
    for (int i = 0; i < 5; ++i)
      if (!pool.Post([&] { ++done; })) return false;
    return true;
  });
  ASSERT_EQ(posted.wait_for(kDeadline), std::future_status::ready) << "the posts waited for places";
  EXPECT_TRUE(posted.get());
  EXPECT_EQ(pool.Outstanding(), 7u);
  gate.Open();
  pool.Drain();
  EXPECT_EQ(done.load(), 7);
  EXPECT_FALSE(pool.Post([&] { ++done; }));
  EXPECT_EQ(done.load(), 7);
}

TEST(BoundedWorkerPool, NoMoreThreadsRunItemsThanItsLimit) {
  constexpr int kItems = 40;
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0}, most{0};
  LBoundedWorkerPool pool(3, kItems);
  for (int i = 0; i < kItems; ++i) {
    ASSERT_TRUE(pool.Submit([&] {
      const int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      {
        std::lock_guard<std::mutex> guard(lock);
        threads.insert(std::this_thread::get_id());
      }
      std::this_thread::yield();
      --running;
    }));
  }
  pool.Drain();
  EXPECT_LE(most.load(), 3);
  EXPECT_LE(threads.size(), 3u);
  EXPECT_EQ(pool.Outstanding(), 0u);
}

TEST(BoundedWorkerPool, DrainRunsEveryQueuedItemReleasesAWaitingProducerAndRefusesMore) {
  TestGate gate;
  std::atomic<int> done{0};
  LBoundedWorkerPool pool(2, 3);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.Submit([&] { gate.Pass(); ++done; }));
  ASSERT_TRUE(gate.WaitArrived(2));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit([&] { ++done; }));
  auto waiting = std::async(std::launch::async, [&] { return pool.Submit([&] { ++done; }); });
  auto drained = std::async(std::launch::async, [&] { pool.Drain(); });
  // The producer that waited for a place is told no: it does its work itself.
  ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "items still run";
  gate.Open();
  ASSERT_EQ(drained.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(done.load(), 5);
  EXPECT_FALSE(pool.Submit([&] { ++done; }));
  pool.Drain();
  EXPECT_EQ(done.load(), 5);
}

TEST(BoundedWorkerPool, AnItemThatThrowsLeavesThePoolWorking) {
  std::atomic<int> done{0};
  LBoundedWorkerPool pool(1, 4);
  ASSERT_TRUE(pool.Submit([] { throw std::runtime_error("item failed"); }));
  ASSERT_TRUE(pool.Submit([&] { ++done; }));
  pool.Drain();
  EXPECT_EQ(done.load(), 1);
}

}  // namespace
