#include "SysUtils/FileLogger.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "SysUtils/DurableFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/LogScrambler.h"
#include "SysUtils/LoggerWnd.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "platform/OsFiles.h"
#include "platform/PosixFile.h"
#include "platform/ProcessIdentity.h"

namespace {

constexpr uint8_t kUtf16Bom[] = {0xFF, 0xFE};
constexpr uint32_t kBlockCapacity = 8192;
constexpr uint32_t kOpenFlags = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite;

thread_local int t_busyDepth = 0;

// Marks the calling thread as inside the logger for the scope's lifetime.
class BusyScope {
 public:
  BusyScope() { ++t_busyDepth; }
  ~BusyScope() { --t_busyDepth; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

void OpenForAppend(LFileStream& file, const WideString& path) {
  if (!file.Open(path, kOpenFlags)) throw std::runtime_error("log file cannot be opened: " + AnsiString(path));
}

uint64_t FileSize(const WideString& path) {
  LFileStream file;
  if (!file.Open(path, CFile::modeRead)) return 0;
  return file.GetSize();
}

WideString DatedName(const WideString& basePath, const LDateTime& day) {
  WideString name;
  name.Format("%s%04d%02d%02d.log", basePath, day.GetYear(), day.GetMonth(), day.GetDay());
  return name;
}

}  // namespace

bool LFileLogger::BusyOnThisThread() { return t_busyDepth > 0; }

LFileLogger& LFileLogger::Instance() {
  // Built once, never destroyed: log calls from static destructors and detached threads at exit
  // still find it. What a failed write left queued goes out at exit.
  static LFileLogger* const logger = [] {
    BusyScope busy;
    auto* built = new LFileLogger(GetModulePath());
    std::atexit([] { Instance().FlushQueued(); });
    return built;
  }();
  return *logger;
}

LFileLogger::LFileLogger(const WideString& modulePath) : ring_(new LLogRecord[kRingSize]) {
  BusyScope busy;
  const WideString folder = ExtractFileDir(modulePath);
  const WideString program = ChangeFileExt(ExtractFileName(modulePath), u"");
  // A broken server.ini must not keep the log folder from being set up; its failure is written
  // once the folder is known.
  std::exception_ptr configFailure;
  try {
    ReadDevelopSwitch(folder);
  } catch (...) {
    configFailure = std::current_exception();
  }
  try {
    SetUpLogFolder(folder, program);
    if (configFailure) std::rethrow_exception(configFailure);
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
  } catch (...) {
    Write(2, u"LFileLogger::LFileLogger()", u"An unknown exception error!");
  }
}

// FlushQueued catches every failure itself; what cannot be written is lost with the logger.
LFileLogger::~LFileLogger() { FlushQueued(); }

void LFileLogger::ReadDevelopSwitch(const WideString& moduleFolder) {
  if (moduleFolder.empty()) return;
  const WideString candidates[] = {ExtractFileDir(moduleFolder) + u"/conf/server.ini", moduleFolder + u"/conf/server.ini"};
  for (const WideString& path : candidates) {
    if (!FileExists(path)) continue;
    LIniFileConfig config(path);
    if (config.ReadBool(u"server", u"Develop", false)) dailyMode_ = false;
    return;
  }
}

void LFileLogger::SetUpLogFolder(const WideString& moduleFolder, const WideString& programName) {
  if (moduleFolder.empty() || platform::IsOnReadOnlyFileSystem(ToOsPath(moduleFolder))) return;
  const WideString logFolder = moduleFolder + u"/Logs";
  // One level, private (the records name patients), and no log record when it fails (the logger
  // is not ready to take one).
  // Its entry is flushed into the module folder, like every folder the library makes (the
  // logger cannot use ForceDurableDirectories, which logs).
  int ignored = 0;
  if (!DirectoryExists(logFolder) && platform::MakeDirectory(ToOsPath(logFolder)) == 0) SyncFolder(moduleFolder, ignored);
  platform::MakeFolderPrivate(ToOsPath(logFolder));
  basePath_ = logFolder + u"/" + programName;
}

void LFileLogger::Write(int32_t level, const WideString& tag, const WideString& text) {
  WriteEach(level, tag, std::vector<WideString>{text});
}

void LFileLogger::WriteEach(int32_t level, const WideString& tag, const std::vector<WideString>& texts) {
  BusyScope busy;
  std::vector<std::pair<HWND, uint32_t>> notices;  // the viewer's window and the slot of each record
  lock_.Enter();
  try {
    for (const WideString& text : texts) {
      if (queue_.size() >= kMaxQueuedRecords) {
        try {
          Flush();  // a long batch goes out in parts rather than dropping its own first records
        } catch (...) {
          // Not writable: the oldest records are dropped as for single records.
        }
      }
      const uint32_t slotIndex = Keep(level, tag, text);
      // Before the file write: a log file that cannot be written does not hide records from the viewer.
      if (const HWND viewerWindow = NotifyViewer(slotIndex)) notices.emplace_back(viewerWindow, slotIndex);
    }
    if (queue_.size() > flushThreshold_) Flush();
  } catch (...) {
    // A record that cannot be written stays queued; the caller never sees the failure.
  }
  lock_.Leave();
  // Posted once the lock is released, so that the logger's lock stays the innermost one.
  for (const auto& [viewerWindow, slotIndex] : notices) {
    try {
      PostMessage(viewerWindow, LLoggerWnd::kRecordMessage, slotIndex, 0);
    } catch (...) {
      // A viewer that misses a record is no failure of the writer.
    }
  }
}

uint32_t LFileLogger::Keep(int32_t level, const WideString& tag, const WideString& text) {
  LStringList lines;
  lines.SetText(text);
  WideString joined;
  for (uint32_t i = 0; i < lines.Count(); ++i) {
    if (i > 0) joined += u" <CR> ";
    joined += lines[i];
  }
  LLogRecord& slot = ring_[ringIndex_];
  slot.level = level;
  slot.time = LDateTime::Now();
  slot.tag = tag;
  slot.text = std::move(joined);
  slot.processId = platform::CurrentProcessId();
  slot.threadId = platform::CurrentThreadId();
  // The queue holds copies: the ring wraps every 500 records, queued records must outlive that.
  if (queue_.size() >= kMaxQueuedRecords) {
    queue_.pop_front();
    ++droppedRecords_;
  }
  queue_.push_back(slot);
  // The slot is taken whether or not the write succeeds.
  const uint32_t slotIndex = ringIndex_;
  ringIndex_ = (ringIndex_ + 1) % kRingSize;
  return slotIndex;
}

void LFileLogger::SetViewer(LLoggerWnd* viewer) {
  lock_.Enter();
  viewer_ = viewer;
  lock_.Leave();
}

void LFileLogger::DetachViewer(LLoggerWnd* viewer) {
  lock_.Enter();
  if (viewer_ == viewer) viewer_ = nullptr;
  lock_.Leave();
}

HWND LFileLogger::NotifyViewer(uint32_t slot) {
  if (!viewer_) return nullptr;
  if (const HWND window = viewer_->Handle()) return window;
  viewer_->OnRecord(slot, 0);
  return nullptr;
}

bool LFileLogger::FlushQueued() {
  BusyScope busy;
  lock_.Enter();
  bool written = true;
  try {
    if (!queue_.empty()) Flush();
  } catch (...) {
    written = false;
  }
  lock_.Leave();
  return written;
}

void LFileLogger::Flush() {
  if (dailyMode_)
    FlushDaily();
  else
    FlushDevelopment();
  queue_.clear();
  droppedRecords_ = 0;
}

WideString LFileLogger::CurrentFileName() {
  lock_.Enter();
  const WideString name = dailyMode_ ? DatedName(basePath_, LDateTime::Today()) : basePath_ + u".log";
  lock_.Leave();
  return name;
}

void LFileLogger::AppendLines(LMemoryStream& out, bool byteOrderMark) {
  if (byteOrderMark) out.Write(kUtf16Bom, sizeof kUtf16Bom);
  auto writeLine = [&out](const LLogRecord& r) {
    WideString line = WideString(static_cast<int>(r.level));
    line += u',';
    line += r.time.ToString();
    line += u',';
    line += WideString(static_cast<unsigned>(r.processId));
    line += u',';
    line += WideString(static_cast<unsigned>(r.threadId));
    line += u',';
    line += r.tag;
    line += u',';
    line += r.text;
    out.Write(line);
    out.WriteLineBreakW();
  };
  if (droppedRecords_ > 0) {
    LLogRecord note;
    note.level = 1;
    note.time = LDateTime::Now();
    note.tag = u"LFileLogger::Write";
    note.text.Format("%llu log records were dropped while the log file could not be written",
                     static_cast<unsigned long long>(droppedRecords_));
    note.processId = platform::CurrentProcessId();
    note.threadId = platform::CurrentThreadId();
    writeLine(note);
  }
  for (const LLogRecord& record : queue_) writeLine(record);
}

void LFileLogger::FlushDevelopment() {
  const WideString path = basePath_ + u".log";
  if (flushCounter_ > 100 && !rotationDone_) {
    flushCounter_ = 0;
    if (FileSize(path) > kRotateSize) {
      const WideString rotated = DatedName(basePath_, LDateTime::Today().SubDays(1));
      if (!FileExists(rotated)) {
        int error = 0;
        platform::RenameReplace(ToOsPath(path), ToOsPath(rotated), error);
        rotationDone_ = true;
      }
    }
  }
  ++flushCounter_;
  // Without the log folder the batch is lost (the caller empties the queue).
  if (!FileExists(path) && !DirectoryExists(ExtractFileDir(path))) return;
  LFileStream file;
  OpenForAppend(file, path);
  const uint64_t end = file.Seek(0, 2);
  LMemoryStream block(kBlockCapacity);
  AppendLines(block, end == 0);
  file.WriteBuffer(block.Memory(), static_cast<uint32_t>(block.GetSize()));
  file.Close();
}

void LFileLogger::FlushDaily() {
  // Without a log folder (a module on read-only media) there is nowhere to write.
  if (basePath_.empty()) return;
  const WideString path = DatedName(basePath_, LDateTime::Today());
  if (path != tableFileName_) {
    tableIndex_ = LLogScrambler::TableIndex(path);
    tableFileName_ = path;
  }
  // Opened before anything is built: while the file cannot be opened, each record costs only the
  // failed open, however many wait in the queue.
  LFileStream file;
  OpenForAppend(file, path);
  if (file.Seek(0, 2) == 0) {
    const uint16_t header = static_cast<uint16_t>(LLogScrambler::kHeaderBase + tableIndex_);
    const uint8_t bytes[2] = {static_cast<uint8_t>(header & 0xFF), static_cast<uint8_t>(header >> 8)};
    file.WriteBuffer(bytes, sizeof bytes);
  }
  LMemoryStream block(kBlockCapacity);
  AppendLines(block, true);
  LLogScrambler::Scramble(tableIndex_, block.Memory(), block.GetSize());
  file.WriteBuffer(block.Memory(), static_cast<uint32_t>(block.GetSize()));
  file.Close();
}

WideString LFileLogger::GetLogPath() {
  lock_.Enter();
  const WideString path = basePath_;
  lock_.Leave();
  return path;
}

LLogRecord LFileLogger::RingRecord(uint32_t slot) {
  lock_.Enter();
  LLogRecord record = ring_[slot % kRingSize];
  lock_.Leave();
  return record;
}

uint32_t LFileLogger::RingIndex() {
  lock_.Enter();
  const uint32_t index = ringIndex_;
  lock_.Leave();
  return index;
}

size_t LFileLogger::QueuedCount() {
  lock_.Enter();
  const size_t count = queue_.size();
  lock_.Leave();
  return count;
}
