// Failed jobs are tried again while the list runs: an outage or a refused registration ends a job,
// but its files and what it already stored stay, so a later try finishes it.
#include "Strandel/Commands.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/RequestPacing.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr char16_t kUploadListRetryTag[] = u"LUploadList::RetryFailed";
constexpr double kMsPerDay = 86400000.0;
// What the host is told of a study it was told the failure of, once the study is stored: the word
// its row reads then.
constexpr char16_t kCompletedText[] = u"完成";

}  // namespace

void LUploadList::RetryFailed() {
  const LDateTime now = Now();
  LUpQueueData* first = nullptr;
  bool rereadTaken = false;
  for (LUpQueueData* entry : entries) {
    if (entry->state.load() != LUpQueueData::kFailed || entry->AutoRetries == LUpQueueData::kNoRetry) continue;
    // Still held by the queue: looked at once it lets go (a refusal lifted now would be lost).
    if (QueueRefersTo(entry)) continue;
    // The queue writes the time as it ends the job.
    double failedAt = 0;
    {
      std::lock_guard<std::mutex> guard(entry->fieldsLock);
      failedAt = entry->FinishTime.Value();
    }
    // A store that refused the account refuses it again while nothing changed: other keys are
    // worth a try at once, the same ones after a long pause (the clinic may have set its clock
    // right or the bucket's policy may have changed meanwhile).
    const bool wasRefused = entry->AccountRefused();
    bool accountChanged = false;
    if (!entry->RefusedUntilAccountChanges()) {
      accountChanged = wasRefused;
    } else {
      const bool pauseOver =
          (now.Value() - failedAt) * kMsPerDay >= static_cast<double>(ScaledMs(kRefusedRetryPauseMs));
      if (!pauseOver && accountReread_ == 0 && !AccountRecheckDue()) continue;
      // The account is read afresh first (keys written into server.ini, or the work server's,
      // since the refusal), off this thread; the job goes once it is read and differs, or, with
      // the same keys, once the pause is over.
      if (accountReread_ == 0) {
        accountReread_ = RereadQueueAccount();
        accountAskedAt_ = std::chrono::steady_clock::now();
      }
      if (!QueueAccountReread(accountReread_)) continue;
      rereadTaken = true;
      accountChanged = !entry->RefusedUntilAccountChanges();
      if (!accountChanged && !pauseOver) continue;
    }
    const int64_t pause = RetryPauseMs(*entry);
    // Found with nothing to try: looked at again only after its pause, for a file put back.
    const double lookedAt = entry->NothingToTryAt.Value();
    if (lookedAt != 0 && (now.Value() - lookedAt) * kMsPerDay < static_cast<double>(pause)) continue;
    // The store or the work server answered again since the job failed: its cause may be gone,
    // and its pause is not waited out (unless the server itself did not take the job's report).
    const bool answeredSince = !entry->ReportNotTaken && serviceAnsweredAt_.Value() > failedAt;
    // Other keys than the refused ones are no outage either: the job goes at once.
    const bool pauseWaived = answeredSince || accountChanged;
    if (!pauseWaived && (now.Value() - failedAt) * kMsPerDay < static_cast<double>(pause)) continue;
    if (!entry->WorthAnotherTry()) {
      if (entry->NothingToTryAt.Value() == 0)
        Log(1, kUploadListRetryTag, u"A failed job whose objects not stored are damaged or gone stays failed until one "
                                    u"is there again: " + entry->StudyInstanceUID);
      ++entry->AutoRetries;
      entry->NothingToTryAt = now;
      entry->NameUnstoredFiles();
      Invalidate();
      continue;
    }
    ++entry->AutoRetries;
    // A store that was busy or out of reach is probed with one object until it takes one; once it
    // answered the study goes whole.
    entry->Probe = entry->StoreOutage.load() && !answeredSince;
    Log(1, kUploadListRetryTag, WideString(entry->Probe ? u"A failed job probes its store" : u"A failed job is tried again") +
                                    u", retry " + WideString(entry->AutoRetries) + u" after " +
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
  if (!QueueBusy() && !QueueCurrentJob() && QueuePending() == 0) StartJob(first);
}

int64_t LUploadList::RetryPauseMs(const LUpQueueData& entry) {
  // A store that was busy or out of reach is asked at the pace its clients ask such a store at, so
  // that it is found back within that pause; any other cause waits the list's own pause.
  if (entry.StoreOutage.load())
    return ScaledMs(GrowingPauseMs(LRequestPacing::kFirstPauseMs, LRequestPacing::kPauseCeilingMs, entry.AutoRetries));
  return ScaledMs(GrowingPauseMs(kRetryPauseMs, kRetryPauseCeilingMs, entry.AutoRetries));
}

LDateTime LUploadList::NextProbeAt(const LUpQueueData& entry) const {
  if (entry.state.load() != LUpQueueData::kFailed || !entry.StoreOutage.load() ||
      entry.AutoRetries == LUpQueueData::kNoRetry || entry.NothingToTryAt.Value() != 0)
    return LDateTime();
  double failedAt = 0;
  {
    std::lock_guard<std::mutex> guard(entry.fieldsLock);
    failedAt = entry.FinishTime.Value();
  }
  if (failedAt == 0) return LDateTime();
  return LDateTime(failedAt + static_cast<double>(RetryPauseMs(entry)) / kMsPerDay);
}

bool LUploadList::AccountRecheckDue() const {
  return QueueAccountFileChanged() ||
         std::chrono::steady_clock::now() - accountAskedAt_ >= std::chrono::milliseconds(ScaledMs(kAccountRecheckMs));
}

// 3505: the store took an object.
bool LUploadList::ObjectStored(const LJSON& in, LJSON& out) {
  serviceAnsweredAt_ = Now();
  return ClearStatus(in, out);
}

// 3506: the store and the work server took a whole study. A study whose failure the host was told
// is told completed as well: nothing else would take that failure back.
bool LUploadList::JobCompleted(const LJSON& in, LJSON& out) {
  serviceAnsweredAt_ = Now();
  LJSON command;
  command = in;
  const WideString study = command["StudyUID"].GetString();
  // The queue names a study by its StudyUID or, in some of its failures, by its StudyInstanceUID.
  size_t told = failureTold_.erase(study);
  for (const LUpQueueData* entry : entries)
    if (entry->StudyUID == study) told += failureTold_.erase(entry->StudyInstanceUID);
  if (told > 0) {
    statusText.clear();
    LJSON completed;
    completed["command"].SetInt(cmd::kReceiveStatus);
    completed["message"].SetString(WideString(kCompletedText));
    completed["StudyUID"].SetString(study);
    Notify(completed);
  }
  return StartNextWaiting(in, out);
}

bool LUploadList::JobStarted(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  const auto started = entryByStudy.find(command["StudyUID"].GetString());
  if (started != entryByStudy.end()) started->second->RetryWaits = false;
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
