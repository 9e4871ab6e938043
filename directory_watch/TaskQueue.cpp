#include "TaskQueue.h"

void LTaskQueue::Add(const WideString& relative) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!waiting_.insert(relative).second) return;
    order_.push_back(relative);
  }
  added_.notify_one();
}

bool LTaskQueue::TakeAll(std::vector<WideString>& batch, std::stop_token stop) {
  batch.clear();
  std::unique_lock<std::mutex> guard(lock_);
  added_.wait(guard, stop, [this] { return !order_.empty(); });
  if (order_.empty()) return false;
  batch.swap(order_);
  waiting_.clear();
  return true;
}
