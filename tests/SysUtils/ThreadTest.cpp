/*
 * Tests the life of an LThread from Start to its own deletion: logging, observer calls, stopping,
 * suspending and waiting. A started thread object deletes itself when its body ends, so tests
 * allocate it with new and learn of its end from a Counter raised by its destructor. After the
 * body is allowed to end, a test must not touch the object unless something holds the deletion
 * back. Most tests use bodies that block on an event for that reason; the stress test uses an
 * observer instead.
 */
#include "SysUtils/Thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "ThreadTestSupport.h"

namespace {

using thread_test::Counter;

// UntilStopped waits for the thread's own stop event, UntilReleased for an event only the test
// sets. OtherException throws an int, which no handler for std::exception catches.
enum class Body { Return, StandardException, OtherException, UntilStopped, UntilReleased };

class TestThread : public LThread {
 public:
  TestThread(Body body, Counter* destroyed, std::string message = "boom")
      : body_(body), destroyed_(destroyed), message_(std::move(message)) {}
  // Runs on the finishing thread once it has been started, so the counter must outlive the thread.
  ~TestThread() override {
    if (destroyed_) destroyed_->Add();
  }
  const char* ClassName() const override { return "TestThread"; }
  void Execute() override {
    // Set before any case is chosen, so false proves the body never began.
    ran.store(true);
    switch (body_) {
      case Body::Return: return;
      case Body::StandardException: throw std::runtime_error(message_);
      case Body::OtherException: throw 7;
      case Body::UntilStopped: StopEvent().Wait(LEventObject::INFINITE); return;
      case Body::UntilReleased:
        running.Set();
        release.Wait(LEventObject::INFINITE);
        return;
    }
  }

  std::atomic<bool> ran{false};
  // Set from inside Execute; waiting for it guarantees the body has begun.
  LEventObject running;
  LEventObject release;

 private:
  Body body_;
  Counter* destroyed_;
  std::string message_;
};

// Records what it was told, in order.
class RecordingObserver : public LThreadNotifyEvent {
 public:
  void OnThreadFinished(LThread*) override { Append("finished"); }
  void OnThreadException(const std::exception& e) override { Append(std::string("exception:") + e.what()); }
  // Returns a copy made under the lock, as the callbacks append from the observed thread.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Append(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

struct EndCase {
  Body body;
  std::string message;
  std::vector<std::string> events;
  const char16_t* logText;  // nullptr: no record
};

TEST(ThreadTest, BodyEndsAreLoggedAndReportedToTheObserver) {
  const std::u16string chinese = u"\u9519\u8bef";  // two Chinese characters, thrown as GB18030
  // The observer is expected to get these bytes unchanged, while the log record holds them decoded
  // to the two characters again.
  const std::string gb18030 = AnsiString(WideString(chinese));
  const std::vector<EndCase> cases = {
      {Body::Return, "", {"finished"}, nullptr},
      {Body::StandardException, "boom", {"exception:boom", "finished"}, u"boom:TestThread"},
      {Body::StandardException, gb18030, {"exception:" + gb18030, "finished"}, u"\u9519\u8bef:TestThread"},
      {Body::OtherException, "", {"finished"}, u"An unknown exception error!TestThread"},
  };
  for (const auto& c : cases) {
    CapturingLogSink sink;
    RecordingObserver observer;
    Counter destroyed;
    auto* thread = new TestThread(c.body, &destroyed, c.message);
    // Must precede Start: an observer attached once the body has begun is not told.
    thread->SetNotify(&observer);
    ASSERT_TRUE(thread->Start());
    // Logging and observer calls come before the deletion, so once the destructor has counted,
    // both lists are complete.
    destroyed.WaitFor(1);
    EXPECT_EQ(observer.Events(), c.events);
    const auto records = sink.Records();
    if (c.logText == nullptr) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, 2);
      EXPECT_EQ(records[0].tag, u"LThread::ThreadProc");
      EXPECT_EQ(records[0].text, WideString(c.logText));
    }
  }
}

TEST(ThreadTest, StartTwiceRunsTheBodyOnce) {
  Counter destroyed;
  auto* thread = new TestThread(Body::UntilStopped, &destroyed);
  ASSERT_TRUE(thread->Start());
  // The object is still there for this call because its body blocks until Terminate.
  EXPECT_TRUE(thread->Start());
  EXPECT_FALSE(thread->IsTerminated());
  thread->Terminate();
  destroyed.WaitFor(1);
  EXPECT_EQ(destroyed.Value(), 1);
}

TEST(ThreadTest, ObserverAttachedAfterTheBodyBeganIsNotTold) {
  Counter destroyed;
  RecordingObserver late;
  auto* thread = new TestThread(Body::UntilReleased, &destroyed);
  ASSERT_TRUE(thread->Start());
  thread->running.Wait(LEventObject::INFINITE);
  thread->SetNotify(&late);
  // The last use of the pointer: from here on the thread may delete itself at any moment.
  thread->release.Set();
  destroyed.WaitFor(1);
  EXPECT_TRUE(late.Events().empty());
}

TEST(ThreadTest, AThreadThatNeverRanCanBeDeletedByItsOwner) {
  const int before = thread_test::ThreadCount();
  Counter destroyed;
  auto* thread = new TestThread(Body::Return, &destroyed);
  EXPECT_TRUE(thread->Suspend());  // not yet begun: holding it is possible
  EXPECT_FALSE(thread->ran.load());
  // Without Start there is no self-deletion, so the owner deletes. The destructor runs in this
  // call, and the count needs no waiting.
  delete thread;
  EXPECT_EQ(destroyed.Value(), 1);
  thread_test::WaitForThreadCount(before);  // its system thread left without running the body
}

