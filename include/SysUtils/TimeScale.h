// One switch that shortens the fixed waits of the system (quiet periods, retry pauses, polls, ages
// of task files) so that tests of minute-long rules run in seconds. Read once per process from the
// environment variable STRANDEL_TIME_SCALE (a positive number; child processes inherit it); any
// other value, or none, gives 1, under which every wait keeps its normal length. Only tests set it.
#pragma once

#include <cstdint>

// The factor every wait is divided by (1 unless the environment says otherwise).
double TimeScale();
// milliseconds divided by the factor, rounded to the nearest whole millisecond; at least 1 for a
// positive input, so a scaled wait never turns into a busy loop.
int64_t ScaledMs(int64_t milliseconds);
// Sleeps the scaled span on the calling thread.
void SleepScaled(int64_t milliseconds);
