// LXmlElement: an element of an XML tree; its value is its name. It owns its attributes.
#pragma once

#include <string>

#include "SysUtils/XmlAttributeSet.h"
#include "SysUtils/XmlNode.h"

class LXmlElement : public LXmlNode {
 public:
  explicit LXmlElement(const std::string& name);
  ~LXmlElement() override;

  // The value of the first attribute whose name equals name without regard to case; null when
  // there is none.
  const char* Attribute(const char* name) const;
  // Replaces the value of the attribute of that name (compared without regard to case, the stored
  // name kept), or appends a new attribute.
  void SetAttribute(const char* name, const char* value);
  // The first attribute, or null.
  LXmlAttribute* FirstAttribute() const { return attributes_.First(); }
  // The value of the first child when that child is a text; null otherwise.
  const char* GetText() const;

  const LXmlElement* ToElement() const override { return this; }
  LXmlElement* ToElement() override { return this; }
  LXmlNode* Clone() const override;
  bool Accept(LXmlVisitor* visitor) const override;
  const char* Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) override;
  void PrintTo(std::string& out, int32_t depth) const override;

 private:
  friend class LXmlNode;  // builds the shared empty element
  // Child nodes up to the end tag; returns the position of the end tag's "<", or null.
  const char* ReadContent(const char* p, LXmlParsingData* data, LXmlEncoding encoding);
  void DeleteAttributes();

  LXmlAttributeSet attributes_;
};
