/*
 * Computes HMAC-SHA1 as two nested SHA-1 passes, each begun with the key block under a different
 * mask, and wipes the key-dependent buffers afterwards.
 */
#include "SysUtils/HmacSha1.h"

#include <openssl/crypto.h>

#include <cstring>

void HmacSha1Raw(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength,
                 uint8_t digest[kSha1DigestSize]) {
  constexpr size_t kBlock = 64;
  uint8_t block[kBlock] = {};
  Sha1Context context;
  // A key over 64 bytes is replaced by its 20-byte digest; a shorter one is filled up with the
  // zeros already in block.
  if (keyLength > kBlock) {
    Sha1Init(context);
    Sha1Update(context, key, keyLength);
    Sha1Final(context, block);
  } else if (keyLength > 0) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t pad[kBlock];
  uint8_t inner[kSha1DigestSize];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  Sha1Init(context);
  Sha1Update(context, pad, kBlock);
  Sha1Update(context, data, dataLength);
  Sha1Final(context, inner);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5C;
  Sha1Init(context);
  Sha1Update(context, pad, kBlock);
  Sha1Update(context, inner, sizeof inner);
  Sha1Final(context, digest);
  // A plain memset before the return could be optimised away; pad must go too, since it is the key
  // under a known mask.
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
}

AnsiString HmacSha1(const AnsiString& key, const AnsiString& data) {
  uint8_t digest[kSha1DigestSize];
  HmacSha1Raw(reinterpret_cast<const uint8_t*>(key.data()), key.size(), reinterpret_cast<const uint8_t*>(data.data()),
              data.size(), digest);
  // The result is 20 raw bytes, not hexadecimal, and may contain NULs.
  return AnsiString(reinterpret_cast<const char*>(digest), sizeof digest);
}
