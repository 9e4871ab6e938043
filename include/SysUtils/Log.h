// The log entry points every part of the system writes through. Records carry a numeric level
// (0 progress, 1 warnings and time-outs, 2 failures), a "Class::Method" tag and a text. They go to
// the process's log sink: the file logger once it exists, or a sink installed with SetLogSink.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "SysUtils/Strings.h"

// Receiver of log records. Write and LogException may be called by any thread at any time;
// serialising is the sink's job.
class LLogSink {
 public:
  virtual ~LLogSink() = default;
  virtual void Write(int32_t level, const WideString& tag, const WideString& text) = 0;
  // One record per text, all with level and tag, in order; a sink may write them together. By
  // default one Write each.
  virtual void WriteEach(int32_t level, const WideString& tag, const std::vector<WideString>& texts);
  // Level 2, tag "Exception", "<file name>:<line> <message>"; the bare message when no source
  // file is given.
  virtual void LogException(const std::exception& e, const char* sourceFile = "", int32_t line = 0);
  // Detailed traces are written only up to this verbosity (0 unless a sink says otherwise).
  virtual int32_t Verbosity() const { return 0; }
};

// Installs the sink that receives every record (not owned; nullptr restores the default sink).
// Returns the previous one.
LLogSink* SetLogSink(LLogSink* sink);
// The default sink used when none is installed: the process's file logger (LFileLogger), built on
// first use. Records raised inside the file logger itself go to standard error as UTF-8 lines.
LLogSink& DefaultLogSink();

void Log(int32_t level, WideString tag, WideString text);
// One record per text (as Log for each), for a caller that has many at once: the file logger
// writes them to its file in one go.
void LogEach(int32_t level, WideString tag, const std::vector<WideString>& texts);
// Writes only when the sink's verbosity is below 4 and verbosity is not above it.
void LogFunc(int32_t verbosity, int32_t level, WideString tag, WideString text);
bool LogLevelEnabled(int32_t verbosity);
void LogException(const std::exception& e, const char* sourceFile = "", int32_t line = 0);

// For a catch (...) block: logs the exception in flight at level 2 under tag, with its text (a
// standard exception's what(), read as UTF-8), or "发生未知的异常错误！" when it carries none.
void LogCurrentException(const WideString& tag);

// The catch convention: standard exceptions go to LogException with file and line, anything else
// is logged at level 2 under the method's tag. Use as
//   try { ... } LOG_CATCH_ALL(u"LClass::Method") return false;
#define LOG_CATCH_ALL(tag)                                         \
  catch (const std::exception& logCaughtException_) {              \
    ::LogException(logCaughtException_, __FILE__, __LINE__);       \
  }                                                                \
  catch (...) {                                                    \
    ::Log(2, tag, u"An unknown exception error!");                 \
  }
