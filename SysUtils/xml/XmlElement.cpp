#include "SysUtils/XmlElement.h"

#include "SysUtils/Log.h"
#include "SysUtils/XmlText.h"
#include "SysUtils/XmlVisitor.h"

LXmlElement::LXmlElement(const std::string& name) : LXmlNode(kElement) { value_ = name; }

LXmlElement::~LXmlElement() {
  try {
    Clear();
    DeleteAttributes();
  }
  LOG_CATCH_ALL(u"LXmlElement::~LXmlElement")
}

void LXmlElement::DeleteAttributes() {
  while (LXmlAttribute* attribute = attributes_.First()) {
    attributes_.Remove(attribute);
    delete attribute;
  }
}

const char* LXmlElement::Attribute(const char* name) const {
  const LXmlAttribute* attribute = attributes_.FindOrNull(name);
  return attribute ? attribute->Value() : nullptr;
}

void LXmlElement::SetAttribute(const char* name, const char* value) {
  if (IsSharedEmpty()) return;
  if (LXmlAttribute* attribute = attributes_.FindOrNull(name)) {
    attribute->SetValue(value ? value : "");
    return;
  }
  try {
    attributes_.Add(new LXmlAttribute(name ? name : "", value ? value : ""));
  } catch (const std::bad_alloc&) {
    DocumentError(kXmlErrorOutOfMemory, nullptr, nullptr, kXmlEncodingUnknown);
  }
}

const char* LXmlElement::GetText() const {
  if (NoChildren()) return nullptr;
  const LXmlText* text = FirstChild()->ToText();
  return text ? text->Value() : nullptr;
}

LXmlNode* LXmlElement::Clone() const {
  auto* copy = new LXmlElement(value_);
  CopyTo(copy);
  for (const LXmlAttribute* a = attributes_.First(); a; a = a->Next()) copy->SetAttribute(a->Name(), a->Value());
  for (const LXmlNode* child = NoChildren() ? nullptr : FirstChild(); child; child = child->NextSibling())
    copy->LinkEndChild(child->Clone());
  return copy;
}

bool LXmlElement::Accept(LXmlVisitor* visitor) const {
  if (visitor->VisitEnter(*this, attributes_.First())) {
    for (const LXmlNode* child = NoChildren() ? nullptr : FirstChild(); child; child = child->NextSibling())
      if (!child->Accept(visitor)) break;
  }
  return visitor->VisitExit(*this);
}

void LXmlElement::PrintTo(std::string& out, int32_t depth) const {
  AppendIndent(out, depth);
  out += '<';
  out += value_;
  for (const LXmlAttribute* a = attributes_.First(); a; a = a->Next()) {
    out += ' ';
    a->Print(nullptr, depth, &out);
  }
  if (NoChildren()) {
    out += " />";
    return;
  }
  const LXmlNode* first = FirstChild();
  if (first == LastChild() && first->ToText()) {
    out += '>';
    first->PrintTo(out, depth + 1);
  } else {
    out += '>';
    for (const LXmlNode* child = first; child; child = child->NextSibling()) {
      if (!child->ToText()) out += '\n';
      child->PrintTo(out, depth + 1);
    }
    out += '\n';
    AppendIndent(out, depth);
  }
  out += "</";
  out += value_;
  out += '>';
}
