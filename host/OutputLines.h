// OutputLines: the host's answers and notifications, one JSON object per line on standard output,
// whole lines even when several threads write.
#pragma once

#include <chrono>
#include <cstdint>

class LJSON;

class OutputLines {
 public:
  static OutputLines& Instance();
  void Write(const LJSON& line);
  // Milliseconds since the host started.
  int64_t ElapsedMs() const;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
