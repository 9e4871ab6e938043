#include "SysUtils/XmlAttributeSet.h"

#include "SysUtils/NoCaseString.h"
#include "XmlAssert.h"

namespace {

// The shared empty attribute needs a way to be flagged from outside the class hierarchy.
struct SharedAttribute : LXmlAttribute {
  SharedAttribute() { MarkSharedEmpty(); }
};

}  // namespace

LXmlAttributeSet::LXmlAttributeSet() {
  sentinel_.sentinel_ = true;
  sentinel_.next_ = &sentinel_;
  sentinel_.prev_ = &sentinel_;
}

LXmlAttributeSet::~LXmlAttributeSet() {
  // The element empties the set first; whatever is left over is still owned here.
  while (LXmlAttribute* attribute = First()) {
    Remove(attribute);
    delete attribute;
  }
}

LXmlAttribute* LXmlAttributeSet::SharedEmptyAttribute() {
  static SharedAttribute* const empty = new SharedAttribute;
  return empty;
}

void LXmlAttributeSet::Add(LXmlAttribute* attribute) {
  XML_ASSERT(attribute != nullptr && attribute->next_ == nullptr && attribute->prev_ == nullptr && !attribute->IsSharedEmpty());
  attribute->next_ = &sentinel_;
  attribute->prev_ = sentinel_.prev_;
  sentinel_.prev_->next_ = attribute;
  sentinel_.prev_ = attribute;
}

void LXmlAttributeSet::Remove(LXmlAttribute* attribute) {
  for (LXmlAttribute* node = sentinel_.next_; node != &sentinel_; node = node->next_) {
    if (node == attribute) {
      node->prev_->next_ = node->next_;
      node->next_->prev_ = node->prev_;
      node->next_ = node->prev_ = nullptr;
      return;
    }
  }
  XML_ASSERT(false && "attribute not in the set");
}

LXmlAttribute* LXmlAttributeSet::First() const { return sentinel_.next_ == &sentinel_ ? nullptr : sentinel_.next_; }

LXmlAttribute* LXmlAttributeSet::Last() const { return sentinel_.prev_ == &sentinel_ ? nullptr : sentinel_.prev_; }

LXmlAttribute* LXmlAttributeSet::FindOrNull(const char* name) const {
  if (sentinel_.next_ == &sentinel_) return nullptr;
  for (LXmlAttribute* node = sentinel_.next_; node != &sentinel_; node = node->next_)
    if (NoCaseString(node->name_) == name) return node;
  return nullptr;
}

LXmlAttribute* LXmlAttributeSet::Find(const char* name) const {
  LXmlAttribute* found = FindOrNull(name);
  return found ? found : SharedEmptyAttribute();
}
