// Two small bucket numbers derived from a name, used to spread stored objects over folders. The
// numbers are shared with the stores' existing layout, so the arithmetic is fixed: bytes count as
// signed 8-bit values (a byte of 0x80 and above is negative), sums wrap at 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// first: 0 to 100 (multiplier 31, divisor 101); second: 0 to 102 (multiplier 37, divisor 103).
using HashBucketPair = std::pair<uint32_t, uint32_t>;

// Both numbers are 0 for no bytes.
HashBucketPair GetHashBucket(const void* bytes, size_t length);
// The wide text converted to GB18030, then GetHashBucket of those bytes. The text ends at its first
// NUL and never runs past length characters.
HashBucketPair GetHashBucketW(const char16_t* text, int32_t length);
