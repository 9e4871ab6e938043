/*
 * Divides waits by a factor read from the environment once per process: at scale 10,
 * SleepScaled(500) sleeps 50 ms.
 */
#include "SysUtils/TimeScale.h"

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdlib>

namespace {

double ReadTimeScale() {
  const char* text = std::getenv("STRANDEL_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) return 1.0;
  return value;
}

}  // namespace

double TimeScale() {
  static const double scale = ReadTimeScale();
  return scale;
}

int64_t ScaledMs(int64_t milliseconds) {
  if (milliseconds <= 0) return 0;
  const long long scaled = std::llround(static_cast<double>(milliseconds) / TimeScale());
  // A positive wait stays at least 1 ms: at scale 10, 4 ms rounds to 0 and becomes 1.
  return scaled < 1 ? 1 : static_cast<int64_t>(scaled);
}

void SleepScaled(int64_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(milliseconds))); }
