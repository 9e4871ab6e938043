#include "XmlScan.h"

#include <cstdint>
#include <cstring>

namespace xml_scan {

namespace {

struct Entity {
  const char* text;
  size_t length;
  char character;
};

constexpr Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Code points from 0x200000 up (and overflowing references) produce nothing; nor does code 0,
// which would end the value wherever it is used as a C string.
void AppendCode(uint32_t code, bool overflow, LXmlEncoding encoding, std::string& text) {
  if (encoding != kXmlEncodingUtf8) {
    // Legacy text takes the low eight bits (exact even after overflow: the sum wraps modulo 2^32).
    if ((code & 0xFF) != 0) text += static_cast<char>(code & 0xFF);
    return;
  }
  if (overflow || code == 0 || code >= 0x200000) return;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int DigitValue(unsigned char c, uint32_t base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// p is at "&". Returns the position after the reference, or null for a malformed character
// reference. An "&" that starts no known reference stays as it is.
const char* ReadReference(const char* p, std::string& text, LXmlEncoding encoding) {
  if (p[1] == '#' && p[2] != 0) {
    const uint32_t base = p[2] == 'x' ? 16 : 10;
    const char* q = p + (base == 16 ? 3 : 2);
    uint32_t code = 0;
    bool overflow = false;
    // The digits run up to the next ";"; any other byte before it makes the reference malformed.
    for (; *q != ';'; ++q) {
      const int digit = DigitValue(static_cast<unsigned char>(*q), base);
      if (digit < 0) return nullptr;
      const uint64_t next = static_cast<uint64_t>(code) * base + static_cast<uint32_t>(digit);
      if (next > UINT32_MAX) overflow = true;
      code = static_cast<uint32_t>(next);
    }
    AppendCode(code, overflow, encoding, text);
    return q + 1;
  }
  for (const Entity& e : kEntities) {
    if (std::strncmp(p, e.text, e.length) == 0) {
      text += e.character;
      return p + e.length;
    }
  }
  text += '&';
  return p + 1;
}

}  // namespace

const char* SkipWhiteSpace(const char* p, LXmlEncoding encoding) {
  if (p == nullptr) return nullptr;
  for (;;) {
    if (encoding == kXmlEncodingUtf8 && ByteOrderMarkAt(p)) {
      p += 3;
    } else if (IsWhiteSpace(static_cast<unsigned char>(*p))) {
      ++p;
    } else {
      return p;
    }
  }
}

const char* ReadName(const char* p, std::string& name) {
  if (!IsNameStart(static_cast<unsigned char>(*p))) return nullptr;
  const char* start = p;
  while (IsNameChar(static_cast<unsigned char>(*p))) ++p;
  name.assign(start, p);
  return p;
}

bool StartsWith(const char* p, const char* tag) {
  for (; *tag; ++p, ++tag)
    if (*p != *tag) return false;  // also stops at the text's NUL
  return true;
}

bool StartsWithNoCase(const char* p, const char* tag) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
  for (; *tag; ++p, ++tag)
    if (lower(static_cast<unsigned char>(*p)) != lower(static_cast<unsigned char>(*tag))) return false;
  return true;
}

size_t MatchEndTag(const char* p, const char* tag, size_t tagLength) {
  const char* q = p;
  size_t matched = 0;
  while (matched < tagLength) {
    if (*q == 0) return 0;
    if (*q == tag[matched]) {
      ++matched;
    } else if (!IsWhiteSpace(static_cast<unsigned char>(*q))) {
      return 0;
    }
    ++q;
  }
  return static_cast<size_t>(q - p);
}

const char* ReadText(const char* p, std::string& text, bool condense, char end, LXmlEncoding encoding) {
  if (condense) p = SkipWhiteSpace(p, encoding);
  bool blankPending = false;
  while (*p && *p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (condense && IsWhiteSpace(c)) {
      blankPending = true;
      ++p;
      continue;
    }
    if (blankPending) {
      text += ' ';
      blankPending = false;
    }
    if (c == '&') {
      p = ReadReference(p, text, encoding);
      if (p == nullptr) return nullptr;
      continue;
    }
    if (encoding == kXmlEncodingUtf8 && c >= 0x80) {
      // A multi-byte character is copied whole, whatever its later bytes are (up to a NUL).
      const int length = Utf8Length(c);
      const char* start = p++;
      for (int i = 1; i < length && *p; ++i) ++p;
      text.append(start, p);
      continue;
    }
    // A run of plain bytes in one append.
    const char* start = p++;
    for (;;) {
      const auto d = static_cast<unsigned char>(*p);
      if (d == 0 || d == static_cast<unsigned char>(end) || d == '&' || (condense && IsWhiteSpace(d)) ||
          (encoding == kXmlEncodingUtf8 && d >= 0x80))
        break;
      ++p;
    }
    text.append(start, p);
  }
  return p;
}

}  // namespace xml_scan
