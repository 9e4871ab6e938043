#include "Upload/SettlePass.h"

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "Intake/DicomAnalysisRecord.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/CanonicalPath.h"
#include "SysUtils/DurableFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/MappedFileStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/Variant.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kTag[] = u"LUploadThread::SettleStudy";
// Inside the account's dicom folder, where a pass writes its new files before they take their names.
constexpr char16_t kSettlingFolder[] = u"settling/";

constexpr uint32_t kMediaStorageSOPInstanceUID = 0x00020003;

bool Whole(const ObjectUids& uids) { return !uids.study.empty() && !uids.series.empty() && !uids.instance.empty(); }

// The UIDs the account gives the object of a journal line; none when the line tells none. An object
// without UIDs before the account's step keeps its own (the maker's own cloud objects, or one that
// had the account's already). One whose line lost them is known by those it was stored under, which
// are the same but for the studies some modalities derive.
std::optional<ObjectUids> AccountUidsOf(const LReceivedObject& object, const WideString& suffix) {
  const AnsiString modality(object.Modality);
  const ObjectUids stored{AnsiString(object.StudyUID), AnsiString(object.SeriesUID), AnsiString(object.SopUID)};
  std::optional<ObjectUids> uids;
  if (!object.PreAccount)
    uids = stored;
  else if (Whole(object.PreAccount->uids))
    uids = StoredUids(object.PreAccount->uids, object.PreAccount->modality.empty() ? modality : object.PreAccount->modality,
                      true, suffix);
  else if (Whole(stored))
    uids = StoredUids(stored, modality, true, suffix);
  if (!uids || !Whole(*uids)) return std::nullopt;
  return uids;
}

// The object's data set, or null when the file does not read as one (cut, emptied, garbage).
std::unique_ptr<dicom::DataSetHandle> ReadObject(const WideString& file, std::unique_ptr<LMappedFileStream>& source) {
  try {
    source = std::make_unique<LMappedFileStream>(file);
    auto set = std::make_unique<dicom::DataSetHandle>(source.get());
    if (set->GetErrorText().empty()) return set;
    Log(2, kTag, u"An object received before the login does not read (" + set->GetErrorText() + u"): " + file);
  } catch (const std::exception& e) {
    Log(2, kTag, u"An object received before the login does not read (" + WideString(e.what()) + u"): " + file);
  }
  return nullptr;
}

}  // namespace

std::set<WideString> RecordedFiles(const WideString& study, const WideString& folder, int32_t* uploadMode) {
  std::set<WideString> files;
  bool recorded = false;
  for (const char16_t* suffix : {u"_data.ini", u"_State.ini", u"_temp.txt"})
    recorded = recorded || FileExists(LUpQueueData::RecordPath(study, suffix, kTag, folder));
  if (!recorded) return files;
  LUpQueueData records;
  records.QueueFolder = folder;
  records.LoadDataFromIni(study, LUpQueueData::Lists::kRead);
  records.LoadTemp();
  files.insert(records.Files.begin(), records.Files.end());
  if (uploadMode) *uploadMode = records.UploadMode;
  return files;
}

LSettlePass::LSettlePass(WideString study, WideString suffix, Folders folders, int32_t currentYear,
                         const std::set<WideString>& taken)
    : study_(std::move(study)), suffix_(std::move(suffix)), folders_(std::move(folders)), currentYear_(currentYear), taken_(taken) {}

LSettlePass::~LSettlePass() = default;

bool LSettlePass::TakeLine(const AnsiString& text, const WideString& folder) {
  LJSON line;
  if (!line.LoadUtf8(text.c_str())) return false;
  const LReceivedObject object = LReceivedObject::FromJSON(line);
  if (object.StudyUID != study_ || object.file.empty()) return false;
  // The account's own lines of the study (a maker's that keeps its UIDs) are where they belong.
  if (folder != folders_.root && !object.PreAccount) return false;
  const std::optional<ObjectUids> uids = AccountUidsOf(object, suffix_);
  if (!uids) {
    Hold(kDamagedFileText, object.file);
    return false;
  }
  return Take(line, folder, object.file, *uids, object.PreAccount.has_value());
}

