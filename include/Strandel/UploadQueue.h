// LUploadQueue: the one thread that schedules study uploads. The upload-list controller posts
// commands: 115 start a job, 116 pause the current job, 117 cancel it (117 with a job: cancel that
// job only if it is the current one, without 3504; any other number is consumed). The thread handles every waiting command before it runs an upload step; it keeps at
// most one current job, deals the job's files to the five workers (LQueueThread) and reports to
// the job's window: 3502 started, 3503 paused, 3504 cancelled, 3508 failed.
//
// Commands wait in a locked queue that never drops or overwrites one (a post that finds more than
// 200 waiting is logged). After the shutdown the queue is never handed out again: later posts are
// refused with a log line.
#pragma once

#include <chrono>
#include <functional>

#include "OVGeneral/OVHttpClient.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "SysUtils/JSON.h"
#include "SysUtils/Thread.h"

class LServiceConfig;
class LUpQueueData;
struct LAccountInfo;

struct QueueCommand {
  int32_t command = 0;
  LUpQueueData* job = nullptr;
};

class LUploadQueue : public LThread {
 public:
  static constexpr size_t kSlots = 200;
  static constexpr int32_t kWorkers = 5;

  // A queue whose thread is not started yet.
  LUploadQueue() = default;
  const char* ClassName() const override { return "LUploadQueue"; }
  void Execute() override;

  void PostCommand(int32_t command, LUpQueueData* job);
  // Terminate, waking the thread from its idle wait first (it waits for commands, not polls).
  void Stop();
  // Handles every waiting command on the calling thread (the body's first step).
  void RunPendingCommands();
  virtual void OnCommand(const QueueCommand& slot);
  // Ends the current job as failed: the workers stop, its whole record is saved (what is stored
  // included), 3508 goes out. The job's files and records stay for a later try.
  void FailJob();
  // Ends the current job at once because the store refused its account: the log gets the client's
  // whole reason, the row's error text its kind, led by what to mend (keys, clock, certificate).
  // The job is tried again with other keys, or after a long pause
  // (LUpQueueData::RefusedUntilAccountChanges, LUploadList::RetryFailed).
  void FailRefusedJob(LUpQueueData* job, const WideString& reason, const WideString& kind);
  // Ends the current job, once every object that is there was stored, when objects it lists are
  // damaged (set aside, LUpQueueData::DamagedFiles, or found empty) or their files (missing) are
  // gone: its row names each of them, and the study is neither reported nor called done without
  // them. False, and nothing done, when there are none. Tried again only once an object not yet
  // stored is there again (LUpQueueData::WorthAnotherTry); a resent copy of a damaged one takes it
  // back (LUploadList::RetakeObject).
  bool FailUnstoredJob(LUpQueueData* job, const std::vector<WideString>& damaged, const std::vector<WideString>& missing);
  // Ends the current job at once because a listed file was cut short while it was sent (it is set
  // aside as damaged): its row says which, and no study is called done without it. The device's
  // resend of the object takes it back (LUploadList::RetakeObject).
  void FailDamagedJob(LUpQueueData* job, const WideString& file);

