// LJSON: construction, assignment, member handles and navigation.
#include "SysUtils/JSON.h"

#include <cstdlib>
#include <cstring>

#include "JsonText.h"
#include "SysUtils/JsonPublished.h"
#include "SysUtils/Log.h"

namespace {

// One shared empty handle per lookup that can miss; they never get a node, so they stay empty.
enum EmptyKind { kGetNarrow, kGetWide, kSet, kIndex, kFirst, kNext, kItem };

template <int Kind>
LJSON& SharedEmpty() {
  static LJSON empty(nullptr);
  return empty;
}

}  // namespace

LJSON::LJSON() : node_(JsonCreateNull()) {}

// Links both ways: MemberHandle finds this handle again through node->handle. The default
// constructor sets no such link.
LJSON::LJSON(JsonNode* node) : node_(node) {
  if (node_) node_->handle = this;
}

LJSON::~LJSON() {
  if (OwnsTree()) JsonDelete(node_);
}

void JsonReleaseHandle(LJSON* handle) {
  ForgetPublishedJsonHandle(handle);
  // A handle that was given a separate tree (load or clear of a member) owns it.
  if (handle->OwnsTree()) JsonDelete(handle->node_);
  // Cleared before the delete: the destructor would otherwise run its ownership check on a node
  // that may already be gone.
  handle->node_ = nullptr;
  delete handle;
}

// A node gets its handle on first use and keeps it, so repeated lookups return the same object.
// Callers do not own it; JsonReleaseHandle deletes it.
LJSON& LJSON::MemberHandle(JsonNode* node) {
  if (node->handle) return *node->handle;
  return *new LJSON(node);
}

// A handle that does not own its old node leaves it in the parent's tree and holds the separate
// root from here on.
void LJSON::ReplaceTree(JsonNode* root) {
  if (OwnsTree()) JsonDelete(node_);
  node_ = root;
}

void LJSON::Clear() {
  if (node_) ReplaceTree(JsonCreateNull());
}

LJSON& LJSON::operator=(const LJSON& other) {
  // Assigning a handle to itself keeps its document.
  if (&other == this || !node_) return *this;
  // The copy is built before the old tree goes: other may be a member of this document.
  LJSON copy;
  // SetObject keeps the target's value when the source is Null or empty. Here the target is a
  // fresh Null node, so assigning such a source clears this handle.
  copy.SetObject(other);
  ReplaceTree(copy.node_);
  // The tree now belongs to this handle; copy's destructor must not delete it.
  copy.node_ = nullptr;
  return *this;
}

// The type sits in the low byte and the flags above it: 0x102 set to type 0x05 becomes 0x105.
void LJSON::SetTypeKeepingFlags(int32_t type) { node_->type = (node_->type & ~0xFF) | type; }

// Only the type changes; a string value stays in the node, where GetString can still find it.
void LJSON::ForceObject() { SetTypeKeepingFlags(kJsonObject); }

void LJSON::DropString() {
  // The text of a reference node is not this node's to free, so it is only let go.
  if (!(node_->type & kJsonIsReference)) std::free(node_->valuestring);
  node_->valuestring = nullptr;
}

LJSON* LJSON::LookupUtf8(const char* name) {
  JsonNode* member = JsonGetObjectItem(node_, name);
  return member ? &MemberHandle(member) : nullptr;
}

LJSON* LJSON::CreateUtf8(const char* name) {
  JsonNode* member = JsonGetObjectItem(node_, name);
  if (!member) {
    member = JsonCreateNull();
    if (!member) return nullptr;
    JsonAddItemToObject(node_, name, member);
  }
  return &MemberHandle(member);
}

// Even a lookup turns the node into an Object: a Number asked for a member is no Number
// afterwards. A missing name is not added; the result is then the shared empty handle, on which
// setters do nothing.
LJSON& LJSON::Get(const char* name) {
  if (!node_) return SharedEmpty<kGetNarrow>();
  ForceObject();
  LJSON* member = LookupUtf8(json_text::AnsiToUtf8(name).c_str());
  return member ? *member : SharedEmpty<kGetNarrow>();
}