bool LSettlePass::TakeRecorded(const WideString& file, int32_t uploadMode) {
  if (taken_.count(file) || !FileExists(file)) return false;
  for (const Object& object : objects_)
    if (object.oldFile == file) return false;
  std::unique_ptr<LMappedFileStream> source;
  const std::unique_ptr<dicom::DataSetHandle> set = ReadObject(file, source);
  if (!set) {
    // Neither a line nor the object tells its UIDs: nothing of the study may go without it.
    Hold(kDamagedFileText, file);
    return false;
  }
  LJSON record;
  analysis::FillStoredRecord(*set, record, static_cast<uint32_t>(source->GetSize()), currentYear_);
  LReceivedObject object = LReceivedObject::FromJSON(record);
  object.file = file;
  object.UploadMode = uploadMode;
  LJSON line;
  object.ToJSON(line, LReceivedObject::kCloudFlag | LReceivedObject::kAnalysis | LReceivedObject::kAnnouncement);
  const ObjectUids stored{AnsiString(object.StudyUID), AnsiString(object.SeriesUID), AnsiString(object.SopUID)};
  const bool perAccount = UidsPerAccount(AnsiString(object.Manufacturer));
  const ObjectUids uids = perAccount ? StoredUids(stored, AnsiString(object.Modality), true, suffix_) : stored;
  if (!Whole(uids)) {
    Hold(kDamagedFileText, file);
    return false;
  }
  Log(2, kTag, u"An object received before the login that no journal line names is settled from itself: " + file);
  return Take(line, folders_.root, file, uids, perAccount);
}

bool LSettlePass::Take(LJSON& line, const WideString& folder, const WideString& oldFile, const ObjectUids& uids, bool rewrite) {
  if (taken_.count(oldFile)) return false;
  for (const Object& object : objects_)
    if (object.oldFile == oldFile) return false;  // a resent object has a line per copy
  const WideString study(uids.study), series(uids.series), sop(uids.instance);
  Object object;
  if (!LUploadThread::ObjectFilePath(folders_.dicom, sop, study, series, object.newFile)) {
    failure_ = u"the account's UIDs make no file name: " + sop;
    return false;
  }
  line["StudyUID"].SetString(study);
  line["SeriesUID"].SetString(series);
  line["SopUID"].SetString(sop);
  line["file"].SetString(object.newFile);
  LReceivedObject::DropPreAccount(line);
  object.line = line.ToStringUTF8();
  object.folder = folder;
  object.oldFile = oldFile;
  object.newStudy = study;
  if (rewrite) object.rewrite = uids;
  studies_.insert(study);
  objects_.push_back(std::move(object));
  return true;
}

void LSettlePass::Hold(const WideString& why, const WideString& file) {
  Log(2, kTag, u"An object received before the login cannot be given the account's UIDs, its study waits: " + file);
  if (failure_.empty()) failure_ = why + ExtractFileName(file);
}

LSettlePass::Carry LSettlePass::CarryOf(const Object& object) {
  // Already where the account keeps it (a maker's object that keeps its UIDs, in the account's
  // folder).
  if (object.oldFile == object.newFile) return Carry::kLineOnly;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(ToOsPath(object.oldFile), error);
  // Written anew even when a cut settle, or the device's copy sent after the login, put it there
  // already: only the old file is known to be whole on the device.
  if (fs::is_regular_file(status)) return Carry::kWrite;
  if (fs::exists(status)) {
    Log(2, kTag, u"Something other than a file stands where an object received before the login was: " + object.oldFile);
    return Carry::kLineOnly;
  }
  // Under the account's UIDs already (a settle that a run's end cut short, or the device's copy).
  if (FileExists(object.newFile)) return Carry::kLineOnly;
  // Settled by an earlier settle, uploaded since, and its old line kept (its journal could not be
  // written anew): it is the account's already.
  if (AccountNames(object.newStudy, object.newFile)) return Carry::kForgetOnly;
  Log(2, kTag, u"An object received before the login is gone, its study names it missing: " + object.oldFile);
  return Carry::kLineOnly;
}

bool LSettlePass::AccountNames(const WideString& study, const WideString& file) {
  auto named = accountNamed_.find(study);
  if (named == accountNamed_.end()) {
    named = accountNamed_.emplace(study, RecordedFiles(study, folders_.account)).first;
    for (const AnsiString& text : ReadIntakeJournal(LUpQueueData::RecordPath(study, kIntakeJournalSuffix, kTag, folders_.account))) {
      LJSON line;
      if (line.LoadUtf8(text.c_str())) named->second.insert(LReceivedObject::FromJSON(line).file);
    }
  }
  return named->second.count(file) != 0;
}

void LSettlePass::ClearUnfinished(const WideString& dicomFolder) {
  int32_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(ToOsPath(dicomFolder + kSettlingFolder), error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
  }
  if (removed > 0) Log(1, kTag, u"The files of a settle that a run's end cut short are removed: " + WideString(removed));
}

