// The jobs of studies received while no account was known, once an account is: none of them
// leaves; its objects take the account's UIDs (the reload thread's settle, 3515, which the view's
// timer asks for) and come back here under their new UIDs (3510, arrived when they first did),
// followed by its outcome (3516). The settled study is the account's own from then on, one study
// with the objects the device sends it after the login; the job of its old UIDs goes from the list.
// A job of the account's study that the settle gives objects waits for them, so that it is
// uploaded and reported done once, whole.
#include <mutex>
#include <set>
#include <vector>

#include "Strandel/Commands.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/RecordRelease.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

namespace {
// What the row and the host are told while a study keeps the UIDs it had before the login.
constexpr char16_t kSettleFailedText[] = u"登录前收到的影像尚未归入账户，将自动重试：";
// What the row of such a study says while its objects take the account's UIDs, and once they have
// them, until it leaves (nothing is being received).
constexpr char16_t kSettlingText[] = u"登录前收到的影像正在归入账户...";
constexpr char16_t kSettledText[] = u"登录前收到的影像已归入账户，等待上传...";
}  // namespace

// Only once the upload thread knows an account: before, nothing has UIDs to take, and the list
// holds every job for the login anyway.
bool LUploadList::WaitsForSettle(const LUpQueueData& job) const {
  return !Uploader().UploadsWaitForAccount() && WaitsForSettle(job, Uploader().GetTempRoot());
}

bool LUploadList::WaitsForSettle(const LUpQueueData& job, const WideString& withoutAccount) const {
  return !job.Refused && job.QueueFolder == withoutAccount;
}

bool LUploadList::WaitsForSettle(const LReceivedObject& object) const {
  return object.PreAccount.has_value() && !Uploader().UploadsWaitForAccount();
}

bool LUploadList::HeldForSettle(const LUpQueueData& job) const {
  return WaitsForSettle(job) || (!Uploader().UploadsWaitForAccount() && settles_.HoldsStart(job.StudyInstanceUID));
}

WideString LUploadList::SettleStateText(const LUpQueueData& job, const WideString& errorInfo, bool& failed) const {
  failed = errorInfo.Pos(kSettleFailedText) == 0;
  if (failed) return errorInfo;
  if (HeldForSettle(job)) return kSettlingText;
  return settles_.OnlyHanded(job.StudyInstanceUID) ? WideString(kSettledText) : WideString();
}

void LUploadList::AskSettles() {
  if (Uploader().UploadsWaitForAccount()) return;
  const WideString withoutAccount = Uploader().GetTempRoot();
  for (const LUpQueueData* entry : entries)
    if (WaitsForSettle(*entry, withoutAccount)) settles_.Want(entry->StudyInstanceUID);
  for (const WideString& study : settles_.Due()) {
    // Its compressions rewrite its files, and the settle reads them: it waits for them.
    if (CompressionsPending(study)) continue;
    const auto found = entryByStudy.find(study);
    if (found != entryByStudy.end() && QueueRefersTo(found->second)) continue;
    LJSON command;
    command["command"].SetInt(cmd::kSettleStudy);
    command["StudyUID"].SetString(study);
    // The account whose list asks: the study goes to it (or, taken by another, to none here).
    command["Account"].SetString(listAccount_.empty() ? Uploader().LastAccount().FolderKey() : listAccount_);
    PostToUploadThread(command);
    settles_.Asked(study);
  }
}

bool LUploadList::SettlesApart(LUpQueueData*& kept, LUpQueueData* other) {
  const bool keptWaits = WaitsForSettle(*kept), otherWaits = WaitsForSettle(*other);
  if (keptWaits == otherWaits) return false;
  // The account's job of the study stays; the settle moves the other's objects into it.
  LUpQueueData* waiting = keptWaits ? kept : other;
  WaitForQueueRelease(waiting);
  settles_.Want(waiting->StudyInstanceUID);
  Log(1, u"LUploadList::LoadProgress",
      u"A study received before the login joins the account's job of the study once settled: " + waiting->StudyInstanceUID);
  if (keptWaits) {
    std::erase(entries, kept);
    kept = other;
  }
  waiting->Delete();
  return true;
}

// 3516: the settle's outcome, after the objects it moved.
bool LUploadList::StudySettled(const LJSON& in, LJSON&) {
  LJSON answer;
  answer = in;
  const WideString study = answer["StudyUID"].GetString();
  const WideString failure = answer.Get("Failure").GetString();
  std::set<WideString> accountStudies;
  LJSON& named = answer.Get("Studies");
  for (int32_t i = 0; !named.IsEnd() && i < named.Size(); ++i) accountStudies.insert(named.Item(i)->GetString());
  const auto found = entryByStudy.find(study);
  LUpQueueData* job = found == entryByStudy.end() ? nullptr : found->second;
  if (!failure.empty()) {
    settles_.Answered(study, LStudySettles::Outcome::kFailed, accountStudies);
    // Said on the row of the job that waits (the account's job of the study says it waits for it).
    if (!job || !WaitsForSettle(*job)) return true;
    const WideString text = WideString(kSettleFailedText) + failure;
    {
      std::lock_guard<std::mutex> guard(job->fieldsLock);
      // The same failure again (a disk that stays full) was told already.
      if (job->ErrorInfo == text) return true;
      job->ErrorInfo = text;
    }
    LJSON told;
    told["command"].SetInt(cmd::kStatusText);
    told["StudyUID"].SetString(study);
    told["message"].SetString(text);
    Notify(told);
    Invalidate();
    return true;
  }
  if (answer.Get("Waiting").GetInt() > 0) {
    settles_.Answered(study, LStudySettles::Outcome::kAgain, accountStudies);
    return true;
  }
  if (!answer.Get("Gone").GetBool() && !answer.Get("Other").GetBool()) {
    // Something of it is left under its old UIDs: it is not the account's yet.
    settles_.Answered(study, LStudySettles::Outcome::kFailed, accountStudies);
    return true;
  }
  settles_.Answered(study, LStudySettles::Outcome::kDone, accountStudies);
  // No job, or the account's job of the study, into which its part received before the login went.
  if (!job || job->QueueFolder != Uploader().GetTempRoot()) return true;
  // Its record files went with the settle; a job whose lists another thread still reads is dropped
  // at a later settle.
  if (job->ListsDeferred() || releases_->Loads(job) || QueueRefersTo(job)) {
    settles_.Want(study);
    return true;
  }
  Log(1, u"LUploadList::StudySettled", u"A study received before the login is listed under the account's UIDs: " + study);
  settles_.NoteArrival(study, job->UpdateTime);
  entryByStudy.erase(found);
  std::erase(entries, job);
  if (heldStart_ == study) heldStart_.clear();
  job->Delete();
  SaveList();
  Layout();
  SendCount();
  Invalidate();
  return true;
}

LDateTime LUploadList::SettledArrival(const LReceivedObject& object) const {
  const auto old = entryByStudy.find(object.SettledFrom);
  if (old != entryByStudy.end()) return old->second->UpdateTime;
  const LDateTime* arrived = settles_.ArrivalOf(object.SettledFrom);
  return arrived ? *arrived : Now();
}
