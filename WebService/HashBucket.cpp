/*
 * Hashes a name into two bucket numbers, 0 to 100 and 0 to 102, by running one multiply-and-add
 * loop with two multipliers and divisors. "AB" gives 65 * 31 + 66 = 2081 and 65 * 37 + 66 = 2471,
 * hence {61, 102}.
 */
#include "WebService/HashBucket.h"

#include "SysUtils/Strings.h"

namespace {

uint32_t Bucket(const unsigned char* bytes, size_t length, uint32_t multiplier, int32_t divisor) {
  uint32_t h = 0;
  // Bytes count as signed, so 0xE9 adds -23, and h wraps at 32 bits.
  for (size_t i = 0; i < length; ++i)
    h = h * multiplier + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i])));
  int32_t r = static_cast<int32_t>(h) % divisor;
  // % keeps the dividend's sign: an h of 0xFFFFFFFF is -1, and adding 101 gives 100.
  if (r < 0) r += divisor;
  return static_cast<uint32_t>(r);
}

}  // namespace

HashBucketPair GetHashBucket(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return {0, 0};
  const auto* p = static_cast<const unsigned char*>(bytes);
  return {Bucket(p, length, 31, 101), Bucket(p, length, 37, 103)};
}

HashBucketPair GetHashBucketW(const char16_t* text, int32_t length) {
  if (text == nullptr || length <= 0) return {0, 0};
  int32_t count = 0;
  while (count < length && text[count] != 0) ++count;
  const AnsiString bytes{WideString(text, static_cast<size_t>(count))};
  return GetHashBucket(bytes.data(), bytes.size());
}