LJSON& LJSON::Get(const WideString& name) {
  if (!node_) return SharedEmpty<kGetWide>();
  ForceObject();
  LJSON* member = LookupUtf8(name.ToUtf8().c_str());
  return member ? *member : SharedEmpty<kGetWide>();
}

// Unlike Get, adds a missing member as Null, so chains build their own path: in doc["a"]["b"], "a"
// is added as Null, then forced to an Object when "b" is added to it.
LJSON& LJSON::operator[](const char* name) {
  if (!node_) return SharedEmpty<kIndex>();
  ForceObject();
  LJSON* member = CreateUtf8(json_text::AnsiToUtf8(name).c_str());
  return member ? *member : SharedEmpty<kIndex>();
}

LJSON& LJSON::Set(const WideString& name) {
  if (!node_) return SharedEmpty<kSet>();
  ForceObject();
  LJSON* member = CreateUtf8(name.ToUtf8().c_str());
  return member ? *member : SharedEmpty<kSet>();
}

void LJSON::MakeArray() {
  const int32_t old = JsonTypeOf(node_);
  if (old != kJsonNull && old != kJsonArray) {
    DropString();
    // GetInt reads valueint for an array too: without the reset, a former Number 5 would still
    // answer 5.
    node_->valueint = 0;
    node_->valuedouble = 0.0;
    Log(1, u"LJSON::AddItem", u"Node content is replaced\uFF1A" + TypeName(old) + u" -> " + u"Array");
  }
  SetTypeKeepingFlags(kJsonArray);
}

LJSON* LJSON::AddItem() {
  if (!node_) return nullptr;
  MakeArray();
  JsonNode* item = JsonCreateNull();
  if (!item) return nullptr;
  JsonAddItemToArray(node_, item);
  return &MemberHandle(item);
}

// A negative index means the first item. An index without an item gives the shared empty handle;
// null comes back only when this handle has no node.
LJSON* LJSON::Item(int32_t index) {
  if (!node_) return nullptr;
  JsonNode* child = JsonGetArrayItem(node_, index < 0 ? 0 : index);
  return child ? &MemberHandle(child) : &SharedEmpty<kItem>();
}

LJSON& LJSON::First() {
  if (!node_ || !node_->child) return SharedEmpty<kFirst>();
  return MemberHandle(node_->child);
}

// Past the last sibling comes the shared empty handle. IsNULL is true for it, but also for a Null
// member, so it cannot mark the end of a loop by itself.
LJSON& LJSON::Next() {
  if (!node_ || !node_->next) return SharedEmpty<kNext>();
  return MemberHandle(node_->next);
}

int32_t LJSON::Size() const { return node_ ? JsonGetArraySize(node_) : 0; }

// True means that this handle has a node, not that a member of that name was found.
bool LJSON::Del(const WideString& name) {
  if (!node_) return false;
  JsonDeleteItemFromObject(node_, name.ToUtf8().c_str());
  return true;
}

bool LJSON::DelItem(int32_t index) {
  if (!node_) return false;
  JsonDeleteItemFromArray(node_, index);
  return true;
}

WideString LJSON::Name() const { return node_ ? json_text::Utf8ToWide(node_->name) : WideString(); }

// The flag bits are included, while TypeName knows the plain types alone and gives an empty text
// for others, Null among them.
int32_t LJSON::Type() const { return node_ ? node_->type : kJsonNull; }

bool LJSON::IsNULL() const { return !node_ || JsonTypeOf(node_) == kJsonNull; }

WideString LJSON::TypeName(int32_t type) {
  switch (type) {
    case kJsonFalse: return u"False";
    case kJsonTrue: return u"True";
    case kJsonNumber: return u"Number";
    case kJsonString: return u"String";
    case kJsonArray: return u"Array";
    case kJsonObject: return u"Object";
    case kJsonDouble: return u"Double";
    case kJsonInt64: return u"Int64";
    default: return WideString();
  }
}
