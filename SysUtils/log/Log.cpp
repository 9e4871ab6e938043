#include "SysUtils/Log.h"

#include "SysUtils/FileLogger.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::atomic<LLogSink*> g_sink{nullptr};
// Calls inside a sink right now: SetLogSink waits for them, so that a sink taken out may be
// destroyed at once while other threads log.
std::atomic<int32_t> g_users{0};

class StderrLogSink final : public LLogSink {
 public:
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    const AnsiString line = WideString(tag + u" [" + WideString(static_cast<int>(level)) + u"] " + text).ToUtf8();
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

 private:
  std::mutex mutex_;
};

// The sink for one call, counted while the call uses it.
class SinkUse {
 public:
  SinkUse() {
    g_users.fetch_add(1, std::memory_order_seq_cst);
    LLogSink* sink = g_sink.load(std::memory_order_seq_cst);
    sink_ = sink ? sink : &DefaultLogSink();
  }
  ~SinkUse() { g_users.fetch_sub(1, std::memory_order_seq_cst); }
  SinkUse(const SinkUse&) = delete;
  SinkUse& operator=(const SinkUse&) = delete;
  LLogSink* operator->() const { return sink_; }

 private:
  LLogSink* sink_;
};

const char* FileNamePart(const char* path) {
  const char* name = path ? path : "";
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

}  // namespace

void LLogSink::LogException(const std::exception& e, const char* sourceFile, int32_t line) {
  // Exception messages are narrow system text (GB18030).
  WideString text;
  if (sourceFile == nullptr || sourceFile[0] == '\0')
    text = WideString(e.what());
  else
    text.Format("%s:%d %s", FileNamePart(sourceFile), line, e.what());
  Write(2, u"Exception", text);
}

void LLogSink::WriteEach(int32_t level, const WideString& tag, const std::vector<WideString>& texts) {
  for (const WideString& text : texts) Write(level, tag, text);
}

LLogSink& DefaultLogSink() {
  // A record raised while this thread builds the file logger or writes through it would re-enter
  // the logger; it goes to standard error instead.
  static StderrLogSink stderrSink;
  if (LFileLogger::BusyOnThisThread()) return stderrSink;
  return LFileLogger::Instance();
}

LLogSink* SetLogSink(LLogSink* sink) {
  LLogSink* previous = g_sink.exchange(sink, std::memory_order_seq_cst);
  // A call that took the previous sink before the exchange has counted itself by now.
  while (g_users.load(std::memory_order_seq_cst) > 0) std::this_thread::yield();
  return previous;
}

void Log(int32_t level, WideString tag, WideString text) { SinkUse()->Write(level, tag, text); }

void LogEach(int32_t level, WideString tag, const std::vector<WideString>& texts) {
  if (!texts.empty()) SinkUse()->WriteEach(level, tag, texts);
}

void LogFunc(int32_t verbosity, int32_t level, WideString tag, WideString text) {
  SinkUse sink;
  const int32_t limit = sink->Verbosity();
  if (limit < 4 && verbosity <= limit) sink->Write(level, tag, text);
}

bool LogLevelEnabled(int32_t verbosity) { return verbosity <= SinkUse()->Verbosity(); }

void LogException(const std::exception& e, const char* sourceFile, int32_t line) {
  SinkUse()->LogException(e, sourceFile, line);
}

void LogCurrentException(const WideString& tag) {
  try {
    throw;
  } catch (const std::exception& e) {
    WideString text;
    text.AssignUtf8(e.what(), -1);
    Log(2, tag, text.empty() ? WideString(u"发生未知的异常错误！") : text);
  } catch (...) {
    Log(2, tag, u"发生未知的异常错误！");
  }
}
