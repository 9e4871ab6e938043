// Writing and removal of a job's record files.
#include "Strandel/UpQueueData.h"

#include <algorithm>
#include <atomic>

#include "Strandel/IntakeJournal.h"
#include "Strandel/PartAborts.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/StudyAccount.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/TempRecordLine.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/ReplacedFileRelease.h"

namespace {

WideString Number(uint64_t value) { return WideString(static_cast<unsigned long long>(value)); }
WideString Index(size_t value) { return WideString(static_cast<unsigned long long>(value)); }

// A record write that failed (e: what it threw, null for anything else): its reason goes to failure
// when the caller reports it, else to the log.
void NoteWriteFailure(const std::exception* e, const char16_t* tag, WideString* failure) {
  const WideString text = e ? WideString(e->what()) : WideString(u"An unknown exception error!");
  if (failure)
    *failure = text;
  else if (e)
    LogException(*e, __FILE__, __LINE__);
  else
    Log(2, tag, text);
}

// The whole INI content replaces the file in one step; false when it could not (NoteWriteFailure).
bool WriteIni(LIniFileConfig& ini, const WideString& path, const char16_t* tag, bool flushToDevice = true,
              WideString* failure = nullptr) {
  try {
    LMemoryStream text(1 << 16);
    ini.SaveToStream(&text, true);
    text.SetPosition(0);
    LAtomicFile file(path, flushToDevice);
    text.SaveToStream(file.Stream());
    // The new content is on the device before its name replaces the old file's, also when the
    // folder is not flushed here: a later flush of the folder (the association's, which holds the
    // journal) would otherwise keep the name over an empty file.
    file.Flush();
    // The record it replaces is let go elsewhere: freeing its blocks may wait for the device, and
    // the view's thread rewrites the state with every received object.
    const LReplacedFileRelease replaced(path);
    file.Commit();
    return true;
  } catch (const std::exception& e) {
    NoteWriteFailure(&e, tag, failure);
  } catch (...) {
    NoteWriteFailure(nullptr, tag, failure);
  }
  return false;
}

}  // namespace

WideString LUpQueueData::RecordPath(const WideString& studyInstanceUID, const char16_t* suffix, const char16_t* tag,
                                    const WideString& folder) {
  if (studyInstanceUID.empty()) {
    Log(2, tag, u"StudyInstanceUID == NULL");
    return WideString();
  }
  WideString path;
  if (!JoinFileNamePart(folder.empty() ? GetQueueFolder() : folder, studyInstanceUID, suffix, path))
    Log(2, tag, u"StudyInstanceUID makes no file name: " + studyInstanceUID);
  return path;
}

WideString LUpQueueData::OwnRecordPath(const WideString& studyInstanceUID, const char16_t* suffix, const char16_t* tag) {
  if (QueueFolder.empty()) QueueFolder = GetQueueFolder();
  return RecordPath(studyInstanceUID, suffix, tag, QueueFolder);
}

void LUpQueueData::FillAccount() {
  // The local debug store needs no account.
  if (OSSParam.ObjType.UpperCase() == u"DEBUG") return;
  if (!OSSParam.Bucket.empty() && !OSSParam.Domain.empty() && !OSSParam.AccessKey.empty() &&
      !OSSParam.AccessSecret.empty())
    return;
  const std::shared_ptr<const LOSSParam> account = GetQueueAccount();
  OSSParam.Domain = account->Public;
  OSSParam.Bucket = account->BucketDCM;
  OSSParam.AccessKey = account->AccessKey;
  OSSParam.AccessSecret = account->AccessSecret;
  OSSParam.ObjType = account->OSSType;
}

void LUpQueueData::Save() {
  const WideString dataPath = OwnRecordPath(StudyInstanceUID, u"_data.ini", u"LUpQueueData::Save");
  if (dataPath.empty()) return;
  LoadTemp();
  // The account is not filled here: Save runs on the view's thread, and filling it may ask the work
  // server. The queue fills it when it starts the job, before its workers copy it.
  const bool dataWritten = WriteData(dataPath);
  const bool stateWritten = SaveState();
  if (!dataWritten || !stateWritten) {
    Log(2, u"LUpQueueData::Save", u"Record not written, _temp.txt kept: " + StudyInstanceUID);
    return;
  }
  if (DeleteTempFile(OwnRecordPath(StudyInstanceUID, u"_temp.txt", u"LUpQueueData::Save"))) tempMerged_ = 0;
}

