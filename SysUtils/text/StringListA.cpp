/*
 * Fills a list of narrow strings from a text, a stream or a file, with the loaded bytes ending in
 * SetText. A missing file empties the list, while an empty stream returns early and leaves the
 * entries as they were.
 */
#include "SysUtils/StringListA.h"

#include "SysUtils/FileStream.h"
#include "SysUtils/Paths.h"
#include "TextLines.h"

AnsiString LStringListA::Strings(uint32_t index) const { return entries_.empty() ? AnsiString() : entries_[index]; }

void LStringListA::SetText(const AnsiString& text) {
  Clear();
  text_lines::ForEachLine(text, [this](const AnsiString& line) { Add(line); });
}

void LStringListA::LoadFromStream(LStream& stream) {
  const uint64_t size = stream.GetSize();
  if (size == 0) return;
  stream.SetPosition(0);
  std::string bytes(size, '\0');
  // The result of ReadAll becomes the length, so a short read leaves no padding NULs.
  bytes.resize(stream_util::ReadAll(stream, bytes.data(), size));
  // Taken whole: a NUL inside the bytes is left for SetText to deal with.
  SetText(AnsiString(bytes.data(), bytes.size()));
}

void LStringListA::LoadFromFile(const AnsiString& path) {
  if (!FileExists(WideString(path))) {
    Clear();
    return;
  }
  LFileStream file(WideString(path), CFile::modeRead | CFile::shareDenyNone);
  LoadFromStream(file);
}