TEST(ThreadTest, SuspendOfARunningBodyFailsAndIsLogged) {
  CapturingLogSink sink;
  Counter destroyed;
  auto* thread = new TestThread(Body::UntilReleased, &destroyed);
  ASSERT_TRUE(thread->Start());
  thread->running.Wait(LEventObject::INFINITE);
  EXPECT_FALSE(thread->Suspend());
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].tag, u"Thread");
  // Checked only up to the parenthesis, so the error code that follows is left open.
  EXPECT_TRUE(records[0].text.Contains(u"SuspendThread() failed with error ("));
  thread->release.Set();
  destroyed.WaitFor(1);
}

TEST(ThreadTest, SignalStopWakesTheBodyWithoutTerminating) {
  Counter destroyed;
  auto* thread = new TestThread(Body::UntilStopped, &destroyed);
  ASSERT_TRUE(thread->Start());
  thread->SignalStop();
  destroyed.WaitFor(1);
}

// Observer of the stress run: counts ends, and holds each thread's deletion back until that
// thread's waiters have returned from WaitFor, so that a waiter can always reach the object.
class StressObserver : public LThreadNotifyEvent {
 public:
  explicit StressObserver(int waiters) : waitersDone(waiters) {}
  // Called on the ending thread before it deletes itself. WaitFor must return while this call is
  // still blocked, otherwise the waiters and the thread would hold each other up for good.
  void OnThreadFinished(LThread*) override {
    waitersDone.wait();
    finished.Add();
  }
  void OnThreadException(const std::exception&) override { exceptions.Add(); }
  std::latch waitersDone;
  Counter finished;
  Counter exceptions;
};

// Waiter threads that call WaitFor on the thread objects handed to them, in order. Reused across
// the run, so that the stress lies in the thread objects rather than in creating waiters.
class WaiterPool {
 public:
  explicit WaiterPool(int size) {
    for (int i = 0; i < size; ++i) workers_.emplace_back([this] { Run(); });
  }
  ~WaiterPool() {
    // One null job for each worker. The queue is first in, first out, so the real jobs are taken
    // first, and a worker that takes a null job leaves its loop.
    for (size_t i = 0; i < workers_.size(); ++i) Push(nullptr, nullptr);
  }
  void Push(LThread* thread, StressObserver* observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(thread, observer);
    changed_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::pair<LThread*, StressObserver*> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      if (!job.first) return;
      job.first->WaitFor();
      // The thread may be deleted as soon as the last waiter counts down, so it is not used after
      // this.
      job.second->waitersDone.count_down();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<LThread*, StressObserver*>> queue_;
  // Declared last so that it is destroyed first: the jthreads join while the queue, condition and
  // mutex still exist.
  std::vector<std::jthread> workers_;
};

TEST(ThreadTest, ThousandsOfSelfDeletingThreadsWithObserversAndWaiters) {
  CapturingLogSink sink;
  const int before = thread_test::ThreadCount();
  constexpr int kThreads = 2000;
  const Body bodies[] = {Body::Return, Body::StandardException, Body::OtherException, Body::UntilStopped};
  Counter destroyed;
  // Held by pointer because a latch cannot be moved and the threads keep the addresses while the
  // vector grows. Declared before the pool, so the observers outlive the workers.
  std::vector<std::unique_ptr<StressObserver>> observers;
  int standardExceptions = 0;
  int otherExceptions = 0;
  {
    WaiterPool waiters(8);
    for (int i = 0; i < kThreads; ++i) {
      const Body body = bodies[i % 4];
      standardExceptions += body == Body::StandardException;
      otherExceptions += body == Body::OtherException;
      // Must equal the number of Push calls below; a higher count would block the thread's end
      // forever.
      observers.push_back(std::make_unique<StressObserver>(2));
      StressObserver* observer = observers.back().get();
      auto* thread = new TestThread(body, &destroyed);
      thread->SetNotify(observer);
      // One waiter may begin before the thread runs, the other races its end.
      waiters.Push(thread, observer);
      ASSERT_TRUE(thread->Start());
      // The pointer is still valid even if the body has ended, since the observer waits for two
      // waiters and the second is queued only here. Afterwards only an UntilStopped thread may be
      // touched, as it cannot end before Terminate.
      waiters.Push(thread, observer);
      if (body == Body::UntilStopped) thread->Terminate();
    }
  }
  destroyed.WaitFor(kThreads);
  EXPECT_EQ(destroyed.Value(), kThreads);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(observers[i]->finished.Value(), 1);
    // The comparison gives 1 for StandardException and 0 for the rest: a thrown int reaches the
    // log but not OnThreadException.
    EXPECT_EQ(observers[i]->exceptions.Value(), bodies[i % 4] == Body::StandardException);
  }
  int standardRecords = 0;
  int otherRecords = 0;
  for (const auto& r : sink.Records()) {
    standardRecords += r.text == u"boom:TestThread";
    otherRecords += r.text == u"An unknown exception error!TestThread";
  }
  // 2000 threads over four bodies make 500 of each kind, so 500 records are expected here and 500
  // below.
  EXPECT_EQ(standardRecords, standardExceptions);
  EXPECT_EQ(otherRecords, otherExceptions);
  // The destructor counts before the system thread is gone, so the thread count is waited for, not
  // compared at once.
  thread_test::WaitForThreadCount(before);
}

}  // namespace
