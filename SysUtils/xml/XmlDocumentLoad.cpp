// Loading a document: files (plain or enciphered "XMX"), memory streams, texts, and the parse of a
// whole text.
#include <climits>
#include <memory>
#include <new>
#include <string>

#include "SysUtils/CipherKey.h"
#include "SysUtils/CipherSettings.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/XmlDeclaration.h"
#include "SysUtils/XmlDocument.h"
#include "XmlParsingData.h"
#include "XmlScan.h"

namespace {

constexpr uint32_t kStreamDelta = 8192;

LXmlEncoding EncodingOfDeclaration(const LXmlDeclaration& declaration) {
  const char* name = declaration.Encoding();
  if (*name == 0) return kXmlEncodingUtf8;
  // "UTF-8" or "UTF8" in any case; anything else is a legacy code page.
  const bool utf8 = xml_scan::StartsWithNoCase(name, "UTF-8") || xml_scan::StartsWithNoCase(name, "UTF8");
  return utf8 ? kXmlEncodingUtf8 : kXmlEncodingLegacy;
}

}  // namespace

bool LXmlDocument::LoadFile(const AnsiString& path, LXmlEncoding) {
  try {
    const WideString widePath(path);
    if (!FileExists(widePath)) return false;
    Clear();
    LMemoryStream file(kStreamDelta);
    file.LoadFromFile(widePath);
    file.SetPosition(0);
    if (ExtractFileExt(widePath).UpperCase() != WideString(u"XMX")) return LoadFromStream(file);

    LMemoryStream plain(kStreamDelta);
    const LCipherKey key(LCipherSettings::Instance().FileKeyText(), 0);
    // A file that does not decipher leaves the text empty: "document empty".
    (void)key.StreamDecrypt(file, plain);
    plain.SetPosition(0);
    return LoadFromStream(plain);
  }
  LOG_CATCH_ALL(u"LXmlDocument::LoadFile")
  SetError(kXmlErrorOpeningFile, nullptr, nullptr, kXmlEncodingUnknown);
  return false;
}

bool LXmlDocument::LoadFromStream(LMemoryStream& stream, LXmlEncoding) {
  try {
    Clear();
    const uint64_t size = stream.GetSize();
    const auto* bytes = stream.Memory();
    LMemoryStream converted(kStreamDelta);
    LMemoryStream* used = &stream;
    LXmlEncoding encoding = kXmlEncodingUnknown;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
      // UTF-16 LE after its mark, as UTF-8; the text is then known to be UTF-8 whatever its
      // declaration names.
      const uint64_t units = (size - 2) / 2;
      if (units > static_cast<uint64_t>(INT32_MAX)) throw std::bad_alloc();
      std::u16string wide(units, u'\0');
      for (uint64_t i = 0; i < units; ++i)
        wide[i] = static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
      if (units > 0) converted.WriteUtf8(wide.data(), static_cast<int32_t>(units));
      used = &converted;
      encoding = kXmlEncodingUtf8;
    }
    // A UTF-8 byte-order mark stays in the text: the parse passes over it, takes the text as
    // UTF-8 and notes the mark.
    // The parser reads a NUL-terminated text of the stream's length. A growable stream takes the
    // terminator in one byte more while the parse runs; a stream that cannot grow (a quote
    // stream over a block someone else owns) is parsed from a terminated copy instead.
    struct Terminated {
      LMemoryStream& s;
      const uint64_t size, position;
      std::string copy;
      const char* text = nullptr;
      explicit Terminated(LMemoryStream& stream) : s(stream), size(stream.GetSize()), position(stream.GetPosition()) {
        s.SetSize(size + 1);
        if (s.GetSize() == size + 1) {
          s.Memory()[size] = 0;
          text = reinterpret_cast<const char*>(s.Memory());
        } else {
          copy.assign(reinterpret_cast<const char*>(s.Memory()), s.GetSize());
          text = copy.c_str();
        }
      }
      ~Terminated() {
        s.SetSize(size);
        s.SetPosition(position);
      }
    } terminated(*used);
    Parse(terminated.text, nullptr, encoding);
    return !Error();
  }
  LOG_CATCH_ALL(u"LXmlDocument::LoadFromStream")
  SetError(kXmlErrorOutOfMemory, nullptr, nullptr, kXmlEncodingUnknown);
  return false;
}

bool LXmlDocument::LoadFromText(const char* text) {
  Clear();
  Parse(text, nullptr, kXmlEncodingUnknown);
  return !Error();
}

const char* LXmlDocument::Parse(const char* p, LXmlParsingData* previous, LXmlEncoding encoding) {
  ClearError();
  if (p == nullptr || *p == 0) {
    SetError(kXmlErrorDocumentEmpty, nullptr, nullptr, kXmlEncodingUnknown);
    return nullptr;
  }
  LXmlCursor start{0, 0};
  if (previous) start = previous->Cursor();
  LXmlParsingData data(p, tabSize_, start.row, start.col);
  SetLocation(data.Cursor());
  byteOrderMark_ = false;
  if (encoding == kXmlEncodingUnknown && xml_scan::StartsWith(p, "\xEF\xBB\xBF")) {
    encoding = kXmlEncodingUtf8;
    byteOrderMark_ = true;
  }
  try {
    p = xml_scan::SkipWhiteSpace(p, encoding);
    if (*p == 0) {
      SetError(kXmlErrorDocumentEmpty, nullptr, nullptr, kXmlEncodingUnknown);
      return nullptr;
    }
    while (p && *p) {
      std::unique_ptr<LXmlNode> node(Identify(p, encoding));
      if (node == nullptr) break;
      p = node->Parse(p, &data, encoding);
      LXmlNode* linked = LinkEndChild(node.release());
      if (encoding == kXmlEncodingUnknown && linked && linked->ToDeclaration())
        encoding = EncodingOfDeclaration(*linked->ToDeclaration());
      p = xml_scan::SkipWhiteSpace(p, encoding);
    }
  } catch (const std::bad_alloc&) {
    SetError(kXmlErrorOutOfMemory, nullptr, nullptr, encoding);
    return nullptr;
  }
  if (NoChildren()) {
    SetError(kXmlErrorDocumentEmpty, nullptr, nullptr, encoding);
    return nullptr;
  }
  return p;
}
