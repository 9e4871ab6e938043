/*
 * Builds 64-bit ids from the current local minute in the high half and 32 random bits in the low
 * half.
 */
#include "SysUtils/UniqueId.h"

#include "SysUtils/Guid.h"

namespace {

constexpr uint32_t kMinutesPerDaySlot = 2048;
constexpr uint32_t kHighMask = 0x7FFFFFFF;

}  // namespace

uint32_t UniqueIdHighHalf(const LDateTime& now) {
  static const LDateTime epoch(2005, 1, 1, 0, 0, 0);
  // A day takes 2048 slots for its 1440 minutes, so days do not overlap: 2005-01-02 00:10 gives
  // 2058.
  const int64_t days = static_cast<int64_t>((now - epoch).Value());
  const int64_t minute = static_cast<int64_t>(now.GetHour()) * 60 + now.GetMinute();
  return static_cast<uint32_t>(days * kMinutesPerDaySlot + minute) & kHighMask;
}

uint64_t CreateUniqueID() {
  const uint64_t high = UniqueIdHighHalf(LDateTime::Now());
  const uint64_t low = CreateGuid().data1;
  return (high << 32) | low;
}
