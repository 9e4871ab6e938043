// LRecordReadAhead: the job records of a list reload, read on a few threads ahead of the reload's
// own pass. Reading a record is most of a long list's reload and touches only its study's files;
// everything that may change a record stays in the pass, which takes the jobs in the list's order.
// The readers take the studies in that order too, and the pass reads the next ones itself while
// the one it needs is still being read, so its progress moves as the records come in.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SysUtils/Strings.h"

class LUpQueueData;

class LRecordReadAhead {
 public:
  // One list entry: the study it names (empty for none) and the folder of its records. A study that
  // is to be read in the pass (one the list names twice) is left out by the caller.
  struct Entry {
    WideString uid;
    WideString folder;
  };
  // Reads the job's record; false when it could not be read (logged).
  using ReadRecord = std::function<bool(LUpQueueData& job, const WideString& uid)>;

  // Starts reading at once, on up to threads threads in all (the pass being one of them).
  LRecordReadAhead(std::vector<Entry> entries, ReadRecord read, size_t threads);
  // Waits for the readers; jobs not taken are freed.
  ~LRecordReadAhead();
  LRecordReadAhead(const LRecordReadAhead&) = delete;
  LRecordReadAhead& operator=(const LRecordReadAhead&) = delete;

  // The job of the entry as its reading left it, read telling whether its record was read; null when
  // the entry names no study, when it was taken already, or when its reading ended in something
  // other than a failed read (the pass then reads it itself).
  std::unique_ptr<LUpQueueData> Take(size_t entry, bool& read);

 private:
  struct Study {
    std::unique_ptr<LUpQueueData> job;
    bool read = false;
    bool attempted = false;
    bool done = false;  // under lock_
  };
  // Reads the next study no thread took yet; false when none is left.
  bool ReadNext();

  std::vector<Entry> entries_;
  ReadRecord read_;
  std::vector<size_t> order_;       // the entries that name a study, in the list's order
  std::vector<Study> studies_;      // by position in order_
  std::vector<size_t> studyOf_;     // by entry: its position in order_, or npos
  std::atomic<size_t> next_{0};     // the next position in order_ no thread took
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<std::thread> readers_;
};
