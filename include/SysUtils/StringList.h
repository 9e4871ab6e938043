// LStringList: an ordered list of wide text lines, each with an optional object pointer the list
// never owns. Reads and writes text files and streams: UTF-16 little-endian with a byte-order
// mark and CR LF line ends when writing; UTF-16 (after FF FE) or GB18030 when reading.
#pragma once

#include <cstdint>

#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LStringList {
 public:
  LStringList() = default;
  LStringList(const LStringList& other) = default;
  LStringList& operator=(const LStringList& other);

  uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }
  void Add(const WideString& text) { entries_.push_back(Entry{text, nullptr}); }
  void AddObject(const WideString& text, void* object) { entries_.push_back(Entry{text, object}); }
  // A copy of entry i's text; empty when i is out of range.
  WideString Strings(uint32_t index) const;
  // Entry i's text. For an empty list every index gives an empty text; otherwise an index out of
  // range throws "invalid LVector<T> subscript".
  WideString& operator[](uint32_t index);
  const WideString& operator[](uint32_t index) const;
  // Entry i's object; null when i is out of range.
  void* Objects(uint32_t index) const;
  // Index of the first entry equal to text (case-sensitive, as C strings); -1 when there is none
  // and for an empty text.
  int32_t IndexOf(const WideString& text) const;
  // Removes entry i; nothing when i is out of range.
  void Delete(uint32_t index);
  void Clear() { entries_.clear(); }
  // Ascending order of 16-bit units (C-string comparison).
  void Sort();

  // Replaces the content by the non-empty lines of the text (LF or CR LF ends).
  void SetText(const WideString& text);
  // Replaces the content by the pieces of the text between delimiters (see WideString::Split).
  void Split(const WideString& text, const WideString& delimiter);
  // Replaces the content by the lines of the stream's bytes; an empty stream changes nothing.
  void LoadFromStream(LStream& stream);
  // As LoadFromStream on the file; a missing file empties the list.
  void LoadFromFile(const WideString& path);
  // Writes the lines as UTF-16 little-endian text with CR LF after each; a byte-order mark first
  // when the stream is at its start.
  void SaveToStream(LStream& stream) const;

  // Every entry followed by CR LF.
  WideString Text() const;
  // The entries joined by ",".
  WideString CommaText() const;

 private:
  struct Entry {
    WideString text;
    void* object;
  };
  LVector<Entry> entries_;
  // What operator[] hands out for an empty list; cleared each time, so writes through it never
  // show up anywhere else.
  WideString emptyText_;
};
