/*
 * Reads the system clocks and turns a UTC instant into local calendar fields.
 */
#include "platform/LocalClock.h"

#include <time.h>

#include <chrono>

namespace platform {

int64_t CurrentUnixSeconds() { return static_cast<int64_t>(::time(nullptr)); }

bool LocalTimeOf(int64_t unixSeconds, CivilTime& out) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm fields;
  if (::localtime_r(&t, &fields) == nullptr) return false;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  out = {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
  // A leap second shows as :60; the date value has no room for it.
  if (out.second > 59) out.second = 59;
  return true;
}

int32_t MonotonicMilliseconds() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // The result turns negative once the count passes 2^31 ms, about 24.8 days.
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

}  // namespace platform
