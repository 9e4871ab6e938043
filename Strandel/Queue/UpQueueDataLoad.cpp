// Reading a job back from its record files, and the merge of _temp.txt into the file lists.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>

#include "Strandel/UpQueueData.h"

#include "DicomSet/Tags.h"
#include "Strandel/DicomText.h"
#include "Strandel/ObjectHeader.h"
#include "Strandel/RefusedRow.h"
#include "Strandel/StudyAccount.h"
#include "Strandel/TempFileRemoval.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"

namespace {

WideString Index(int32_t value) { return WideString(value); }

// The count of a list as [info] gives it, cut to the entries its section holds: a damaged or
// forged number would otherwise allocate that many entries.
int32_t ListCount(LIniFileConfig& ini, const char16_t* countKey, const char16_t* section, const char16_t* tag) {
  const int32_t count = ini.ReadInteger(u"info", countKey, 0);
  LStringList keys;
  ini.ReadSection(section, keys);
  if (count <= static_cast<int32_t>(keys.Count())) return count;
  Log(2, tag, WideString(u"[info] ") + countKey + u" = " + WideString(count) + u" is more than [" + section +
                  u"] holds, its " + WideString(static_cast<int32_t>(keys.Count())) + u" are read: " + ini.FileName());
  return static_cast<int32_t>(keys.Count());
}

// The [FilesUpState] marks of a record as ReadBool(u"FilesUpState", Index(i), false) reads them,
// from the section's lines as LIniFileConfig::LoadSections passes them: the first line of a key
// counts, only keys that are an index as Index writes it. A value that is not plainly "TRUE"
// counts as no mark (an escaped one sends the job the long way). Each line marks one index at
// most, so what is kept of them grows with the lines, whatever index a line names.
class UploadMarks {
 public:
  void Take(std::u16string_view line) {
    if (line.front() == u';' || line.front() == u'#') return;
    const size_t sign = line.find(u'=');
    const std::u16string_view key = line.substr(0, sign);
    if (key.empty() || key.size() > 9 || (key.size() > 1 && key.front() == u'0')) return;
    uint32_t index = 0;
    for (const char16_t c : key) {
      if (c < u'0' || c > u'9') return;
      index = index * 10 + static_cast<uint32_t>(c - u'0');
    }
    lines_.push_back({index, sign != std::u16string_view::npos && IsTrue(line.substr(sign + 1)) ? kMarked : kUnmarked});
  }
  // Every index below size is marked. More indexes than lines: one of them is not.
  bool All(int32_t size) const {
    if (size <= 0) return true;
    if (lines_.size() < static_cast<size_t>(size)) return false;
    std::vector<uint8_t> marks(static_cast<size_t>(size), kUnseen);
    for (const Line& line : lines_)
      if (line.index < marks.size() && marks[line.index] == kUnseen) marks[line.index] = line.mark;
    return std::all_of(marks.begin(), marks.end(), [](uint8_t mark) { return mark == kMarked; });
  }
  // An index past as many as the lines are: the record did not write it so.
  bool Stray() const {
    return std::any_of(lines_.begin(), lines_.end(), [this](const Line& line) { return line.index >= lines_.size(); });
  }

