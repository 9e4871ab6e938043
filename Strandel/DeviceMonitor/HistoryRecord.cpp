// History.ini as the history import reads and writes it.
#include "Strandel/HistoryRecord.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Strandel/MonitorDev.h"
#include "SysUtils/FolderListing.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "DeviceTree.h"
#include "HistoryKeyText.h"
#include "VendorTable.h"

namespace {

// Marks the record keys that are paths below the device folder. The earlier keys (a folder's bare
// name, two names run together) never begin so: a path key never meets one of another folder.
constexpr char16_t kPathKeyMark[] = u"./";
// Written beside "success" once a complete import of this version has looked at the keys an
// earlier version wrote.
constexpr char16_t kEarlierKeysLookedAt[] = u"pathkeys";

int64_t Nanoseconds(const struct timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

// The later of the file's modification and change times (ns since the epoch); none when it
// cannot be read.
std::optional<int64_t> PutInPlace(const WideString& path) {
  struct stat status {};
  if (::stat(ToOsPath(path).c_str(), &status) != 0) return std::nullopt;
  return std::max(Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim));
}

}  // namespace

void LHistoryRecord::LoadHistory() {
  // A missing or unreadable file counts as empty: the import runs, at worst converting again what
  // an unreadable record held.
  historyIni_.Clear();
  writtenWhenLoadedNs_ = INT64_MIN;
  const WideString path = monitor_.Settings().historyIniPath;
  if (!FileExists(path)) return;
  struct stat status {};
  if (::stat(ToOsPath(path).c_str(), &status) == 0) writtenWhenLoadedNs_ = Nanoseconds(status.st_mtim);
  try {
    historyIni_.LoadFromFile(path);
  } catch (...) {
    // Bound to no file: what the import records is written by SaveHistory, never again by the
    // record's destructor (which may run while the process exits, after the text tables it needs).
    historyIni_.LoadFromStream(nullptr);
    LogCurrentException(u"LMonitorDev::LoadHistory");
    return;
  }
  // Earlier versions wrote keys with escaped bytes as they are: they are taken over in the form
  // written now, which the next save puts into the file.
  LStringList sections;
  historyIni_.ReadSection(u"", sections);
  for (uint32_t s = 0; s < sections.Count(); ++s) {
    LStringList keys;
    historyIni_.ReadSection(sections[s], keys);
    for (uint32_t k = 0; k < keys.Count(); ++k) {
      if (!HasEscapedBytes(keys[k])) continue;
      const WideString value = historyIni_.ReadString(sections[s], keys[k], u"");
      historyIni_.DeleteValue(sections[s], keys[k]);
      const WideString stored = StoredHistoryKey(keys[k]);
      // A record already held in the new form stays as it is.
      if (historyIni_.ReadString(sections[s], stored, u"").empty()) historyIni_.WriteString(sections[s], stored, value);
    }
  }
}

WideString LHistoryRecord::HistoryKey(const WideString& path) const {
  return kPathKeyMark + PathBelow(path, monitor_.Settings().deviceFolder);
}

bool LHistoryRecord::IsImported(const WideString& recordKey) {
  return historyIni_.ReadInteger(monitor_.Settings().vendorCode, StoredHistoryKey(recordKey), -1) != -1;
}

bool LHistoryRecord::IsImported(const WideString& recordKey, const WideString& earlierKey) {
  if (IsImported(recordKey) || IsImported(earlierKey)) return true;
  // The first path keys had no mark; those with a "/" name one path and nothing else.
  if (!recordKey.starts_with(kPathKeyMark)) return false;
  const WideString unmarked(recordKey.substr(std::u16string_view(kPathKeyMark).size()));
  return unmarked.find(u'/') != WideString::npos && IsImported(unmarked);
}