  bool IsBusy() const { return Busy.load(); }
  // True when a start posted now would interrupt nothing: no command waits or is being handled and
  // there is no current job. A start posted and not yet taken counts as busy, so that two studies
  // found quiet in one look never get a start each (the second would pause the first).
  bool Idle() const;
  LUpQueueData* GetCurrentJob() const { return CurrentJob.load(); }
  int32_t GetWorkerCount() const { return WorkerCount.load(); }
  // Commands posted and not yet taken by the thread.
  size_t PendingCommands() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_.size();
  }
  // True while the queue may still use the record: it is the current job, or a command waiting or
  // being handled names it. A record may be freed only once this is false; it cannot become true
  // again unless the record is posted again.
  bool RefersTo(const LUpQueueData* job) const;
  // Waits until RefersTo(job) is false or the time-out passed; whether the queue let go of it.
  // Woken each time the queue is done with a command, not polled.
  bool WaitUntilReleased(const LUpQueueData* job, std::chrono::milliseconds timeout) const;

  // One request to the work server (enciphered form) with "command" set to the path last: three
  // attempts 1000 ms apart, each through a new client. The failure line leaves out the value of
  // a "password" member.
  static bool PostOVWork(WideString command, LJSON& request, LJSON& response);
  // PostOVWork that is told before each try (before) and what came of it (after). With waiting,
  // each try runs on a thread of its own while the calling thread calls waiting about twice a
  // second until the try's answer (or failure) is there.
  struct TryHooks {
    std::function<void()> before;
    std::function<void(LOVHttpClient::Outcome)> after;
    std::function<void()> waiting;
  };
  static bool PostOVWork(WideString command, LJSON& request, LJSON& response, const TryHooks& hooks);
  // The last PostOVWork of the calling thread failed on an answer that is no JSON of the service
  // (a maintenance page answered with success), not on the network.
  static bool LastAnswerUnreadable();
  // What the row adds to a failed request's text, in the words a login uses: why the last try got
  // no answer (an HTTP failure, silence, no connection), the work server's own "info", that its
  // answer was no JSON, or that it refused without a reason; empty when none of these is known.
  static WideString UnansweredReason(LJSON& response);
  // The server configuration PostOVWork reaches the work server through (null: the process's).
  static void SetWorkServerConfig(LServiceConfig* config);
  // Start registration of the current CR job: every file read once, one "file" entry each; sets
  // the job's OrderGuid. False once the job was ended through FailJob.
  bool StartCRUpload();
  // Start check of the current non-CR job's file at Position; a CT study is registered at once
  // with DBSave(0). False once the job was ended through FailJob.
  bool StartCTUpload();
  // Registers the current job with the progress (0 or 100): CT with one series entry, any other
  // modality with one entry per existing file. False once the job was ended through FailJob.
  bool DBSave(int32_t progress);

  // One upload step of the current job: account, start registration once, the workers' handled
  // position, progress (3505), errors (3507), and after the last file the final registration and
  // the completion (3506). True: the next step follows at once; false: the thread pauses first.
  bool UploadQueue_Upload();
  // The final progress of the current CT study ("/cbct/ctupdateprogress"); false without a job or
  // when the call failed (3507, the job failed).
  bool DBUpdateProgress();

  // Deals the job's files from its Position to the five WorkerFiles lists in turn; the number of
  // workers to arm (all files counted, at most five).
  static int32_t DealFiles(LUpQueueData& job);
  // A probe of the store (the job's Probe): the first file from the job's Position whose object is
  // not stored yet, to the first worker alone; 1. A job with every object stored is no probe (Probe
  // cleared): its files are dealt as DealFiles does.
  static int32_t DealProbe(LUpQueueData& job);
  // Clears Go on the five workers, then waits until each has left its pass.
  static void StopWorkers();

 protected:
  // One upload step (UploadQueue_Upload); true when the next pass should follow at once.
  virtual bool UploadStep();
  // A message to the job's window.
  virtual void Send(LUpQueueData* job, const LJSON& message);
  void SendState(LUpQueueData* job, int32_t command, const WideString& studyUID);
  // 3507 with the job's ErrorInfo; "ImageCount" when imageCount is not negative.
  void SendError(LUpQueueData* job, const WideString& studyUID, int32_t imageCount = -1);
  // A registration's file that is missing or empty: 3507 with the StudyInstanceUID, the log line
  // under the tag, and the job fails.
  void FailOnUnreadableFile(LUpQueueData* job, const WideString& path, const char16_t* tag, bool countRetry);
  // A final progress request (the clinic members added). When the server does not take it in its
  // round of tries: the row's text (the server's reason when it gave one), 3507, the log line, a
  // pause, and the job fails; its stored objects are not sent again when it is tried again.
  bool PostProgress(LUpQueueData* job, const char16_t* command, LJSON& request, const char16_t* tag,
                    const char16_t* failedText);
  // The final progress request of the current CR study ("/cr/toolsupdatecr"); false with 3507 and
  // the job failed.
  bool CRUpdateProgress(LUpQueueData* job);
  // The handled position of the used workers after a pause, or kWait while a used worker has
  // handled nothing yet; kWorkerFailed after reporting a failed worker.
  int32_t HandledPosition(LUpQueueData* job);
  // The probe's worker is done without a failure (its object stored, or its file found gone, which
  // the job's pass names as it does any other): the store takes uploads again, the probe is over
  // and the job's files are dealt to every worker. False (nothing done) otherwise.
  bool ProbeStored(LUpQueueData* job);
  void CountProgress(LUpQueueData* job, int32_t handled);
  bool AllWorkersDone() const;
  void CompleteJob(LUpQueueData* job);
  // Ends the queue's hold on the current job and tells the job's window (command): the job is no
  // longer current when the window reads the message, so the list may start the next one at once,
  // while the record, still named by RefersTo until the message is out, is not freed under it.
  void LetGoOfJob(LUpQueueData* job, int32_t command, const WideString& studyUID);
  // A job that lists no file while its records or its journal name objects of the study (their
  // record lines failed) is neither registered nor completed: it goes back to receiving, where the
  // list lets it wait for those objects. Logged; true when the job was handed back.
  bool HandBackEmptyJob(LUpQueueData* job);
  static constexpr int32_t kWait = -2;
  static constexpr int32_t kWorkerFailed = -3;
  // ErrorInfo (and RetryCount + 1 when counted) under the job's lock: the list paints the text.
  static void SetErrorInfo(LUpQueueData* job, const WideString& text, bool countRetry);
  // A registration the work server did not take: 3507, the log line, a pause, and the job fails;
  // the row says so, with the work server's own reason when its answer gave one, or that its
  // answer was no JSON.
  void FailOnRefusedRegistration(LUpQueueData* job, const WideString& studyUID, int32_t imageCount,
                                 const char16_t* tag, LJSON& response, const WideString& logText);
  // The job's own account for its registrations and reports, whoever is logged in (StudyAccountOf).
  // While it needs a login of that account this run has not had: the row says so, 3507, and the job
  // fails; it is tried again once that login came. False then.
  bool StudyAccountOfJob(LUpQueueData* job, LAccountInfo& account);
  // PostOVWork of a registration that makes the study known to the work server, with the job's
  // RegistrationSent saved (to the device) before each try goes out, and cleared (and saved) after
  // a try the server surely did not take; a try whose answer was lost leaves it set. A success
  // leaves it for the caller to clear once the outcome is recorded.
  bool PostRegistration(LUpQueueData* job, const char16_t* command, LJSON& request, LJSON& response);
  // The workers' stored marks into the job's record: at once when now, else once at least a second
  // passed since the last write and new marks came, so that a job resumed after a kill stores
  // again at most the last second's objects.
  void SaveStoredMarks(LUpQueueData* job, bool now);
  // Arms the first workers for the job's pass over the WorkerFiles lists dealt; none may be in a
  // pass.
  void ArmWorkers(LUpQueueData& job, int32_t workers);
  std::chrono::steady_clock::time_point marksSavedAt_{};
  size_t marksSaved_ = 0;
  const LUpQueueData* marksJob_ = nullptr;

  std::atomic<bool> Busy{false};
  std::atomic<LUpQueueData*> CurrentJob{nullptr};
  std::atomic<int32_t> WorkerCount{0};

 private:
  // Under lock_: whether the queue names job (the current job, or a command waiting or handled).
  bool RefersToLocked(const LUpQueueData* job) const;
  // Wakes WaitUntilReleased after the current job was cleared outside a command.
  void NotifyReleased();

  mutable std::mutex lock_;
  std::condition_variable posted_;
  // Notified when the queue let go of a command (handling_ cleared), which is when RefersTo can
  // turn false.
  mutable std::condition_variable released_;
  bool stopping_ = false;  // under lock_
  std::deque<QueueCommand> commands_;
  // The command the thread took and is handling: taken from commands_ and made current under
  // lock_ in two steps, so RefersTo must see it in between.
  QueueCommand handling_;
  // The job LetGoOfJob is telling its window about, under lock_.
  const LUpQueueData* ending_ = nullptr;
};

// The queue of the process, made and started on first use; null once it was shut down.
LUploadQueue* GetUploadQueue();
// Posts to the queue of the process; refused with a log line after the shutdown.
void PostUploadCommand(int32_t command, LUpQueueData* job);
// Stops the queue's thread and waits until it has ended; the queue is not handed out again.
void ShutdownUploadQueue();
