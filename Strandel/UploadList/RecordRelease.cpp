/*
 * Loads the lists of upload records, or deletes their files and then the records, on one worker
 * thread started by the first request. Requests wait in one queue guarded by lock_, and the slow
 * file work runs with the lock released. A load queued before the release of the same record is
 * thus done before that record is freed.
 */
#include "Strandel/RecordRelease.h"

#include "Strandel/UpQueueData.h"
#include "SysUtils/Log.h"

LRecordRelease::~LRecordRelease() {
  Finish();
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LRecordRelease::Release(std::vector<LUpQueueData*> records) {
  if (records.empty()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (LUpQueueData* record : records) {
      studies_.insert(record->StudyInstanceUID);
      waiting_.push_back({record, true});
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
}

void LRecordRelease::Load(LUpQueueData* record) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Work& work : waiting_)
      if (work.record == record && !work.release) return;
    waiting_.push_back({record, false});
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
}

bool LRecordRelease::Loads(const LUpQueueData* record) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (loading_ == record) return true;
  for (const Work& work : waiting_)
    if (work.record == record && !work.release) return true;
  return false;
}

bool LRecordRelease::Holds(const WideString& study) const {
  std::lock_guard<std::mutex> guard(lock_);
  return studies_.count(study) > 0;
}

void LRecordRelease::Finish() {
  std::unique_lock<std::mutex> guard(lock_);
  // freeing_ covers the request already popped from waiting_ but still being worked on, a load as
  // well as a release.
  changed_.wait(guard, [this] { return waiting_.empty() && !freeing_; });
}

void LRecordRelease::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return ending_ || !waiting_.empty(); });
    // ending_ alone does not stop the loop: requests still queued are carried out first.
    if (waiting_.empty()) return;
    const Work work = waiting_.front();
    waiting_.pop_front();
    freeing_ = true;
    if (!work.release) loading_ = work.record;
    // Copied because the record is gone by the time its study is taken out of studies_.
    const WideString study = work.record->StudyInstanceUID;
    guard.unlock();
    try {
      if (work.release)
        work.record->DeleteFiles();
      else
        work.record->LoadLists();
    }
    LOG_CATCH_ALL(u"LRecordRelease::Run")
    if (work.release) work.record->Delete();
    guard.lock();
    if (work.release) studies_.erase(studies_.find(study));
    freeing_ = false;
    loading_ = nullptr;
    changed_.notify_all();
  }
}
