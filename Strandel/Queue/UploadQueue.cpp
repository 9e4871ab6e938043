#include "Strandel/UploadQueue.h"

#include <chrono>

#include "Strandel/Commands.h"
#include "Strandel/FrameObject.h"
#include "Strandel/QueueThread.h"
#include "Strandel/StoreFailureText.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr std::chrono::milliseconds kIdleLook{1000};

struct ProcessQueue {
  std::mutex lock;
  LUploadQueue* queue = nullptr;
  bool ended = false;
};

ProcessQueue& TheQueue() {
  static ProcessQueue holder;
  return holder;
}

}  // namespace

LUploadQueue* GetUploadQueue() {
  ProcessQueue& holder = TheQueue();
  std::lock_guard<std::mutex> guard(holder.lock);
  if (holder.ended) return nullptr;
  if (!holder.queue) {
    holder.queue = new LUploadQueue();
    holder.queue->Start();
  }
  return holder.queue;
}

void PostUploadCommand(int32_t command, LUpQueueData* job) {
  LUploadQueue* queue = GetUploadQueue();
  if (!queue) {
    Log(2, u"LUploadQueue::PostCommand", u"The upload queue has ended; command refused: " + WideString(command));
    return;
  }
  queue->PostCommand(command, job);
}

void ShutdownUploadQueue() {
  ProcessQueue& holder = TheQueue();
  LUploadQueue* queue = nullptr;
  {
    std::lock_guard<std::mutex> guard(holder.lock);
    queue = holder.queue;
    holder.queue = nullptr;
    holder.ended = true;
  }
  if (!queue) return;
  // The queue deletes itself once it has stopped: its end is awaited through the event taken first.
  LEventObject finished = queue->FinishedEvent();
  queue->Stop();
  finished.Wait(LEventObject::INFINITE);
}

// The thread cannot end before Terminate set its flag, and Terminate touches nothing of the object
// after that: waking it first is safe.
void LUploadQueue::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  posted_.notify_all();
  Terminate();
}

void LUploadQueue::PostCommand(int32_t command, LUpQueueData* job) {
  size_t waiting = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    commands_.push_back({command, job});
    waiting = commands_.size();
  }
  posted_.notify_one();
  if (waiting > kSlots)
    Log(1, u"LUploadQueue::PostCommand", u"Commands waiting: " + WideString(static_cast<unsigned long>(waiting)));
}

void LUploadQueue::RunPendingCommands() {
  for (;;) {
    QueueCommand slot;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (commands_.empty()) return;
      slot = commands_.front();
      commands_.pop_front();
      handling_ = slot;
    }
    try {
      OnCommand(slot);
    } catch (const std::exception& e) {
      LogException(e, __FILE__, __LINE__);
    } catch (...) {
      Log(2, u"LUploadQueue::Execute2", u"An unknown exception error!");
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      handling_ = QueueCommand();
    }
    released_.notify_all();
  }
}

// The lock is taken after the change so that a waiter that looked before it is waiting by now.
void LUploadQueue::NotifyReleased() {
  { std::lock_guard<std::mutex> guard(lock_); }
  released_.notify_all();
}

bool LUploadQueue::RefersToLocked(const LUpQueueData* job) const {
  if (CurrentJob.load() == job || handling_.job == job || ending_ == job) return true;
  for (const QueueCommand& command : commands_)
    if (command.job == job) return true;
  return false;
}

bool LUploadQueue::RefersTo(const LUpQueueData* job) const {
  if (!job) return false;
  std::lock_guard<std::mutex> guard(lock_);
  return RefersToLocked(job);
}

bool LUploadQueue::Idle() const {
  std::lock_guard<std::mutex> guard(lock_);
  return commands_.empty() && handling_.command == 0 && !CurrentJob.load() && !Busy.load();
}

void LUploadQueue::LetGoOfJob(LUpQueueData* job, int32_t command, const WideString& studyUID) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = job;
  }
  Busy = false;
  CurrentJob = nullptr;
  // A probe is one start of the job: its next start is one only when the list makes it one.
  job->Probe = false;
  SendState(job, command, studyUID);
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = nullptr;
  }
  released_.notify_all();
}

bool LUploadQueue::WaitUntilReleased(const LUpQueueData* job, std::chrono::milliseconds timeout) const {
  if (!job) return true;
  std::unique_lock<std::mutex> guard(lock_);
  return released_.wait_for(guard, timeout, [this, job] { return !RefersToLocked(job); });
}

