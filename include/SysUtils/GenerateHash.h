// MD5 content digests as text, for checks against the object stores and the web API (which ask for
// MD5 by protocol; it is no protection against a deliberate change).
#pragma once

#include <cstddef>
#include <cstdint>

#include "SysUtils/Strings.h"

class LStream;

// Format of the digest text: kHashBase64 gives the 24-character Base64 text of the 16 digest bytes;
// any other value 32 upper-case hexadecimal digits in digest order.
constexpr int32_t kHashBase64 = 64;

// MD5 of length bytes at data into output; true on success. A failure is logged at level 2 with
// the tag "GenerateHash" and leaves output unchanged.
bool GenerateHash(const void* data, size_t length, AnsiString& output, int32_t format);
// The text of GenerateHash, or the empty text when it fails.
AnsiString GenerateHashString(const void* data, size_t length, int32_t format);
// MD5 of the whole stream, read from its start in pieces (its position is left at its end); false
// (logged) when the stream gives fewer bytes than its size.
bool GenerateStreamHash(LStream& stream, AnsiString& output, int32_t format);
