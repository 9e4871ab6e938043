#include "Pacing.h"

#include <cmath>
#include <cstdlib>

namespace tarnwell {

namespace {

double Factor() {
  static const double factor = [] {
    const char* text = std::getenv("STRANDEL_TIME_SCALE");
    char* end = nullptr;
    const double value = text ? std::strtod(text, &end) : 1.0;
    return text && end != text && *end == '\0' && std::isfinite(value) && value > 0.0 ? value : 1.0;
  }();
  return factor;
}

}  // namespace

int64_t ScaledMs(int64_t milliseconds) {
  if (milliseconds <= 0) return 0;
  const long long scaled = std::llround(static_cast<double>(milliseconds) / Factor());
  return scaled < 1 ? 1 : scaled;
}

int64_t BackoffMs(int retry) {
  const int doublings = retry < 1 ? 0 : (retry > 5 ? 4 : retry - 1);
  return ScaledMs(int64_t{500} << doublings);
}

}  // namespace tarnwell
