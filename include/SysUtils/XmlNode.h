// LXmlNode: a node of an XML tree with its parent, children and siblings. A node owns its children
// and deletes them with itself. Names are matched without regard to case (NoCaseString: ASCII
// letters fold, the bytes of multi-byte GB18030 characters never do).
//
// Lookups never give a null pointer where a caller would chain them: a lookup that finds nothing
// returns the library's shared empty element (empty value, no children, no attributes), on which
// every further lookup finds nothing again and every change is ignored. Only Parent, NextSibling
// without a name and PreviousSibling give the stored link, null at the ends.
#pragma once

#include <cstdint>
#include <string>

#include "SysUtils/XmlBase.h"

class LXmlDocument;
class LXmlElement;
class LXmlComment;
class LXmlUnknown;
class LXmlText;
class LXmlDeclaration;
class LXmlVisitor;

class LXmlNode : public LXmlBase {
 public:
  enum NodeType : int32_t {
    kDocument = 0,
    kElement = 1,
    kComment = 2,
    kUnknown = 3,
    kText = 4,
    kDeclaration = 5,
  };

  ~LXmlNode() override;

  // Element name, comment text, text content, the markup of an unknown node; empty for a document
  // and a declaration.
  const char* Value() const { return value_.c_str(); }
  const std::string& ValueStr() const { return value_; }
  void SetValue(const std::string& value);
  int32_t Type() const { return type_; }
  bool IsValueEmpty() const { return value_.empty(); }
  // True when the node has no child (the stored link, not the lookup).
  bool NoChildren() const { return firstChild_ == nullptr; }

  LXmlNode* Parent() const { return parent_; }
  LXmlNode* PreviousSibling() const { return prev_; }
  LXmlNode* NextSibling() const { return next_; }
  LXmlNode* FirstChild() const;
  LXmlNode* LastChild() const;
  LXmlNode* FirstChild(const char* name) const;
  LXmlNode* NextSibling(const char* name) const;
  LXmlElement* FirstChildElement() const;
  LXmlElement* FirstChildElement(const char* name) const;
  LXmlElement* NextSiblingElement() const;
  LXmlElement* NextSiblingElement(const char* name) const;
  // This node or the nearest ancestor that is a document; null when there is none.
  LXmlDocument* GetDocument() const;

  // Appends node as the last child and takes ownership; returns it. A document cannot become a
  // child: it is deleted, this node's document records error 16 and the result is null. A node
  // that belongs elsewhere (another parent, another document, this node or one of its ancestors)
  // is a broken precondition.
  LXmlNode* LinkEndChild(LXmlNode* node);
  // Deletes every child.
  void Clear();

  virtual const LXmlDocument* ToDocument() const { return nullptr; }
  virtual LXmlDocument* ToDocument() { return nullptr; }
  virtual const LXmlElement* ToElement() const { return nullptr; }
  virtual LXmlElement* ToElement() { return nullptr; }
  virtual const LXmlComment* ToComment() const { return nullptr; }
  virtual LXmlComment* ToComment() { return nullptr; }
  virtual const LXmlUnknown* ToUnknown() const { return nullptr; }
  virtual LXmlUnknown* ToUnknown() { return nullptr; }
  virtual const LXmlText* ToText() const { return nullptr; }
  virtual LXmlText* ToText() { return nullptr; }
  virtual const LXmlDeclaration* ToDeclaration() const { return nullptr; }
  virtual LXmlDeclaration* ToDeclaration() { return nullptr; }

  // A new, detached deep copy (value, user data, kind-specific fields, children); its location is
  // not copied.
  virtual LXmlNode* Clone() const = 0;
  // Walks the subtree in document order; see LXmlVisitor.
  virtual bool Accept(LXmlVisitor* visitor) const = 0;

 protected:
  explicit LXmlNode(NodeType type) : type_(type) {}
  // Value and user data into a fresh copy.
  void CopyTo(LXmlNode* target) const;
  // The node that starts at the next "<" after white space, created detached with this node as
  // its parent so that its parse errors reach the document; null when no "<" follows.
  LXmlNode* Identify(const char* p, LXmlEncoding encoding);
  // Records an error in this node's document, if it has one.
  void DocumentError(int32_t id, const char* position, LXmlParsingData* data, LXmlEncoding encoding) const;
  // The shared empty element of failed lookups.
  static LXmlElement* SharedEmptyElement();

  std::string value_;

 private:
  void DeleteChildren();

  LXmlNode* parent_ = nullptr;
  NodeType type_;
  LXmlNode* firstChild_ = nullptr;
  LXmlNode* lastChild_ = nullptr;
  LXmlNode* prev_ = nullptr;
  LXmlNode* next_ = nullptr;
};
