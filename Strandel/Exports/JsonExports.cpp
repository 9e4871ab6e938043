#include "Strandel/JsonExports.h"

#include "ExportBarrier.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/JSON.h"
#include "SysUtils/JsonPublished.h"

namespace {

// The handle returned where there is no node: every read gives its empty value, writes do nothing.
LJSON* EmptyNode() {
  static LJSON* const empty = [] {
    auto* handle = new LJSON(static_cast<JsonNode*>(nullptr));
    PublishJsonHandle(handle);
    return handle;
  }();
  return empty;
}

// The handle as a live document or node, or null: a handle the host keeps after its document was
// closed or its node deleted is stale, and stale handles get the null handle's neutral result.
LJSON* AsJson(JsonHandle handle) {
  (void)EmptyNode();  // published before any lookup, so the empty node always counts as live
  return IsPublishedJsonHandle(handle) ? static_cast<LJSON*>(handle) : nullptr;
}

// The handle a node-returning export gives back: the node's own handle, or the empty node. Every
// handle that reaches the host is published, so that it is known for as long as it lives.
JsonHandle Reached(LJSON* handle) {
  if (!handle || handle->IsEnd()) return EmptyNode();
  PublishJsonHandle(handle);
  return handle;
}

WideString Text(const char16_t* text) { return text ? WideString(text) : WideString(); }

// A handle that owns its tree: a document from IJson_Open (its root keeps no handle of its own).
bool IsDocument(LJSON* handle) {
  return handle != EmptyNode() && (handle->Node() == nullptr || handle->Node()->handle != handle);
}

// Runs a node-returning body behind the barrier; a null or stale handle gives the empty node.
template <typename Body>
JsonHandle NodeResult(const char16_t* tag, JsonHandle handle, Body&& body) {
  LJSON* json = AsJson(handle);
  if (!json) return EmptyNode();
  return ExportBarrier<JsonHandle>(tag, EmptyNode(), [&] { return Reached(body(json)); });
}

template <typename Result, typename Body>
Result Read(const char16_t* tag, JsonHandle handle, Result neutral, Body&& body) {
  LJSON* json = AsJson(handle);
  if (!json) return neutral;
  return ExportBarrier<Result>(tag, neutral, [&] { return body(json); });
}

template <typename Body>
void Write(const char16_t* tag, JsonHandle handle, Body&& body) {
  LJSON* json = AsJson(handle);
  if (json && json != EmptyNode()) ExportBarrierVoid(tag, [&] { body(json); });
}

// Text results: one string per export and thread, overwritten by that thread's next call.
template <typename Body>
const char16_t* TextResult(const char16_t* tag, JsonHandle handle, WideString& slot, Body&& body) {
  slot = Read<WideString>(tag, handle, WideString(), std::forward<Body>(body));
  return slot.c_str();
}

}  // namespace

JsonHandle IJson_Open() {
  return ExportBarrier<JsonHandle>(u"IJson_Open", nullptr, [] {
    auto* document = new LJSON();
    PublishJsonHandle(document);
    return document;
  });
}

void IJson_Close(JsonHandle document) {
  LJSON* json = AsJson(document);
  if (!json) return;  // null, or closed already
  ExportBarrierVoid(u"IJson_Close", [&] {
    // Node handles belong to their trees: only a document is deleted, and with it its tree.
    if (!IsDocument(json)) return;
    WithdrawJsonHandle(json);
    delete json;
  });
}

bool IJson_Load(JsonHandle d, const char16_t* text) {
  return Read(u"IJson_Load", d, false, [&](LJSON* j) { return j != EmptyNode() && j->Load(Text(text)); });
}

bool IJson_LoadFromFile(JsonHandle d, const char16_t* path) {
  return Read(u"IJson_LoadFromFile", d, false, [&](LJSON* j) { return j != EmptyNode() && j->LoadFromFile(Text(path)); });
}

bool IJson_SaveToFile(JsonHandle d, const char16_t* path) {
  return Read(u"IJson_SaveToFile", d, false, [&](LJSON* j) { return j->SaveToFile(Text(path)); });
}

JsonHandle IJson_AddItem(JsonHandle d) {
  return NodeResult(u"IJson_AddItem", d, [](LJSON* j) -> LJSON* {
    if (j == EmptyNode() || j->IsEnd()) return nullptr;
    // A node that is not an array becomes an empty one first: its members go with their handles.
    if ((j->Type() & 0xFF) != 5)
      while (j->Size() > 0) j->DelItem(0);
    return j->AddItem();
  });
}

JsonHandle IJson_Item(JsonHandle d, int32_t index) {
  return NodeResult(u"IJson_Item", d, [&](LJSON* j) { return j->Item(index < 0 ? 0 : index); });
}

bool IJson_DelItem(JsonHandle d, int32_t index) {
  return Read(u"IJson_DelItem", d, false, [&](LJSON* j) {
    if (j->IsEnd()) return false;
    j->DelItem(index);
    return true;
  });
}

JsonHandle IJson_First(JsonHandle d) {
  return NodeResult(u"IJson_First", d, [](LJSON* j) { return &j->First(); });
}

JsonHandle IJson_Next(JsonHandle d) {
  return NodeResult(u"IJson_Next", d, [](LJSON* j) { return &j->Next(); });
}

