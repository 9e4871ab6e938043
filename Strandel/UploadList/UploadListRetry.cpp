// Failed jobs are tried again while the list runs: an outage or a refused registration ends a job,
// but its files and what it already stored stay, so a later try finishes it.
#include "Strandel/Commands.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr char16_t kUploadListRetryTag[] = u"LUploadList::RetryFailed";
constexpr double kMsPerDay = 86400000.0;

}  // namespace

void LUploadList::RetryFailed() {
  const LDateTime now = Now();
  LUpQueueData* first = nullptr;
  bool rereadTaken = false;
  for (LUpQueueData* entry : entries) {
    if (entry->state.load() != LUpQueueData::kFailed || entry->AutoRetries == LUpQueueData::kNoRetry) continue;
    // The queue writes the time as it ends the job.
    double failedAt = 0;
    {
      std::lock_guard<std::mutex> guard(entry->fieldsLock);
      failedAt = entry->FinishTime.Value();
    }
    // A store that refused the account refuses it again while nothing changed: other keys are
    // worth a try at once, the same ones after a long pause (the clinic may have set its clock
    // right or the bucket's policy may have changed meanwhile).
    if (entry->RefusedUntilAccountChanges()) {
      if ((now.Value() - failedAt) * kMsPerDay < static_cast<double>(ScaledMs(kRefusedRetryPauseMs))) continue;
      // The pause is over: the account is read afresh first (keys written into server.ini, or
      // the work server's, since the refusal), off this thread; the job goes once it is read.
      if (accountReread_ == 0) accountReread_ = RereadQueueAccount();
      if (!QueueAccountReread(accountReread_)) continue;
      rereadTaken = true;
      entry->RefusedUntilAccountChanges();
    }
    const int64_t pause = ScaledMs(GrowingPauseMs(kRetryPauseMs, kRetryPauseCeilingMs, entry->AutoRetries));
    // The store or the work server answered again since the job failed: its cause may be gone,
    // and its pause is not waited out (unless the server itself did not take the job's report).
    const bool answeredSince = !entry->ReportNotTaken && serviceAnsweredAt_.Value() > failedAt;
    if ((!answeredSince && (now.Value() - failedAt) * kMsPerDay < static_cast<double>(pause)) || QueueRefersTo(entry))
      continue;
    if (!entry->FilesPresent()) {
      Log(1, kUploadListRetryTag, u"A failed job whose files are gone stays failed: " + entry->StudyInstanceUID);
      entry->AutoRetries = LUpQueueData::kNoRetry;
      continue;
    }
    ++entry->AutoRetries;
    Log(1, kUploadListRetryTag, u"A failed job is tried again, retry " + WideString(entry->AutoRetries) + u" after " +
                     WideString(static_cast<int32_t>(pause / 1000)) + u" s: " + entry->StudyInstanceUID);
    {
      std::lock_guard<std::mutex> guard(entry->fieldsLock);
      if (!entry->ErrorInfo.empty()) retryStatus[entry->StudyInstanceUID] = entry->ErrorInfo;
    }
    entry->ReopenForRetry();
    if (!first) first = entry;
  }
  // Every refused job whose pause was over went with the account as read: the next pause asks anew.
  if (rereadTaken) accountReread_ = 0;
  if (!first) return;
  Invalidate();
  SendCount();
  // A busy queue starts the next waiting entry when its job ends (3506, 3508).
  if (!QueueBusy() && !QueueCurrentJob() && QueuePending() == 0) PostQueue(cmd::kStartJob, first);
}

// 3505: the store took an object.
bool LUploadList::ObjectStored(const LJSON& in, LJSON& out) {
  serviceAnsweredAt_ = Now();
  return ClearStatus(in, out);
}

// 3506: the store and the work server took a whole study.
bool LUploadList::JobCompleted(const LJSON& in, LJSON& out) {
  serviceAnsweredAt_ = Now();
  return StartNextWaiting(in, out);
}

bool LUploadList::JobStarted(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  const auto retried = retryStatus.find(command["StudyUID"].GetString());
  if (retried == retryStatus.end()) {
    statusText.clear();
  } else {
    statusText = retried->second;
    retryStatus.erase(retried);
  }
  Invalidate();
  return true;
}
