#include "SysUtils/JsonPublished.h"

#include <atomic>

#include "SysUtils/LiveHandles.h"

namespace {

LLiveHandles& Published() {
  static LLiveHandles* const handles = new LLiveHandles;
  return *handles;
}

// Most trees never reach outside code: their handles die without a look at the registry.
std::atomic<bool> anyPublished{false};

}  // namespace

void PublishJsonHandle(LJSON* handle) {
  anyPublished.store(true, std::memory_order_release);
  Published().Add(handle);
}

void WithdrawJsonHandle(LJSON* handle) { Published().Remove(handle); }

bool IsPublishedJsonHandle(const void* handle) { return Published().Contains(handle); }

void ForgetPublishedJsonHandle(LJSON* handle) {
  if (anyPublished.load(std::memory_order_acquire)) Published().Remove(handle);
}
