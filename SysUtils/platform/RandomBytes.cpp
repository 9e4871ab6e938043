#include "platform/RandomBytes.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Bytes are fetched from the kernel a block at a time: a receiver that names every object it
// stores would otherwise make a system call per identifier. Each byte is handed out once and
// wiped from the block as it goes.
constexpr size_t kBlockSize = 256;

// A child of fork must not hand out the bytes its parent still holds: the fork bumps this, and a
// block fetched in another generation is dropped.
std::atomic<uint32_t> forkGeneration{0};

struct RandomBlock {
  unsigned char bytes[kBlockSize];
  size_t used = kBlockSize;
  uint32_t generation = 0;
};

int FetchFromKernel(unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

void WatchForks() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
  (void)registered;
}

}  // namespace

namespace platform {

int FillRandom(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  // Large requests go straight to the kernel.
  if (size > kBlockSize / 4) return FetchFromKernel(out, size);
  WatchForks();
  thread_local RandomBlock block;
  const uint32_t generation = forkGeneration.load();
  if (block.generation != generation || kBlockSize - block.used < size) {
    std::memset(block.bytes, 0, sizeof(block.bytes));
    block.used = kBlockSize;
    if (const int error = FetchFromKernel(block.bytes, kBlockSize); error != 0) return error;
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(out, block.bytes + block.used, size);
  std::memset(block.bytes + block.used, 0, size);
  block.used += size;
  return 0;
}

}  // namespace platform
