// Parsing of an element: its name, attributes, content and end tag.
#include <memory>

#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"
#include "SysUtils/XmlText.h"
#include "XmlParsingData.h"
#include "XmlScan.h"

const char* LXmlElement::Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) {
  if (IsSharedEmpty() || p == nullptr) return nullptr;
  LXmlDocument* document = GetDocument();
  p = xml_scan::SkipWhiteSpace(p, encoding);
  if (*p == 0) {
    DocumentError(kXmlErrorParsingElement, nullptr, nullptr, encoding);
    return nullptr;
  }
  // Without the document's cursor, positions stay unknown; the depth is still counted.
  LXmlParsingData unpositioned(p, 0, -1, -1);
  if (data == nullptr) data = &unpositioned;
  StampLocation(p, data, encoding);
  if (*p != '<' || data->depth >= kMaxDepth) {
    DocumentError(kXmlErrorParsingElement, p, data, encoding);
    return nullptr;
  }

  p = xml_scan::SkipWhiteSpace(p + 1, encoding);
  const char* nameStart = p;
  p = xml_scan::ReadName(p, value_);
  if (p == nullptr) {
    DocumentError(kXmlErrorFailedToReadElementName, nameStart, data, encoding);
    return nullptr;
  }

  for (;;) {
    const char* beforeBlank = p;
    p = xml_scan::SkipWhiteSpace(p, encoding);
    if (*p == 0) {
      DocumentError(kXmlErrorReadingAttributes, beforeBlank, data, encoding);
      return nullptr;
    }
    if (*p == '/') {
      ++p;
      if (*p != '>') {
        DocumentError(kXmlErrorParsingEmpty, p, data, encoding);
        return nullptr;
      }
      return p + 1;
    }
    if (*p == '>') {
      ++data->depth;
      p = ReadContent(p + 1, data, encoding);
      --data->depth;
      if (p == nullptr || *p == 0) {
        DocumentError(kXmlErrorReadingEndTag, p, data, encoding);
        return nullptr;
      }
      // The end tag names the element with regard to case; white space inside it is passed over
      // and the parse goes on after its ">".
      const std::string endTag = "</" + value_ + ">";
      const size_t used = xml_scan::MatchEndTag(p, endTag.c_str(), endTag.size());
      if (used == 0) {
        DocumentError(kXmlErrorReadingEndTag, p, data, encoding);
        return nullptr;
      }
      return p + used;
    }

    auto attribute = std::make_unique<LXmlAttribute>();
    attribute->SetDocument(document);
    const char* attributeStart = p;
    p = attribute->Parse(p, data, encoding);
    if (p == nullptr) {
      DocumentError(kXmlErrorParsingElement, attributeStart, data, encoding);
      return nullptr;
    }
    // Names match without regard to case, so a second spelling of a name is the same attribute:
    // it takes the later value and the element goes on.
    if (LXmlAttribute* existing = attributes_.FindOrNull(attribute->Name())) {
      existing->SetValue(attribute->ValueStr());
      continue;
    }
    attributes_.Add(attribute.release());
  }
}

const char* LXmlElement::ReadContent(const char* p, LXmlParsingData* data, LXmlEncoding encoding) {
  p = xml_scan::SkipWhiteSpace(p, encoding);
  while (*p) {
    if (*p != '<') {
      auto text = std::make_unique<LXmlText>(std::string());
      const char* next = text->Parse(p, data, encoding);
      if (!text->IsBlank()) LinkEndChild(text.release());
      if (next == nullptr || *next == 0) {
        DocumentError(kXmlErrorReadingElementValue, nullptr, nullptr, encoding);
        return nullptr;
      }
      p = next;
    } else if (xml_scan::MatchEndTag(p, "</", 2)) {
      return p;
    } else {
      std::unique_ptr<LXmlNode> node(Identify(p, encoding));
      if (node == nullptr) return nullptr;
      p = node->Parse(p, data, encoding);
      LinkEndChild(node.release());
      if (p == nullptr) {
        DocumentError(kXmlErrorReadingElementValue, nullptr, nullptr, encoding);
        return nullptr;
      }
    }
    p = xml_scan::SkipWhiteSpace(p, encoding);
  }
  // The text ended inside the element.
  DocumentError(kXmlErrorReadingElementValue, nullptr, nullptr, encoding);
  return nullptr;
}
