// LXmlUnknown: markup the parser keeps without understanding it ("<!DOCTYPE ...>", processing
// instructions, "<" before a byte that cannot start a name); its value is the raw text between
// the "<" and the next ">".
#pragma once

#include "SysUtils/XmlNode.h"

class LXmlUnknown : public LXmlNode {
 public:
  LXmlUnknown() : LXmlNode(kUnknown) {}

  const LXmlUnknown* ToUnknown() const override { return this; }
  LXmlUnknown* ToUnknown() override { return this; }
  LXmlNode* Clone() const override;
  bool Accept(LXmlVisitor* visitor) const override;
  const char* Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) override;
  void PrintTo(std::string& out, int32_t depth) const override;
};
