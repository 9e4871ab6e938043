/*
 * Keeps an ordered list of texts, each with an object pointer, and converts it to and from lines,
 * delimited text, files and streams. Loading turns the bytes into one wide text and hands it to
 * SetText, which replaces the entries. Saving writes UTF-16 lines, which loading recognises by the
 * byte order mark.
 */
#include "SysUtils/StringList.h"

#include <algorithm>

#include "SysUtils/CodePage.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "TextLines.h"

namespace {

constexpr uint8_t kUtf16Bom[] = {0xFF, 0xFE};

}  // namespace

LStringList& LStringList::operator=(const LStringList& other) {
  if (this != &other) entries_ = other.entries_;
  return *this;
}

WideString LStringList::Strings(uint32_t index) const { return index < Count() ? entries_[index].text : WideString(); }

// An empty list yields a scratch text, cleared on each such call so that earlier writes do not
// linger. Otherwise index must be below Count(), since it is not checked; Strings is the form that
// accepts any index.
WideString& LStringList::operator[](uint32_t index) {
  if (entries_.empty()) {
    emptyText_.clear();
    return emptyText_;
  }
  return entries_[index].text;
}

const WideString& LStringList::operator[](uint32_t index) const {
  static const WideString kEmpty;
  return entries_.empty() ? kEmpty : entries_[index].text;
}

void* LStringList::Objects(uint32_t index) const { return index < Count() ? entries_[index].object : nullptr; }

// Linear search for the first match. An empty text gives -1 even if the list has an empty entry.
int32_t LStringList::IndexOf(const WideString& text) const {
  if (text.c_str()[0] == u'\0') return -1;
  for (uint32_t i = 0; i < Count(); ++i)
    if (entries_[i].text == text) return static_cast<int32_t>(i);
  return -1;
}

void LStringList::Delete(uint32_t index) {
  if (index < Count()) entries_.erase(entries_.begin() + index);
}

// Whole entries move, so objects stay with their texts. Entries with equal texts may change their
// relative order.
void LStringList::Sort() {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.text < b.text; });
}

// Clear runs before text is read, so text must not be one of this list's own entries.
void LStringList::SetText(const WideString& text) {
  Clear();
  text_lines::ForEachLine(text, [this](const WideString& line) { Add(line); });
}

void LStringList::Split(const WideString& text, const WideString& delimiter) {
  Clear();
  text.Split(*this, delimiter);
}

void LStringList::LoadFromStream(LStream& stream) {
  const uint64_t size = stream.GetSize();
  if (size == 0) return;
  uint8_t head[2] = {0, 0};
  if (stream.Read(head, 2) == 2 && head[0] == kUtf16Bom[0] && head[1] == kUtf16Bom[1]) {
    // The two mark bytes are already consumed: a stream of 10 bytes leaves 4 units. An odd last
    // byte is dropped.
    std::u16string units((size - 2) / 2, u'\0');
    const uint64_t got = stream_util::ReadAll(stream, units.data(), units.size() * sizeof(char16_t));
    units.resize(got / sizeof(char16_t));
    SetText(WideString(std::move(units)));
    return;
  }
  // Without a mark, the two probed bytes belong to the text and must be read again.
  stream.SetPosition(0);
  std::string bytes(size, '\0');
  bytes.resize(stream_util::ReadAll(stream, bytes.data(), size));
  SetText(WideString(codepage::Decode(codepage::kGB18030, bytes)));
}

void LStringList::LoadFromFile(const WideString& path) {
  if (!FileExists(path)) {
    Clear();
    return;
  }
  LFileStream file(path, CFile::modeRead | CFile::shareDenyNone);
  LoadFromStream(file);
}

void LStringList::SaveToStream(LStream& stream) const {
  // A memory stream takes the text directly; any other stream gets it in one write.
  auto* memory = stream.StreamType() == kMemoryStreamType ? dynamic_cast<LMemoryStream*>(&stream) : nullptr;
  LMemoryStream buffer(8192);
  LMemoryStream& out = memory ? *memory : buffer;
  // The mark belongs at the very start, so saving at a later position of a stream adds none.
  if (stream.GetPosition() == 0 && out.GetPosition() == 0) out.Write(kUtf16Bom, sizeof kUtf16Bom);
  for (const Entry& entry : entries_) {
    out.Write(entry.text);
    out.WriteLineBreakW();
  }
  if (!memory) stream_util::WriteAll(stream, buffer.Memory(), buffer.GetSize());
}

// The last line gets a break too: "a" and "b" give "a\r\nb\r\n".
WideString LStringList::Text() const {
  WideString text;
  for (const Entry& entry : entries_) {
    text.append(entry.text);
    text.append(u"\r\n");
  }
  return text;
}

// Texts are not quoted, so an entry that contains a comma cannot be told from two entries.
WideString LStringList::CommaText() const {
  WideString text;
  for (uint32_t i = 0; i < Count(); ++i) {
    if (i > 0) text.push_back(u',');
    text.append(entries_[i].text);
  }
  return text;
}
