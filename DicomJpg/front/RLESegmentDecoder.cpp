#include <algorithm>
#include <cstring>

#include "DicomJpg/DicomRLE.h"

namespace {

constexpr uint8_t kNoPending = 0x80;

// Writes count bytes (copies of value, or from source) at the position, cut at the capacity.
void Put(RLESegmentDecoder& d, const uint8_t* source, uint8_t value, uint32_t count) {
  const uint32_t room = d.capacity - d.position;
  if (count > room) {
    count = room;
    d.failed = 1;
  }
  if (count == 0) return;
  if (source)
    std::memcpy(d.output + d.position, source, count);
  else
    std::memset(d.output + d.position, value, count);
  d.position += count;
}

}  // namespace

bool RLESegmentDecoder::Decode(const uint8_t* data, uint32_t length) {
  if (!data || length == 0 || !output || failed) return false;
  uint32_t i = 0;
  while (i < length) {
    int8_t n;
    if (pending != kNoPending) {
      n = static_cast<int8_t>(pending);
      pending = kNoPending;
    } else {
      n = static_cast<int8_t>(data[i++]);
    }
    if (n >= 0) {
      const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(n) + 1, length - i);
      Put(*this, data + i, 0, count);
      i += count;
    } else if (n != -128) {
      if (i >= length) {
        // The run's value comes with the next call, if any.
        pending = static_cast<uint8_t>(n);
        break;
      }
      Put(*this, nullptr, data[i++], static_cast<uint32_t>(1 - n));
    }
  }
  return !failed;
}