bool LHistoryRecord::FolderRecordStandsFor(const WideString& folder, const WideString& fileName, const WideString& earlierKey) {
  if (!IsImported(HistoryKey(folder), earlierKey)) return false;
  const WideString prefix = IncludeTrailingBackslash(folder);
  std::vector<WideString> older;
  for (const LFolderItem& item : ListFolderItems(prefix).items) {
    if (item.folder || item.linkedFolder || ExtractLowerFileExt(item.name) != u"ct") continue;
    const std::optional<int64_t> placed = PutInPlace(prefix + item.name);
    if (!placed || *placed < writtenWhenLoadedNs_) older.push_back(item.name);
  }
  return older.size() == 1 && older.front() == fileName && !IsImported(HistoryKey(prefix + fileName));
}

bool LHistoryRecord::HoldsEarlierFolderKeys(const LMonitorSettings& settings) {
  const bool lookedAt = historyIni_.ReadBool(settings.vendorCode, kEarlierKeysLookedAt, false);
  LStringList keys;
  historyIni_.ReadSection(settings.vendorCode, keys);
  for (uint32_t k = 0; k < keys.Count(); ++k) {
    const WideString& key = keys[k];
    if (key == u"success" || key == u"size" || key == kEarlierKeysLookedAt) continue;
    // Looked at on every import: an archive may come into such a folder after any of them.
    if (key.starts_with(kPathKeyMark)) {
      if (FolderKeyLeavesArchivesOut(key, settings)) return true;
      continue;
    }
    if (!lookedAt && key.find(u'/') == WideString::npos) return true;
  }
  return false;
}

bool LHistoryRecord::FolderKeyLeavesArchivesOut(const WideString& key, const LMonitorSettings& settings) {
  const WideString below(key.substr(std::u16string_view(kPathKeyMark).size()));
  const WideString folder = IncludeTrailingBackslash(settings.deviceFolder + below);
  // Only where the walk extracts such archives: others would leave them out on every walk.
  if (ConverterFor(VendorRow(settings.vendor), LVendorWalk::kHistory, u"ct") != LVendorConverter::kCtArchive) return false;
  if (below.empty() || !DirectoryExists(folder)) return false;
  const LFolderItems listing = ListFolderItems(folder);
  // Not seen is not known to be imported: the walk looks, and fails there if it cannot read it.
  if (listing.Failed()) return true;
  for (const LFolderItem& item : listing.items) {
    if (item.folder || item.linkedFolder || ExtractLowerFileExt(item.name) != u"ct") continue;
    if (!IsImported(HistoryKey(folder + item.name))) return true;
  }
  return false;
}

void LHistoryRecord::RecordImported(const WideString& recordKey, int32_t count) {
  // An import that a Stop has overtaken must not write into the section of the next Start.
  if (monitor_.HistorySuperseded()) return;
  const LMonitorSettings settings = monitor_.Settings();
  historyIni_.WriteInteger(settings.vendorCode, StoredHistoryKey(recordKey), count);
  SaveHistory(settings.historyIniPath);
}

void LHistoryRecord::SetHistoryDone(bool success, int32_t size) {
  if (monitor_.HistorySuperseded()) return;
  const LMonitorSettings settings = monitor_.Settings();
  historyIni_.WriteInteger(settings.vendorCode, u"size", size);
  historyIni_.WriteBool(settings.vendorCode, u"success", success);
  if (success && HoldsEarlierFolderKeys(settings)) historyIni_.WriteBool(settings.vendorCode, kEarlierKeysLookedAt, true);
  SaveHistory(settings.historyIniPath);
}

bool LHistoryRecord::HistoryDone(const LMonitorSettings& settings) {
  return historyIni_.ReadBool(settings.vendorCode, u"success", false);
}

int32_t LHistoryRecord::HistorySize(const LMonitorSettings& settings) {
  return historyIni_.ReadInteger(settings.vendorCode, u"size", 0);
}

void LHistoryRecord::ResetHistoryDone(const LMonitorSettings& settings) {
  historyIni_.WriteBool(settings.vendorCode, u"success", false);
  SaveHistory(settings.historyIniPath);
}

void LHistoryRecord::SaveHistory(const WideString& path) {
  ForceDirectories(ExtractFileDir(path));
  historyIni_.SaveToFile(path, true);
}
