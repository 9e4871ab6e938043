/*
 * Converts between UTF-8 and UTF-16, appending to the caller's string and keeping what it already
 * holds. Both directions grow the output to the worst case, write through a raw pointer and cut it
 * to the length really used. Malformed input never stops a conversion: it becomes U+FFFD and work
 * goes on behind it.
 */
#include "SysUtils/Utf8Codec.h"

#include <cstdint>
#include <cstring>

namespace utf8 {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Copies the longest run of ASCII bytes at the start of in; returns how many were copied.
size_t CopyAsciiRun(const unsigned char* in, size_t n, char16_t* out) {
  size_t i = 0;
  // Eight bytes at a time while none has its high bit set.
  while (i + 8 <= n) {
    // memcpy allows the load at any alignment. A word with a non-ASCII byte is left to the loop
    // below, which copies up to that byte.
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    if (word & 0x8080808080808080ULL) break;
    for (int k = 0; k < 8; ++k) out[i + k] = in[i + k];
    i += 8;
  }
  while (i < n && in[i] < 0x80) {
    out[i] = in[i];
    ++i;
  }
  return i;
}

}  // namespace

void AppendDecoded(std::string_view bytes, std::u16string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t base = out.size();
  // UTF-16 never needs more units than UTF-8 has bytes.
  out.resize(base + n);
  char16_t* dst = out.data() + base;
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    if (in[i] < 0x80) {
      size_t run = CopyAsciiRun(in + i, n - i, dst + o);
      i += run;
      o += run;
      continue;
    }
    const unsigned char lead = in[i];
    int need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    // 0xC0 and 0xC1 are not accepted, as they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      cp = lead & 0x0F;
      // After 0xE0 a smaller byte would encode a value below 0x800, which fits in two bytes.
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      cp = lead & 0x07;
      // The two limits keep the result between U+10000 and U+10FFFF, the range a surrogate pair
      // can express.
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      dst[o++] = kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      const unsigned char c = in[j];
      const unsigned char low = got == 0 ? lo : 0x80;
      const unsigned char high = got == 0 ? hi : 0xBF;
      if (c < low || c > high) break;
      cp = (cp << 6) | (c & 0x3F);
      ++j;
      ++got;
    }
    if (got < need) {
      // The maximal invalid subsequence becomes one replacement character.
      dst[o++] = kReplacement;
      // The byte that broke the sequence is not consumed but decoded afresh: E2 82 41 gives one
      // U+FFFD and then the letter A.
      i = j;
      continue;
    }
    // U+1F600 becomes 0xF600 after the subtraction; its upper bits 0x3D give D83D and its lower
    // ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      dst[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      dst[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      dst[o++] = static_cast<char16_t>(cp);
    }
    i = j;
  }
  out.resize(base + o);
}

void AppendEncoded(std::u16string_view text, std::string& out) {
  const size_t n = text.size();
  const size_t base = out.size();
  // Three bytes per unit is enough: a single unit needs at most three, and a surrogate pair needs
  // four for its two units.
  out.resize(base + n * 3);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + base);
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = text[i];
    if (cp < 0x80) {
      dst[o++] = static_cast<unsigned char>(cp);
      continue;
    }
    // A high surrogate counts only with a low one right behind it. A surrogate left alone falls to
    // the next branch and is written as U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment skips the low
      // half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x800) {
      dst[o++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      dst[o++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      dst[o++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      dst[o++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      dst[o++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      dst[o++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      dst[o++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      dst[o++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      dst[o++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(base + o);
}

}  // namespace utf8
