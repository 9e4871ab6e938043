// The shared-folder listener: every tick of the "ListenDir" timer scans the shared folder once and
// hands what it finds, file by file, to the road of a received object. Normal mode takes every
// file below the folder once it has stopped changing and deletes it some time after it was
// handled; third mode takes the files of each first-level folder (one study each) once, leaves
// them in place, and records a folder as imported once it has been quiet for a while.
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "Strandel/MonitorDev.h"
#include "Strandel/SharedFolderListener.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/FileSearch.h"
#include "SysUtils/FolderListing.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/SubFolders.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TimeScale.h"
#include "SysUtils/TreeRemoval.h"

namespace {

constexpr int32_t kCollectLimit = 2000;
// Open list entries at which normal mode stops taking files in.
constexpr int32_t kOpenEntryLimit = 10;
constexpr int64_t kSettleMs = 3000;
constexpr int64_t kDeletionDelayMs = 30000;
// Extra time before a refused vendor image of a study reported complete is deleted.
constexpr int64_t kPostponeMs = 150000;
constexpr int64_t kFolderQuietMs = 300000;
// Files examined between two pauses of a scan, and the pause.
constexpr int32_t kFilesPerPause = 500;
constexpr int64_t kPauseMs = 1000;

std::chrono::milliseconds Span(int64_t milliseconds) { return std::chrono::milliseconds(ScaledMs(milliseconds)); }

}  // namespace

void LSharedFolderListener::OnTimer() {
  try {
    if (list_.Uploader().LastAccount().ThirdMode)
      OnTimerThird();
    else
      OnTimerNor();
  }
  LOG_CATCH_ALL(u"LUploadList::OnTimer")
}

bool LSharedFolderListener::DeviceImportActive() {
  const LMonitorDev* monitor = LMonitorDev::GetInstance();
  return monitor && (monitor->realTimeActive.load() || monitor->historyActive.load());
}

