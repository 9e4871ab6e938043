#include "platform/RandomSource.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace platform {

uint64_t Random64() {
  uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  size_t filled = 0;
  while (filled < sizeof value) {
    const ssize_t got = getrandom(out + filled, sizeof value - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Only a kernel without getrandom gets here: fall back to the clock mixed with a counter,
      // which still changes from call to call.
      static std::atomic<uint64_t> counter{0};
      uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
                   0x9E3779B97F4A7C15ull * ++counter;
      x ^= x >> 31;
      x *= 0xBF58476D1CE4E5B9ull;
      return x ^ (x >> 29);
    }
  }
  return value;
}

}  // namespace platform
