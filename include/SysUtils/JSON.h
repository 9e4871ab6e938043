// LJSON: the JSON document and item handle, the message format between the host, the views and
// the threads. A handle is either the root of a document it owns or a member inside another
// handle's document. Lookups never fail: a missing member yields a shared empty handle on which
// reads give defaults and writes do nothing, so lookups chain without checks:
//   LJSON cmd; cmd.Load(text); int32_t port = cmd.Get("dicom").Get("port").GetInt();
// Member handles are owned by their nodes: never delete one, and never use one after its member
// was deleted. A document belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "SysUtils/JsonNode.h"
#include "SysUtils/Strings.h"

class LStream;
class LMemoryStream;

class LJSON {
 public:
  // A root handle holding a new Null node.
  LJSON();
  // A member handle on node (caches itself on the node); a null node gives an empty handle.
  explicit LJSON(JsonNode* node);
  ~LJSON();
  // Copies would share the tree; documents are copied by assignment instead.
  LJSON(const LJSON&) = delete;
  // Replaces this handle's value with a copy of other's tree (a member handle gets a separate
  // tree; the member in its parent stays unchanged). Returns this handle.
  LJSON& operator=(const LJSON& other);

  void Clear();

  // Loading. Parse failures log one level-2 record (position, length and a masked excerpt) and
  // leave a Null document (Load on a member keeps what was parsed before the error).
  bool Load(const char16_t* text);
  bool Load(const WideString& text) { return Load(text.c_str()); }
  bool LoadUtf8(const char* text);
  // Parses the stream's whole content as UTF-8, whatever its position; the stream is not changed.
  bool LoadFromStream(LMemoryStream& stream);
  bool LoadFromFile(const WideString& path);

  // Output.
  WideString ToString() const;
  WideString ToFormattedString() const;
  AnsiString ToStringUTF8() const;
  bool SaveToStream(LStream& stream) const;
  bool SaveToFile(const WideString& path) const;

  // Navigation. Get, operator[] and Set turn this node into an Object. Names passed as narrow
  // text are in the system code page.
  LJSON& Get(const char* name);
  LJSON& Get(const WideString& name);
  LJSON& operator[](const char* name);
  LJSON& operator[](const std::string& name) { return (*this)[name.c_str()]; }
  LJSON& Set(const WideString& name);
  LJSON* AddItem();
  LJSON* Item(int32_t index);
  LJSON& First();
  LJSON& Next();
  bool IsEnd() const { return node_ == nullptr; }
  int32_t Size() const;
  bool Del(const WideString& name);
  bool DelItem(int32_t index);
  WideString Name() const;
  int32_t Type() const;
  bool IsNULL() const;
  static WideString TypeName(int32_t type);

  // Typed getters: whatever the node holds, converted; defaults without a node.
  int32_t GetInt() const;
  uint32_t GetUInt() const;
  int64_t GetInt64() const;
  uint64_t GetUInt64() const;
  double GetDouble() const;
  bool GetBool() const;
  WideString GetString() const;

  // Typed setters: change the type and value, never the children, name or links.
  void SetBool(bool value);
  void SetInt(int32_t value);
  void SetUInt(uint32_t value);
  void SetInt64(int64_t value);
  void SetUInt64(uint64_t value);
  void SetDouble(double value);
  void SetString(const char* value);  // system code page
  void SetString(const WideString& value);
  // Copies source's tree into this node without clearing it first: objects merge by member name,
  // arrays are appended to.
  void SetObject(const LJSON& source);

  JsonNode* Node() const { return node_; }

 private:
  bool OwnsTree() const { return node_ && node_->handle == nullptr; }
  void ReplaceTree(JsonNode* root);
  void ForceObject();
  void DropString();
  void SetTypeKeepingFlags(int32_t type);
  void MakeArray();
  void SetUtf8String(const char* utf8);
  void CopyFrom(const JsonNode* source);
  static bool CopyValue(LJSON& target, const JsonNode* source);
  LJSON* LookupUtf8(const char* name);
  LJSON* CreateUtf8(const char* name);
  bool ParseRoot(const char* tag, const char* text, size_t length);

  friend void JsonReleaseHandle(LJSON* handle);
  static LJSON& MemberHandle(JsonNode* node);

  JsonNode* node_;
};
