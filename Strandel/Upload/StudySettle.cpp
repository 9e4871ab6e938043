// Command 3515, on the reload thread: a study received while no account was known is given the
// UIDs of the account that took it, so that it is one study with the objects the device sends it
// after the login (AccountUids.h). The list asks once an account is known, for each job of the
// folder without an account and for each object that arrives still without its account's UIDs;
// its thread never waits for the files this rewrites.
//
// The intake journal on disk decides what the study holds: each of its lines that keeps the UIDs
// before the account's step names one object, which is written anew under the account's UIDs into
// the account's dicom folder (a temporary file renamed in) and journalled under the account's
// study; once the pass's new objects and lines are flushed, the old lines are forgotten by the old
// journal and the old files deleted. A run that ends anywhere in between leaves the old line, and
// the next settle does the same again: the same object under the same name, and a second line for
// it, which the list takes as a repeat. Once no line and no file of the old study is left, its
// record files go too. The list hears the outcome
// (3516) and then each object under its new UIDs (3510), as if it arrived now.
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "DicomSet/DataSetHandle.h"
#include "Strandel/Commands.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/CanonicalPath.h"
#include "SysUtils/DurableFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/MappedFileStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/Variant.h"
#include "Upload/StudiesTaken.h"

namespace {

constexpr char16_t kTag[] = u"LUploadThread::SettleStudy";
// A journal that gains lines while it is settled (an object analysed just before the login) is
// read again, a few times at most: what is left then waits for the list's next request.
constexpr int kJournalPasses = 3;

enum : uint32_t {
  kMediaStorageSOPInstanceUID = 0x00020003,
  kSOPInstanceUID = 0x00080018,
  kStudyInstanceUID = 0x0020000D,
  kSeriesInstanceUID = 0x0020000E,
};

// The object of the line under the account's UIDs: its file written anew (unless a settle cut short
// by the end of a run wrote it already) and the line changed to name it. False when neither file is
// there: nothing is left of the object to settle.
bool SettleObject(LJSON& line, const LReceivedObject& object, const WideString& suffix, const WideString& dicomFolder) {
  const ObjectUids uids = StoredUids(object.PreAccount->uids, object.PreAccount->modality, true, suffix);
  const WideString study(uids.study), series(uids.series), sop(uids.instance);
  WideString path;
  if (!LUploadThread::ObjectFilePath(dicomFolder, sop, study, series, path))
    throw std::runtime_error("the account's UIDs make no file name: " + sop.ToUtf8());
  if (FileExists(object.file)) {
    LMappedFileStream source(object.file);
    dicom::DataSetHandle set(&source);
    if (!set.GetErrorText().empty()) throw std::runtime_error(set.GetErrorText().ToUtf8() + ": " + object.file.ToUtf8());
    set.GetElement(kStudyInstanceUID)->SetValue(LVariant(uids.study));
    set.GetElement(kSeriesInstanceUID)->SetValue(LVariant(uids.series));
    set.GetElement(kSOPInstanceUID)->SetValue(LVariant(uids.instance));
    set.GetElement(kMediaStorageSOPInstanceUID)->SetValue(LVariant(uids.instance));
    // Flushed with the others of its pass.
    LAtomicFile settled(path, false);
    set.SaveToStream(&settled.Stream());
    settled.Commit();
  } else if (!FileExists(path)) {
    Log(2, kTag, u"An object received before the login is gone: " + object.file);
    return false;
  }
  line["StudyUID"].SetString(study);
  line["SeriesUID"].SetString(series);
  line["SopUID"].SetString(sop);
  line["file"].SetString(path);
  LReceivedObject::DropPreAccount(line);
  return true;
}

// Whether any file the study's records in the folder name is still there.
bool RecordsNameFiles(const WideString& study, const WideString& folder) {
  bool recorded = false;
  for (const char16_t* suffix : {u"_data.ini", u"_State.ini", u"_temp.txt"})
    recorded = recorded || FileExists(LUpQueueData::RecordPath(study, suffix, kTag, folder));
  if (!recorded) return false;
  LUpQueueData records;
  records.QueueFolder = folder;
  records.LoadDataFromIni(study, LUpQueueData::Lists::kRead);
  records.LoadTemp();
  for (const auto* list : {&records.Files, &records.Errors, &records.AttachFiles})
    for (const WideString& file : *list)
      if (FileExists(file)) return true;
  return false;
}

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
  WideString failure;
  if (!taken.Take({study}, account)) failure = WideString(LStudiesTaken::kFile) + u" not written";
  // The line of an object analysed just before the login may have gone to the account's folder.
  const WideString accountFolder = AccountFolder(account);
  const WideString folders[] = {root, accountFolder};
  const auto journalIn = [&study](const WideString& folder) {
    return LUpQueueData::RecordPath(study, kIntakeJournalSuffix, kTag, folder);
  };
  const WideString dicomFolder = AccountDicomDir(account);
  bool lastPassMoved = false;
  for (int pass = 0; failure.empty() && pass < kJournalPasses; ++pass) {
    std::vector<std::pair<WideString, std::vector<WideString>>> movedFrom;  // by folder, the old files
    for (const WideString& folder : folders) {
      std::vector<WideString>& moved = movedFrom.emplace_back(folder, std::vector<WideString>()).second;
      for (const AnsiString& text : ReadIntakeJournal(journalIn(folder))) {
        LJSON line;
        if (!line.LoadUtf8(text.c_str())) continue;
        const LReceivedObject object = LReceivedObject::FromJSON(line);
        // A resent object has a line per copy: it is settled once.
        if (!object.PreAccount || object.StudyUID != study ||
            std::find(moved.begin(), moved.end(), object.file) != moved.end())
          continue;
        try {
          if (!SettleObject(line, object, suffix, dicomFolder)) continue;
          // The account's from now on, whoever is logged in when the list takes it.
          line["Account"].SetString(account);
          if (!JournalReceivedObject(line, LReceivedObject::FromJSON(line).StudyUID, nullptr, accountFolder))
            throw std::runtime_error("the account's journal is not written");
        } catch (const std::exception& e) {
          failure = WideString(e.what());
          Log(2, kTag, u"An object received before the login keeps its UIDs for now (" + failure + u"): " + object.file);
          break;
        }
        moved.push_back(object.file);
        settled.push_back(line.ToStringUTF8());
      }
      if (!failure.empty()) break;
    }
    lastPassMoved = std::any_of(movedFrom.begin(), movedFrom.end(), [](const auto& from) { return !from.second.empty(); });
    if (!lastPassMoved) break;
    // One flush for the pass (a large study has hundreds of objects): the new objects, their names
    // and their lines are on the device before any old line goes.
    int error = 0;
    if (!SyncFileSystem(dicomFolder, error)) {
      failure = GetLastErrorTextW(error);
      Log(2, kTag, u"The objects given the account's UIDs are not flushed (" + failure + u"): " + study);
      break;
    }
    // The old lines and their files go (a file only inside this thread's folders: the line is read
    // from disk).
    for (const auto& [folder, moved] : movedFrom) {
      if (moved.empty()) continue;
      ForgetJournalledObjects(study, folder, moved);
      for (const WideString& file : moved)
        if (EntryLiesInside(root, file)) DeleteRecordFile(file);
    }
  }
  // Lines came while the last pass ran: the list asks again.
  const int32_t waiting = failure.empty() && lastPassMoved ? 1 : 0;
  const bool gone = failure.empty() && !FileExists(journalIn(root)) && !RecordsNameFiles(study, root);
  if (gone)
    for (const char16_t* record : {u"_data.ini", u"_State.ini", u"_temp.txt"})
      DeleteRecordFile(LUpQueueData::RecordPath(study, record, kTag, root));
  Log(1, kTag, u"A study received before the login takes the account's UIDs: " + study + u", " +
                   WideString(static_cast<int32_t>(settled.size())) + u" objects" + (gone ? u", nothing left under the old ones" : u""));
  answer["Moved"].SetInt(static_cast<int32_t>(settled.size()));
  answer["Gone"].SetBool(gone);
  answer["Waiting"].SetInt(waiting);
  if (!failure.empty()) answer["Failure"].SetString(failure);
  Answer(slot, answer);
  for (const AnsiString& text : settled) {
    LJSON message;
    message.LoadUtf8(text.c_str());
    Answer(slot, message);
  }
}
