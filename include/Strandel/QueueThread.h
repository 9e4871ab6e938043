// LQueueThread: one of the five upload workers. The upload queue deals a job's file indexes into
// the job's WorkerFiles lists and arms the workers it needs (Failed, Done, CurIndex and Job first,
// Go last); an armed worker walks its own list, reads each file not yet uploaded, recompresses
// images that are not encapsulated to JPEG lossless, and stores the object under
// "<study>/<series>/<sop>.dcm" (each part a file-name part of the object's own UIDs) through a
// validated copy of the job's account, with up to 60 failed tries 1000 ms apart (time-scaled)
// until kTryWindowMs passed without the file moving and without the store answering the study's
// other requests (each try may last seconds of the client's own retries; bytes sent in a request
// the store answered with a failure are no move; once the store answered the study's other
// requests since the file's tries began, a try is no failed one); the first failed try of a pass
// is shown in the list at once (3507, with the client's reason), and the client's byte progress
// goes into the job's BytesInFlight. A job started as a probe of the store (its Probe) has one
// try of one file. Each
// object stored (or set aside as damaged) is marked in the job's FilesStored, and files marked
// there or in FilesUpState are passed over, so a job tried again uploads only the rest. Clearing
// Go stops the pass before the next file and also ends the retries of the file in progress, which
// then stays not uploaded for the next pass. A file the intake replaces under its name while it
// is sent (a repeat of its object, LKeptUploads::Replaced) is taken again from its new bytes, an
// upload in parts left between two parts for it. A store that refuses the account (ErrorCode
// kObjErrorRefused: bad or expired keys, no such bucket, a refused certificate) ends the pass at
// the first refusal, without the other tries: Refused is set and Refusal holds the store's reason
// before Failed is set, so that the queue fails the job at once with that reason. A listed file
// that is gone costs only itself: the pass goes on with the others, and Missing names it. One
// that another process cut short (or emptied) between two tries of it is set aside as damaged
// and ends the pass, with Damaged naming it.
//
// The flags are atomics: the queue writes Go, Failed, Done, CurIndex and Job only while the worker
// is idle (Busy clear); the worker writes Busy, Failed, Done and CurIndex and the job's IsCloudCT.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "SysUtils/Strings.h"
#include "SysUtils/Thread.h"
#include "SysUtils/WakeFlag.h"

class LObjStorageParam;
class LStream;
class LUpQueueData;

class LQueueThread : public LThread {
 public:
  static constexpr int32_t kNoIndex = -1;
  static constexpr int32_t kTries = 60;
  static constexpr int64_t kTryWindowMs = 20000;
  static constexpr char kCloudMarker[] = "KORVAL Software Cloud Ver2.0";

  // Worker number index (0 to 4), made and started on first request; workers live until the
  // process ends.
  static LQueueThread* GetInstance(int32_t index);

  const char* ClassName() const override { return "LQueueThread"; }
  void Execute() override;
  // One pass over the worker's list of the current job.
  void Process();

  const int32_t Index;
  // Waited on by the queue when it stops the workers.
  LWakeFlag Busy{false};
  // Waited on, not polled: an idle worker sleeps until the queue arms it.
  LWakeFlag Go{false};
  std::atomic<bool> Failed{false};
  std::atomic<bool> Done{false};
  std::atomic<int32_t> CurIndex{kNoIndex};
  std::atomic<LUpQueueData*> Job{nullptr};
  // Written by the worker before it sets Failed, read by the queue once it sees Failed.
  std::atomic<bool> Refused{false};
  WideString Refusal;      // the client's whole text, for the log
  WideString RefusalKind;  // its cause, for the row
  // Listed files that are not there (removed since they were received): their objects are neither
  // stored nor damaged, and no try brings them back, but the others of the pass are stored. Missing
  // holds their indexes into the job's Files, in list order, read by the queue once the worker is
  // Done, which then fails the job naming them; FirstMissing the first (kNoIndex: none), before
  // which alone the queue counts the worker's files as handled. Cleared by the queue as it arms
  // the worker.
  std::vector<int32_t> Missing;
  std::atomic<int32_t> FirstMissing{kNoIndex};
  // A file whose length changed under the pass that held it open (cut short or emptied by another
  // process, not replaced by a repeat): what is left is not the object received, so it is not sent;
  // it is set aside as damaged, and Damaged holds its path for the queue, which fails the job
  // naming it instead of calling the study done without it. Written before Failed; empty otherwise.
  WideString Damaged;
  // The list's text of the last failed try (the client's reason in it), for the queue's error
  // once it sees Failed; the worker may write it again meanwhile (a later file's try).
  WideString FailureText() const;
  // That try's failure says the store is busy or out of reach (StoreOutage): the list then probes
  // the store for its return instead of waiting out its pause.
  bool FailedForOutage() const;
  // By the queue as it arms the worker.
  void ClearFailureText();

 private:
  explicit LQueueThread(int32_t index) : Index(index) {}
  // Sleeps up to milliseconds (time-scaled by the caller) but returns early, false, once Go is
  // cleared.
  bool PauseWhileGo(int64_t milliseconds);

  // kReplaced: the file was replaced under its name while it was sent (replaced() true), so what
  // went is not known to be its bytes: it is taken again. kCutShort: the body's length is no
  // longer the one the pass took the file with, and it was not replaced: nothing more is sent.
  enum class TryOutcome { kStored, kFailed, kStopped, kRefused, kReplaced, kCutShort };
  // The tries of file i under the object name (stopped when Go is cleared).
  // taken: the body's length as the pass took the file; a body no longer of that length is not sent.
  TryOutcome StoreWithTries(LUpQueueData& job, int32_t i, LObjStorageParam& account, const WideString& name,
                            LStream* upload, uint64_t taken, const std::function<bool()>& replaced);
  // File i was cut short while the pass held it: set aside as damaged, and the pass ends failed
  // with Damaged naming it.
  void EndCutShort(LUpQueueData& job, int32_t i, const WideString& path);
  // Keeps the failure of a try for the queue and, when it counts, posts it to the job's list, once
  // a pass.
  void NoteTryFailure(LUpQueueData& job, LObjStorageParam& account, const WideString& name, bool counts);
  bool failureShown_ = false;
  mutable std::mutex failureLock_;
  WideString failureText_;
  bool failureOutage_ = false;
};
