#include "SysUtils/XmlAttribute.h"

#include <cstdio>

#include "SysUtils/XmlDocument.h"
#include "XmlAssert.h"
#include "XmlScan.h"

void LXmlAttribute::SetName(const std::string& name) {
  if (!IsSharedEmpty()) name_ = name;
}

void LXmlAttribute::SetValue(const std::string& value) {
  if (!IsSharedEmpty()) value_ = value;
}

void LXmlAttribute::SetDocument(LXmlDocument* document) {
  if (!IsSharedEmpty()) document_ = document;
}

LXmlAttribute* LXmlAttribute::Next() const { return next_ == nullptr || next_->sentinel_ ? nullptr : next_; }

LXmlAttribute* LXmlAttribute::Previous() const { return prev_ == nullptr || prev_->sentinel_ ? nullptr : prev_; }

void LXmlAttribute::Print(FILE* file, int32_t depth, std::string* out) const {
  std::string text;
  PrintTo(text, depth);
  if (file) std::fwrite(text.data(), 1, text.size(), file);
  if (out) *out += text;
}

void LXmlAttribute::PrintTo(std::string& out, int32_t) const {
  std::string name;
  std::string value;
  EncodeString(name_, name);
  EncodeString(value_, value);
  // EncodeString writes every double quote as "&quot;"; the apostrophes only tell a reader that
  // the value held one.
  const char quote = value_.find('"') == std::string::npos ? '"' : '\'';
  out += name;
  out += '=';
  out += quote;
  out += value;
  out += quote;
}

const char* LXmlAttribute::Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) {
  if (IsSharedEmpty() || p == nullptr) return nullptr;
  auto fail = [&](const char* at) -> const char* {
    if (document_) document_->SetError(kXmlErrorReadingAttributes, at, data, encoding);
    return nullptr;
  };
  p = xml_scan::SkipWhiteSpace(p, encoding);
  if (*p == 0) return nullptr;
  StampLocation(p, data, encoding);
  const char* start = p;
  p = xml_scan::ReadName(p, name_);
  if (p == nullptr) return fail(start);
  p = xml_scan::SkipWhiteSpace(p, encoding);
  if (*p != '=') return fail(p);
  p = xml_scan::SkipWhiteSpace(p + 1, encoding);
  if (*p == 0) return fail(p);

  value_.clear();
  if (*p == '\'' || *p == '"') {
    const char quote = *p;
    p = xml_scan::ReadText(p + 1, value_, false, quote, encoding);
    if (p == nullptr) return nullptr;  // malformed character reference: the element reports it
    if (*p == quote) {
      ++p;
      if (*p == quote) ++p;  // a doubled closing quote is passed over
    }
    return p;
  }
  // An unquoted value runs to white space, "/" or ">"; a quote inside it is an error.
  const char* valueStart = p;
  while (*p && !xml_scan::IsWhiteSpace(static_cast<unsigned char>(*p)) && *p != '/' && *p != '>') {
    if (*p == '\'' || *p == '"') return fail(p);
    ++p;
  }
  value_.assign(valueStart, p);
  return p;
}
