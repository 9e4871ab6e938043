/*
 * Writes a visited tree into buffer_ as indented text. VisitEnter writes the start tag and raises
 * depth_, the children follow one level deeper, and VisitExit lowers depth_ and writes the end
 * tag. simpleText_ carries one decision across these calls: an element whose only child is plain
 * text stays on one line.
 */
#include "SysUtils/XmlPrinter.h"

#include "SysUtils/XmlComment.h"
#include "SysUtils/XmlDeclaration.h"
#include "SysUtils/XmlElement.h"
#include "SysUtils/XmlText.h"
#include "SysUtils/XmlUnknown.h"

void LXmlPrinter::DoIndent() {
  for (int32_t i = 0; i < depth_; ++i) buffer_ += indent_;
}

bool LXmlPrinter::VisitEnter(const LXmlElement& element, const LXmlAttribute* firstAttribute) {
  DoIndent();
  buffer_ += '<';
  buffer_ += element.ValueStr();
  for (const LXmlAttribute* a = firstAttribute; a; a = a->Next()) {
    buffer_ += ' ';
    a->Print(nullptr, 0, &buffer_);
  }
  if (element.NoChildren()) {
    buffer_ += " />";
    DoLineBreak();
  } else {
    buffer_ += '>';
    const LXmlNode* first = element.FirstChild();
    const LXmlText* text = first->ToText();
    // "<a>x</a>" stays on one line; with a second child, or a CDATA section as the only one, each
    // child gets its own line.
    if (text && first == element.LastChild() && !text->CDATA())
      simpleText_ = true;  // the text and the end tag follow on this line
    else
      DoLineBreak();
  }
  // Raised for an element without children too, because VisitExit lowers it in both cases.
  ++depth_;
  return true;
}

bool LXmlPrinter::VisitExit(const LXmlElement& element) {
  --depth_;
  if (!element.NoChildren()) {
    if (simpleText_)
      simpleText_ = false;
    else
      DoIndent();
    buffer_ += "</";
    buffer_ += element.ValueStr();
    buffer_ += '>';
    DoLineBreak();
  }
  return true;
}

bool LXmlPrinter::Visit(const LXmlText& text) {
  // Written without encoding, since the parser takes the bytes of a CDATA section raw.
  if (text.CDATA()) {
    DoIndent();
    buffer_ += "<![CDATA[";
    buffer_ += text.ValueStr();
    buffer_ += "]]>";
    DoLineBreak();
  } else if (simpleText_) {
    LXmlBase::EncodeString(text.ValueStr(), buffer_);
  } else {
    DoIndent();
    LXmlBase::EncodeString(text.ValueStr(), buffer_);
    DoLineBreak();
  }
  return true;
}

bool LXmlPrinter::Visit(const LXmlComment& comment) {
  DoIndent();
  buffer_ += "<!--";
  buffer_ += comment.ValueStr();
  buffer_ += "-->";
  DoLineBreak();
  return true;
}

bool LXmlPrinter::Visit(const LXmlUnknown& unknown) {
  DoIndent();
  buffer_ += '<';
  buffer_ += unknown.ValueStr();
  buffer_ += '>';
  DoLineBreak();
  return true;
}

bool LXmlPrinter::Visit(const LXmlDeclaration& declaration) {
  DoIndent();
  declaration.Print(nullptr, 0, &buffer_);
  DoLineBreak();
  return true;
}
