/*
 * One mutex guards two records of a task: the waiting names, which TakeAll empties in one swap,
 * and a count per name, which outlives the taking and falls only through CountWritten.
 */
#include "TaskQueue.h"

void LTaskQueue::Add(const WideString& relative) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!waiting_.insert(relative).second) return;
    order_.push_back(relative);
    // A name added, taken and added again before its write stands at 2, so one finished write
    // leaves it at 1, still unwritten.
    ++unwritten_[relative];
  }
  added_.notify_one();
}

bool LTaskQueue::TakeAll(std::vector<WideString>& batch, std::stop_token stop) {
  batch.clear();
  std::unique_lock<std::mutex> guard(lock_);
  added_.wait(guard, stop, [this] { return !order_.empty(); });
  if (order_.empty()) return false;
  batch.swap(order_);
  // Must empty together with order_, or a later Add of a taken name would be dropped as a
  // duplicate.
  waiting_.clear();
  return true;
}

void LTaskQueue::CountWritten(const WideString& relative) {
  const auto found = unwritten_.find(relative);
  if (found != unwritten_.end() && --found->second <= 0) unwritten_.erase(found);
}

bool LTaskQueue::NameUnlessKept(const WideString& relative, const std::function<void()>& name) {
  // Named under the lock (a rename, quick): a task is either named or among those kept, never both.
  std::lock_guard<std::mutex> guard(lock_);
  if (kept_) return false;
  name();
  // Skipped when name throws, so the task still counts as unwritten and can be tried again.
  CountWritten(relative);
  return true;
}

void LTaskQueue::Written(const std::vector<WideString>& relatives) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const WideString& relative : relatives) CountWritten(relative);
}

std::vector<WideString> LTaskQueue::KeepUnwritten() {
  std::lock_guard<std::mutex> guard(lock_);
  kept_ = true;
  std::vector<WideString> names;
  names.reserve(unwritten_.size());
  // The names come in the map's sorted order, not the order they were added.
  for (const auto& entry : unwritten_) names.push_back(entry.first);
  return names;
}

bool LTaskQueue::AnyUnwritten(const std::vector<WideString>& relatives) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const WideString& relative : relatives)
    if (unwritten_.count(relative)) return true;
  return false;
}

bool LTaskQueue::AnyUnwritten() {
  std::lock_guard<std::mutex> guard(lock_);
  return !unwritten_.empty();
}