 private:
  static bool IsTrue(std::u16string_view text) {
    constexpr std::u16string_view kTrue = u"TRUE";
    if (text.size() != kTrue.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
      if ((text[i] >= u'a' && text[i] <= u'z' ? static_cast<char16_t>(text[i] - u'a' + u'A') : text[i]) != kTrue[i])
        return false;
    return true;
  }
  static constexpr uint8_t kUnseen = 0, kUnmarked = 1, kMarked = 2;
  struct Line {
    uint32_t index;
    uint8_t mark;
  };
  std::vector<Line> lines_;  // in the file's order: a CT volume has hundreds
};

// A record's own file that does not name its study was damaged: what was read of it is said.
void NoteDamagedRecord(LIniFileConfig& ini, const WideString& path, const char16_t* tag, const char16_t* done) {
  if (ini.ReadString(u"info", u"StudyInstanceUID", u"").empty() && IsRegularFile(path))
    Log(2, tag, WideString(u"A damaged record that does not name its study: ") + done + u": " + path);
}

}  // namespace

std::vector<LTempRecordLine> LUpQueueData::ReadTempLines(const WideString& path, uint64_t from, uint64_t& end) {
  std::vector<LTempRecordLine> lines;
  end = from;
  if (!FileExists(path)) return lines;
  AnsiString text;
  try {
    LFileStream file(path, CFile::modeRead);
    const uint64_t size = file.GetSize();
    if (size <= from) return lines;
    text.resize(size - from);
    file.SetPosition(from);
    text.resize(file.Read(text.data(), static_cast<uint32_t>(text.size())));
  }
  LOG_CATCH_ALL(u"LUpQueueData::LoadTemp")
  size_t start = 0;
  for (size_t stop = text.find('\n'); stop != AnsiString::npos; start = stop + 1, stop = text.find('\n', start)) {
    LTempRecordLine line;
    const bool blank = stop == start || (stop == start + 1 && text[start] == '\r');
    if (ParseTempRecordLine(text.substr(start, stop - start), line))
      lines.push_back(std::move(line));
    else if (!blank)
      Log(2, u"LUpQueueData::LoadTemp",
          u"Malformed line skipped at byte " + WideString(static_cast<unsigned long long>(from + start)) + u" of " + path);
  }
  end = from + start;
  return lines;
}

void LUpQueueData::LoadTemp() {
  const WideString path = OwnRecordPath(StudyInstanceUID, u"_temp.txt", u"LUpQueueData::LoadTemp");
  if (path.empty()) return;
  LoadLists();
  std::map<WideString, std::unique_ptr<LUpSeriesData>> groups;
  std::set<WideString> listed = ListedFiles();
  for (const LTempRecordLine& line : ReadTempLines(path, tempMerged_, tempMerged_)) {
    if (!SopUIDs.count(line.sop)) SopUIDs.emplace(line.sop, static_cast<int32_t>(SopUIDs.size()));
    // A line may name a file the job lists already: a merge took it from another record of the
    // study, or the object came again. Listed twice, it would be uploaded and counted twice.
    if (!listed.insert(line.file).second) continue;
    std::unique_ptr<LUpSeriesData>& group = groups[line.series];
    if (!group) {
      group = std::make_unique<LUpSeriesData>();
      group->SeriesUID = line.series;
      group->isAXIAL = line.axial;
    }
    group->FileSizes.push_back(line.size);
    group->Files.push_back(line.file);
    group->FilesUpState.push_back(0);
  }
  const auto append = [this](const LUpSeriesData& group) {
    Files.insert(Files.end(), group.Files.begin(), group.Files.end());
    FileSizes.insert(FileSizes.end(), group.FileSizes.begin(), group.FileSizes.end());
    FilesUpState.insert(FilesUpState.end(), group.FilesUpState.begin(), group.FilesUpState.end());
  };
  // Only the study's own CT slices that are not axial (scouts beside its axial series) stay out of
  // the upload. An object of another modality (a screenshot, an X-ray beside a CBCT volume) has no
  // axial slices and is uploaded with the study, whichever object came first: the modality is the
  // one its files carry.
  for (const auto& [series, group] : groups) {
    if (groups.size() == 1 || group->isAXIAL || !IsCTSeries(*group)) {
      append(*group);
      continue;
    }
    Errors.insert(Errors.end(), group->Files.begin(), group->Files.end());
    Errors.insert(Errors.end(), group->OtherFiles.begin(), group->OtherFiles.end());
    ParkScouts(*group);
  }
  FileSize = static_cast<int32_t>(Files.size());
  DataSize = 0;
  for (const int32_t size : FileSizes) DataSize += static_cast<uint64_t>(static_cast<int64_t>(size));
}

bool LUpQueueData::IsCTSeries(const LUpSeriesData& group) const {
  for (const WideString& file : group.Files)
    if (const std::unique_ptr<dicom::DataSetHandle> header = ReadObjectHeader(file)) {
      const WideString modality = DicomText(*header, dicom::tag::kModality);
      if (!modality.empty()) return modality == u"CT";
    }
  // No file tells: the study's own modality does.
  return Modality == u"CT";
}

void LUpQueueData::ParkScouts(const LUpSeriesData& group) {
  for (const WideString& file : group.Files) {
    if (!MoveErrorFile(file)) continue;
    Log(1, u"LUpQueueData::LoadTemp",
        u"Not uploaded, a CT image that is not an axial slice beside the study's axial series: " + file +
            u" kept in the error folder");
  }
  LRefusedRowFields row;
  row.study = StudyInstanceUID;
  row.patientName = PatientName;
  row.patientSex = PatientSex;
  row.patientAge = PatientAge;
  row.modality = u"CT";
  for (const int32_t size : group.FileSizes) row.size += static_cast<uint64_t>(size > 0 ? size : 0);
  row.why = kLeftOutRowText;
  LJSON message;
  SetRefusedRowMessage(row, message);
  if (Window) LFrameObject::UserMessageTo(Window, message);
}

std::set<WideString> LUpQueueData::ListedFiles() const {
  LoadLists();
  std::set<WideString> listed(Files.begin(), Files.end());
  listed.insert(Errors.begin(), Errors.end());
  return listed;
}

void LUpQueueData::LoadDataFromIni(WideString studyInstanceUID, Lists lists) {
  constexpr char16_t kTag[] = u"LUpQueueData::LoadDataFromIni";
  const WideString dataPath = OwnRecordPath(studyInstanceUID, u"_data.ini", kTag);
  if (dataPath.empty()) return;
  LoadState(studyInstanceUID);
  LIniFileConfig ini;
  // A finished job's row needs only the record's [info], [oss] and [account]: its lists are read
  // when it is reopened, merged or removed. Its lists' marks say whether it may wait so.
  if (lists == Lists::kWhenNeeded && state.load() == kFinished && Finish) {
    // A CT volume's hundreds of marks are looked at in passing, not kept.
    UploadMarks marks;
    ini.LoadSections(dataPath, {u"info", u"oss", u"account"}, u"FilesUpState",
                     [&marks](std::u16string_view line) { marks.Take(line); });
    if (marks.Stray())
      Log(2, kTag, u"A damaged record whose marks name files it does not list: those are passed over: " + dataPath);
    uint64_t ignored = 0;
    if (IsRegularFile(dataPath) && marks.All(ini.ReadInteger(u"info", u"size", 0)) &&
        ReadTempLines(OwnRecordPath(StudyInstanceUID, u"_temp.txt", kTag), 0, ignored).empty()) {
      NoteDamagedRecord(ini, dataPath, kTag, u"its row is what its state file holds, its lists read when needed");
      ReadInfo(ini, studyInstanceUID);
      tempMerged_ = 0;
      deferredPath_ = dataPath;
      listsDeferred_.store(true, std::memory_order_release);
      return;
    }
  }
  ini.LoadFromFile(dataPath);
  NoteDamagedRecord(ini, dataPath, kTag, u"the study is read under the name it is listed by, as far as its lines go");
  ReadInfo(ini, studyInstanceUID);
  ReadLists(ini);
  // Objects received after the last Save are known at once; their files join at the next Save.
  uint64_t ignored = 0;
  for (const LTempRecordLine& line : ReadTempLines(OwnRecordPath(StudyInstanceUID, u"_temp.txt", kTag), 0, ignored)) {
    if (!SopUIDs.count(line.sop)) SopUIDs.emplace(line.sop, static_cast<int32_t>(SopUIDs.size()));
    tempFiles_.insert(line.file);
  }
  tempMerged_ = 0;
}

void LUpQueueData::ReadInfo(LIniFileConfig& ini, const WideString& studyInstanceUID) {
  AutoDeleteFile = ini.ReadBool(u"info", u"AutoDeleteFile", false);
  const std::pair<const char16_t*, WideString*> texts[] = {
      {u"Manufacturer", &Manufacturer}, {u"StudyDatetime", &StudyDatetime},
      {u"BirthDate", &BirthDate},       {u"PatGuid", &PatGuid},                   {u"PatientID", &PatientID},
      {u"AccessionNumber", &AccessionNumber}, {u"OrderGuid", &OrderGuid}};
  for (const auto& [key, field] : texts) *field = ini.ReadString(u"info", key, u"");
  // The state file keeps the patient and modality; a run that ended before it was written left
  // them here (the modality since it is written here too).
  const std::pair<const char16_t*, WideString*> kept[] = {
      {u"PatientName", &PatientName}, {u"PatientSex", &PatientSex}, {u"PatientAge", &PatientAge}, {u"Modality", &Modality}};
  for (const auto& [key, field] : kept)
    if (field->empty()) *field = ini.ReadString(u"info", key, u"");
  // A job killed before its first Save has no _data.ini: its name still finds its _temp.txt.
  StudyInstanceUID = ini.ReadString(u"info", u"StudyInstanceUID", studyInstanceUID);
  Toothkind = ini.ReadString(u"info", u"Toothkind", u"0");
  UploadMode = ini.ReadInteger(u"info", u"UploadMode", 0);
  if (ini.ReadBool(u"info", u"Finished", false) && state.load() != kFinished) {
    // The state file was not written when the job finished: the record says it did.
    state = kFinished;
    Finish = true;
    FinishTime = LDateTime(ini.ReadString(u"info", u"FinishTime", u""), LDateTime::kDateAndTime);
    // Without its state file the job's age is that of its finish, not of the year 1899.
    if (UpdateTime.IsEmpty()) UpdateTime = FinishTime;
  }

  const LCipherKey cipher{AnsiString(StudyInstanceUID)};
  const auto deciphered = [&](const char16_t* key) {
    return WideString(cipher.StringDecrypt(AnsiString(ini.ReadString(u"oss", key, u""))));
  };
  OSSParam.Domain = deciphered(u"Domain");
  OSSParam.Bucket = deciphered(u"Bucket");
  OSSParam.AccessKey = deciphered(u"AccessKey");
  OSSParam.AccessSecret = deciphered(u"AccessSecret");
  OSSParam.ObjType = deciphered(u"ObjType");
  Account = ReadStudyAccount(ini, cipher);
}

void LUpQueueData::ReadLists(LIniFileConfig& ini) {
  constexpr char16_t kTag[] = u"LUpQueueData::LoadDataFromIni";
  const int32_t size = ListCount(ini, u"size", u"Files", kTag);
  for (int32_t i = 0; i < size; ++i) {
    Files.push_back(ini.ReadString(u"Files", Index(i), u""));
    FileSizes.push_back(ini.ReadInteger(u"size", Index(i), 0));
    FilesUpState.push_back(ini.ReadBool(u"FilesUpState", Index(i), false) ? 1 : 0);
    const int32_t stored = ini.ReadInteger(u"FilesStored", Index(i), 0);
    FilesStored.push_back(stored == kStored || stored == kSetAside ? static_cast<uint8_t>(stored) : 0);
    FilesRegistered.push_back(ini.ReadInteger(u"FilesRegistered", Index(i), 0) == 1 ? 1 : 0);
  }
  // Every SOP Instance UID the job took, not only as many as it lists files: those of set-aside
  // objects (a CT study's scouts) and of objects merged without a file count too, so that such an
  // object arriving again is known. The section is in UID order, unrelated to the order of Files.
  LStringList sopKeys;
  ini.ReadSection(u"SopUID", sopKeys);
  for (uint32_t i = 0; i < sopKeys.Count(); ++i) {
    const WideString uid = ini.ReadString(u"SopUID", sopKeys[i], u"");
    if (!uid.empty()) SopUIDs.emplace(uid, static_cast<int32_t>(SopUIDs.size()));
  }
  PartUploads.Read(ini);
  const int32_t errors = ListCount(ini, u"ErrorSize", u"Errors", kTag);
  for (int32_t i = 0; i < errors; ++i) Errors.push_back(ini.ReadString(u"Errors", Index(i), u""));
  const int32_t attached = ListCount(ini, u"AttachSize", u"AttachFiles", kTag);
  for (int32_t i = 0; i < attached; ++i) AttachFiles.push_back(ini.ReadString(u"AttachFiles", Index(i), u""));
}

void LUpQueueData::LoadLists() const {
  if (!listsDeferred_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(listsLock_);
  if (!listsDeferred_.load(std::memory_order_relaxed)) return;
  // Reading them changes nothing of the job as its record holds it: only what memory holds of it.
  auto& job = const_cast<LUpQueueData&>(*this);
  try {
    if (!IsRegularFile(deferredPath_)) Log(2, u"LUpQueueData::LoadLists", u"The job's record is gone: " + deferredPath_);
    LIniFileConfig ini;
    ini.LoadFromFile(deferredPath_);
    job.ReadLists(ini);
  } catch (const std::exception& e) {
    Log(2, u"LUpQueueData::LoadLists", u"The job's lists cannot be read (" + WideString(e.what()) + u"): " + deferredPath_);
  }
  // Every object stored, as the reload marks a finished job's.
  job.FilesUpState.assign(job.Files.size(), 1);
  listsDeferred_.store(false, std::memory_order_release);
}

void LUpQueueData::LoadState(WideString studyInstanceUID) {
  const WideString path = OwnRecordPath(studyInstanceUID, u"_State.ini", u"LUpQueueData::LoadState");
  if (path.empty()) return;
  LIniFileConfig ini;
  // All it keeps is [info]: read without making a line list of the file first.
  ini.LoadSections(path, {u"info"});
  NoteDamagedRecord(ini, path, u"LUpQueueData::LoadState",
                    u"the study's state is read as still receiving, unless its job record says it finished");
  state = ini.ReadInteger(u"info", u"state", 0);
  Mode = ini.ReadInteger(u"info", u"Mode", 0);
  const std::pair<const char16_t*, WideString*> texts[] = {
      {u"Modality", &Modality},       {u"StudyUID", &StudyUID},       {u"StudyInstanceUID", &StudyInstanceUID},
      {u"SeriesUID", &SeriesUID},     {u"OrderGuid", &OrderGuid},     {u"PatientName", &PatientName},
      {u"PatientSex", &PatientSex},   {u"PatientAge", &PatientAge},   {u"PatGuid", &PatGuid},
      {u"Toothkind", &Toothkind},     {u"ErrorInfo", &ErrorInfo}};
  for (const auto& [key, field] : texts) *field = ini.ReadString(u"info", key, u"");
  Position = ini.ReadInteger(u"info", u"Position", 0);
  Start = ini.ReadBool(u"info", u"Start", false);
  Finish = ini.ReadBool(u"info", u"Finish", false);
  RegistrationSent = ini.ReadBool(u"info", u"RegistrationSent", false);
  DataSize = ini.ReadString(u"info", u"DataSize", u"").ToUInt64();
  DataPos = ini.ReadString(u"info", u"DataPos", u"").ToUInt64();
  if (Finish) FinishTime = LDateTime(ini.ReadString(u"info", u"FinishTime", u""), LDateTime::kDateAndTime);
  FileSize = ini.ReadInteger(u"info", u"FileSize", 0);
  const WideString updated = ini.ReadString(u"info", u"UpdateTime", u"");
  UpdateTime = updated.empty() ? LDateTime(0.0) : LDateTime(updated, LDateTime::kDateAndTime);
  Progress = DataSize == 0 ? 0.0f : static_cast<float>(static_cast<double>(DataPos) * 100.0 / static_cast<double>(DataSize));
}