bool LUpQueueData::WriteData(const WideString& path) {
  LoadLists();
  LIniFileConfig ini;
  ini.WriteBool(u"info", u"AutoDeleteFile", AutoDeleteFile);
  const std::pair<const char16_t*, const WideString*> texts[] = {
      {u"Manufacturer", &Manufacturer},   {u"StudyInstanceUID", &StudyInstanceUID}, {u"StudyDatetime", &StudyDatetime},
      {u"BirthDate", &BirthDate},         {u"PatGuid", &PatGuid},                   {u"PatientID", &PatientID},
      {u"PatientAge", &PatientAge},       {u"PatientSex", &PatientSex},             {u"PatientName", &PatientName},
      {u"AccessionNumber", &AccessionNumber}, {u"StudyUID", &StudyUID},             {u"SeriesUID", &SeriesUID},
      {u"Toothkind", &Toothkind},         {u"OrderGuid", &OrderGuid},               {u"Modality", &Modality}};
  for (const auto& [key, value] : texts) ini.WriteString(u"info", key, *value);
  ini.WriteInteger(u"info", u"UploadMode", UploadMode);
  // A finished job says so here too: with its state file unwritable, a restart would otherwise
  // register and store the study again.
  if (Finish && state.load() == kFinished) {
    ini.WriteBool(u"info", u"Finished", true);
    ini.WriteString(u"info", u"FinishTime", FinishTime.ToString());
  }

  // The account is enciphered under the study's uid; the two secrets are never stored.
  const LCipherKey cipher{AnsiString(StudyInstanceUID)};
  const auto enciphered = [&](const WideString& value) { return WideString(cipher.StringEncrypt(AnsiString(value))); };
  ini.WriteString(u"oss", u"Domain", enciphered(OSSParam.Domain));
  ini.WriteString(u"oss", u"Bucket", enciphered(OSSParam.Bucket));
  ini.WriteString(u"oss", u"AccessKey", u"");
  ini.WriteString(u"oss", u"AccessSecret", u"");
  ini.WriteString(u"oss", u"ObjType", enciphered(OSSParam.ObjType));
  WriteStudyAccount(ini, Account, cipher);

  ini.WriteInteger(u"info", u"size", static_cast<int32_t>(Files.size()));
  for (size_t i = 0; i < Files.size(); ++i) ini.WriteString(u"Files", Index(i), Files[i]);
  // The workers set their marks while the queue saves them.
  const auto mark = [](const std::vector<uint8_t>& marks, size_t i) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(marks[i])).load();
  };
  for (size_t i = 0; i < FilesUpState.size(); ++i) ini.WriteBool(u"FilesUpState", Index(i), mark(FilesUpState, i) != 0);
  for (size_t i = 0; i < FileSizes.size(); ++i) ini.WriteInteger(u"size", Index(i), FileSizes[i]);
  for (size_t i = 0; i < FilesStored.size() && i < Files.size(); ++i)
    if (const uint8_t stored = mark(FilesStored, i)) ini.WriteInteger(u"FilesStored", Index(i), stored);
  for (size_t i = 0; i < FilesRegistered.size() && i < Files.size(); ++i)
    if (FilesRegistered[i]) ini.WriteInteger(u"FilesRegistered", Index(i), 1);
  PartUploads.Write(ini);
  ini.WriteInteger(u"info", u"ErrorSize", static_cast<int32_t>(Errors.size()));
  for (size_t i = 0; i < Errors.size(); ++i) ini.WriteString(u"Errors", Index(i), Errors[i]);
  ini.WriteInteger(u"info", u"AttachSize", static_cast<int32_t>(AttachFiles.size()));
  for (size_t i = 0; i < AttachFiles.size(); ++i) ini.WriteString(u"AttachFiles", Index(i), AttachFiles[i]);
  size_t counter = 0;
  for (const auto& [uid, arrival] : SopUIDs) ini.WriteString(u"SopUID", Index(counter++), uid);
  return WriteIni(ini, path, u"LUpQueueData::Save");
}

