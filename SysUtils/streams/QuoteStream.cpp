/*
 * Lays a stream of fixed size over memory supplied from outside. Writes and copies are cut to what
 * fits, and Clear zeroes the bytes and rewinds but keeps the size.
 */
#include "SysUtils/QuoteStream.h"

#include <algorithm>
#include <cstring>

// A null pointer gives a size of 0 whatever size was passed.
LQuoteStream::LQuoteStream(void* memory, uint64_t size, bool ownsMemory)
    : LMemoryStream(8192), quotedSize_(memory ? size : 0), quotedMemory_(static_cast<uint8_t*>(memory)), ownsMemory_(ownsMemory) {}

LQuoteStream::~LQuoteStream() {
  // Owned memory must come from new[], to match this delete[].
  if (ownsMemory_) delete[] quotedMemory_;
}

void LQuoteStream::Clear() {
  if (quotedSize_ > 0) std::memset(quotedMemory_, 0, quotedSize_);
  StorePosition(0);
}

uint32_t LQuoteStream::Write(const void* buffer, uint32_t count) {
  const uint64_t at = GetPosition();
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, quotedSize_ - at));
  if (n == 0) return 0;
  std::memmove(quotedMemory_ + at, buffer, n);
  StorePosition(at + n);
  return n;
}

uint64_t LQuoteStream::CopyFrom(LStream& source, uint64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  const uint64_t sourceSize = source.GetSize();
  const uint64_t sourcePosition = source.GetPosition();
  count = std::min(count, sourceSize > sourcePosition ? sourceSize - sourcePosition : 0);
  count = std::min(count, quotedSize_ - GetPosition());
  if (count == 0) return 0;
  // ReadInto stores no position, so unlike Write this does not advance past the copied bytes.
  return ReadInto(source, GetPosition(), count);
}
