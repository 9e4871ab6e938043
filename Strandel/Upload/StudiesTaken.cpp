#include "Upload/StudiesTaken.h"

#include <mutex>
#include <set>

#include "Strandel/IntakeJournal.h"
#include "Strandel/ReceivedObject.h"
#include "Upload/UploadListReload.h"

#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"
#include "SysUtils/RateLimitedLog.h"
#include "SysUtils/StringList.h"

namespace {

constexpr char16_t kSection[] = u"taken";

std::mutex& FileLock() {
  static std::mutex lock;
  return lock;
}

// The file as far as it can be read: one the disk cannot read, or a folder in its place, costs
// what it held (its studies count as taken by none), said in the log with its path; the login
// and the list go on.
void Load(LIniFileConfig& file, const WideString& path) {
  if (!FileExists(path)) return;
  try {
    file.LoadFromFile(path);
  } catch (const std::exception& e) {
    static LRateLimitedLog unreadable(2, u"LStudiesTaken", 60000);
    unreadable.Write(u"The record of the studies taken in cannot be read (" + WideString(e.what()) +
                     u"); what it held is lost: " + path);
    file.Clear();
  }
}

std::map<WideString, WideString> Read(LIniFileConfig& file) {
  LStringList studies;
  file.ReadSection(kSection, studies);
  std::map<WideString, WideString> owners;
  for (uint32_t i = 0; i < studies.Count(); ++i) {
    const WideString account = file.ReadString(kSection, studies[i], u"");
    if (!account.empty()) owners.emplace(studies[i], account);
  }
  return owners;
}

}  // namespace

std::map<WideString, WideString> LStudiesTaken::Owners() const {
  std::lock_guard<std::mutex> guard(FileLock());
  LIniFileConfig file;
  Load(file, folder_ + kFile);
  return Read(file);
}

bool LStudiesTaken::Take(const std::vector<WideString>& studies, const WideString& account) const {
  if (studies.empty() || account.empty()) return true;  // nothing to note
  std::lock_guard<std::mutex> guard(FileLock());
  const WideString path = folder_ + kFile;
  LIniFileConfig file;
  Load(file, path);
  const std::map<WideString, WideString> owners = Read(file);
  bool changed = false;
  for (const WideString& study : studies) {
    if (study.empty() || owners.count(study)) continue;
    file.WriteString(kSection, study, account);
    changed = true;
  }
  // A write that fails is logged by the file; the caller notes the studies again later.
  return !changed || file.SaveToFile(path);
}

bool LStudiesTaken::TakeAll(const WideString& account) const {
  if (account.empty()) return false;
  std::set<WideString> studies;
  LIniFileConfig list;
  const WideString listPath = folder_ + u"datalist.ini";
  if (FileExists(listPath)) list.LoadFromFile(listPath);
  for (const int32_t i : LUploadListReload::ListedEntries(list, listPath)) {
    const WideString uid = list.ReadString(u"list", WideString(i), u"");
    if (!uid.empty()) studies.insert(uid);
  }
  for (const WideString& uid : LUploadListReload::UnlistedRecords(studies, folder_)) studies.insert(uid);
  for (const WideString& journal : IntakeJournalPaths(folder_))
    for (const AnsiString& line : ReadIntakeJournal(journal)) {
      LJSON message;
      if (!message.LoadUtf8(line.c_str())) continue;
      const WideString study = LReceivedObject::FromJSON(message).StudyUID;
      if (!study.empty()) studies.insert(study);
    }
  return Take(std::vector<WideString>(studies.begin(), studies.end()), account);
}
