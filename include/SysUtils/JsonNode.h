// The JSON node tree under LJSON: one C-style node per value, the parser that builds a tree from
// UTF-8 text, the compact and indented printers, and the few tree operations the handle is built
// on. Nodes and their texts are allocated with the C runtime allocator; no function here throws.
#pragma once

#include <cstddef>
#include <cstdint>

class LJSON;

// Node types (low 8 bits of JsonNode::type).
constexpr int32_t kJsonFalse = 0;
constexpr int32_t kJsonTrue = 1;
constexpr int32_t kJsonNull = 2;
constexpr int32_t kJsonNumber = 3;  // integer below 2^32 in magnitude, or set by an integer setter
constexpr int32_t kJsonString = 4;
constexpr int32_t kJsonArray = 5;
constexpr int32_t kJsonObject = 6;
constexpr int32_t kJsonDouble = 7;
constexpr int32_t kJsonInt64 = 8;
// A node with this flag owns neither its child list nor its valuestring.
constexpr int32_t kJsonIsReference = 0x100;

struct JsonNode {
  JsonNode* next;      // next sibling, null at the end
  JsonNode* prev;      // previous sibling, null for the first child
  JsonNode* child;     // first child of an Array or Object
  int32_t type;        // kJson* in the low 8 bits, kJsonIsReference flag
  char* valuestring;   // UTF-8 text of a String node, owned
  int64_t valueint;    // False/True 0/1, Number, Int64; a Double truncated toward zero
  double valuedouble;  // Number, Int64 and Double
  char* name;          // member name inside an Object, UTF-8, owned
  LJSON* handle;       // cached member handle; null on a root means the holding LJSON owns the tree
};

inline int32_t JsonTypeOf(const JsonNode* node) { return node->type & 0xFF; }

JsonNode* JsonNewItem();
JsonNode* JsonCreateNull();

// Parses one value; whatever follows it is ignored. The text ends at its first NUL or after
// length bytes, whichever comes first; nothing beyond is read. Null on a syntax error (the error
// position is set) or when memory runs out (it stays null). Any depth that the printers print
// parses: the parser does not recurse, so deep text costs memory, not the calling thread's stack.
JsonNode* JsonParse(const char* text);
JsonNode* JsonParse(const char* text, size_t length);
// Parses into an existing node, keeping its name, links and handle. False for a null node or on
// error; the node then keeps what was built before the error.
bool JsonParseInto(JsonNode* node, const char* text);
bool JsonParseInto(JsonNode* node, const char* text, size_t length);
// Where the calling thread's last failed parse stopped: a pointer into that parse's input, null
// when the last parse succeeded or ran out of memory.
const char* JsonGetErrorPtr();

// NUL-terminated text allocated with malloc (the caller frees it); null on failure.
char* JsonPrint(const JsonNode* node, int32_t depth, bool formatted);
char* JsonPrintUnformatted(const JsonNode* node);

// Deletes the node, every sibling after it and everything they own.
void JsonDelete(JsonNode* node);

int32_t JsonGetArraySize(const JsonNode* node);
JsonNode* JsonGetArrayItem(const JsonNode* node, int32_t index);
JsonNode* JsonGetObjectItem(const JsonNode* node, const char* name);
void JsonAddItemToArray(JsonNode* node, JsonNode* item);
void JsonAddItemToObject(JsonNode* node, const char* name, JsonNode* item);
JsonNode* JsonDetachItemFromArray(JsonNode* node, int32_t index);
JsonNode* JsonDetachItemFromObject(JsonNode* node, const char* name);
void JsonDeleteItemFromArray(JsonNode* node, int32_t index);
void JsonDeleteItemFromObject(JsonNode* node, const char* name);

// Member-name comparison: bytes with A-Z folded to a-z, up to the first NUL; 0 when equal.
int JsonStrCaseCmp(const char* a, const char* b);
char* JsonStrDup(const char* text);

// Releases a member handle cached on a node that is being deleted (implemented with LJSON).
void JsonReleaseHandle(LJSON* handle);
