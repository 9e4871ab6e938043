// LXmlText: character data of an element (after entity decoding and white-space condensing), or
// the raw content of a CDATA section.
#pragma once

#include <string>

#include "SysUtils/XmlNode.h"

class LXmlText : public LXmlNode {
 public:
  explicit LXmlText(const std::string& text) : LXmlNode(kText) { value_ = text; }

  bool CDATA() const { return cdata_; }
  void SetCDATA(bool cdata) { cdata_ = cdata; }
  // True when the text holds white space only.
  bool IsBlank() const;

  const LXmlText* ToText() const override { return this; }
  LXmlText* ToText() override { return this; }
  LXmlNode* Clone() const override;
  bool Accept(LXmlVisitor* visitor) const override;
  const char* Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) override;
  void PrintTo(std::string& out, int32_t depth) const override;

 private:
  bool cdata_ = false;
};
