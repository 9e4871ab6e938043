/*
 * Holds markup that Identify gives to no other node kind as the raw bytes between "<" and ">", and
 * printing puts the brackets back.
 */
#include "SysUtils/XmlUnknown.h"

#include <cstring>

#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlVisitor.h"
#include "XmlScan.h"

LXmlNode* LXmlUnknown::Clone() const {
  auto* copy = new LXmlUnknown;
  CopyTo(copy);
  return copy;
}

bool LXmlUnknown::Accept(LXmlVisitor* visitor) const { return visitor->Visit(*this); }

void LXmlUnknown::PrintTo(std::string& out, int32_t depth) const {
  AppendIndent(out, depth);
  out += '<';
  out += value_;
  out += '>';
}

const char* LXmlUnknown::Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) {
  if (p == nullptr) return nullptr;
  p = xml_scan::SkipWhiteSpace(p, encoding);
  StampLocation(p, data, encoding);
  if (*p != '<') {
    DocumentError(kXmlErrorParsingUnknown, p, data, encoding);
    return nullptr;
  }
  // The bytes up to ">" (or to the end of the text).
  ++p;
  const char* end = std::strchr(p, '>');
  const char* stop = end ? end : p + std::strlen(p);
  SetValue(std::string(p, stop));
  // "<!DOCTYPE a>" leaves the value "!DOCTYPE a". Without a ">" the value takes the rest of the
  // text and the result points at its NUL.
  return end ? end + 1 : stop;
}