uint64_t LUpQueueData::KeptShare() const {
  LoadLists();
  double sum = 0;
  for (const auto& [i, share] : PartUploads.KeptShares())
    if (i >= 0 && static_cast<size_t>(i) < FileSizes.size() && FileSizes[i] > 0) sum += share * FileSizes[i];
  return static_cast<uint64_t>(sum);
}

bool LUpQueueData::SaveStoredMarks() {
  const WideString dataPath = OwnRecordPath(StudyInstanceUID, u"_data.ini", u"LUpQueueData::SaveStoredMarks");
  return !dataPath.empty() && WriteData(dataPath);
}

bool LUpQueueData::ListsFile(const WideString& file) const {
  LoadLists();
  if (tempFiles_.count(file)) return true;
  for (const auto* list : {&Files, &Errors})
    if (std::find(list->begin(), list->end(), file) != list->end()) return true;
  return false;
}

bool LUpQueueData::RecordsNameObjects() {
  uint64_t end = 0;
  if (!ReadTempLines(OwnRecordPath(StudyInstanceUID, u"_temp.txt", u"LUpQueueData::RecordsNameObjects"), 0, end).empty())
    return true;
  return !ReadIntakeJournal(OwnRecordPath(StudyInstanceUID, kIntakeJournalSuffix, u"LUpQueueData::RecordsNameObjects"))
              .empty();
}

bool LUpQueueData::HoldsUploaded(const WideString& file) const {
  LoadLists();
  const auto at = std::find(Files.begin(), Files.end(), file);
  if (at == Files.end()) return false;
  const size_t i = static_cast<size_t>(at - Files.begin());
  const auto mark = [i](const std::vector<uint8_t>& marks) {
    return i < marks.size() ? std::atomic_ref<uint8_t>(const_cast<uint8_t&>(marks[i])).load() : uint8_t{0};
  };
  return mark(FilesUpState) != 0 || mark(FilesStored) == kStored;
}

bool LUpQueueData::SetAsideFile(const WideString& file) const {
  LoadLists();
  const auto at = std::find(Files.begin(), Files.end(), file);
  const size_t i = static_cast<size_t>(at - Files.begin());
  return at != Files.end() && i < FilesStored.size() &&
         std::atomic_ref<uint8_t>(const_cast<uint8_t&>(FilesStored[i])).load() == kSetAside;
}

void LUpQueueData::TakeBackSetAside(const WideString& file) {
  LoadLists();
  const auto at = std::find(Files.begin(), Files.end(), file);
  const size_t i = static_cast<size_t>(at - Files.begin());
  if (at == Files.end() || i >= FilesStored.size() || FilesStored[i] != kSetAside) return;
  FilesStored[i] = 0;
  if (i < FilesUpState.size()) FilesUpState[i] = 0;
}

void LUpQueueData::FileReplaced(const WideString& file) {
  LoadLists();
  const auto at = std::find(Files.begin(), Files.end(), file);
  if (at != Files.end()) PartUploads.Replaced(static_cast<int32_t>(at - Files.begin()));
}

bool LUpQueueData::SaveState() { return WriteState(true); }

bool LUpQueueData::WriteState(bool flushToDevice, WideString* failure) {
  const WideString path = OwnRecordPath(StudyInstanceUID, u"_State.ini", u"LUpQueueData::SaveState");
  if (path.empty()) return false;
  UpdateTime = LDateTime::Now();
  LIniFileConfig ini;
  ini.WriteInteger(u"info", u"state", state.load());
  ini.WriteInteger(u"info", u"Mode", Mode);
  const std::pair<const char16_t*, const WideString*> texts[] = {
      {u"StudyUID", &StudyUID},       {u"SeriesUID", &SeriesUID},     {u"StudyInstanceUID", &StudyInstanceUID},
      {u"OrderGuid", &OrderGuid},     {u"Modality", &Modality},       {u"PatientName", &PatientName},
      {u"PatientSex", &PatientSex},   {u"PatientAge", &PatientAge},   {u"PatGuid", &PatGuid},
      {u"PatientID", &PatientID},     {u"toothkind", &Toothkind}};
  for (const auto& [key, value] : texts) ini.WriteString(u"info", key, *value);
  ini.WriteInteger(u"info", u"Position", Position);
  ini.WriteBool(u"info", u"Start", Start);
  ini.WriteBool(u"info", u"Finish", Finish);
  ini.WriteBool(u"info", u"RegistrationSent", RegistrationSent);
  ini.WriteInteger(u"info", u"FileSize", FileSize);
  ini.WriteString(u"info", u"DataSize", Number(DataSize));
  ini.WriteString(u"info", u"DataPos", Number(DataPos));
  ini.WriteString(u"info", u"UpdateTime", UpdateTime.ToString());
  ini.WriteString(u"info", u"ErrorInfo", ErrorInfo);
  if (Finish) ini.WriteString(u"info", u"FinishTime", FinishTime.ToString());
  return WriteIni(ini, path, u"LUpQueueData::SaveState", flushToDevice, failure);
}