void LUploadQueue::SetErrorInfo(LUpQueueData* job, const WideString& text, bool countRetry) {
  std::lock_guard<std::mutex> guard(job->fieldsLock);
  job->ErrorInfo = text;
  if (countRetry) ++job->RetryCount;
}

void LUploadQueue::Execute() {
  while (!IsTerminated()) {
    try {
      RunPendingCommands();
      const bool again = UploadStep();
      // A step that ended the job (completed or failed) let go of it.
      NotifyReleased();
      if (again) continue;
      std::unique_lock<std::mutex> guard(lock_);
      // A job is watched every 50 ms; without one the thread sleeps until a command (or the
      // shutdown, which wakes it) arrives, looking at the end flag once a second.
      const auto pause = CurrentJob.load() ? std::chrono::milliseconds(ScaledMs(50)) : kIdleLook;
      posted_.wait_for(guard, pause, [this] { return !commands_.empty() || stopping_; });
    }
    LOG_CATCH_ALL(u"LUploadQueue::Execute")
  }
}

bool LUploadQueue::UploadStep() { return UploadQueue_Upload(); }

void LUploadQueue::Send(LUpQueueData* job, const LJSON& message) {
  const LFrameTarget window = job->Window;
  LFrameObject::UserMessageTo(window, message);
}

void LUploadQueue::SendState(LUpQueueData* job, int32_t command, const WideString& studyUID) {
  LJSON message;
  message["command"].SetInt(command);
  message["StudyUID"].SetString(studyUID);
  Send(job, message);
}

int32_t LUploadQueue::DealFiles(LUpQueueData& job) {
  for (auto& list : job.WorkerFiles) list.clear();
  const int32_t count = static_cast<int32_t>(job.Files.size());
  for (int32_t i = std::max(job.Position, 0); i < count; ++i)
    job.WorkerFiles[(i - job.Position) % kWorkers].push_back(i);
  return std::min(count, kWorkers);
}

int32_t LUploadQueue::DealProbe(LUpQueueData& job) {
  const int32_t count = static_cast<int32_t>(job.Files.size());
  for (int32_t i = std::max(job.Position, 0); i < count; ++i) {
    if (job.FileHandled(i)) continue;
    for (auto& list : job.WorkerFiles) list.clear();
    job.WorkerFiles[0].push_back(i);
    return 1;
  }
  // Every object is stored: nothing to probe the store with, the job goes on as it is.
  job.Probe = false;
  return DealFiles(job);
}

void LUploadQueue::ArmWorkers(LUpQueueData& job, int32_t workers) {
  WorkerCount = workers;
  for (int32_t i = 0; i < workers; ++i) {
    LQueueThread* worker = LQueueThread::GetInstance(i);
    worker->Failed = false;
    worker->ClearFailureText();
    worker->Missing.clear();
    worker->FirstMissing = LQueueThread::kNoIndex;
    worker->Done = false;
    worker->CurIndex = LQueueThread::kNoIndex;
    worker->Job = &job;
    worker->Go = true;
  }
}

bool LUploadQueue::ProbeStored(LUpQueueData* job) {
  if (!job->Probe.load() || !AllWorkersDone()) return false;
  for (int32_t i = 0; i < WorkerCount; ++i)
    if (LQueueThread::GetInstance(i)->Failed) return false;
  Log(1, u"LUploadQueue::ProbeStored", u"The probe of the store is over, the job goes on with every worker: " +
                                           job->StudyInstanceUID);
  // The workers leave their passes before they are armed again.
  StopWorkers();
  SaveStoredMarks(job, true);
  job->Probe = false;
  ArmWorkers(*job, DealFiles(*job));
  return true;
}

void LUploadQueue::StopWorkers() {
  for (int32_t i = 0; i < kWorkers; ++i) LQueueThread::GetInstance(i)->Go = false;
  // A worker leaves its pass before the next file or at its next try: each wait is woken by the
  // worker's own store of Busy; the time-out only bounds one look.
  for (int32_t i = 0; i < kWorkers; ++i)
    while (!LQueueThread::GetInstance(i)->Busy.WaitFor(false, kIdleLook)) {
    }
}

