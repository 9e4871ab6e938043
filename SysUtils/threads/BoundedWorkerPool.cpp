/*
 * Runs queued callables on a limited number of threads that are started as work arrives. Submit
 * and Post both hand over to Queue, and Work takes items from the front, running them with lock_
 * released. Drain closes the intake, lets the threads finish what is queued and joins them.
 */
#include "SysUtils/BoundedWorkerPool.h"

#include <algorithm>
#include <exception>

#include "SysUtils/Log.h"
#include "platform/ThreadPriority.h"

LBoundedWorkerPool::LBoundedWorkerPool(size_t threads, size_t queueLength, Priority priority)
    : threadLimit_(std::max<size_t>(threads, 1)), queueLength_(std::max<size_t>(queueLength, 1)), priority_(priority) {}

LBoundedWorkerPool::~LBoundedWorkerPool() { Drain(); }

bool LBoundedWorkerPool::Submit(std::function<void()> item) {
  std::unique_lock<std::mutex> guard(lock_);
  // Draining is part of the condition so that a blocked caller wakes and gets false instead of
  // waiting for a place.
  placeFreed_.wait(guard, [this] { return draining_ || queue_.size() < queueLength_; });
  return Queue(guard, item);
}

// Does not wait for a place, so the queue can grow past queueLength_.
bool LBoundedWorkerPool::Post(std::function<void()> item) {
  std::unique_lock<std::mutex> guard(lock_);
  return Queue(guard, item);
}

// The unnamed parameter obliges the caller to hold the lock.
bool LBoundedWorkerPool::Queue(std::unique_lock<std::mutex>&, std::function<void()>& item) {
  if (draining_) return false;
  queue_.push_back(std::move(item));
  // A thread is added only when the items outnumber the threads: with two threads, one running and
  // one queued item start none, two running and one queued start a third.
  if (threads_.size() < threadLimit_ && threads_.size() < queue_.size() + running_) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::exception& e) {
      // The threads already there take the item; with none it runs here, as after Drain.
      LogException(e, __FILE__, __LINE__);
      if (threads_.empty()) {
        queue_.pop_back();
        return false;
      }
    }
  }
  itemQueued_.notify_one();
  return true;
}

void LBoundedWorkerPool::Work() {
  if (priority_ == Priority::kBackground && !platform::LowerCurrentThreadPriority())
    Log(1, u"LBoundedWorkerPool::Work", u"The thread keeps its priority");
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    itemQueued_.wait(guard, [this] { return draining_ || !queue_.empty(); });
    if (queue_.empty()) return;  // draining, and nothing is left
    std::function<void()> item = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    // The place is freed when the item is taken, so queueLength_ limits waiting items, not running
    // ones.
    placeFreed_.notify_one();
    guard.unlock();
    try {
      item();
    }
    LOG_CATCH_ALL(u"LBoundedWorkerPool::Work")
    item = nullptr;  // what the item holds goes before the next one starts
    guard.lock();
    --running_;
  }
}

void LBoundedWorkerPool::Drain() {
  // A second caller waits here until the first has joined the threads. An item must not call
  // Drain, as it would wait for its own thread.
  std::lock_guard<std::mutex> draining(drainLock_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(lock_);
    draining_ = true;
    // Swapped out so that the joins happen without lock_, which Work needs in order to finish.
    threads.swap(threads_);
  }
  itemQueued_.notify_all();
  placeFreed_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

size_t LBoundedWorkerPool::Outstanding() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size() + running_;
}
