// The byte-level reading rules shared by the XML parsers of every node kind. All functions work on
// NUL-terminated text and never read past its NUL.
#pragma once

#include <cstddef>
#include <string>

#include "SysUtils/XmlBase.h"

namespace xml_scan {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool IsWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsAsciiLetter(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
// A name starts with a letter, "_" or any byte of 127 and above, and goes on with those, digits,
// "-", "." and ":".
inline bool IsNameStart(unsigned char c) { return c >= 127 || IsAsciiLetter(c) || c == '_'; }
inline bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// Bytes of the UTF-8 sequence that starts with lead (1 for bytes that start none).
inline int Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// EF BB BF, EF BF BE or EF BF BF at p: byte-order marks and non-characters that UTF-8 text may
// carry between constructs.
inline bool ByteOrderMarkAt(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)));
}

// Past white space (and, in UTF-8, the byte-order-mark sequences).
const char* SkipWhiteSpace(const char* p, LXmlEncoding encoding);

// Reads a name into name and returns the position after it; null (name untouched) when no name
// starts at p.
const char* ReadName(const char* p, std::string& name);

// True when the text at p begins with tag: exactly, or with ASCII letters folded.
bool StartsWith(const char* p, const char* tag);
bool StartsWithNoCase(const char* p, const char* tag);

// Matches an end-tag text ("</", "</name>") at p, passing over white space in the input between
// its bytes (so "</a >" and "< /a>" match "</a>"). Returns the number of input bytes the match
// used, 0 when it fails.
size_t MatchEndTag(const char* p, const char* tag, size_t tagLength);

// Reads character data or an attribute value up to the byte end (not consumed) or the end of the
// text, decoding character and entity references into text. condense: leading white space is
// skipped, each inner run becomes one blank and trailing white space is dropped. Returns the
// position of end (or of the NUL), or null when a character reference is malformed.
const char* ReadText(const char* p, std::string& text, bool condense, char end, LXmlEncoding encoding);

}  // namespace xml_scan
