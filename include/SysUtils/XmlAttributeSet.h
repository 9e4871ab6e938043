// LXmlAttributeSet: the ordered attributes of one element, a ring around a sentinel attribute.
// The set owns its attributes.
#pragma once

#include "SysUtils/XmlAttribute.h"

class LXmlAttributeSet {
 public:
  LXmlAttributeSet();
  // Deletes what the set still holds.
  ~LXmlAttributeSet();
  LXmlAttributeSet(const LXmlAttributeSet&) = delete;
  LXmlAttributeSet& operator=(const LXmlAttributeSet&) = delete;

  // Appends the attribute (taking ownership).
  void Add(LXmlAttribute* attribute);
  // Unlinks a member (ownership goes back to the caller); a non-member is a broken precondition.
  void Remove(LXmlAttribute* attribute);
  // First and last attribute; null when the set is empty.
  LXmlAttribute* First() const;
  LXmlAttribute* Last() const;
  // The first attribute whose name equals name without regard to case; the shared empty attribute
  // (empty name and value, every change ignored) when there is none.
  LXmlAttribute* Find(const char* name) const;
  // Like Find, but null when there is none.
  LXmlAttribute* FindOrNull(const char* name) const;

  static LXmlAttribute* SharedEmptyAttribute();

 private:
  mutable LXmlAttribute sentinel_;
};
