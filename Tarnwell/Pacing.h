// The library's waits: the pauses between attempts and the stall time of a transfer. The test
// switch STRANDEL_TIME_SCALE (a positive factor, read once) divides them, as it does the system's.
#pragma once

#include <cstdint>

namespace tarnwell {

// milliseconds divided by the factor, at least 1 for a positive input.
int64_t ScaledMs(int64_t milliseconds);
// Pause before attempt number `retry` (1 for the first repetition): 0.5 s doubling to at most 8 s.
int64_t BackoffMs(int retry);

}  // namespace tarnwell
