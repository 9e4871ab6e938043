// The system clock and the local time zone, for the date-time class.
#pragma once

#include <cstdint>

namespace platform {

struct CivilTime {
  int year, month, day, hour, minute, second;
};

// Seconds since 1970-01-01 UTC.
int64_t CurrentUnixSeconds();
// The local calendar time of a UTC instant (time zone from TZ or the system's setting).
bool LocalTimeOf(int64_t unixSeconds, CivilTime& out);
// Milliseconds of a monotonic clock, wrapping in 32 bits.
int32_t MonotonicMilliseconds();

}  // namespace platform
