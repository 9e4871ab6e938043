// The peak resident memory of this process so far and now, in MB: a test measures what a step added
// to it.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

// Under ThreadSanitizer the resident set also holds its shadow of every byte the program touched,
// kept for the process's life: a peak then says nothing of what the program itself held.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kPeakRssIsTheProgramsOwn = false;
#else
inline constexpr bool kPeakRssIsTheProgramsOwn = true;
#endif

// Under AddressSanitizer freed blocks wait in its quarantine (256 MB) before they are used again,
// and its shadow of what the program touched stays: a step that frees as it goes, or gives memory
// back, still holds it all. Under ThreadSanitizer the shadow stays too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kFreedMemoryLeavesTheProcess = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kFreedMemoryLeavesTheProcess = false;
#else
inline constexpr bool kFreedMemoryLeavesTheProcess = true;
#endif
#else
inline constexpr bool kFreedMemoryLeavesTheProcess = true;
#endif

inline int64_t PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A line of /proc/self/status in MB ("VmRSS:" what the process holds now, "VmHWM:" its peak).
inline int64_t StatusMb(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix(key);
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) / 1024;
  return 0;
}
inline int64_t ResidentMb() { return StatusMb("VmRSS:"); }

// Sets the peak back to what the process holds now (Linux: "5" written to /proc/self/clear_refs),
// so that what a step adds is measured even after an earlier step held more; the peak since is
// PeakSinceResetMb (getrusage keeps the peaks of threads that ended before). False where that
// cannot be done.
inline bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}
inline int64_t PeakSinceResetMb() { return StatusMb("VmHWM:"); }
