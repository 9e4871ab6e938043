#include "SysUtils/XmlText.h"

#include <cstring>

#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlVisitor.h"
#include "XmlScan.h"

bool LXmlText::IsBlank() const {
  for (const char c : value_)
    if (!xml_scan::IsWhiteSpace(static_cast<unsigned char>(c))) return false;
  return true;
}

LXmlNode* LXmlText::Clone() const {
  auto* copy = new LXmlText(value_);
  CopyTo(copy);
  copy->cdata_ = cdata_;
  return copy;
}

bool LXmlText::Accept(LXmlVisitor* visitor) const { return visitor->Visit(*this); }

void LXmlText::PrintTo(std::string& out, int32_t depth) const {
  if (cdata_) {
    out += '\n';
    AppendIndent(out, depth);
    out += "<![CDATA[";
    out += value_;
    out += "]]>\n";
  } else {
    EncodeString(value_, out);
  }
}

const char* LXmlText::Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) {
  if (IsSharedEmpty() || p == nullptr) return nullptr;
  value_.clear();
  StampLocation(p, data, encoding);
  static constexpr char kStart[] = "<![CDATA[";
  if (cdata_ || xml_scan::StartsWith(p, kStart)) {
    cdata_ = true;
    if (!xml_scan::StartsWith(p, kStart)) {
      DocumentError(kXmlErrorParsingCdata, p, data, encoding);
      return nullptr;
    }
    // The raw bytes up to "]]>" (or to the end of the text).
    p += sizeof kStart - 1;
    const char* end = std::strstr(p, "]]>");
    if (end == nullptr) {
      value_.assign(p);
      return p + value_.size();
    }
    value_.assign(p, end);
    return end + 3;
  }
  // Character data up to the next "<", which stays for the caller; null when the text ends first
  // or a character reference is malformed.
  p = xml_scan::ReadText(p, value_, true, '<', encoding);
  return p && *p ? p : nullptr;
}
