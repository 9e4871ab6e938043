#include "DicomSet/UIDGenerator.h"

#include <cstdint>

#include "DicomSet/ImplementationIdentity.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Log.h"

namespace {

constexpr size_t kMaxUIDLength = 64;

size_t DecimalDigits(uint64_t value) {
  size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// N: 2048 per whole day since the epoch plus the minute of the day.
uint32_t MinuteNumber(const LDateTime& now) {
  static const LDateTime epoch(2005, 1, 1, 0, 0, 0);
  const auto days = static_cast<int64_t>(now.Value() - epoch.Value());
  return static_cast<uint32_t>(days * 2048 + now.GetHour() * 60 + now.GetMinute());
}

}  // namespace

bool IsValidUIDRoot(std::string_view text) {
  if (text.empty() || text.size() > kMaxUIDRootLength) return false;
  size_t componentStart = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      const size_t length = i - componentStart;
      if (length == 0) return false;
      if (length > 1 && text[componentStart] == '0') return false;
      componentStart = i + 1;
    } else if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

AnsiString BuildUID(std::string_view root, const LDateTime& now, const LGuid& guid) {
  if (!IsValidUIDRoot(root)) return AnsiString();
  const uint32_t minute = MinuteNumber(now);
  // A valid root always leaves R its 64 bits: the UID is never cut, so it cannot end on a dot or
  // make two UIDs equal.
  if (root.size() + 1 + DecimalDigits(minute) + 1 + kRandomDigits > kMaxUIDLength) return AnsiString();
  const uint64_t random = static_cast<uint64_t>(guid.data1) << 32 | static_cast<uint64_t>(guid.data2) << 16 | guid.data3;
  AnsiString uid;
  uid.Format("%s.%u.%llu", std::string(root), minute, static_cast<unsigned long long>(random));
  return uid;
}

AnsiString GenerateUID() {
  try {
    const char* root = GetImplementationClassUIDRoot();
    if (root[0] == '\0') {
      Log(2, u"GenerateUID", u"No UID root is set: no UID made");
      return AnsiString();
    }
    return BuildUID(root, LDateTime::Now(), CreateGuid());
  }
  LOG_CATCH_ALL(u"GenerateUID")
  return AnsiString();
}
