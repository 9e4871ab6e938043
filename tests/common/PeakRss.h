// The peak resident memory of this process so far, in MB: a test measures what a step added to it.
#pragma once

#include <sys/resource.h>

#include <cstdint>

// Under ThreadSanitizer the resident set also holds its shadow of every byte the program touched,
// kept for the process's life: a peak then says nothing of what the program itself held.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kPeakRssIsTheProgramsOwn = false;
#else
inline constexpr bool kPeakRssIsTheProgramsOwn = true;
#endif

inline int64_t PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}
