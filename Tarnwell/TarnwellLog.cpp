/*
 * Appends time-stamped lines to a file whose path and level sit in one shared state, guarded by a
 * mutex. Nothing is written until SetLogParam gives a base path, and a line is dropped when the
 * file cannot be opened.
 */
#include "TarnwellLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tarnwell {

namespace {

struct LogState {
  std::mutex lock;
  std::string path;
  int level = 0;
};

LogState& State() {
  static LogState state;
  return state;
}

}  // namespace

void SetLogParam(const std::string& basePath, int level) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.path = basePath.empty() ? std::string() : basePath + ".Tarnwell.log";
  s.level = level;
}

void LogLine(int level, const std::string& text) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.path.empty() || level > s.level) return;
  // Opened and closed under the lock for each line, so lines of different threads do not mix.
  std::FILE* file = std::fopen(s.path.c_str(), "a");
  if (!file) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(file, "%s [%d] %s\n", stamp, level, text.c_str());
  std::fclose(file);
}

}  // namespace tarnwell
