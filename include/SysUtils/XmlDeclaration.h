// LXmlDeclaration: the "<?xml ...?>" declaration with its version, encoding and standalone texts
// (each empty when absent).
#pragma once

#include <cstdio>
#include <string>

#include "SysUtils/XmlNode.h"

class LXmlDeclaration : public LXmlNode {
 public:
  LXmlDeclaration() : LXmlNode(kDeclaration) {}

  const char* Version() const { return version_.c_str(); }
  const char* Encoding() const { return encoding_.c_str(); }
  const char* Standalone() const { return standalone_.c_str(); }

  const LXmlDeclaration* ToDeclaration() const override { return this; }
  LXmlDeclaration* ToDeclaration() override { return this; }
  LXmlNode* Clone() const override;
  bool Accept(LXmlVisitor* visitor) const override;
  const char* Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) override;

  // The printed form, written to the file when one is given and appended to out when one is given.
  using LXmlBase::Print;
  void Print(FILE* file, int32_t depth) const override { Print(file, depth, nullptr); }
  void Print(FILE* file, int32_t depth, std::string* out) const;
  void PrintTo(std::string& out, int32_t depth) const override;

 private:
  std::string version_;
  std::string encoding_;
  std::string standalone_;
};
