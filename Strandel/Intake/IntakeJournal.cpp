#include "Strandel/IntakeJournal.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "Strandel/ReceivedObject.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/DurableFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/ParallelItems.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/SystemError.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kIntakeJournalTag[] = u"IntakeJournal";
// Threads that read a queue folder's records for the files they name.
constexpr size_t kRecordReadThreads = 4;

// Appends to one journal are serialised (a line is placed after the last one, and cut back when it
// fails); journals of different studies mostly take different locks. Each lock keeps the last
// journal appended under it open: the objects of a study arrive one after another, and an open and
// a close of the journal per object cost the connection thread a good part of its time.
struct JournalSlot {
  std::mutex lock;
  std::unique_ptr<LAppendedFile> file;
};

JournalSlot& JournalSlotOf(const WideString& path) {
  static std::array<JournalSlot, 16> slots;
  return slots[std::hash<std::u16string>{}(std::u16string(path.c_str())) % slots.size()];
}

std::string Normal(const WideString& path) { return fs::path(ToOsPath(path)).lexically_normal().string(); }

bool HasSuffix(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void AddDataFiles(const WideString& path, std::set<std::string>& files) {
  LIniFileConfig ini;
  ini.LoadFromFile(path);
  for (const char16_t* section : {u"Files", u"Errors", u"AttachFiles"}) {
    LStringList keys;
    ini.ReadSection(section, keys);
    for (uint32_t i = 0; i < keys.Count(); ++i) {
      const WideString file = ini.ReadString(section, keys[i], u"");
      if (!file.empty()) files.insert(Normal(file));
    }
  }
}

// The job whose record files these are is finished: its objects are on the store.
bool RecordFinished(const WideString& dataPath) {
  const size_t stem = dataPath.size() - std::char_traits<char>::length("_data.ini");
  LIniFileConfig state;
  state.LoadFromFile(WideString(dataPath.substr(0, stem)) + u"_State.ini");
  return state.ReadInteger(u"info", u"state", LUpQueueData::kReceiving) == LUpQueueData::kFinished;
}

}  // namespace

bool JournalReceivedObject(const LJSON& message, WideString* journalPath) {
  return JournalReceivedObject(message, LReceivedObject::FromJSON(message).StudyUID, journalPath);
}

bool JournalReceivedObject(const LJSON& message, const WideString& study, WideString* journalPath,
                           const WideString& folder) {
  const WideString path = LUpQueueData::RecordPath(study, kIntakeJournalSuffix, kIntakeJournalTag, folder);
  if (path.empty()) return false;
  int error = 0;
  {
    JournalSlot& slot = JournalSlotOf(path);
    std::lock_guard<std::mutex> guard(slot.lock);
    if (!slot.file || slot.file->Path() != ToOsPath(path)) slot.file = std::make_unique<LAppendedFile>(path);
    if (slot.file->Append(message.ToStringUTF8() + "\n", false, error)) {
      if (journalPath) *journalPath = path;
      return true;
    }
  }
  Log(2, kIntakeJournalTag, u"The received object is not recorded (" + GetLastErrorTextW(error) + u"): " +
                                LReceivedObject::FromJSON(message).file);
  return false;
}

bool JournalReceivedObjects(const WideString& study, const std::vector<AnsiString>& lines, const WideString& folder) {
  const WideString path = LUpQueueData::RecordPath(study, kIntakeJournalSuffix, kIntakeJournalTag, folder);
  if (path.empty()) return false;
  AnsiString text;
  for (const AnsiString& line : lines) text += line + "\n";
  int error = 0;
  {
    JournalSlot& slot = JournalSlotOf(path);
    std::lock_guard<std::mutex> guard(slot.lock);
    if (!slot.file || slot.file->Path() != ToOsPath(path)) slot.file = std::make_unique<LAppendedFile>(path);
    if (slot.file->Append(text, false, error)) return true;
  }
  Log(2, kIntakeJournalTag, u"The objects are not recorded (" + GetLastErrorTextW(error) + u"): " + path);
  return false;
}

