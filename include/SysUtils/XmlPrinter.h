// LXmlPrinter: prints a tree into a narrow text through LXmlNode::Accept, one construct per line,
// indented per level. An element whose only child is one non-CDATA text prints on one line.
#pragma once

#include <cstdint>
#include <string>

#include "SysUtils/XmlVisitor.h"

class LXmlPrinter : public LXmlVisitor {
 public:
  bool VisitEnter(const LXmlElement& element, const LXmlAttribute* firstAttribute) override;
  bool VisitExit(const LXmlElement& element) override;
  bool Visit(const LXmlUnknown& unknown) override;
  bool Visit(const LXmlComment& comment) override;
  bool Visit(const LXmlText& text) override;
  bool Visit(const LXmlDeclaration& declaration) override;

  const char* CStr() const { return buffer_.c_str(); }
  const std::string& Str() const { return buffer_; }
  size_t Size() const { return buffer_.size(); }

  // Text written once per level before a line (four blanks) and at a line's end ("\n").
  void SetIndent(const std::string& indent) { indent_ = indent; }
  void SetLineBreak(const std::string& lineBreak) { lineBreak_ = lineBreak; }
  const std::string& Indent() const { return indent_; }
  const std::string& LineBreak() const { return lineBreak_; }

 private:
  void DoIndent();
  void DoLineBreak() { buffer_ += lineBreak_; }

  int32_t depth_ = 0;
  bool simpleText_ = false;
  std::string buffer_;
  std::string indent_ = "    ";
  std::string lineBreak_ = "\n";
};
