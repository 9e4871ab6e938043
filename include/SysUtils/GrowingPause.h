// The pause before the next try of something that keeps failing: it doubles with each failure up
// to a ceiling, so that a lasting fault costs a bounded number of tries instead of one per loop.
#pragma once

#include <cstdint>

// base × 2^failures, at most ceiling (both in milliseconds, not time-scaled); base for 0 or fewer
// failures.
int64_t GrowingPauseMs(int64_t baseMs, int64_t ceilingMs, int32_t failures);
