/*
 * Prints JSON values as flushed lines and measures elapsed time from the first Instance() call.
 */
#include "OutputLines.h"

#include <cstdio>
#include <mutex>

#include "SysUtils/JSON.h"

namespace {
std::mutex outputMutex;
}

OutputLines& OutputLines::Instance() {
  static OutputLines lines;
  return lines;
}

void OutputLines::Write(const LJSON& line) {
  const AnsiString text = line.ToStringUTF8();
  // One lock spans text, newline and flush; serialising beforehand keeps the wait short.
  std::lock_guard<std::mutex> lock(outputMutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int64_t OutputLines::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}
