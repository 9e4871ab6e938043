// Reading the vendors' side files: XML attributes and element texts (names matched without regard
// to case), missing ones as empty text, and the creation time of a Sirona export.
#pragma once

#include "SysUtils/DateTime.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/Strings.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"

namespace vendor_xml {

// Loads the XML file at path, a path as the system gives it: a folder named in a code page other
// than UTF-8 stays as its bytes (a detour through GB18030 text would lose them). False when no
// such file exists or it does not parse.
inline bool LoadXmlFile(LXmlDocument& document, const WideString& path) {
  if (!FileExists(path)) return false;
  LMemoryStream bytes(8192);
  bytes.LoadFromFile(path);
  bytes.SetPosition(0);
  return document.LoadFromStream(bytes);
}

inline const char* Attribute(const LXmlElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

// Lookups of the XML layer answer a shared empty element (no name) for what is missing: made null.
inline const LXmlElement* Found(const LXmlElement* element) { return element && !element->IsValueEmpty() ? element : nullptr; }
inline const LXmlElement* Child(const LXmlNode* node, const char* name) { return node ? Found(node->FirstChildElement(name)) : nullptr; }
inline const LXmlElement* Next(const LXmlElement* element, const char* name) { return Found(element->NextSiblingElement(name)); }
inline const LXmlElement* Root(const LXmlNode& document) { return Found(document.FirstChildElement()); }

inline AnsiString ChildText(const LXmlNode* node, const char* name) {
  const LXmlElement* child = Child(node, name);
  const char* text = child ? child->GetText() : nullptr;
  return AnsiString(text ? text : "");
}

inline WideString Utf8(const char* text) {
  WideString wide;
  wide.AssignUtf8(text, -1);
  return wide;
}

// "2019-05-21T10:22:33.123": the fraction dropped (only when the text holds exactly one "."), the
// "T" a blank; an empty text gives the default date-time.
inline LDateTime SironaCreationTime(const AnsiString& text) {
  if (text.empty()) return LDateTime();
  WideString value(text);
  const size_t dot = value.find(u'.');
  if (dot != WideString::npos && value.find(u'.', dot + 1) == WideString::npos) value = value.substr(0, dot);
  return LDateTime(value.Replace(u"T", u" "));
}

}  // namespace vendor_xml
