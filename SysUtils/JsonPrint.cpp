// The JSON printers: compact text, and the indented form (tabs, one object member per line,
// arrays on one line). Numbers follow the C runtime's printf forms, written with to_chars so the
// text never depends on the process locale.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "SysUtils/JsonNode.h"

namespace {

// Absolute tolerance for "is a whole number". It is the gap between 1 and the next double, so
// 1.0000000000000002 with valueint 1 still prints as 1.
constexpr double kEpsilon = 2.220446049250313e-16;

// The longest int64_t, the minimum, takes 20 characters, so the buffer suffices. to_chars writes
// no NUL, hence the append up to r.ptr.
void PutInteger(std::string& out, int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void PutFloat(std::string& out, double value, std::chars_format format, int precision) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, format, precision);
  out.append(buf, r.ptr);
}

// Picks the shortest fitting form from the size and fraction of valuedouble: 3.0 with valueint 3
// gives 3, 0.5 gives 0.500000, 0.00000025 gives 2.500000e-07 and 12345678901.5 gives 1.234568e+10.
void PutNumber(std::string& out, const JsonNode* node) {
  const double d = node->valuedouble;
  // The range test keeps the narrowing to 32 bits lossless. A larger whole number such as
  // 3000000000 goes to the next branch and is printed from the double without decimals.
  if (std::fabs(static_cast<double>(node->valueint) - d) <= kEpsilon && d >= -2147483648.0 && d <= 2147483647.0)
    PutInteger(out, static_cast<int32_t>(static_cast<uint32_t>(node->valueint)));
  else if (std::fabs(std::floor(d) - d) <= kEpsilon && std::fabs(d) < 1e60)
    PutFloat(out, d, std::chars_format::fixed, 0);
  else if (std::fabs(d) < 1e-6 || std::fabs(d) > 1e9)
    PutFloat(out, d, std::chars_format::scientific, 6);
  else
    PutFloat(out, d, std::chars_format::fixed, 6);
}

void PutString(std::string& out, const char* text) {
  if (!text) return;
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char* p = text; *p; ++p) {
    // Unsigned, so that bytes from 0x80 up pass through unchanged. As negative chars they would
    // count as below 32 and index kHex out of bounds.
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 32) {
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out.append(escape, sizeof escape);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

bool PutValue(std::string& out, const JsonNode* node, int32_t depth, bool formatted);

void PutTabs(std::string& out, int32_t count) {
  if (count > 0) out.append(static_cast<size_t>(count), '\t');
}

// A false return leaves a partial text in out, which JsonPrint discards. Elements get depth + 1,
// so an object in an array is indented one level deeper although the array stays on one line.
bool PutArray(std::string& out, const JsonNode* node, int32_t depth, bool formatted) {
  out.push_back('[');
  for (const JsonNode* c = node->child; c; c = c->next) {
    if (!PutValue(out, c, depth + 1, formatted)) return false;
    if (c->next) out.append(formatted ? ", " : ",");
  }
  out.push_back(']');
  return true;
}

// Members are indented by depth + 1 tabs and the closing brace by depth, so at depth 0 the brace
// stands at the line start.
bool PutObject(std::string& out, const JsonNode* node, int32_t depth, bool formatted) {
  if (!node->child) {
    if (!formatted) {
      out.append("{}");
    } else {
      out.append("{\n");
      // At depth 0 the count is -1, for which PutTabs writes nothing.
      PutTabs(out, depth - 1);
      out.push_back('}');
    }
    return true;
  }
  out.append(formatted ? "{\n" : "{");
  for (const JsonNode* c = node->child; c; c = c->next) {
    if (formatted) PutTabs(out, depth + 1);
    PutString(out, c->name);
    out.append(formatted ? ":\t" : ":");
    if (!PutValue(out, c, depth + 1, formatted)) return false;
    if (c->next) out.push_back(',');
    if (formatted) out.push_back('\n');
  }
  if (formatted) PutTabs(out, depth);
  out.push_back('}');
  return true;
}

// An unknown node type fails the whole print, since each caller passes the false on at once.
bool PutValue(std::string& out, const JsonNode* node, int32_t depth, bool formatted) {
  switch (JsonTypeOf(node)) {
    case kJsonFalse: out.append("false"); return true;
    case kJsonTrue: out.append("true"); return true;
    case kJsonNull: out.append("null"); return true;
    case kJsonNumber:
    case kJsonDouble: PutNumber(out, node); return true;
    case kJsonString: PutString(out, node->valuestring); return true;
    case kJsonArray: return PutArray(out, node, depth, formatted);
    case kJsonObject: return PutObject(out, node, depth, formatted);
    case kJsonInt64: PutInteger(out, node->valueint); return true;
    default: return false;
  }
}

}  // namespace

// The result comes from malloc, so the caller releases it with free. Null means a null node, an
// unknown type somewhere in the tree, or no memory.
char* JsonPrint(const JsonNode* node, int32_t depth, bool formatted) {
  if (!node) return nullptr;
  try {
    std::string out;
    if (!PutValue(out, node, depth, formatted)) return nullptr;
    char* text = static_cast<char*>(std::malloc(out.size() + 1));
    if (text) std::memcpy(text, out.c_str(), out.size() + 1);
    return text;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

char* JsonPrintUnformatted(const JsonNode* node) { return JsonPrint(node, 0, false); }
