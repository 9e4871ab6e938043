#include "WinSockets.h"

#include <atomic>

namespace {
// Read and set by any thread; the start itself has nothing to do on this platform.
std::atomic<bool> g_started{false};
}  // namespace

void LWinSockets::Startup() { g_started.store(true, std::memory_order_release); }

bool LWinSockets::Started() { return g_started.load(std::memory_order_acquire); }
