// Command 3515, on the reload thread: a study received while no account was known is given the
// UIDs of the account that took it, so that it is one study with the objects the device sends it
// after the login (AccountUids.h). The list asks once an account is known, for each job of the
// folder without an account and for each object that arrives still without its account's UIDs;
// its thread never waits for the files this rewrites.
//
// The whole study moves: the intake journal on disk decides what it holds, each of its lines
// naming one object, and the records name those whose lines a damaged journal lost. Each object is
// written anew under the account's UIDs (the maker's own cloud objects keep theirs) into the
// account's dicom folder and journalled under the account's study, a pass at a time, each pass
// whole or nothing (SettlePass.h); once a pass is on the device, its old files are deleted and its
// old lines forgotten. A run that ends anywhere in between leaves the old line, and the next settle
// does the same again: the same object under the same name, and a second line for it, which the
// list takes as a repeat. Once no line and no file of the old study is left, its record files go
// too. The list hears each object under its new UIDs (3510, marked as arrived when it did) and then
// the outcome (3516: gone, or why not yet, and the account's studies the objects go to).
#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "Strandel/Commands.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "Upload/SettlePass.h"
#include "Upload/StudiesTaken.h"

namespace {

constexpr char16_t kSettleStudyTag[] = u"LUploadThread::SettleStudy";
// A journal that gains lines while it is settled (an object analysed just before the login) is
// read again, a few times at most: what is left then waits for the list's next request.
constexpr int kJournalPasses = 3;

}  // namespace

void LUploadThread::SettleStudy(LCommandSlot& slot) {
  const WideString study = (*slot.Command)["StudyUID"].GetString();
  // The account of the list that asks (the logged-in one for an asker that names none).
  WideString account = (*slot.Command).Get("Account").GetString();
  if (account.empty()) account = LastAccount().FolderKey();
  const WideString root = GetTempRoot();
  LJSON answer;
  answer["command"].SetInt(cmd::kStudySettled);
  answer["StudyUID"].SetString(study);
  if (study.empty()) return;
  LStudiesTaken taken(root);
  const auto owners = taken.Owners();
  const auto owner = owners.find(study);
  if (owner != owners.end() && owner->second != account) {
    // Another account's: this account's list has no business with it.
    answer["Other"].SetBool(true);
    Answer(slot, answer);
    return;
  }
  // The account is read once, from this run's login of it, and so are its folders: a login of
  // another account while the study is settled changes nothing of where it goes, nor of its UIDs.
  const std::optional<LAccountInfo> login = LoginOf(account);
  const WideString suffix = login ? login->UidSuffix() : WideString();
  if (suffix.empty()) {
    // The list asks only once an account is known; one that went meanwhile leaves the study waiting.
    answer["Failure"].SetString(u"no account");
    Answer(slot, answer);
    return;
  }
  std::vector<AnsiString> settled;
  std::set<WideString> studies, oldFiles;
  WideString failure;
  if (!taken.Take({study}, account)) failure = WideString(LStudiesTaken::kFile) + u" not written";
  // The line of an object analysed just before the login may have gone to the account's folder.
  const LSettlePass::Folders folders{root, AccountFolder(account), AccountDicomDir(account)};
  LSettlePass::ClearUnfinished(folders.dicom);
  const auto journalIn = [&study](const WideString& folder) {
    return LUpQueueData::RecordPath(study, kIntakeJournalSuffix, kSettleStudyTag, folder);
  };
  // Each pass whole or nothing; what a pass stored is announced even when a later one fails.
  const auto store = [&](LSettlePass& pass) {
    studies.insert(pass.Studies().begin(), pass.Studies().end());
    if (!pass.Store()) {
      failure = pass.Failure();
      return false;
    }
    pass.Forget();
    const std::vector<AnsiString> announced = pass.Announced();
    settled.insert(settled.end(), announced.begin(), announced.end());
    oldFiles.merge(pass.OldFiles());
    return true;
  };
  bool lastPassMoved = false;
  for (int pass = 0; failure.empty() && pass < kJournalPasses; ++pass) {
    LSettlePass objects(study, suffix, folders, CurrentYear(), oldFiles);
    for (const WideString& folder : {folders.root, folders.account})
      for (const AnsiString& text : ReadIntakeJournal(journalIn(folder))) objects.TakeLine(text, folder);
    lastPassMoved = !objects.Empty() || !objects.Failure().empty();
    if (!lastPassMoved || !store(objects)) break;
  }
  // Lines came while the last pass ran: the list asks again.
  const bool waiting = failure.empty() && lastPassMoved;
  if (failure.empty() && !waiting) {
    // Objects the records name that no journal line does (the journal was lost or damaged): the
    // objects carry their UIDs.
    int32_t uploadMode = 0;
    const std::set<WideString> recorded = RecordedFiles(study, root, &uploadMode);
    LSettlePass objects(study, suffix, folders, CurrentYear(), oldFiles);
    for (const WideString& file : recorded) objects.TakeRecorded(file, uploadMode);
    if (!objects.Empty() || !objects.Failure().empty()) store(objects);
  }
  bool gone = false;
  if (failure.empty() && !waiting) {
    // Lines that name nothing left (cut, unreadable, or of files gone) go with the journal.
    ForgetJournalledObjects(study, root, {});
    const std::set<WideString> recorded = RecordedFiles(study, root);
    gone = !FileExists(journalIn(root)) &&
           std::none_of(recorded.begin(), recorded.end(), [](const WideString& file) { return FileExists(file); });
    if (gone)
      for (const char16_t* record : {u"_data.ini", u"_State.ini", u"_temp.txt"})
        DeleteRecordFile(LUpQueueData::RecordPath(study, record, kSettleStudyTag, root));
    else
      failure = u"files of the study received before the login are left";
  }
  Log(1, kSettleStudyTag, u"A study received before the login takes the account's UIDs: " + study + u", " +
                   WideString(static_cast<int32_t>(settled.size())) + u" objects" + (gone ? u", nothing left under the old ones" : u""));
  answer["Moved"].SetInt(static_cast<int32_t>(settled.size()));
  answer["Gone"].SetBool(gone);
  answer["Waiting"].SetInt(waiting ? 1 : 0);
  for (const WideString& to : studies) answer["Studies"].AddItem()->SetString(to);
  if (!failure.empty()) answer["Failure"].SetString(failure);
  // The objects first: the list holds the account's studies they go to until the outcome comes.
  for (const AnsiString& text : settled) {
    LJSON message;
    message.LoadUtf8(text.c_str());
    LReceivedObject::MarkSettled(message, study);
    // The account's, whoever is logged in when the list takes it.
    message["Account"].SetString(account);
    Answer(slot, message);
  }
  Answer(slot, answer);
}