bool LUpQueueData::SaveTemp(const AnsiString& seriesUID, const AnsiString& sopUID, bool isAxial, const AnsiString& file,
                            int32_t fileSize, WideString* failure) {
  const WideString path = OwnRecordPath(StudyInstanceUID, u"_temp.txt", u"LUpQueueData::SaveTemp");
  if (path.empty()) return false;
  AnsiString line;
  if (!FormatTempRecordLine({WideString(sopUID), WideString(seriesUID), isAxial, WideString(file), fileSize}, line)) {
    Log(2, u"LUpQueueData::SaveTemp", u"An object whose UIDs or file hold '|', a line break or NUL is not recorded: " +
                                          StudyInstanceUID);
    if (failure) *failure = u"the object's UIDs or file cannot stand on a record line";
    return false;
  }
  // The state written with each received object only refreshes counters that the next Save
  // recounts from _temp.txt: its content is flushed before it replaces the old one, its folder
  // entry is not (either state is whole). The line below is never flushed: after a power loss
  // _temp.txt is rebuilt from the intake journal, which is flushed before the release is answered.
  WideString stateFailure;
  WriteState(false, failure ? &stateFailure : nullptr);
  try {
    LFileStream temp(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite);
    const uint64_t size = temp.GetSize();
    if (size > 0) {
      // A line torn by a crash gets its end first, so that the new line stands on its own.
      char last = 0;
      temp.SetPosition(size - 1);
      temp.Read(&last, 1);
      if (last != '\n') line = "\r\n" + line;
    }
    temp.SetPosition(size);
    temp.WriteBuffer(line.data(), static_cast<uint32_t>(line.size()));
    tempFiles_.insert(WideString(file));
    return true;
  } catch (const std::exception& e) {
    NoteWriteFailure(&e, u"LUpQueueData::SaveTemp", failure);
  } catch (...) {
    NoteWriteFailure(nullptr, u"LUpQueueData::SaveTemp", failure);
  }
  return false;
}

void LUpQueueData::DeleteFiles() {
  LoadLists();
  // Its uploads in parts would lie on the store for ever: their aborts are noted before the record
  // that keeps them goes.
  HandOverKeptUploads(*this);
  DeleteListedFiles();
  for (const char16_t* suffix : {u"_data.ini", u"_State.ini"}) {
    const WideString path = RecordPath(StudyInstanceUID, suffix, u"LUpQueueData::DeleteFiles", QueueFolder);
    if (path.empty()) return;
    DeleteRecordFile(path);
  }
  // Objects of the study that came while it was being removed are not the removed job's.
  ForgetListedJournalLines();
}

void LUpQueueData::ForgetListedJournalLines() const {
  LoadLists();
  std::vector<WideString> listed = Files;
  listed.insert(listed.end(), Errors.begin(), Errors.end());
  ForgetJournalledObjects(StudyInstanceUID, QueueFolder, listed);
}

void LUpQueueData::DeleteListedFiles() {
  LoadLists();
  for (const auto* list : {&Files, &Errors})
    for (const WideString& file : *list) DeleteTempFile(file);
  for (const WideString& file : AttachFiles) DeleteAttachedFile(file);
}

void LUpQueueData::DeleteIniFiles(WideString studyInstanceUID, const WideString& folder) {
  // The intake journal goes with the records: what it names is theirs from then on.
  for (const char16_t* suffix : {u"_data.ini", u"_State.ini", kIntakeJournalSuffix}) {
    const WideString path = RecordPath(studyInstanceUID, suffix, u"LUpQueueData::DeleteIniFiles", folder);
    if (path.empty()) return;
    DeleteRecordFile(path);
  }
}
