#include "TaskPipeline.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"

namespace {

// How often kept tasks are tried again while the disk refuses them.
constexpr int64_t kHeldRetryMs = 1000;

WideString Count(size_t n) { return WideString(static_cast<unsigned long>(n)); }

}  // namespace

LTaskPipeline::LTaskPipeline(LTaskQueue& tasks, LTaskWriter& writer, bool fileTasks, size_t heldLimit)
    : tasks_(tasks),
      writer_(writer),
      fileTasks_(fileTasks),
      heldLimit_(heldLimit),
      committing_([this] { CommitAll(); }),
      preparing_([this](std::stop_token stop) { PrepareAll(stop); }) {}

LTaskPipeline::~LTaskPipeline() {
  preparing_.request_stop();
  preparing_.join();  // every task queued before is prepared (or failed) now
  {
    std::lock_guard<std::mutex> hold(lock_);
    preparingEnded_ = true;
  }
  changed_.notify_one();
  committing_.join();
}

std::optional<std::chrono::system_clock::time_point> LTaskPipeline::TakeLostSince() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(lostSince_, std::nullopt);
}

bool LTaskPipeline::Keeping() {
  std::lock_guard<std::mutex> hold(lock_);
  return failingSince_.has_value();
}

void LTaskPipeline::PrepareAll(std::stop_token stop) {
  std::vector<WideString> batch;
  while (tasks_.TakeAll(batch, stop)) {
    {
      // The disk refuses tasks: these wait with the kept ones, not failing tries of their own.
      std::lock_guard<std::mutex> hold(lock_);
      if (!held_.empty()) {
        Hold(batch);
        continue;
      }
    }
    std::vector<LPreparedTask> made;
    std::vector<WideString> failed = writer_.Prepare(batch, fileTasks_, made);
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::move(made.begin(), made.end(), std::back_inserter(prepared_));
      std::move(failed.begin(), failed.end(), std::back_inserter(failed_));
    }
    changed_.notify_one();
  }
}

void LTaskPipeline::CommitAll() {
  const auto retryPause = std::chrono::milliseconds(ScaledMs(kHeldRetryMs));
  auto nextHeldTry = std::chrono::steady_clock::now();
  for (;;) {
    std::vector<LPreparedTask> batch;
    std::vector<WideString> failed;
    bool holding = false;
    bool ending = false;
    {
      std::unique_lock<std::mutex> hold(lock_);
      const auto ready = [this] { return !prepared_.empty() || !failed_.empty() || preparingEnded_; };
      if (held_.empty())
        changed_.wait(hold, ready);
      else
        changed_.wait_until(hold, nextHeldTry, ready);
      ending = preparingEnded_;
      if (ending && prepared_.empty() && failed_.empty() && held_.empty()) return;  // ended, nothing left
      batch.swap(prepared_);
      failed.swap(failed_);
      holding = !held_.empty();
    }
    if (!batch.empty() || !failed.empty()) {
      // Each task named counts as written as it is named (through the queue).
      std::vector<WideString> unnamed = writer_.Commit(batch, fileTasks_, &tasks_);
      failed.insert(failed.end(), unnamed.begin(), unnamed.end());
      // The try here was the first of the writer's tries; it pauses before each of the others.
      // While tasks are kept for a full disk, these join them at once.
      if (!failed.empty() && !(holding && writer_.DiskFull())) failed = writer_.WriteBatch(failed, fileTasks_, 1, &tasks_);
      if (!failed.empty()) {
        std::lock_guard<std::mutex> hold(lock_);
        if (held_.empty()) nextHeldTry = std::chrono::steady_clock::now() + retryPause;
        KeepOrGiveUp(failed);
      }
    }
    if (ending) {
      // A last try; what the disk still refuses is kept by the program's end or the next watch.
      TryHeld();
      HandBackHeld();
    } else if (holding && std::chrono::steady_clock::now() >= nextHeldTry) {
      TryHeld();
      nextHeldTry = std::chrono::steady_clock::now() + retryPause;
    }
  }
}

