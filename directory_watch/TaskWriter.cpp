#include "TaskWriter.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/FolderWatch.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"

namespace {

constexpr int kSaveAttempts = 6;
constexpr int64_t kRetryPauseMs = 200;
// A file name may have 255 bytes; the save writes a temporary file "<name>.~<12 hex>.tmp" beside
// the task first, which must fit too.
constexpr size_t kMaxFileNameBytes = 255 - 18;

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

}  // namespace

LTaskWriter::LTaskWriter(WideString taskFolder, WideString watchFolder)
    : taskFolder_(std::move(taskFolder)), watchFolder_(std::move(watchFolder)) {}

void LTaskWriter::SetFileTask(const WideString& relativeFile) {
  if (!relativeFile.empty()) Write(relativeFile, true, u"LDirThread::SetFileTask");
}

void LTaskWriter::SetTask(const WideString& relativeFolder) {
  if (!relativeFolder.empty()) Write(relativeFolder, false, u"LDirThread::SetTask");
}

WideString LTaskWriter::TaskFilePath(const WideString& relative, const WideString& key,
                                     const WideString& value) const {
  const WideString flat = Flatten(relative);
  const WideString plain = flat + u".ini";
  if (Utf8Length(plain) <= kMaxFileNameBytes) {
    const WideString path = taskFolder_ + plain;
    if (ItemKindOf(path) != LItemKind::File) return path;
    LIniFileConfig existing;
    existing.LoadFromFile(path);
    const WideString standsFor = existing.ReadString(u"task", key, WideString());
    // A file the monitor is deleting right now reads as empty: it stands for nobody.
    if (standsFor.empty() || standsFor == value) return path;
  }
  const WideString suffix = u"." + HashText(relative) + u".ini";
  return taskFolder_ + HeadWithin(flat, kMaxFileNameBytes - Utf8Length(suffix)) + suffix;
}

void LTaskWriter::Write(const WideString& relative, bool fileTask, const char16_t* tag) {
  WideString value = watchFolder_ + relative;
  if (!fileTask && value.back() != u'/' && value.back() != u'\\') value += u"/";
  const WideString key = fileTask ? u"file" : u"path";

  LIniFileConfig task;
  task.WriteDateTime(u"task", u"time", LDateTime::Now());
  task.WriteInteger(u"task", u"mode", fileTask ? 1 : 0);
  task.WriteString(u"task", key, value);
  const WideString target = TaskFilePath(relative, key, value);

  for (int attempt = 1; attempt <= kSaveAttempts; ++attempt) {
    try {
      LAtomicFile file(target);
      task.SaveToStream(&file.Stream(), true);
      file.Commit();
      Log(0, tag, target);
      return;
    } catch (const std::exception& e) {
      Log(2, tag, WideString(e.what()) + target);
    } catch (...) {
      Log(2, tag, u"发生未知的异常错误！" + target);
    }
    if (attempt < kSaveAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(kRetryPauseMs)));
  }
}
