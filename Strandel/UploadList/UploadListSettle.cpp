// The jobs of studies received while no account was known, once an account is: none of them
// leaves before its objects have the account's UIDs (the reload thread's settle, 3515, which the
// view's timer asks for and whose outcome, 3516, comes back here before the objects do, as 3510
// under their new UIDs). The settled study is the account's own from then on, one study with the
// objects the device sends it after the login; the job of its old UIDs goes from the list.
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
}  // namespace

// Only once the upload thread knows an account: before, nothing has UIDs to take, and the list
// holds every job for the login anyway.
bool LUploadList::WaitsForSettle(const LUpQueueData& job) const {
  return !Uploader().UploadsWaitForAccount() && WaitsForSettle(job, Uploader().GetTempRoot());
}

bool LUploadList::WaitsForSettle(const LUpQueueData& job, const WideString& withoutAccount) const {
  return !job.Refused && job.QueueFolder == withoutAccount && !settles_.AsIs(job.StudyInstanceUID);
}

bool LUploadList::WaitsForSettle(const LReceivedObject& object) const {
  return object.PreAccount.has_value() && !Uploader().UploadsWaitForAccount();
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

// 3516: the settle's outcome. The objects it moved follow as 3510 messages.
bool LUploadList::StudySettled(const LJSON& in, LJSON&) {
  LJSON answer;
  answer = in;
  const WideString study = answer["StudyUID"].GetString();
  const WideString failure = answer.Get("Failure").GetString();
  const auto found = entryByStudy.find(study);
  LUpQueueData* job = found == entryByStudy.end() ? nullptr : found->second;
  if (!failure.empty()) {
    settles_.Answered(study, LStudySettles::Outcome::kFailed);
    if (!job) return true;
    const WideString text = WideString(kSettleFailedText) + failure;
    {
      std::lock_guard<std::mutex> guard(job->fieldsLock);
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
  const bool gone = answer.Get("Gone").GetBool() || answer.Get("Other").GetBool();
  if (answer.Get("Waiting").GetInt() > 0) {
    settles_.Answered(study, LStudySettles::Outcome::kAgain);
    return true;
  }
  if (!gone) {
    // Nothing of it needed the account's UIDs (the maker's own cloud objects): it goes as it is.
    settles_.Answered(study, LStudySettles::Outcome::kAsIs);
    if (job && job->state.load() == LUpQueueData::kWaiting && !QueueBusy()) StartJob(job);
    return true;
  }
  settles_.Answered(study, LStudySettles::Outcome::kDone);
  if (!job || job->QueueFolder != Uploader().GetTempRoot()) return true;
  // Its record files went with the settle; a job whose lists another thread still reads is dropped
  // at a later settle.
  if (job->ListsDeferred() || releases_->Loads(job) || QueueRefersTo(job)) {
    settles_.Want(study);
    return true;
  }
  Log(1, u"LUploadList::StudySettled", u"A study received before the login is listed under the account's UIDs: " + study);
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
