#include "TaskWriter.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/DurableFile.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr int kSaveAttempts = 6;
constexpr int64_t kRetryPauseMs = 200;
// A file name may have 255 bytes; the save writes a temporary file "<name>.~<12 hex>.tmp" beside
// the task first, which must fit too.
constexpr size_t kMaxFileNameBytes = 255 - 18;
// Below this much free space a disk counts as full for tasks: a task and its temporary copy take a
// block or two each.
constexpr uint64_t kFullDiskBytes = 64 * 1024;

size_t Utf8Length(const WideString& text) { return text.ToUtf8().size(); }

WideString HashText(const WideString& text) {
  uint32_t hash = 2166136261u;  // FNV-1a over the UTF-8 bytes
  const AnsiString bytes = text.ToUtf8();
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", hash);
  return WideString(digits);
}

WideString Flatten(const WideString& relative) {
  WideString flat = relative;
  for (char16_t& c : flat)
    if (c == u'\\' || c == u'/') c = u'_';
  return flat;
}

// The longest head of text whose UTF-8 form fits in bytes, never splitting a surrogate pair.
WideString HeadWithin(const WideString& text, size_t bytes) {
  size_t used = 0;
  size_t end = 0;
  while (end < text.size()) {
    const char16_t c = text[end];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && end + 1 < text.size();
    const size_t width = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (used + width > bytes) break;
    used += width;
    end += pair ? 2 : 1;
  }
  return WideString(text.substr(0, end));
}

const char16_t* TagOf(bool fileTasks) { return fileTasks ? u"LDirThread::SetFileTask" : u"LDirThread::SetTask"; }

// What went wrong, then the task file, once: the file layer's messages end with the path already.
WideString FailureText(WideString reason, const WideString& target) {
  if (reason.size() > target.size() && reason.ends_with(target)) reason.resize(reason.size() - target.size());
  return reason + u": " + target;
}

// Logs the exception being handled, for the task file target.
void LogFailure(const char16_t* tag, const WideString& target) {
  try {
    throw;
  } catch (const std::exception& e) {
    Log(2, tag, FailureText(WideString(e.what()), target));
  } catch (...) {
    Log(2, tag, FailureText(u"发生未知的异常错误！", target));
  }
}

}  // namespace

LTaskWriter::LTaskWriter(WideString taskFolder, WideString watchFolder)
    : taskFolder_(std::move(taskFolder)), watchFolder_(std::move(watchFolder)) {}

void LTaskWriter::SetFileTask(const WideString& relativeFile) { WriteBatch({relativeFile}, true); }

void LTaskWriter::SetTask(const WideString& relativeFolder) { WriteBatch({relativeFolder}, false); }

bool LTaskWriter::DiskFull() const {
  struct statvfs disk {};
  if (::statvfs(ToOsPath(taskFolder_).c_str(), &disk) != 0) return false;
  // The blocks reserved for root are free to a watcher that runs as root.
  const uint64_t freeBlocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
  return freeBlocks * disk.f_frsize < kFullDiskBytes || (disk.f_files != 0 && disk.f_favail == 0);
}

WideString LTaskWriter::TaskFilePath(const WideString& relative, const WideString& key, const WideString& value) const {
  const WideString flat = Flatten(relative);
  const WideString plain = flat + u".ini";
  if (Utf8Length(plain) <= kMaxFileNameBytes) {
    const WideString path = taskFolder_ + plain;
    const auto claimed = pending_.find(path);
    if (claimed != pending_.end()) {
      if (claimed->second.first == value) return path;
    } else {
      if (ItemKindOf(path) != LItemKind::File) return path;
      LIniFileConfig existing;
      existing.LoadFromFile(path);
      const WideString standsFor = existing.ReadString(u"task", key, WideString());
      // A file the monitor is deleting right now reads as empty: it stands for nobody.
      if (standsFor.empty() || standsFor == value) return path;
    }
  }
  const WideString suffix = u"." + HashText(relative) + u".ini";
  return taskFolder_ + HeadWithin(flat, kMaxFileNameBytes - Utf8Length(suffix)) + suffix;
}