const char16_t* IJSON_Name(JsonHandle n) {
  thread_local WideString result;
  return TextResult(u"IJSON_Name", n, result, [](LJSON* j) { return j->Name(); });
}

int32_t IJSON_Type(JsonHandle n) {
  return Read(u"IJSON_Type", n, 0, [](LJSON* j) { return j->IsEnd() ? 2 : j->Type() & 0xFF; });
}

JsonHandle IJSON_Get(JsonHandle n, const char16_t* name) {
  return NodeResult(u"IJSON_Get", n, [&](LJSON* j) { return j->IsEnd() ? nullptr : &j->Get(Text(name)); });
}

JsonHandle IJSON_Set(JsonHandle n, const char16_t* name) {
  return NodeResult(u"IJSON_Set", n, [&](LJSON* j) { return j->IsEnd() ? nullptr : &j->Set(Text(name)); });
}

bool IJSON_Del(JsonHandle n, const char16_t* name) {
  return Read(u"IJSON_Del", n, false, [&](LJSON* j) { return j->Del(Text(name)); });
}

bool IJSON_IsEnd(JsonHandle n) {
  return Read(u"IJSON_IsEnd", n, false, [](LJSON* j) { return j->IsEnd(); });
}

bool IJSON_IsNULL(JsonHandle n) {
  return Read(u"IJSON_IsNULL", n, false, [](LJSON* j) { return j->IsNULL(); });
}

int32_t IJSON_Size(JsonHandle n) {
  return Read(u"IJSON_Size", n, 0, [](LJSON* j) { return j->Size(); });
}

const char16_t* IJSON_GetString(JsonHandle n) {
  thread_local WideString result;
  return TextResult(u"IJSON_GetString", n, result, [](LJSON* j) { return j->GetString(); });
}

int32_t IJSON_GetInt(JsonHandle n) { return Read(u"IJSON_GetInt", n, 0, [](LJSON* j) { return j->GetInt(); }); }

uint32_t IJSON_GetUInt(JsonHandle n) { return Read(u"IJSON_GetUInt", n, 0u, [](LJSON* j) { return j->GetUInt(); }); }

int64_t IJSON_GetInt64(JsonHandle n) {
  return Read(u"IJSON_GetInt64", n, int64_t{0}, [](LJSON* j) { return j->GetInt64(); });
}

uint64_t IJSON_GetUInt64(JsonHandle n) {
  return Read(u"IJSON_GetUInt64", n, uint64_t{0}, [](LJSON* j) { return j->GetUInt64(); });
}

double IJSON_GetDouble(JsonHandle n) { return Read(u"IJSON_GetDouble", n, 0.0, [](LJSON* j) { return j->GetDouble(); }); }

bool IJSON_GetBool(JsonHandle n) { return Read(u"IJSON_GetBool", n, false, [](LJSON* j) { return j->GetBool(); }); }

double IJSON_GetDateTime(JsonHandle n) {
  return Read(u"IJSON_GetDateTime", n, 0.0, [](LJSON* j) {
    const WideString text = j->GetString();
    if (text.empty()) return 0.0;
    const LDateTime value(text);
    return value.Status() == LDateTime::kValid ? value.Value() : 0.0;
  });
}

void IJSON_SetString(JsonHandle n, const char16_t* value) {
  Write(u"IJSON_SetString", n, [&](LJSON* j) { j->SetString(Text(value)); });
}

void IJSON_SetInt(JsonHandle n, int32_t value) { Write(u"IJSON_SetInt", n, [&](LJSON* j) { j->SetInt(value); }); }

void IJSON_SetUInt(JsonHandle n, uint32_t value) { Write(u"IJSON_SetUInt", n, [&](LJSON* j) { j->SetUInt(value); }); }

void IJSON_SetInt64(JsonHandle n, int64_t value) { Write(u"IJSON_SetInt64", n, [&](LJSON* j) { j->SetInt64(value); }); }

void IJSON_SetUInt64(JsonHandle n, uint64_t value) {
  Write(u"IJSON_SetUInt64", n, [&](LJSON* j) { j->SetUInt64(value); });
}

void IJSON_SetDouble(JsonHandle n, double value) { Write(u"IJSON_SetDouble", n, [&](LJSON* j) { j->SetDouble(value); }); }

void IJSON_SetBool(JsonHandle n, bool value) { Write(u"IJSON_SetBool", n, [&](LJSON* j) { j->SetBool(value); }); }

void IJSON_SetDateTime(JsonHandle n, double oleDate) {
  Write(u"IJSON_SetDateTime", n, [&](LJSON* j) {
    j->SetString(oleDate == 0.0 ? WideString() : LDateTime(oleDate).ToString());
  });
}

void IJSON_SetObject(JsonHandle n, JsonHandle source) {
  LJSON* from = AsJson(source);
  if (!from) return;
  Write(u"IJSON_SetObject", n, [&](LJSON* j) { j->SetObject(*from); });
}

const char16_t* IJSON_ToString(JsonHandle n) {
  thread_local WideString result;
  return TextResult(u"IJSON_ToString", n, result, [](LJSON* j) { return j->IsEnd() ? WideString() : j->ToString(); });
}
