// LFileLogger: the process's file logger, the default receiver of the log entry points (Log.h).
// Every record (level, tag, text) becomes one line "level,time,process id,thread id,tag,text" in a
// file under "<module folder>/Logs/", written at once under the logger's lock: in the ordinary
// (daily) mode one scrambled file per day named "<program>yyyymmdd.log" (see LLogScrambler); in
// development mode one plain UTF-16 file "<program>.log", moved aside once per process when it
// has grown beyond 16 MiB. The mode is read once, from key Develop of section server in
// "conf/server.ini" (beside the module folder's parent first, then in the module folder).
//
// Records that cannot be written (the file cannot be opened) stay queued as copies and go out with
// the next write that succeeds; the queue holds at most kMaxQueuedRecords, older records are
// dropped beyond that and a line counting them is written first when writing works again.
//
// The logger's lock is the innermost lock of the process: nothing else is locked while a record is
// written. A log call made on a thread that is building a logger or writing a record (a failure
// inside the logger itself) goes to standard error instead, so the logger never re-enters itself.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "SysUtils/CriticalSection.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Log.h"
#include "SysUtils/Strings.h"
#include "SysUtils/WindowHandle.h"

class LLoggerWnd;

// One record as the logger keeps it.
struct LLogRecord {
  int32_t level = 0;
  LDateTime time;
  WideString tag;
  WideString text;  // single-line: line feeds replaced by " <CR> "
  uint32_t processId = 0;
  uint32_t threadId = 0;
};

class LFileLogger : public LLogSink {
 public:
  static constexpr uint32_t kRingSize = 500;
  static constexpr size_t kMaxQueuedRecords = 10000;
  static constexpr uint64_t kRotateSize = 16u * 1024 * 1024;

  // The process's logger, built on first use for the module of GetModulePath; never destroyed, so
  // it serves log calls to the very end of the process (queued records are written at exit).
  static LFileLogger& Instance();
  // A logger for the module at modulePath: its folder is the module folder, its file name without
  // extension the program name. Instance uses GetModulePath; tests pass a folder of their own.
  explicit LFileLogger(const WideString& modulePath);
  // Writes what is still queued.
  ~LFileLogger() override;
  LFileLogger(const LFileLogger&) = delete;
  LFileLogger& operator=(const LFileLogger&) = delete;

  void Write(int32_t level, const WideString& tag, const WideString& text) override;
  // The records go to the file in one write.
  void WriteEach(int32_t level, const WideString& tag, const std::vector<WideString>& texts) override;
  int32_t Verbosity() const override { return GetLevel(); }

  // "<module folder>/Logs/<program name>"; empty when no log folder could be set up.
  WideString GetLogPath();
  int32_t GetLevel() const { return level_; }
  bool IsDailyMode() const { return dailyMode_; }
  // The file records written now go to.
  WideString CurrentFileName();
  // Writes what is queued (nothing when the queue is empty); false when the file cannot be
  // written, the records then stay queued.
  bool FlushQueued();
  // A copy of ring slot i (below kRingSize), and the slot the next record takes.
  LLogRecord RingRecord(uint32_t slot);
  uint32_t RingIndex();
  size_t QueuedCount();

  // The viewer told of every record from now on (not owned; null: none). A viewer leaves with
  // DetachViewer, which does nothing when another viewer is attached.
  void SetViewer(LLoggerWnd* viewer);
  void DetachViewer(LLoggerWnd* viewer);

  // True while the calling thread builds a logger or is inside a logger's Write.
  static bool BusyOnThisThread();

 private:
  // Puts one record into the ring and the queue (under the lock); its ring slot.
  uint32_t Keep(int32_t level, const WideString& tag, const WideString& text);
  void ReadDevelopSwitch(const WideString& moduleFolder);
  void SetUpLogFolder(const WideString& moduleFolder, const WideString& programName);
  // Writes the queue to the file and empties it; throws when the file cannot be written.
  void Flush();
  void FlushDevelopment();
  void FlushDaily();
  // The queued records as lines, each followed by CR LF, with a byte-order mark first when asked.
  void AppendLines(class LMemoryStream& out, bool byteOrderMark);
  // The viewer's window to post the slot to once the lock is released; a viewer without a window
  // yet has its handler called here instead (null is returned then, and without a viewer).
  HWND NotifyViewer(uint32_t slot);

  LCriticalSection lock_;
  int32_t level_ = 0;
  bool dailyMode_ = true;
  WideString basePath_;
  std::deque<LLogRecord> queue_;
  uint32_t flushThreshold_ = 0;
  uint64_t droppedRecords_ = 0;
  std::unique_ptr<LLogRecord[]> ring_;
  uint32_t ringIndex_ = 0;
  LLoggerWnd* viewer_ = nullptr;
  // Development mode: flushes since the last size test, and whether the file was moved aside.
  int32_t flushCounter_ = 0;
  bool rotationDone_ = false;
  // Daily mode: the table index of the last file name, worked out once per name.
  WideString tableFileName_;
  uint32_t tableIndex_ = 0;
};
