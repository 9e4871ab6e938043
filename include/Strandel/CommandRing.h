// LCommandRing: the pending commands of the upload thread, each with the view that is to receive
// the answers. Any thread may post; one thread takes the pending commands as a batch.
//
// A batch runs in ascending order of the command number. Of the commands that only refresh a
// state or repeat a request (110 to 113, 122, 123 and any number the thread does not know) only the
// last posted of a number runs; commands that carry their own work (114, files added by the host)
// all run, in posting order. Nothing posted is ever overwritten: the queue grows past its nominal
// 300 slots, and a post that finds more than 300 waiting is logged.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Strandel/Commands.h"
#include "Strandel/FrameObject.h"
#include "SysUtils/JSON.h"

struct LCommandSlot {
  std::unique_ptr<LJSON> Command;
  // The posting view, used only as a key: answers are handed over through
  // LFrameObject::UserMessageTo, which drops them when the view is closed.
  LFrameTarget Window;
  int32_t Number = 0;
};

class LCommandRing {
 public:
  static constexpr size_t kSlots = 300;

  // A deep copy of the command goes in.
  void Post(const LFrameTarget& window, const LJSON& command);
  bool Empty() const;
  size_t Pending() const;
  // Every pending command in run order; the ring is empty afterwards.
  std::vector<LCommandSlot> TakeBatch();
  // Waits until something is pending or the time is up; true when something is pending.
  bool WaitForPost(int64_t milliseconds);
  // Ends every wait now and from now on (the owner's thread is being stopped).
  void Close();
  bool Closed() const;
  // Every number is folded but those whose every command must run (a settle names its study).
  static bool IsFolded(int32_t number) { return number != cmd::kAnalyseFiles && number != cmd::kSettleStudy; }

 private:
  mutable std::mutex lock_;
  std::condition_variable posted_;
  bool closed_ = false;  // under lock_
  std::deque<LCommandSlot> slots_;
};
