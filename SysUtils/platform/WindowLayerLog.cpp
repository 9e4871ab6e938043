#include "SysUtils/WindowLayerLog.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<LWindowLayerLogReceiver> installed{nullptr};

// The layer's own records are ASCII; anything else is shown as '?' (the layer carries no text
// conversion of its own, and a module's logger takes over once it connects).
std::string ToAscii(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; p && *p; ++p) out += *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

}  // namespace

bool InstallWindowLayerLog(LWindowLayerLogReceiver receiver) {
  LWindowLayerLogReceiver none = nullptr;
  return receiver && installed.compare_exchange_strong(none, receiver);
}

void RemoveWindowLayerLog(LWindowLayerLogReceiver receiver) {
  installed.compare_exchange_strong(receiver, nullptr);
}

void WindowLayerLog(int32_t level, const char16_t* tag, const char16_t* text) {
  if (LWindowLayerLogReceiver receiver = installed.load()) {
    receiver(level, tag, text);
    return;
  }
  std::fprintf(stderr, "[%d] %s: %s\n", level, ToAscii(tag).c_str(), ToAscii(text).c_str());
}
