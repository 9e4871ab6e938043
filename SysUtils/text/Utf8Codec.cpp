#include "SysUtils/Utf8Codec.h"

#include <bit>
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

// Units the decoding of in[0, n) needs when the text is well-formed: one per byte that is not a
// continuation byte, two for a four-byte sequence. Malformed text needs more only for stray
// continuation bytes; the decoder grows for each of those.
size_t WellFormedUnits(const unsigned char* in, size_t n) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t units = 0;
  size_t i = 0;
  // Eight bytes at a time: a continuation byte is 10xxxxxx, a four-byte lead 1111xxxx.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    const uint64_t continuation = w & ~(w << 1) & kHighBits;
    const uint64_t fourByteLead = w & (w << 1) & (w << 2) & (w << 3) & kHighBits;
    units += 8 - static_cast<size_t>(std::popcount(continuation)) + static_cast<size_t>(std::popcount(fourByteLead));
  }
  for (; i < n; ++i) units += ((in[i] & 0xC0) != 0x80) + (in[i] >= 0xF0);
  return units;
}

void AppendDecoded(std::string_view bytes, std::u16string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t base = out.size();
  // Sized to what well-formed text needs, not one unit per byte: Chinese text takes two thirds
  // of the room that a byte count would reserve.
  // Invariant: room - o covers the well-formed count of the bytes not yet decoded.
  size_t room = WellFormedUnits(in, n);
  out.resize(base + room);
  char16_t* dst = out.data() + base;
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      size_t run = CopyAsciiRun(in + i, n - i, dst + o);
      i += run;
      o += run;
      continue;
    }
    // The common case of Chinese text first: a well-formed three-byte sequence.
    if (lead >= 0xE0 && lead <= 0xEF && i + 2 < n) {
      const unsigned c1 = in[i + 1], c2 = in[i + 2];
      if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80) {
        const uint32_t cp = ((lead & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
          dst[o++] = static_cast<char16_t>(cp);
          i += 3;
          continue;
        }
      }
    }
    int need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte was not counted but stands as a character of its own; every
      // other form of malformed input needs no more units than the count gave it.
      if ((lead & 0xC0) == 0x80) {
        out.resize(base + ++room);
        dst = out.data() + base;
      }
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
      i = j;
      continue;
    }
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
  out.resize(base + n * 3);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + base);
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = text[i];
    if (cp < 0x80) {
      dst[o++] = static_cast<unsigned char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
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
