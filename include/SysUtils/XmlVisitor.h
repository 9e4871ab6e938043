// LXmlVisitor: the callbacks of LXmlNode::Accept. A document or element calls its enter callback,
// then (when that returned true) Accept on each child until one returns false, and returns what
// its exit callback returns; the other kinds return what their Visit returns. Every default
// returns true.
#pragma once

class LXmlAttribute;
class LXmlComment;
class LXmlDeclaration;
class LXmlDocument;
class LXmlElement;
class LXmlText;
class LXmlUnknown;

class LXmlVisitor {
 public:
  virtual ~LXmlVisitor() = default;
  // firstAttribute is null when the element has none.
  virtual bool VisitEnter(const LXmlElement& element, const LXmlAttribute* firstAttribute) { return true; }
  virtual bool VisitEnter(const LXmlDocument& document) { return true; }
  virtual bool VisitExit(const LXmlElement& element) { return true; }
  virtual bool VisitExit(const LXmlDocument& document) { return true; }
  virtual bool Visit(const LXmlUnknown& unknown) { return true; }
  virtual bool Visit(const LXmlComment& comment) { return true; }
  virtual bool Visit(const LXmlText& text) { return true; }
  virtual bool Visit(const LXmlDeclaration& declaration) { return true; }
};
