#include "SysUtils/XmlDeclaration.h"

#include "SysUtils/XmlAttribute.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlVisitor.h"
#include "XmlScan.h"

LXmlNode* LXmlDeclaration::Clone() const {
  auto* copy = new LXmlDeclaration;
  CopyTo(copy);
  copy->version_ = version_;
  copy->encoding_ = encoding_;
  copy->standalone_ = standalone_;
  return copy;
}

bool LXmlDeclaration::Accept(LXmlVisitor* visitor) const { return visitor->Visit(*this); }

void LXmlDeclaration::Print(FILE* file, int32_t depth, std::string* out) const {
  std::string text;
  PrintTo(text, depth);
  if (file) std::fwrite(text.data(), 1, text.size(), file);
  if (out) *out += text;
}

void LXmlDeclaration::PrintTo(std::string& out, int32_t) const {
  out += "<?xml ";
  const std::pair<const char*, const std::string*> fields[] = {
      {"version", &version_}, {"encoding", &encoding_}, {"standalone", &standalone_}};
  for (const auto& [name, value] : fields) {
    if (value->empty()) continue;
    out += name;
    out += "=\"";
    out += *value;
    out += "\" ";
  }
  out += "?>";
}

const char* LXmlDeclaration::Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) {
  if (IsSharedEmpty() || p == nullptr) return nullptr;
  p = xml_scan::SkipWhiteSpace(p, encoding);
  if (!xml_scan::StartsWithNoCase(p, "<?xml")) {
    DocumentError(kXmlErrorParsingDeclaration, nullptr, nullptr, encoding);
    return nullptr;
  }
  StampLocation(p, data, encoding);
  p += 5;
  version_.clear();
  encoding_.clear();
  standalone_.clear();
  while (p && *p) {
    if (*p == '>') return p + 1;
    p = xml_scan::SkipWhiteSpace(p, encoding);
    std::string* field = nullptr;
    if (xml_scan::StartsWithNoCase(p, "version"))
      field = &version_;
    else if (xml_scan::StartsWithNoCase(p, "encoding"))
      field = &encoding_;
    else if (xml_scan::StartsWithNoCase(p, "standalone"))
      field = &standalone_;
    if (field) {
      // Read as an attribute that belongs to no document: its errors only end the declaration.
      LXmlAttribute attribute;
      p = attribute.Parse(p, data, encoding);
      if (p) *field = attribute.ValueStr();
    } else {
      // Anything else is passed over.
      while (*p && *p != '>' && !xml_scan::IsWhiteSpace(static_cast<unsigned char>(*p))) ++p;
    }
  }
  // The text ended before ">".
  return nullptr;
}
