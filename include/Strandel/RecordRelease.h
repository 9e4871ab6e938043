// Records taken out of the list for good (the list's cap, a removal), freed with their files on a
// thread of its own: deleting thousands of records' files is disk work the view's thread never
// waits for. Until a record is freed its study counts as held (Holds), so that no new job of the
// study writes record files its deletion would take. The same thread reads the lists that a
// reloaded record left in its record files (LUpQueueData::LoadLists) for the view, in order with
// the releases, so that no record is freed while its lists are read.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "SysUtils/Strings.h"

class LUpQueueData;

class LRecordRelease {
 public:
  LRecordRelease() = default;
  // Frees what it was given first (Finish).
  ~LRecordRelease();
  LRecordRelease(const LRecordRelease&) = delete;
  LRecordRelease& operator=(const LRecordRelease&) = delete;

  // Takes the records, which nothing else refers to any more: each one's files are deleted and the
  // record freed, in the order given. The thread starts at the first records.
  void Release(std::vector<LUpQueueData*> records);
  // Reads the record's lists, which the view waits for on its timer (ListsDeferred); a record
  // asked for again before then is read once. The record stays the view's.
  void Load(LUpQueueData* record);
  // A read of the record's lists is asked for and not done: the record may be freed only after it
  // (through Release).
  bool Loads(const LUpQueueData* record) const;
  // A record of the study is given and not freed yet.
  bool Holds(const WideString& study) const;
  // Waits until every record given is freed.
  void Finish();

 private:
  void Run();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  struct Work {
    LUpQueueData* record;
    bool release;  // else its lists are read
  };
  std::deque<Work> waiting_;
  // The studies of the records given and not freed yet (the one being freed included).
  std::multiset<WideString> studies_;
  bool freeing_ = false;  // a record is at work
  const LUpQueueData* loading_ = nullptr;  // the record whose lists are being read
  bool ending_ = false;
  std::thread thread_;
};
