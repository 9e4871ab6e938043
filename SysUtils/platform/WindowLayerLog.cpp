#include "SysUtils/WindowLayerLog.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<LWindowLayerLogReceiver> installed{nullptr};

// UTF-16 to UTF-8 without the foundation's codec, which this library does not carry; unpaired
// surrogates become U+FFFD.
std::string ToUtf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; p && *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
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
  std::fprintf(stderr, "[%d] %s: %s\n", level, ToUtf8(tag).c_str(), ToUtf8(text).c_str());
}
