// The clock of the retry and report rules, and the test setting that shortens their waits.
#include <chrono>
#include <cstdlib>

#include "HttpClientInternal.h"

namespace http_client {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t ScaledMs(int64_t milliseconds) {
  static const double scale = [] {
    const char* text = std::getenv("STRANDEL_TIME_SCALE");
    const double value = text ? std::strtod(text, nullptr) : 1.0;
    return value > 0 ? value : 1.0;
  }();
  return static_cast<int64_t>(static_cast<double>(milliseconds) * scale);
}

}  // namespace http_client