void LSharedFolderListener::Pause(int64_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

LSharedFolderListener::FileStamp LSharedFolderListener::StampOf(const WideString& path) {
  namespace fs = std::filesystem;
  const fs::path os(ToOsPath(path));
  std::error_code error;
  FileStamp stamp;
  const uintmax_t size = fs::file_size(os, error);
  if (error) return stamp;
  const fs::file_time_type written = fs::last_write_time(os, error);
  if (error) return stamp;
  stamp.size = static_cast<int64_t>(size);
  stamp.written = static_cast<int64_t>(written.time_since_epoch().count());
  return stamp;
}

void LSharedFolderListener::CollectFiles(LStringList& list, int32_t limit, const WideString& folder) {
  FindFilesUpTo(list, folder, limit < 0 ? 0u : static_cast<uint32_t>(limit));
}

LSharedFolderListener::SharedFileResult LSharedFolderListener::HandleSharedFile(const WideString& path, bool thirdMode) {
  SharedFileResult result = SharedFileResult::kRefused;
  try {
    result = list_.ProcessSharedFile(path, thirdMode);
  } catch (const std::exception& e) {
    Log(2, u"LUploadList::OnTimer", WideString(e.what()) + path);
  } catch (...) {
    Log(2, u"LUploadList::OnTimer", u"发生未知的异常错误！" + path);
  }
  // A file that cannot be read now may be complete on a later tick; say so once.
  if (result == SharedFileResult::kUnreadable) {
    if (unreadableFiles.insert(path).second) Log(1, u"LUploadList::OnTimer", u"The file cannot be read yet: " + path);
  } else {
    unreadableFiles.erase(path);
  }
  if (result == SharedFileResult::kNotStored) unstoredFiles.insert(path);
  return result;
}

void LSharedFolderListener::OnTimerNor() {
  if (list_.pendingCount.load() >= kOpenEntryLimit) {
    Log(0, u"", u"待处理任务超10个，等待中....");
    return;
  }
  const Clock::time_point tick = list_.ListenerNow();
  const WideString folder = SharedFolder();
  LStringList files;
  CollectFiles(files, kCollectLimit, folder);

  std::vector<WideString> deletions;
  int32_t counted = 0;
  for (uint32_t i = 0; i < files.Count(); ++i) {
    const WideString& path = files[i];
    // Accepted but not stored: it stays, and is not read again.
    if (unstoredFiles.count(path)) continue;
    // A file is read only once it has not changed for a whole settle period.
    const FileStamp stamp = list_.StampOf(path);
    auto pending = pendingFiles.find(path);
    if (pending == pendingFiles.end() || !(pending->second.stamp == stamp)) {
      pendingFiles[path] = SettlingFile{list_.ListenerNow(), stamp};
      continue;
    }
    if (tick - pending->second.seen <= Span(kSettleMs)) continue;
    pendingFiles.erase(pending);

    auto handled = handledFiles.find(path);
    // Written anew since it was handled (the device import copied its source again, once the
    // device had written it whole): the new content is read, never deleted unread.
    if (handled != handledFiles.end() && !(handled->second.stamp == stamp)) {
      handledFiles.erase(handled);
      handled = handledFiles.end();
    }
    if (handled == handledFiles.end()) {
      handledFiles[path] = HandledFile{list_.ListenerNow(), stamp};
      switch (HandleSharedFile(path, false)) {
        case SharedFileResult::kUnreadable:
        case SharedFileResult::kNotStored:
          handledFiles.erase(path);
          break;
        case SharedFileResult::kPostponed:
          handledFiles[path].from = list_.ListenerNow() + Span(kPostponeMs);
          break;
        default:
          break;
      }
    } else if (handled->second.from < tick && tick - handled->second.from > Span(kDeletionDelayMs)) {
      deletions.push_back(path);
    }
    if (++counted == kFilesPerPause) {
      counted = 0;
      list_.ListenerPause(ScaledMs(kPauseMs));
    }
  }

  for (const WideString& path : deletions) {
    int unflushed = 0;
    if (!storedCopies_.Flush(ToOsPath(path), unflushed)) {
      // Its copy may not survive a power loss: the source stays, and is taken again.
      Log(2, u"LUploadList::OnTimerNor", u"The copy is not flushed (" + GetLastErrorTextW(unflushed) + u"), the source stays: " + path);
      handledFiles.erase(path);
      continue;
    }
    const int error = RemoveFileEntry(path);
    if (error != 0) Log(2, u"LUploadList::OnTimerNor", u"DeleteFile " + GetLastErrorTextW(error) + u":" + path);
    handledFiles.erase(path);
    pendingFiles.erase(path);
  }
  if (!deletions.empty()) RemoveSubFolders(folder);
}

// Third mode: a file is taken on the tick after the one that first saw it unchanged.
void LSharedFolderListener::OnTimerThird() {
  LStringList folders;
  CollectThirdDirs(folders, SharedFolder());
  int32_t processed = 0;
  bool recorded = false;
  for (uint32_t i = 0; i < folders.Count(); ++i) {
    const WideString folder = folders[i];
    LStringList files;
    FindFilesByExt(files, folder, u"", 0);
    bool newFiles = false;
    std::map<WideString, bool>& taken = thirdProcessed[folder];
    for (uint32_t j = 0; j < files.Count(); ++j) {
      const WideString& file = files[j];
      if (taken.count(file)) continue;
      newFiles = true;
      if (!CheckThirdFile(folder, file)) continue;
      taken[file] = true;
      // A file that cannot be read yet starts over; any other outcome is final.
      if (HandleSharedFile(file, true) == SharedFileResult::kUnreadable) {
        taken.erase(file);
        thirdFileSeen[folder].erase(file);
      }
      if (++processed == kFilesPerPause) {
        processed = 0;
        list_.ListenerPause(ScaledMs(kPauseMs));
      }
    }
    const auto seen = thirdDirSeen.find(folder);
    if (seen == thirdDirSeen.end()) {
      thirdDirSeen[folder] = list_.ListenerNow();
    } else if (!newFiles && list_.ListenerNow() - seen->second > Span(kFolderQuietMs)) {
      thirdProcessed.erase(folder);
      thirdFileSeen.erase(folder);
      thirdDirs[folder].done = true;
      recorded = true;
    }
  }
  // One write of thirdDir.ini for every folder that went quiet in this tick.
  if (recorded) SaveThirdDirs();
}

void LSharedFolderListener::CollectThirdDirs(LStringList& list, const WideString& folder) {
  const WideString prefix = IncludeTrailingBackslash(folder);
  if (prefix.empty()) return;
  for (const LFolderInfo& sub : ListFirstLevelFolders(prefix)) {
    const WideString path = prefix + sub.name;
    const auto known = thirdDirs.find(path);
    if (known != thirdDirs.end() && known->second.done) continue;
    if (known == thirdDirs.end()) thirdDirs[path] = ThirdDirState{false, sub.created};
    list.Add(path);
  }
}

bool LSharedFolderListener::CheckThirdFile(const WideString& folder, const WideString& file) {
  std::map<WideString, SettlingFile>& seen = thirdFileSeen[folder];
  const FileStamp stamp = list_.StampOf(file);
  const auto found = seen.find(file);
  // First sight, or changed since: the file is still being written.
  if (found == seen.end() || !(found->second.stamp == stamp)) {
    seen[file] = SettlingFile{list_.ListenerNow(), stamp};
    return false;
  }
  if (list_.ListenerNow() - found->second.seen > Span(kSettleMs)) {
    seen.erase(found);
    return false;
  }
  return true;
}
