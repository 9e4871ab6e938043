// LHistoryRecord: History.ini, the device monitor's record of what its history imports have taken,
// one section per vendor (the vendor code): a key per imported item with its count, and "size" and
// "success" for the last complete import. The monitor owns one of these; its history thread alone
// loads, reads and writes it. The section, the file and the device folder are those the monitor's
// last Start recorded, and a write is dropped once a Stop has overtaken the import that makes it.
#pragma once

#include <cstdint>

#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Strings.h"

class LMonitorDev;
struct LMonitorSettings;

class LHistoryRecord {
 public:
  explicit LHistoryRecord(LMonitorDev& monitor) : monitor_(monitor) {}
  LHistoryRecord(const LHistoryRecord&) = delete;
  LHistoryRecord& operator=(const LHistoryRecord&) = delete;

  // Reads History.ini (UTF-16); a missing or unreadable file reads as empty.
  void LoadHistory();
  // The record key of a folder or file: "./" and its path relative to the device folder ("/"
  // between names; nothing after "./" for the device folder itself). The mark keeps it apart from the keys
  // earlier versions wrote (a folder's bare name).
  WideString HistoryKey(const WideString& path) const;
  bool IsImported(const WideString& recordKey);
  // IsImported for the key of the folder, or for the key an earlier version wrote for it (and the
  // unmarked path key of the first path keys, when it holds a "/").
  bool IsImported(const WideString& recordKey, const WideString& earlierKey);
  // Earlier versions keyed a folder's ".ct" archives on the folder (its key, or earlierKey): the
  // record was written for the folder's first archive in the order of that walk, and every further
  // archive was then passed over. True when such a record stands for the archive fileName of
  // folder. The record cannot name it, so it is told by what the folder held when History.ini was
  // last written before this import loaded it: the archives written and put in place before then
  // (a copy keeps an old modification time, never an old change time). Only when that is one
  // archive, fileName, without a record of its own, is it the recorded one; with several the
  // record says nothing, and each is extracted (the one an earlier version took, once more).
  bool FolderRecordStandsFor(const WideString& folder, const WideString& fileName, const WideString& earlierKey);
  // True when the section of the settings holds keys an earlier version wrote (a bare folder name)
  // and no complete import of this version has looked at them since: a "success" written then
  // does not yet mean that every item was imported. Also when it holds a path key of a folder
  // ("./<folder>", as an earlier version keyed a folder's ".ct" archives) whose folder holds such
  // archives without keys of their own: one placed there since, which no walk has looked at.
  bool HoldsEarlierFolderKeys(const LMonitorSettings& settings);
  // Each written to the file at once.
  void RecordImported(const WideString& recordKey, int32_t count);
  void SetHistoryDone(bool success, int32_t size);

  // The last complete import's "success" and "size" as loaded, in the section of the settings an
  // import began under.
  bool HistoryDone(const LMonitorSettings& settings);
  int32_t HistorySize(const LMonitorSettings& settings);
  // Sets "success" there to false and writes the file, so that this import walks the folder again.
  void ResetHistoryDone(const LMonitorSettings& settings);

 private:
  // Writes the record to path (its folder made first).
  void SaveHistory(const WideString& path);
  // True when the path key names a folder of the device folder holding a ".ct" archive without a
  // key of its own.
  bool FolderKeyLeavesArchivesOut(const WideString& key, const LMonitorSettings& settings);

  LMonitorDev& monitor_;
  LIniFileConfig historyIni_;
  // When the file was last written, as LoadHistory found it (ns since the epoch; the earliest time
  // when there was none).
  int64_t writtenWhenLoadedNs_ = INT64_MIN;
};
