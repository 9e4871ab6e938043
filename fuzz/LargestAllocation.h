// The largest single allocation made while a LargestAllocation lives, seen through the sanitizers'
// allocation hook (the fuzz build and the seed replay run under AddressSanitizer): a reader whose
// memory should follow what its input holds is checked against the input's size. Without such a
// sanitizer nothing is seen, and Largest() stays 0. One watch at a time.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STRANDEL_ALLOCATION_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define STRANDEL_ALLOCATION_HOOK 1
#endif
#endif

#ifdef STRANDEL_ALLOCATION_HOOK
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

class LargestAllocation {
 public:
  LargestAllocation() {
#ifdef STRANDEL_ALLOCATION_HOOK
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed) != 0;
    (void)installed;
#endif
    largest_.store(0);
    watching_.store(true);
  }
  ~LargestAllocation() { watching_.store(false); }
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;

  size_t Largest() const { return largest_.load(); }

 private:
  // Called by the allocator for every allocation of the process: no allocation of its own.
  static void Allocated(const volatile void*, size_t size) {
    if (!watching_.load(std::memory_order_relaxed)) return;
    size_t seen = largest_.load(std::memory_order_relaxed);
    while (size > seen && !largest_.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  static void Freed(const volatile void*) {}

  static inline std::atomic<bool> watching_{false};
  static inline std::atomic<size_t> largest_{0};
};
