// The peak resident memory of this process so far, in MB: a test measures what a step added to it.
#pragma once

#include <sys/resource.h>

#include <cstdint>

inline int64_t PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}