void ForgetJournalledObjects(const WideString& study, const WideString& folder, const std::vector<WideString>& listed) {
  const WideString path = LUpQueueData::RecordPath(study, kIntakeJournalSuffix, kIntakeJournalTag, folder);
  if (path.empty()) return;
  std::set<std::string> forgotten;
  for (const WideString& file : listed) forgotten.insert(Normal(file));
  // Under the journal's lock: a line appended meanwhile is neither lost nor left in a file that
  // is replaced.
  JournalSlot& slot = JournalSlotOf(path);
  std::lock_guard<std::mutex> guard(slot.lock);
  slot.file.reset();
  AnsiString kept;
  for (const AnsiString& line : ReadIntakeJournal(path)) {
    LJSON message;
    if (!message.LoadUtf8(line.c_str())) continue;
    const WideString file = LReceivedObject::FromJSON(message).file;
    if (file.empty() || forgotten.count(Normal(file)) || !FileExists(file)) continue;
    kept += line + "\n";
  }
  if (kept.empty()) {
    DeleteRecordFile(path);
    return;
  }
  try {
    LAtomicFile journal(path, true);
    journal.Stream().WriteBuffer(kept.data(), static_cast<uint32_t>(kept.size()));
    journal.Commit();
  } catch (const std::exception& e) {
    Log(2, kIntakeJournalTag, u"The journal keeps the removed job's lines (" + WideString(e.what()) + u"): " + path);
  }
}

std::vector<WideString> IntakeJournalPaths(const WideString& queueFolder) {
  std::vector<WideString> paths;
  const std::string suffix = ToOsPath(kIntakeJournalSuffix);
  std::error_code error;
  for (fs::directory_iterator it(ToOsPath(queueFolder), error), end; !error && it != end; it.increment(error))
    if (HasSuffix(it->path().filename().string(), suffix)) paths.push_back(FromOsPath(it->path().string()));
  return paths;
}

std::vector<AnsiString> ReadIntakeJournal(const WideString& path) {
  std::vector<AnsiString> lines;
  if (!FileExists(path)) return lines;
  AnsiString text;
  try {
    LFileStream file(path, CFile::modeRead);
    text.resize(file.GetSize());
    text.resize(file.Read(text.data(), static_cast<uint32_t>(text.size())));
  }
  LOG_CATCH_ALL(kIntakeJournalTag)
  size_t start = 0;
  for (size_t stop = text.find('\n'); stop != AnsiString::npos; start = stop + 1, stop = text.find('\n', start)) {
    AnsiString line = text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::set<std::string> FilesNamedByRecords(const WideString& queueFolder) {
  std::vector<std::pair<WideString, bool>> records;  // the path, and whether it is a data file
  std::error_code error;
  for (fs::directory_iterator it(ToOsPath(queueFolder), error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    const std::string name = it->path().filename().string();
    const bool data = HasSuffix(name, "_data.ini");
    if (data || HasSuffix(name, "_temp.txt")) records.emplace_back(FromOsPath(it->path().string()), data);
  }
  // A long history's records are read on a few threads (a login and a reload wait for them), each
  // into its own set. A record that cannot be read fails the whole, as it did read one by one: what
  // it names is not known, so nothing may be removed on the strength of the others.
  std::vector<std::set<std::string>> named(records.size());
  std::exception_ptr failure;
  std::mutex failureLock;
  RunItemsInParallel(
      records.size(), std::min<size_t>(UsableProcessors(), kRecordReadThreads),
      [&](size_t i) {
        try {
          const auto& [path, data] = records[i];
          if (data) {
            // A finished job names no file to keep: its objects are on the store.
            if (!RecordFinished(path)) AddDataFiles(path, named[i]);
          } else {
            uint64_t merged = 0;
            for (const auto& line : LUpQueueData::ReadTempLines(path, 0, merged)) named[i].insert(Normal(line.file));
          }
          return true;
        } catch (...) {
          std::lock_guard<std::mutex> guard(failureLock);
          if (!failure) failure = std::current_exception();
          return false;
        }
      },
      kIntakeJournalTag);
  if (failure) std::rethrow_exception(failure);
  std::set<std::string> files;
  for (std::set<std::string>& some : named) files.merge(some);
  for (const WideString& journal : IntakeJournalPaths(queueFolder)) {
    for (const AnsiString& line : ReadIntakeJournal(journal)) {
      LJSON message;
      if (!message.LoadUtf8(line.c_str())) continue;
      const LReceivedObject object = LReceivedObject::FromJSON(message);
      if (!object.file.empty()) files.insert(Normal(object.file));
    }
  }
  return files;
}

std::set<std::string>& LFilesNamedByRecords::Files() {
  if (!files_) files_ = FilesNamedByRecords(folder_);
  return *files_;
}
