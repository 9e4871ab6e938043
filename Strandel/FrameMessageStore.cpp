/*
 * Keeps messages in a map under rising numbers, with one mutex around each access. Add takes
 * ownership and Take hands it to the caller, so a message can be taken out only once.
 */
#include "FrameMessageStore.h"

#include <vector>

LFrameMessageStore& LFrameMessageStore::Instance() {
  // Never destroyed: worker threads may hand messages over until the end of the process.
  static LFrameMessageStore* const store = new LFrameMessageStore;
  return *store;
}

uint64_t LFrameMessageStore::Add(std::unique_ptr<Message> message) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t number = ++last_;
  waiting_.emplace(number, std::move(message));
  return number;
}

std::unique_ptr<LFrameMessageStore::Message> LFrameMessageStore::Take(uint64_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = waiting_.find(number);
  if (it == waiting_.end()) return nullptr;
  // Moved out before the erase, which would otherwise destroy the message along with its entry.
  std::unique_ptr<Message> message = std::move(it->second);
  waiting_.erase(it);
  return message;
}

void LFrameMessageStore::DropAllFor(const LFrameObject* target) {
  std::vector<std::unique_ptr<Message>> dropped;  // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second->target == target) {
      dropped.push_back(std::move(it->second));
      // erase returns the entry after the removed one, so the loop goes on without using an
      // invalid iterator.
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t LFrameMessageStore::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}