std::vector<WideString> LTaskWriter::WriteBatch(const std::vector<WideString>& relatives, bool fileTasks,
                                                int attemptsMade, LTaskQueue* queue) {
  std::vector<WideString> remaining;
  for (const WideString& relative : relatives)
    if (!relative.empty()) remaining.push_back(relative);
  for (int attempt = attemptsMade + 1; !remaining.empty() && attempt <= kSaveAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(kRetryPauseMs)));
    remaining = TryBatch(remaining, fileTasks, queue);
  }
  return remaining;
}

std::vector<WideString> LTaskWriter::TryBatch(const std::vector<WideString>& relatives, bool fileTasks,
                                              LTaskQueue* queue, bool logFailures) {
  std::vector<LPreparedTask> prepared;
  std::vector<WideString> failed = Prepare(relatives, fileTasks, prepared, logFailures);
  std::vector<WideString> unnamed = Commit(prepared, fileTasks, queue, logFailures);
  failed.insert(failed.end(), unnamed.begin(), unnamed.end());
  return failed;
}

std::vector<WideString> LTaskWriter::Prepare(const std::vector<WideString>& relatives, bool fileTasks,
                                             std::vector<LPreparedTask>& prepared, bool logFailures) {
  const char16_t* tag = TagOf(fileTasks);
  const WideString key = fileTasks ? u"file" : u"path";
  std::vector<WideString> failed;
  for (const WideString& relative : relatives) {
    if (relative.empty()) continue;
    WideString value = watchFolder_ + relative;
    if (!fileTasks && value.back() != u'/' && value.back() != u'\\') value += u"/";
    LIniFileConfig task;
    task.WriteDateTime(u"task", u"time", LDateTime::Now());
    task.WriteInteger(u"task", u"mode", fileTasks ? 1 : 0);
    task.WriteString(u"task", key, value);
    std::lock_guard<std::mutex> hold(pendingLock_);
    const WideString target = TaskFilePath(relative, key, value);
    try {
      // Not flushed one by one: the flush of the file system in Commit puts all of them on the device.
      auto file = std::make_unique<LAtomicFile>(target, false);
      task.SaveToStream(&file->Stream(), true);
      file->Close();
      auto& claim = pending_[target];
      claim.first = value;
      ++claim.second;
      prepared.push_back({relative, target, value, std::move(file)});
    } catch (...) {
      if (logFailures) LogFailure(tag, target);
      failed.push_back(relative);
    }
  }
  return failed;
}

std::vector<WideString> LTaskWriter::Commit(std::vector<LPreparedTask>& prepared, bool fileTasks, LTaskQueue* queue,
                                            bool logFailures) {
  const char16_t* tag = TagOf(fileTasks);
  std::vector<WideString> failed;
  if (prepared.empty()) return failed;
  int error = 0;
  std::vector<const LPreparedTask*> named;
  if (!SyncFileSystem(taskFolder_, error)) {
    // No task gets its name before its content is safe; the temporary files go with prepared.
    for (const LPreparedTask& task : prepared) {
      if (logFailures) Log(2, tag, FailureText(GetLastErrorTextW(error), task.target));
      failed.push_back(task.relative);
    }
  } else {
    for (const LPreparedTask& task : prepared) {
      try {
        const auto name = [&task] { task.file->Commit(); };
        if (!queue) {
          name();
        } else if (!queue->NameUnlessKept(task.relative, name)) {
          failed.push_back(task.relative);  // kept for the next start: its temporary file goes
          continue;
        }
        named.push_back(&task);
      } catch (...) {
        if (logFailures) LogFailure(tag, task.target);
        failed.push_back(task.relative);
      }
    }
  }
  const bool namesSafe = named.empty() || SyncFolder(taskFolder_, error);
  std::vector<WideString> written;
  for (const LPreparedTask* task : named) {
    if (namesSafe) {
      written.push_back(task->target);
    } else {
      if (logFailures) Log(2, tag, FailureText(GetLastErrorTextW(error), task->target));
      failed.push_back(task->relative);
    }
  }
  LogEach(0, tag, written);  // one record per task, in one write of the log file
  {
    // Named (or given up): the targets no longer wait for their names.
    std::lock_guard<std::mutex> hold(pendingLock_);
    for (const LPreparedTask& task : prepared) {
      const auto claim = pending_.find(task.target);
      if (claim != pending_.end() && --claim->second.second == 0) pending_.erase(claim);
    }
  }
  prepared.clear();
  return failed;
}
