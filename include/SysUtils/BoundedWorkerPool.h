// LBoundedWorkerPool: a fixed number of threads that run work items from a queue of fixed length.
// A producer that finds the queue full waits for a place, so work handed off (for instance by a
// connection thread that must answer its peer quickly) never piles up without limit: the producer
// slows down instead. Drain ends the pool: every item already queued still runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class LBoundedWorkerPool {
 public:
  enum class Priority { kNormal, kBackground };
  // At most threads threads (at least one), started as items arrive, and at most queueLength
  // items waiting (at least one) besides those running. Background threads run below the
  // process's other threads when the processors are busy.
  LBoundedWorkerPool(size_t threads, size_t queueLength, Priority priority = Priority::kNormal);
  // Drains.
  ~LBoundedWorkerPool();
  LBoundedWorkerPool(const LBoundedWorkerPool&) = delete;
  LBoundedWorkerPool& operator=(const LBoundedWorkerPool&) = delete;

  // Queues the item, waiting while the queue is full. False, the item not taken, once Drain has
  // begun (also for a producer that was waiting then): the caller does the work itself. An
  // exception an item throws is logged and the pool goes on.
  bool Submit(std::function<void()> item);
  // Queues the item without waiting, past the queue's length if it is full: for a batch of items
  // the caller has already bounded, handed over by a thread that must not wait. False, the item
  // not taken, once Drain has begun.
  bool Post(std::function<void()> item);
  // Takes no more items, runs every queued one and ends the threads; returns when they ended.
  // Safe to call more than once, never from an item.
  void Drain();
  // Items queued or running.
  size_t Outstanding() const;

 private:
  // Queues the item (the lock held); false when no thread can take it.
  bool Queue(std::unique_lock<std::mutex>& guard, std::function<void()>& item);
  void Work();

  const size_t threadLimit_;
  const size_t queueLength_;
  const Priority priority_;
  mutable std::mutex lock_;
  std::condition_variable itemQueued_;
  std::condition_variable placeFreed_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  bool draining_ = false;
  std::vector<std::thread> threads_;
  std::mutex drainLock_;  // one Drain joins the threads, another waits for it
};
