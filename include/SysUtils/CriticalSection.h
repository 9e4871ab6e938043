// LCriticalSection: the library's lock. Re-entrant for the thread that holds it; every Enter is
// matched by one Leave on the same thread.
#pragma once

#include <mutex>

class LCriticalSection {
 public:
  LCriticalSection() = default;
  LCriticalSection(const LCriticalSection&) = delete;
  LCriticalSection& operator=(const LCriticalSection&) = delete;
  virtual ~LCriticalSection() = default;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical section from its construction to the end of the scope.
class LCriticalSectionHold {
 public:
  explicit LCriticalSectionHold(LCriticalSection& lock) : lock_(lock) { lock_.Enter(); }
  ~LCriticalSectionHold() { lock_.Leave(); }
  LCriticalSectionHold(const LCriticalSectionHold&) = delete;
  LCriticalSectionHold& operator=(const LCriticalSectionHold&) = delete;

 private:
  LCriticalSection& lock_;
};
