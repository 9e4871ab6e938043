#include "SysUtils/ThreadsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "SysUtils/ProcessThread.h"
#include "ThreadTestSupport.h"

namespace {

// These tests count and reuse pool threads across the whole test program: its idle threads stay
// (the limit is set before any pool thread exists).
const bool kPoolKeepsIdleThreads = [] {
  LThreadsManager::SetIdleLimit(3600 * 1000);
  return true;
}();

// Pool threads are never joined; a test waits for the threads it used to become idle again, so
// that the next test finds the whole pool idle.
void WaitIdle(const LThreadObject* thread) {
  while (thread->IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// An item that runs until its gate opens and reports where it ran and that it was deleted.
class GatedItem : public LExecuteObject {
 public:
  GatedItem(LEventObject gate, thread_test::Counter& started, thread_test::Counter& deleted)
      : gate_(gate), started_(started), deleted_(deleted) {}
  ~GatedItem() override { deleted_.Add(); }
  const char* ClassName() const override { return "GatedItem"; }
  void SetThread(LThreadObject* thread) override { told_ = thread; }
  void Execute() override {
    ranOn_.store(told_, std::memory_order_release);
    started_.Add();
    gate_.Wait(LEventObject::INFINITE);
  }
  static std::atomic<LThreadObject*> ranOn_;

 private:
  LEventObject gate_;
  thread_test::Counter& started_;
  thread_test::Counter& deleted_;
  LThreadObject* told_ = nullptr;
};
std::atomic<LThreadObject*> GatedItem::ranOn_{nullptr};

TEST(ThreadsManagerTest, ThreadsAreAddedWhileBusyAndReusedInOrder) {
  LThreadsManager& manager = LThreadsManager::Instance();
  thread_test::Counter started, deleted;
  std::vector<LEventObject> gates(4);
  LThreadObject* threads[4];
  for (int i = 0; i < 3; ++i) {
    threads[i] = manager.Execute(new GatedItem(gates[i], started, deleted));
    started.WaitFor(i + 1);
    EXPECT_EQ(GatedItem::ranOn_.load(), threads[i]) << "the item is told the thread that runs it";
    EXPECT_TRUE(threads[i]->IsBusy());
    EXPECT_TRUE(threads[i]->IsRunning());
  }
  EXPECT_EQ(threads[0]->Index(), 0);
  EXPECT_EQ(threads[1]->Index(), 1);
  EXPECT_EQ(threads[2]->Index(), 2);

  gates[0].Set();
  deleted.WaitFor(1);
  WaitIdle(threads[0]);
  EXPECT_FALSE(threads[0]->IsRunning());
  const int before = thread_test::ThreadCount();
  threads[3] = manager.Execute(new GatedItem(gates[3], started, deleted));
  EXPECT_EQ(threads[3], threads[0]) << "the first idle thread takes the next item";
  EXPECT_EQ(thread_test::ThreadCount(), before) << "no thread is created while one is idle";

  for (auto& gate : gates) gate.Set();
  deleted.WaitFor(4);
  for (auto* thread : threads) WaitIdle(thread);
}

TEST(ThreadsManagerTest, NewThreadsAreLoggedWithPoolSizeAndItemName) {
  CapturingLogSink sink;
  sink.SetVerbosity(1);
  thread_test::Counter started, deleted;
  // Idle threads take the first items; the item after the last idle one needs a new thread.
  std::vector<LEventObject> gates;
  std::vector<LThreadObject*> threads;
  auto logged = [&] {
    for (const auto& record : sink.Records())
      if (record.tag == u"ThreadsManager") return true;
    return false;
  };
  while (!logged() && threads.size() < 1000) {
    gates.emplace_back();
    threads.push_back(LThreadsManager::Instance().Execute(new GatedItem(gates.back(), started, deleted)));
  }
  for (auto& gate : gates) gate.Set();
  deleted.WaitFor(static_cast<int>(threads.size()));
  for (auto* thread : threads) WaitIdle(thread);

  bool found = false;
  for (const auto& record : sink.Records())
    if (record.tag == u"ThreadsManager" && record.level == 0 &&
        record.text == WideString().Format("ThreadSize:%u name:GatedItem", static_cast<uint32_t>(threads.size())))
      found = true;
  EXPECT_TRUE(found);
}

class ThrowingItem : public LExecuteObject {
 public:
  ThrowingItem(int kind, thread_test::Counter& deleted) : kind_(kind), deleted_(deleted) {}
  ~ThrowingItem() override { deleted_.Add(); }
  const char* ClassName() const override { return "ThrowingItem"; }
  void Execute() override {
    if (kind_ == 0) throw std::runtime_error("item failed");
    throw 42;
  }

 private:
  int kind_;
  thread_test::Counter& deleted_;
};

TEST(ThreadsManagerTest, ThrowingItemIsLoggedDeletedAndItsThreadStaysInThePool) {
  CapturingLogSink sink;
  thread_test::Counter deleted;
  LThreadObject* first = LThreadsManager::Instance().Execute(new ThrowingItem(0, deleted));
  deleted.WaitFor(1);
  WaitIdle(first);
  const int before = thread_test::ThreadCount();
  LThreadObject* second = LThreadsManager::Instance().Execute(new ThrowingItem(1, deleted));
  deleted.WaitFor(2);
  WaitIdle(second);
  EXPECT_EQ(second, first) << "the thread that ran the failing item takes the next one";
  EXPECT_EQ(thread_test::ThreadCount(), before);

  std::vector<WideString> texts;
  for (const auto& record : sink.Records())
    if (record.tag == u"LThreadObject::Execute1" && record.level == 2) texts.push_back(record.text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], u"item failed:ThrowingItem");
  EXPECT_EQ(texts[1], u"An unknown exception error!ThrowingItem");
}

// Many submitters at once: every item runs exactly once and the pool stays consistent.
TEST(ThreadsManagerTest, ConcurrentSubmittersRunEveryItemOnce) {
  struct CountingItem : LExecuteObject {
    explicit CountingItem(thread_test::Counter& ran) : ran_(ran) {}
    const char* ClassName() const override { return "CountingItem"; }
    void Execute() override { ran_.Add(); }
    thread_test::Counter& ran_;
  };
  constexpr int kSubmitters = 4, kEach = 100;
  thread_test::Counter ran;
  std::vector<std::vector<LThreadObject*>> used(kSubmitters);
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s)
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) used[s].push_back(LThreadsManager::Instance().Execute(new CountingItem(ran)));
    });
  for (auto& t : submitters) t.join();
  ran.WaitFor(kSubmitters * kEach);
  EXPECT_EQ(ran.Value(), kSubmitters * kEach);
  for (auto& list : used)
    for (auto* thread : list) WaitIdle(thread);
}

