/*
 * Spreads numbered items over several threads, the caller's included, and reports whether all
 * succeeded. The threads share a counter and a failure flag; after a failure no further items are
 * taken, but those already running finish.
 */
#include "SysUtils/ParallelItems.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "SysUtils/Log.h"
#include "platform/Processors.h"

size_t UsableProcessors() {
  const size_t affinity = platform::AffinityProcessors();
  if (affinity > 0) return affinity;
  // hardware_concurrency may return 0 when the number is unknown.
  return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

bool RunItemsInParallel(size_t count, size_t threads, const std::function<bool(size_t)>& item, const char16_t* tag) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  // Each thread takes the next item not yet taken, so a slow item does not hold the others back.
  auto work = [&] {
    for (;;) {
      if (failed.load()) return;
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      // Stays false if the item throws, so an exception counts as a failure.
      bool ok = false;
      try {
        ok = item(i);
      }
      LOG_CATCH_ALL(tag)
      if (!ok) failed.store(true);
    }
  };
  // The caller is one of the workers: 4 threads for 3 items need 2 helpers.
  const size_t helpers = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
  std::vector<std::thread> started;
  started.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    try {
      started.emplace_back(work);
    } catch (const std::exception& e) {
      LogException(e, __FILE__, __LINE__);
      // Fewer helpers are enough, since work() below takes whatever remains.
      break;
    }
  }
  work();
  for (std::thread& thread : started) thread.join();
  return !failed.load();
}