bool LSettlePass::Store() {
  if (!failure_.empty()) return false;
  const WideString settling = folders_.dicom + kSettlingFolder;
  // The pass's new files, written whole into the settle's own folder, by the names they take.
  std::vector<std::pair<WideString, WideString>> written;
  const auto removeWritten = [&written] {
    std::error_code ignored;
    for (const auto& [path, name] : written) fs::remove(ToOsPath(path), ignored);
  };
  try {
    if (!ForcePrivateDirectories(settling)) throw std::runtime_error("the settle's folder cannot be made: " + settling.ToUtf8());
    for (Object& object : objects_) {
      object.carry = CarryOf(object);
      if (object.carry != Carry::kWrite) continue;
      std::unique_ptr<LMappedFileStream> source;
      std::unique_ptr<dicom::DataSetHandle> set = ReadObject(object.oldFile, source);
      if (!set && FileExists(object.newFile)) {
        // Damaged, and a whole copy is under the account's UIDs already (the device's, sent again).
        object.carry = Carry::kLineOnly;
        continue;
      }
      // A damaged one goes as it is, for the queue to set aside and name on the study's row; one
      // that keeps its UIDs goes as it is too.
      if (!set) Log(2, kTag, u"A damaged object received before the login goes under the account's UIDs as it is: " + object.oldFile);
      if (!object.rewrite) set.reset();
      written.emplace_back(settling + ExtractFileName(object.newFile), object.newFile);
      LFileStream file(written.back().first, CFile::modeCreate | CFile::modeWrite);
      if (set) {
        set->GetElement(dicom::tag::kStudyInstanceUID)->SetValue(LVariant(object.rewrite->study));
        set->GetElement(dicom::tag::kSeriesInstanceUID)->SetValue(LVariant(object.rewrite->series));
        set->GetElement(dicom::tag::kSOPInstanceUID)->SetValue(LVariant(object.rewrite->instance));
        set->GetElement(kMediaStorageSOPInstanceUID)->SetValue(LVariant(object.rewrite->instance));
        set->SaveToStream(&file);
      } else {
        LFileStream old(object.oldFile, CFile::modeRead | CFile::shareDenyNone);
        if (old.GetSize() > 0) file.CopyFrom(old, 0);
      }
    }
  } catch (const std::exception& e) {
    // Nothing of the pass is left to take the disk's room.
    removeWritten();
    failure_ = WideString(e.what());
    Log(2, kTag, u"The objects received before the login keep their UIDs for now (" + failure_ + u"): " + study_);
    return false;
  }
  // Every new file is whole: each takes its name in one step (one a run's end leaves in the
  // settle's folder goes at the next settle).
  for (const auto& [path, name] : written) {
    std::error_code error;
    fs::rename(ToOsPath(path), ToOsPath(name), error);
    if (!error) continue;
    removeWritten();
    failure_ = GetLastErrorTextW(error.value());
    Log(2, kTag, u"An object given the account's UIDs cannot take its name (" + failure_ + u"): " + name);
    return false;
  }
  std::map<WideString, std::vector<AnsiString>> lines;
  for (const Object& object : objects_)
    if (object.carry != Carry::kForgetOnly) lines[object.newStudy].push_back(object.line);
  for (const auto& [study, texts] : lines) {
    if (!JournalReceivedObjects(study, texts, folders_.account)) {
      failure_ = u"the account's journal is not written";
      return false;
    }
  }
  // One flush for the pass (a large study has hundreds of objects): the new objects, their names
  // and their lines are on the device before any old line goes.
  int error = 0;
  if (!SyncFileSystem(folders_.dicom, error)) {
    failure_ = GetLastErrorTextW(error);
    Log(2, kTag, u"The objects given the account's UIDs are not flushed (" + failure_ + u"): " + study_);
    return false;
  }
  return true;
}

void LSettlePass::Forget() {
  // The old files first: a run that ends before the old lines go leaves lines whose files are gone
  // and whose objects are under the account's UIDs, which the next settle takes as settled.
  std::map<WideString, std::vector<WideString>> byFolder;
  for (const Object& object : objects_) {
    byFolder[object.folder].push_back(object.oldFile);
    // Only a file inside this thread's folders: the line is read from disk.
    if (object.oldFile == object.newFile || !EntryLiesInside(folders_.root, object.oldFile)) continue;
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(ToOsPath(object.oldFile), error))) {
      // A folder in an object's place is nobody's file: it goes only when empty.
      fs::remove(ToOsPath(object.oldFile), error);
      continue;
    }
    DeleteRecordFile(object.oldFile);
  }
  for (const auto& [folder, files] : byFolder) ForgetJournalledObjects(study_, folder, files);
}

std::vector<AnsiString> LSettlePass::Announced() const {
  std::vector<AnsiString> announced;
  for (const Object& object : objects_)
    if (object.carry != Carry::kForgetOnly) announced.push_back(object.line);
  return announced;
}

std::set<WideString> LSettlePass::OldFiles() const {
  std::set<WideString> files;
  for (const Object& object : objects_) files.insert(object.oldFile);
  return files;
}