void LUploadQueue::OnCommand(const QueueCommand& slot) {
  LUpQueueData* current = CurrentJob;
  switch (slot.command) {
    case cmd::kStartJob: {
      if (current) {
        current->state = LUpQueueData::kWaiting;
        SendState(current, cmd::kJobPaused, current->StudyInstanceUID);
      }
      StopWorkers();
      LUpQueueData* job = slot.job;
      CurrentJob = job;
      if (!job) return;
      // A job reloaded finished may have its lists still in its record: they are read here, off
      // the view's thread, before anything of the upload uses them.
      job->LoadLists();
      // One mark per file before the workers run: they never resize the list.
      job->FilesStored.resize(job->Files.size(), 0);
      job->StoreOutage = false;
      const int32_t workers = job->Probe.load() ? DealProbe(*job) : DealFiles(*job);
      job->state = LUpQueueData::kUploading;
      {
        // The view reads these as it makes the job's row.
        std::lock_guard<std::mutex> guard(job->fieldsLock);
        job->RemainSize = job->DataSize - job->DataPos;
        job->RunDoneSize = 0;
        job->SpeedSize = 0;
      }
      job->BytesSinceMs = 0;
      job->RunLastSentMs = 0;
      job->RunBytesSent = 0;
      job->RunShareSent = 0;
      job->RunBytesAnswered = 0;
      job->RunLastAnsweredMs = 0;
      job->PassShownBytes = 0;
      for (auto& rate : job->LineRate) rate = 0;
      // The workers' validated copies need a whole account; nothing uses it while they are idle.
      job->FillAccount();
      ArmWorkers(*job, workers);
      SendState(job, cmd::kJobStarted, job->StudyInstanceUID);
      return;
    }
    case cmd::kPauseJob:
      if (current) {
        current->state = LUpQueueData::kWaiting;
        SendState(current, cmd::kJobPaused, current->StudyInstanceUID);
      }
      StopWorkers();
      CurrentJob = nullptr;
      return;
    case cmd::kCancelJob:
      // A job named by the list was removed from it already: cancelled only while it runs, and
      // without the 3504 that would make the list remove an entry again.
      if (slot.job && slot.job != current) return;
      if (current) {
        StopWorkers();
        current->state = LUpQueueData::kWaiting;
        if (!slot.job) SendState(current, cmd::kJobRemoved, current->StudyInstanceUID);
      }
      CurrentJob = nullptr;
      return;
    default:
      return;
  }
}

void LUploadQueue::FailJob() {
  LUpQueueData* job = CurrentJob;
  if (!job) return;
  StopWorkers();
  {
    std::lock_guard<std::mutex> guard(job->fieldsLock);
    job->Finish = true;
    job->FinishTime = LDateTime::Now();
    job->state = LUpQueueData::kFailed;
    // The whole record, so that a later try (this run's or the next one's) knows what is stored.
    job->Save();
  }
  // A failed job keeps its files and records, whatever AutoDeleteFile says: the list tries it again.
  LetGoOfJob(job, cmd::kJobFailed, job->StudyUID);
}

bool LUploadQueue::FailUnstoredJob(LUpQueueData* job, const std::vector<WideString>& damaged,
                                   const std::vector<WideString>& missing) {
  if (damaged.empty() && missing.empty()) return false;
  // The workers logged each path.
  const auto counted = [](const char16_t* what, const std::vector<WideString>& files) {
    return WideString(static_cast<int32_t>(files.size())) + what + (files.empty() ? WideString() : u", the first " + files.front());
  };
  Log(2, u"LUploadQueue::FailUnstoredJob", u"Listed files are damaged or gone, the job fails: " + job->StudyUID + u", " +
                                               counted(u" damaged", damaged) + u"; " + counted(u" gone", missing));
  SetErrorInfo(job, UnstoredFilesText(damaged, missing), true);
  SendError(job, job->StudyUID);
  FailJob();
  return true;
}

void LUploadQueue::FailDamagedJob(LUpQueueData* job, const WideString& file) {
  Log(2, u"LUploadQueue::FailDamagedJob", u"A listed file was cut short, the job fails: " + job->StudyUID + u", " + file);
  SetErrorInfo(job, kCutShortFileText + file, true);
  SendError(job, job->StudyUID);
  FailJob();
}

void LUploadQueue::FailRefusedJob(LUpQueueData* job, const WideString& reason, const WideString& kind) {
  Log(2, u"LUploadQueue::FailRefusedJob", u"The store refused the account, the job fails: " + job->StudyUID + u", " + reason);
  SetErrorInfo(job, StoreRefusalText(kind), true);
  job->NoteRefusedAccount();
  SendError(job, job->StudyUID);
  FailJob();
}
