// LXmlComment: a comment; its value is the raw text between "<!--" and "-->".
#pragma once

#include "SysUtils/XmlNode.h"

class LXmlComment : public LXmlNode {
 public:
  LXmlComment() : LXmlNode(kComment) {}

  const LXmlComment* ToComment() const override { return this; }
  LXmlComment* ToComment() override { return this; }
  LXmlNode* Clone() const override;
  bool Accept(LXmlVisitor* visitor) const override;
  const char* Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) override;
  void PrintTo(std::string& out, int32_t depth) const override;
};
