/*
 * Keeps the node tree: a parent owns a doubly linked list of children, extended at its end by
 * LinkEndChild and freed by DeleteChildren. Lookups that find nothing return one shared empty
 * element instead of null, so calls can be chained, and SetValue, LinkEndChild and Clear leave
 * that element unchanged. Identify creates the node for a piece of markup and sets its parent
 * before it is linked, so errors raised while it parses can climb to the document.
 */
#include "SysUtils/XmlNode.h"

#include "SysUtils/Log.h"
#include "SysUtils/NoCaseString.h"
#include "SysUtils/XmlComment.h"
#include "SysUtils/XmlDeclaration.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"
#include "SysUtils/XmlText.h"
#include "SysUtils/XmlUnknown.h"
#include "XmlAssert.h"
#include "XmlScan.h"

namespace {

bool NameIs(const LXmlNode* node, const char* name) { return NoCaseString(node->ValueStr()) == name; }

}  // namespace

LXmlNode::~LXmlNode() {
  // Destructors are noexcept by default, so an exception that got out of here would end the
  // program.
  try {
    DeleteChildren();
  }
  LOG_CATCH_ALL(u"LXmlNode::~LXmlNode")
}

void LXmlNode::DeleteChildren() {
  LXmlNode* node = firstChild_;
  // The list is detached before the first delete, so this node already counts as childless while
  // its children go. Each child's own destructor frees the level below it.
  firstChild_ = lastChild_ = nullptr;
  while (node) {
    LXmlNode* next = node->next_;
    delete node;
    node = next;
  }
}

LXmlElement* LXmlNode::SharedEmptyElement() {
  // Built on first use and held by a plain pointer, so no destructor runs for it at program exit.
  static LXmlElement* const empty = [] {
    auto* element = new LXmlElement(std::string());
    element->MarkSharedEmpty();
    return element;
  }();
  return empty;
}

void LXmlNode::SetValue(const std::string& value) {
  if (!IsSharedEmpty()) value_ = value;
}

LXmlNode* LXmlNode::FirstChild() const { return firstChild_ ? firstChild_ : SharedEmptyElement(); }

LXmlNode* LXmlNode::LastChild() const { return lastChild_ ? lastChild_ : SharedEmptyElement(); }

LXmlNode* LXmlNode::FirstChild(const char* name) const {
  for (LXmlNode* node = firstChild_; node; node = node->next_)
    if (NameIs(node, name)) return node;
  return SharedEmptyElement();
}

LXmlNode* LXmlNode::NextSibling(const char* name) const {
  for (LXmlNode* node = next_; node; node = node->next_)
    if (NameIs(node, name)) return node;
  return SharedEmptyElement();
}

LXmlElement* LXmlNode::FirstChildElement() const {
  for (LXmlNode* node = firstChild_; node; node = node->next_)
    if (LXmlElement* element = node->ToElement()) return element;
  return SharedEmptyElement();
}

LXmlElement* LXmlNode::FirstChildElement(const char* name) const {
  // Unlike FirstChild(name), this passes over nodes of other kinds whose value happens to equal
  // name.
  for (LXmlNode* node = firstChild_; node; node = node->next_)
    if (LXmlElement* element = node->ToElement(); element && NameIs(node, name)) return element;
  return SharedEmptyElement();
}

LXmlElement* LXmlNode::NextSiblingElement() const {
  for (LXmlNode* node = next_; node; node = node->next_)
    if (LXmlElement* element = node->ToElement()) return element;
  return SharedEmptyElement();
}

LXmlElement* LXmlNode::NextSiblingElement(const char* name) const {
  for (LXmlNode* node = next_; node; node = node->next_)
    if (LXmlElement* element = node->ToElement(); element && NameIs(node, name)) return element;
  return SharedEmptyElement();
}

LXmlDocument* LXmlNode::GetDocument() const {
  for (const LXmlNode* node = this; node; node = node->parent_)
    if (node->type_ == kDocument) return const_cast<LXmlNode*>(node)->ToDocument();
  return nullptr;
}

// Takes ownership of node in every case: a refused node is deleted, so after a null return the
// caller must not touch it again.
LXmlNode* LXmlNode::LinkEndChild(LXmlNode* node) {
  if (node == nullptr) return nullptr;
  if (IsSharedEmpty()) {
    delete node;
    return nullptr;
  }
  if (node->type_ == kDocument) {
    delete node;
    if (LXmlDocument* document = GetDocument())
      document->SetError(kXmlErrorDocumentTopOnly, nullptr, nullptr, kXmlEncodingUnknown);
    return nullptr;
  }
  XML_ASSERT(node->parent_ == nullptr || node->parent_ == this);
  // Linked nowhere yet (the parser sets the parent before the node parses, then links it).
  XML_ASSERT(node->prev_ == nullptr && node->next_ == nullptr && firstChild_ != node);
  // An ancestor linked below itself would turn the parent chain into a ring, and GetDocument would
  // never reach its end.
  for (const LXmlNode* up = this; up; up = up->parent_) XML_ASSERT(up != node);
  const LXmlDocument* nodeDocument = node->GetDocument();
  XML_ASSERT(nodeDocument == nullptr || nodeDocument == GetDocument());

  node->parent_ = this;
  node->prev_ = lastChild_;
  node->next_ = nullptr;
  if (lastChild_)
    lastChild_->next_ = node;
  else
    firstChild_ = node;
  lastChild_ = node;
  return node;
}

void LXmlNode::Clear() {
  if (!IsSharedEmpty()) DeleteChildren();
}

// Copies only the value and the user data; children and links stay behind.
void LXmlNode::CopyTo(LXmlNode* target) const {
  target->SetValue(value_);
  target->SetUserData(GetUserData());
}

LXmlNode* LXmlNode::Identify(const char* p, LXmlEncoding encoding) {
  p = xml_scan::SkipWhiteSpace(p, encoding);
  if (p == nullptr || *p != '<') return nullptr;
  LXmlNode* node;
  // The order matters: "<!--" and "<![CDATA[" also begin with "<!", so they are tested before it.
  // Markup that fits no test, such as "<?php" or "<1", becomes an unknown node.
  if (xml_scan::StartsWithNoCase(p, "<?xml")) {
    node = new LXmlDeclaration;
  } else if (xml_scan::StartsWith(p, "<!--")) {
    node = new LXmlComment;
  } else if (xml_scan::StartsWith(p, "<![CDATA[")) {
    auto* text = new LXmlText(std::string());
    text->SetCDATA(true);
    node = text;
  } else if (xml_scan::StartsWith(p, "<!")) {
    node = new LXmlUnknown;
  } else if (xml_scan::IsNameStart(static_cast<unsigned char>(p[1]))) {
    node = new LXmlElement(std::string());
  } else {
    node = new LXmlUnknown;
  }
  // Only the upward link is set. The node is not in the child list yet, so the caller owns it
  // until LinkEndChild.
  node->parent_ = this;
  return node;
}

// A node outside a document has nowhere to record the error, and it is dropped.
void LXmlNode::DocumentError(int32_t id, const char* position, LXmlParsingData* data, LXmlEncoding encoding) const {
  if (LXmlDocument* document = GetDocument()) document->SetError(id, position, data, encoding);
}