// LProcessThread: jobs that wait for their own gate, so the test decides when each finishes.
LEventObject g_jobGates[3];
thread_test::Counter* g_jobsRun = nullptr;

void GatedJob(LJSON* document, LVector<int32_t>* values, int32_t index, int32_t mode) {
  ASSERT_NE(document, nullptr);
  ASSERT_NE(values, nullptr);
  values->push_back(index);
  g_jobGates[index].Wait(LEventObject::INFINITE);
  g_jobsRun->Add();
  if (mode == 1) throw std::runtime_error("job failed");
  if (mode == 2) throw 7;
}

int32_t Pending(LCriticalSection& lock, const int32_t& pending) {
  lock.Enter();
  const int32_t value = pending;
  lock.Leave();
  return value;
}

TEST(ProcessThreadTest, DoneEventIsSetAfterTheLastOfThreeJobsNotBefore) {
  CapturingLogSink sink;  // keeps the time-out record of the probe below out of the output
  thread_test::Counter run;
  g_jobsRun = &run;
  for (auto& gate : g_jobGates) gate = LEventObject(true, false);
  int32_t pending = 3;
  LEventObject done(true, false);
  LCriticalSection lock;
  // Every way a job can end counts: normally, by a standard exception, by any other exception.
  for (int32_t i = 0; i < 3; ++i)
    LThreadsManager::Instance().Execute(new LProcessThread(GatedJob, &pending, &done, &lock, i, i));

  g_jobGates[1].Set();
  g_jobGates[2].Set();
  run.WaitFor(2);
  while (Pending(lock, pending) > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(done.Wait(0)) << "two of three jobs finished";

  g_jobGates[0].Set();
  EXPECT_TRUE(done.Wait(LEventObject::INFINITE));
  EXPECT_EQ(Pending(lock, pending), 0);
  EXPECT_TRUE(sink.Contains(u"job failed"));
  bool unknown = false;
  for (const auto& record : sink.Records())
    if (record.tag == u"LConcurrentThread::Execute" && record.text == u"An unknown exception error!") unknown = true;
  EXPECT_TRUE(unknown);
  g_jobsRun = nullptr;
}

}  // namespace
