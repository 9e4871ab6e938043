#include "SysUtils/XmlComment.h"

#include <cstring>

#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlVisitor.h"
#include "XmlScan.h"

LXmlNode* LXmlComment::Clone() const {
  auto* copy = new LXmlComment;
  CopyTo(copy);
  return copy;
}

bool LXmlComment::Accept(LXmlVisitor* visitor) const { return visitor->Visit(*this); }

void LXmlComment::PrintTo(std::string& out, int32_t depth) const {
  AppendIndent(out, depth);
  out += "<!--";
  out += value_;
  out += "-->";
}

const char* LXmlComment::Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) {
  if (p == nullptr) return nullptr;
  p = xml_scan::SkipWhiteSpace(p, encoding);
  StampLocation(p, data, encoding);
  if (!xml_scan::StartsWith(p, "<!--")) {
    DocumentError(kXmlErrorParsingComment, p, data, encoding);
    return nullptr;
  }
  // The raw bytes up to "-->"; a comment that the text ends in ends there.
  p += 4;
  const char* end = std::strstr(p, "-->");
  const char* stop = end ? end : p + std::strlen(p);
  SetValue(std::string(p, stop));
  return end ? end + 3 : stop;
}
