// LStringListA: an ordered list of narrow (GB18030) text lines, the narrow sibling of
// LStringList. Streams are read as narrow text as they stand, without a byte-order mark test.
#pragma once

#include <cstdint>

#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LStringListA {
 public:
  uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }
  void Add(const AnsiString& text) { entries_.push_back(text); }
  void Clear() { entries_.clear(); }
  // Entry i's text; empty for an empty list; otherwise an index out of range throws "invalid
  // LVector<T> subscript".
  AnsiString Strings(uint32_t index) const;

  // Replaces the content by the non-empty lines of the text (LF or CR LF ends).
  void SetText(const AnsiString& text);
  // Replaces the content by the lines of the stream's bytes; an empty stream changes nothing.
  void LoadFromStream(LStream& stream);
  // As LoadFromStream on the file (path in GB18030); a missing file empties the list.
  void LoadFromFile(const AnsiString& path);

 private:
  LVector<AnsiString> entries_;
};
