// LXmlAttribute: one name/value pair of an element. The value is held after entity decoding.
#pragma once

#include <cstdio>
#include <string>

#include "SysUtils/XmlBase.h"

class LXmlDocument;
class LXmlAttributeSet;

class LXmlAttribute : public LXmlBase {
 public:
  LXmlAttribute() = default;
  LXmlAttribute(const std::string& name, const std::string& value) : name_(name), value_(value) {}

  const char* Name() const { return name_.c_str(); }
  const char* Value() const { return value_.c_str(); }
  const std::string& NameStr() const { return name_; }
  const std::string& ValueStr() const { return value_; }
  void SetName(const std::string& name);
  void SetValue(const std::string& value);

  // The following and preceding attribute of the element; null at the ends.
  LXmlAttribute* Next() const;
  LXmlAttribute* Previous() const;

  // The document that receives this attribute's parse errors (may be null).
  void SetDocument(LXmlDocument* document);

  // name="value", or name='value' when the value holds a double quote. Written to the file when
  // one is given and appended to out when one is given.
  using LXmlBase::Print;
  void Print(FILE* file, int32_t depth) const override { Print(file, depth, nullptr); }
  void Print(FILE* file, int32_t depth, std::string* out) const;
  const char* Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) override;
  void PrintTo(std::string& out, int32_t depth) const override;

 private:
  friend class LXmlAttributeSet;

  LXmlDocument* document_ = nullptr;
  std::string name_;
  std::string value_;
  LXmlAttribute* prev_ = nullptr;
  LXmlAttribute* next_ = nullptr;
  bool sentinel_ = false;
};
