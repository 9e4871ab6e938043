// LJSON: typed getters and setters, and the copy of a tree (SetObject).
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "JsonText.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

using json_text::TruncToInt64;

namespace {

WideString StringValue(const JsonNode* node) { return json_text::Utf8ToWide(node->valuestring); }

int32_t LowBits(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// True when node lies in the subtree under root (root included). Walked without recursion: a tree
// built through the setters has no depth limit.
bool SubtreeHolds(const JsonNode* root, const JsonNode* node) {
  std::vector<const JsonNode*> pending{root};
  while (!pending.empty()) {
    const JsonNode* at = pending.back();
    pending.pop_back();
    if (at == node) return true;
    for (const JsonNode* c = at->child; c; c = c->next) pending.push_back(c);
  }
  return false;
}

}  // namespace

int32_t LJSON::GetInt() const {
  if (!node_) return 0;
  switch (JsonTypeOf(node_)) {
    case kJsonString: return StringValue(node_).ToInt();
    case kJsonDouble: {
      const int64_t t = TruncToInt64(node_->valuedouble);
      if (t > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
      if (t < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
      return static_cast<int32_t>(t);
    }
    case kJsonTrue: return 1;
    case kJsonFalse: return 0;
    default: return LowBits(node_->valueint);
  }
}

uint32_t LJSON::GetUInt() const {
  if (!node_) return 0;
  switch (JsonTypeOf(node_)) {
    case kJsonString: return StringValue(node_).ToUInt();
    case kJsonDouble: return static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(node_->valuedouble)));
    case kJsonTrue: return 1;
    case kJsonFalse: return 0;
    default: return static_cast<uint32_t>(static_cast<uint64_t>(node_->valueint));
  }
}

int64_t LJSON::GetInt64() const {
  if (!node_) return 0;
  switch (JsonTypeOf(node_)) {
    case kJsonString: return StringValue(node_).ToInt64();
    case kJsonDouble: return TruncToInt64(node_->valuedouble);
    case kJsonTrue: return 1;
    case kJsonFalse: return 0;
    default: return node_->valueint;
  }
}

uint64_t LJSON::GetUInt64() const {
  if (!node_) return 0;
  switch (JsonTypeOf(node_)) {
    case kJsonString: return static_cast<uint64_t>(StringValue(node_).ToInt64());
    case kJsonDouble: {
      const double d = node_->valuedouble;
      if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
      if (d >= 0) return static_cast<uint64_t>(d);
      return static_cast<uint64_t>(TruncToInt64(d));
    }
    case kJsonTrue: return 1;
    case kJsonFalse: return 0;
    default: return static_cast<uint64_t>(node_->valueint);
  }
}

double LJSON::GetDouble() const {
  if (!node_) return 0.0;
  switch (JsonTypeOf(node_)) {
    case kJsonString: return StringValue(node_).ToDouble();
    case kJsonDouble: return node_->valuedouble;
    case kJsonTrue: return 1.0;
    case kJsonFalse: return 0.0;
    case kJsonNumber:
    case kJsonInt64: return static_cast<double>(node_->valueint);
    default: return node_->valuedouble;
  }
}

bool LJSON::GetBool() const {
  if (!node_) return false;
  switch (JsonTypeOf(node_)) {
    case kJsonString: {
      const WideString text = StringValue(node_);
      const WideString lower = text.LowerCase();
      if (lower == u"true") return true;
      if (lower == u"false") return false;
      return text.ToInt() != 0;
    }
    case kJsonDouble: return node_->valuedouble != 0.0;  // not-a-number counts as true
    case kJsonTrue: return true;
    case kJsonFalse: return false;
    case kJsonNumber:
    case kJsonInt64: return node_->valueint != 0;
    default: return false;
  }
}

WideString LJSON::GetString() const {
  if (!node_) return WideString();
  switch (JsonTypeOf(node_)) {
    case kJsonDouble: return json_text::FixedSix(node_->valuedouble);
    case kJsonTrue: return u"1";
    case kJsonFalse: return u"0";
    case kJsonNumber:
    case kJsonInt64: return WideString(static_cast<long long>(node_->valueint));
    default: return StringValue(node_);  // String, or a text left behind by a type change
  }
}

void LJSON::SetBool(bool value) {
  if (!node_) return;
  if (JsonTypeOf(node_) == kJsonString) DropString();
  SetTypeKeepingFlags(value ? kJsonTrue : kJsonFalse);
  node_->valueint = value ? 1 : 0;
}

void LJSON::SetInt(int32_t value) {
  if (!node_) return;
  if (JsonTypeOf(node_) == kJsonString) DropString();
  SetTypeKeepingFlags(kJsonNumber);
  node_->valueint = value;
  node_->valuedouble = value;
}

void LJSON::SetUInt(uint32_t value) {
  if (!node_) return;
  if (JsonTypeOf(node_) == kJsonString) DropString();
  SetTypeKeepingFlags(kJsonNumber);
  node_->valueint = value;
  node_->valuedouble = value;
}

void LJSON::SetInt64(int64_t value) {
  if (!node_) return;
  if (JsonTypeOf(node_) == kJsonString) DropString();
  SetTypeKeepingFlags(kJsonInt64);
  node_->valueint = value;
  node_->valuedouble = static_cast<double>(value);
}

void LJSON::SetUInt64(uint64_t value) {
  if (!node_) return;
  if (JsonTypeOf(node_) == kJsonString) DropString();
  SetTypeKeepingFlags(kJsonInt64);
  node_->valueint = static_cast<int64_t>(value);
  node_->valuedouble = static_cast<double>(value);
}

void LJSON::SetDouble(double value) {
  if (!node_) return;
  // JSON cannot carry these; they would print as texts no reader accepts as numbers.
  if (std::isnan(value)) {
    Log(2, u"LJSON::SetDouble", u"value is nan, name:" + Name());
    value = 0.0;
  } else if (std::isinf(value)) {
    Log(2, u"LJSON::SetDouble", u"value is inf, name:" + Name());
    value = 0.0;
  }
  if (JsonTypeOf(node_) == kJsonString) DropString();
  SetTypeKeepingFlags(kJsonDouble);
  node_->valueint = TruncToInt64(value);
  node_->valuedouble = value;
}

void LJSON::SetString(const char* value) { SetUtf8String(json_text::AnsiToUtf8(value).c_str()); }

void LJSON::SetString(const WideString& value) { SetUtf8String(value.ToUtf8().c_str()); }

void LJSON::SetUtf8String(const char* utf8) {
  if (!node_) return;
  DropString();
  SetTypeKeepingFlags(kJsonString);
  node_->valuestring = JsonStrDup(utf8 ? utf8 : "");
}

void LJSON::SetObject(const LJSON& source) {
  if (!node_ || !source.node_ || source.node_ == node_) return;  // a copy onto itself changes nothing
  if (!SubtreeHolds(source.node_, node_) && !SubtreeHolds(node_, source.node_)) {
    CopyFrom(source.node_);
    return;
  }
  // One inside the other: copying straight would grow the source while it is read (a copy into a
  // member of itself never ends) or overwrite it. The source is copied apart first.
  LJSON detached;
  detached.CopyFrom(source.node_);
  CopyFrom(detached.node_);
}

// Copies the source node's value into this node, the copy of a container's members following
// it. Empty arrays and objects arrive as empty arrays and objects (not as Null), so a copied
// message keeps its shape. The tree is walked with a stack of open containers, not recursion: the
// setters put no limit on depth.
void LJSON::CopyFrom(const JsonNode* source) {
  struct Open {
    LJSON* target;
    const JsonNode* next;  // the source member to copy next
    bool array;
  };
  std::vector<Open> open;
  LJSON* target = this;
  const JsonNode* from = source;
  for (;;) {
    if (target && from != target->node_ && CopyValue(*target, from) && from->child)  // a node onto itself: no change
      open.push_back(Open{target, from->child, JsonTypeOf(from) == kJsonArray});
    while (!open.empty() && !open.back().next) open.pop_back();
    if (open.empty()) return;
    Open& container = open.back();
    from = container.next;
    container.next = from->next;
    target = container.array ? container.target->AddItem() : container.target->CreateUtf8(from->name);
  }
}

// Copies a scalar's value, or turns the target into an array or object ready for the members;
// true for an array or object.
bool LJSON::CopyValue(LJSON& target, const JsonNode* source) {
  switch (JsonTypeOf(source)) {
    case kJsonFalse:
    case kJsonTrue: target.SetBool(JsonTypeOf(source) == kJsonTrue); return false;
    case kJsonNumber:
    case kJsonInt64: target.SetInt64(source->valueint); return false;
    case kJsonString: target.SetUtf8String(source->valuestring); return false;
    case kJsonDouble: target.SetDouble(source->valuedouble); return false;
    case kJsonArray: target.MakeArray(); return true;
    case kJsonObject: target.ForceObject(); return true;
    default: return false;  // Null and unknown types: the destination keeps what it holds
  }
}
