// Creation, deletion, lookup and linking of JSON nodes.
#include "SysUtils/JsonNode.h"

#include <cstdlib>
#include <cstring>

JsonNode* JsonNewItem() { return static_cast<JsonNode*>(std::calloc(1, sizeof(JsonNode))); }

JsonNode* JsonCreateNull() {
  JsonNode* node = JsonNewItem();
  if (node) node->type = kJsonNull;
  return node;
}

// Walks the tree without recursion (the setters put no limit on depth): a node's children are
// moved in front of its next sibling before it goes, so the list being walked holds everything
// still to delete. Each child list is walked once for its tail, so the cost stays linear.
void JsonDelete(JsonNode* node) {
  while (node) {
    JsonNode* next = node->next;
    if (!(node->type & kJsonIsReference)) {
      if (JsonNode* child = node->child) {
        JsonNode* last = child;
        while (last->next) last = last->next;
        last->next = next;
        next = child;
      }
      std::free(node->valuestring);
    }
    std::free(node->name);
    // The handle still points at this node while it is released, so the release can tell the
    // member node itself from a separate tree the handle was given.
    if (node->handle) JsonReleaseHandle(node->handle);
    std::free(node);
    node = next;
  }
}

int32_t JsonGetArraySize(const JsonNode* node) {
  int32_t count = 0;
  for (const JsonNode* c = node ? node->child : nullptr; c; c = c->next) ++count;
  return count;
}

JsonNode* JsonGetArrayItem(const JsonNode* node, int32_t index) {
  JsonNode* c = node ? node->child : nullptr;
  while (c && index > 0) {
    --index;
    c = c->next;
  }
  return c;
}

JsonNode* JsonGetObjectItem(const JsonNode* node, const char* name) {
  JsonNode* c = node ? node->child : nullptr;
  while (c && JsonStrCaseCmp(c->name, name) != 0) c = c->next;
  return c;
}

void JsonAddItemToArray(JsonNode* node, JsonNode* item) {
  if (!node || !item) return;
  JsonNode* c = node->child;
  if (!c) {
    node->child = item;
    return;
  }
  while (c->next) c = c->next;
  c->next = item;
  item->prev = c;
}

void JsonAddItemToObject(JsonNode* node, const char* name, JsonNode* item) {
  if (!node || !item) return;
  std::free(item->name);
  item->name = JsonStrDup(name);
  JsonAddItemToArray(node, item);
}

namespace {

JsonNode* Unlink(JsonNode* node, JsonNode* c) {
  if (!c) return nullptr;
  if (c->prev) c->prev->next = c->next;
  if (c->next) c->next->prev = c->prev;
  if (c == node->child) node->child = c->next;
  c->prev = c->next = nullptr;
  return c;
}

}  // namespace

JsonNode* JsonDetachItemFromArray(JsonNode* node, int32_t index) {
  return node ? Unlink(node, JsonGetArrayItem(node, index)) : nullptr;
}

JsonNode* JsonDetachItemFromObject(JsonNode* node, const char* name) {
  return node ? Unlink(node, JsonGetObjectItem(node, name)) : nullptr;
}

void JsonDeleteItemFromArray(JsonNode* node, int32_t index) { JsonDelete(JsonDetachItemFromArray(node, index)); }

void JsonDeleteItemFromObject(JsonNode* node, const char* name) { JsonDelete(JsonDetachItemFromObject(node, name)); }

int JsonStrCaseCmp(const char* a, const char* b) {
  if (!a) return b ? 1 : 0;
  if (!b) return 1;
  auto lower = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : static_cast<int>(u);
  };
  for (; lower(*a) == lower(*b); ++a, ++b)
    if (*a == '\0') return 0;
  return lower(*a) - lower(*b);
}

char* JsonStrDup(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}
