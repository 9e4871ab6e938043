// HMAC-SHA1 (RFC 2104) for signing requests to the object stores and the web API. The result is
// the 20 raw digest bytes; callers encode them (Base64) as their protocol wants. Keys are secrets:
// nothing here logs or keeps them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SysUtils/Sha1.h"
#include "SysUtils/Strings.h"

// A key longer than 64 bytes is first replaced by its SHA-1 digest.
void HmacSha1Raw(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength,
                 uint8_t digest[kSha1DigestSize]);
// Over every stored byte of both strings (NUL bytes included); 20 raw bytes.
AnsiString HmacSha1(const AnsiString& key, const AnsiString& data);