void LTaskPipeline::Hold(const std::vector<WideString>& relatives) {
  const char16_t* tag = fileTasks_ ? u"LDirThread::SetFileTask" : u"LDirThread::SetTask";
  const bool first = held_.empty();
  if (!failingSince_) failingSince_ = std::chrono::system_clock::now();
  std::vector<WideString> dropped;
  size_t givenUp = 0;
  for (const WideString& relative : relatives) {
    if (heldNames_.count(relative)) {
      dropped.push_back(relative);  // kept already: its one write stands for both
    } else if (held_.size() - trying_ >= heldLimit_) {
      dropped.push_back(relative);
      ++givenUp;
    } else {
      heldNames_.insert(relative);
      held_.push_back(relative);
    }
  }
  tasks_.Written(dropped);  // no longer waiting to be written
  if (first && !held_.empty())
    Log(2, tag, Count(held_.size()) + u" tasks could not be written; they are kept and written once the disk takes them");
  if (givenUp != 0 && !givenUp_)
    Log(2, tag, Count(heldLimit_) + u" tasks are kept, more are given up; once the disk takes tasks again, what "
                u"changed since the first failure is reported");
  if (givenUp != 0) givenUp_ = true;
}

void LTaskPipeline::KeepOrGiveUp(const std::vector<WideString>& relatives) {
  if (writer_.DiskFull()) {
    Hold(relatives);
    return;
  }
  // Refused with room on the disk (a folder in the way of the task file, a name the file system
  // takes for the task folder itself): waiting does not help, and such a task must not hold the
  // tasks after it. The writer has logged each of its failures.
  tasks_.Written(relatives);
  Log(2, fileTasks_ ? u"LDirThread::SetFileTask" : u"LDirThread::SetTask",
      Count(relatives.size()) + u" tasks could not be written though the disk has room; they are given up (the "
                                u"first: " + relatives.front() + u")");
}

void LTaskPipeline::TryHeld() {
  std::vector<WideString> tried;
  {
    std::lock_guard<std::mutex> hold(lock_);
    tried = held_;
    trying_ = tried.size();
    // A change that comes while these are written needs a task of its own: theirs may be written
    // (and taken by the monitor) before it.
    for (const WideString& relative : tried) heldNames_.erase(relative);
  }
  if (tried.empty()) return;
  // Quietly: a disk full for an hour would otherwise fill the log with one record per task a second.
  std::vector<WideString> refused = writer_.TryBatch({tried.front()}, fileTasks_, &tasks_, false);
  if (refused.empty() || !writer_.DiskFull()) {
    // The disk takes tasks again, or the first fails for a reason of its own: the others are tried.
    std::vector<WideString> left =
        writer_.TryBatch(std::vector<WideString>(tried.begin() + 1, tried.end()), fileTasks_, &tasks_, false);
    refused.insert(refused.end(), left.begin(), left.end());
  } else {
    refused = tried;  // still refused: the others are not tried
  }
  std::vector<WideString> givenUp;
  if (!refused.empty() && !writer_.DiskFull()) {
    // These fail with room on the disk: the writer's tries, logged, and then they are given up.
    givenUp = writer_.WriteBatch(refused, fileTasks_, 1, &tasks_);
    refused.clear();
  }
  const std::set<WideString> stillHeld(refused.begin(), refused.end());
  std::lock_guard<std::mutex> hold(lock_);
  // Tasks kept meanwhile (behind those tried) were not tried: they stay, but for a second one of a
  // name still kept.
  std::vector<WideString> held;
  std::vector<WideString> twice;
  for (size_t i = 0; i < held_.size(); ++i) {
    const WideString& relative = held_[i];
    if (i < tried.size() ? stillHeld.count(relative) != 0 : !stillHeld.count(relative))
      held.push_back(relative);
    else if (i >= tried.size())
      twice.push_back(relative);  // its one write stands for both
  }
  tasks_.Written(twice);
  held_.swap(held);
  trying_ = 0;
  heldNames_ = std::set<WideString>(held_.begin(), held_.end());
  if (!givenUp.empty()) KeepOrGiveUp(givenUp);
  if (!held_.empty()) return;
  // A spell whose kept tasks were all given up ends without this record.
  const size_t written = tried.size() - stillHeld.size() - givenUp.size();
  if (written != 0)
    Log(1, fileTasks_ ? u"LDirThread::SetFileTask" : u"LDirThread::SetTask",
        u"the disk takes tasks again; the last " + Count(written) + u" kept are written");
  if (givenUp_) lostSince_ = lostSince_ ? std::min(*lostSince_, *failingSince_) : *failingSince_;
  givenUp_ = false;
  failingSince_.reset();
}

void LTaskPipeline::HandBackHeld() {
  std::vector<WideString> held;
  {
    std::lock_guard<std::mutex> hold(lock_);
    held.swap(held_);
    heldNames_.clear();
    failingSince_.reset();
    givenUp_ = false;
  }
  // Each waits in the queue again, unwritten once.
  for (const WideString& relative : held) tasks_.Add(relative);
  tasks_.Written(held);
}
