#include "SysUtils/XmlBase.h"

#include <cstdio>

#include "SysUtils/MemoryStream.h"
#include "XmlAssert.h"
#include "XmlParsingData.h"

void LXmlBase::Print(LMemoryStream& stream, int32_t depth) const {
  std::string text;
  PrintTo(text, depth);
  stream_util::WriteAll(stream, text.data(), text.size());
}

void LXmlBase::Print(FILE* file, int32_t depth) const {
  XML_ASSERT(file != nullptr);
  std::string text;
  PrintTo(text, depth);
  std::fwrite(text.data(), 1, text.size(), file);
}

void LXmlBase::SetUserData(void* data) {
  if (!sharedEmpty_) userData_ = data;
}

void LXmlBase::StampLocation(const char* p, LXmlParsingData* data, LXmlEncoding encoding) {
  if (data == nullptr) return;
  data->Stamp(p, encoding);
  location_ = data->Cursor();
}

void LXmlBase::AppendIndent(std::string& out, int32_t depth) {
  for (int32_t i = 0; i < depth; ++i) out += "    ";
}

void LXmlBase::EncodeString(const std::string& text, std::string& out) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '&' && i + 2 < n && text[i + 1] == '#' && text[i + 2] == 'x') {
      // A hexadecimal character reference someone put into a value goes out unchanged, up to and
      // including its ";" (or up to the last byte).
      while (i < n - 1) {
        out += text[i++];
        if (text[i] == ';') break;
      }
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 32) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "&#x%02X;", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
}
