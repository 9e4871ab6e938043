/*
 * Keeps a locked set of object addresses, so a pointer can be checked without being dereferenced.
 */
#include "SysUtils/LiveHandles.h"

void LLiveHandles::Add(const void* object) {
  std::lock_guard<std::mutex> hold(lock_);
  live_.insert(object);
}

bool LLiveHandles::Remove(const void* object) {
  std::lock_guard<std::mutex> hold(lock_);
  // Of two racing calls, one gets true.
  return live_.erase(object) != 0;
}

bool LLiveHandles::Contains(const void* object) const {
  if (!object) return false;
  std::lock_guard<std::mutex> hold(lock_);
  return live_.count(object) != 0;
}
