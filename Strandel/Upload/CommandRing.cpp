/*
 * Collects commands under one mutex and hands them over in batches. Post appends and wakes one
 * waiter, WaitForPost sleeps until something is queued or the ring is closed, and TakeBatch
 * empties the queue with a swap, then sorts what it took outside the lock. A batch runs by command
 * number, not by time of posting.
 */
#include "Strandel/CommandRing.h"

#include <chrono>
#include <map>

#include "Strandel/FrameObject.h"
#include "SysUtils/Log.h"

void LCommandRing::Post(const LFrameTarget& window, const LJSON& command) {
  LCommandSlot slot;
  slot.Command = std::make_unique<LJSON>();
  *slot.Command = command;
  slot.Window = window;
  slot.Number = LFrameObject::CommandOf(*slot.Command);
  size_t waiting = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    slots_.push_back(std::move(slot));
    waiting = slots_.size();
  }
  posted_.notify_one();
  // Nothing is refused or dropped past kSlots; the count only brings a log line.
  if (waiting > kSlots)
    Log(1, u"LUploadThread::PostCommand", u"Commands waiting: " + WideString(static_cast<unsigned long>(waiting)));
}

bool LCommandRing::Empty() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_.empty();
}

size_t LCommandRing::Pending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_.size();
}

std::vector<LCommandSlot> LCommandRing::TakeBatch() {
  std::deque<LCommandSlot> taken;
  {
    std::lock_guard<std::mutex> guard(lock_);
    taken.swap(slots_);
  }
  std::map<int32_t, std::vector<LCommandSlot>> byNumber;
  for (LCommandSlot& slot : taken) {
    // Posts 7, 3, 7 leave as 3, 7, 7, or as 3 and the later 7 when 7 is folded.
    std::vector<LCommandSlot>& same = byNumber[slot.Number];
    if (IsFolded(slot.Number)) same.clear();
    same.push_back(std::move(slot));
  }
  std::vector<LCommandSlot> batch;
  for (auto& [number, slots] : byNumber)
    for (LCommandSlot& slot : slots) batch.push_back(std::move(slot));
  return batch;
}

// True after Close too, even with nothing queued; false means the time ran out.
bool LCommandRing::WaitForPost(int64_t milliseconds) {
  std::unique_lock<std::mutex> guard(lock_);
  return posted_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return !slots_.empty() || closed_; });
}

void LCommandRing::Close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
  }
  posted_.notify_all();
}

bool LCommandRing::Closed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}
