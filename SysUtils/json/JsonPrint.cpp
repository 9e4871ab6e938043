// The JSON printers: compact text, and the indented form (tabs, one object member per line,
// arrays on one line). Numbers follow the C runtime's printf forms, written with to_chars so the
// text never depends on the process locale.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "JsonFrameStack.h"
#include "SysUtils/JsonNode.h"

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// The text being printed, grown with realloc (large blocks move by remapping, not copying) and
// handed to the caller as it is. A failed allocation marks it failed; printing then stops.
class Out {
 public:
  ~Out() { std::free(data_); }
  void append(const char* text, size_t n) {
    if (!Reserve(n)) return;
    std::memcpy(data_ + size_, text, n);
    size_ += n;
  }
  void append(const char* begin, const char* end) { append(begin, static_cast<size_t>(end - begin)); }
  void append(const char* text) { append(text, std::strlen(text)); }
  void append(size_t n, char c) {
    if (!Reserve(n)) return;
    std::memset(data_ + size_, c, n);
    size_ += n;
  }
  void push_back(char c) {
    if (size_ + 1 < capacity_ || Reserve(1)) data_[size_++] = c;
  }
  bool failed() const { return failed_; }
  // The NUL-terminated text, now owned by the caller; null when printing failed.
  char* Release() {
    if (failed_ || !Reserve(1)) return nullptr;
    data_[size_] = '\0';
    char* text = data_;
    data_ = nullptr;
    return text;
  }

 private:
  bool Reserve(size_t n) {
    if (failed_) return false;
    if (size_ + n < capacity_) return true;
    size_t capacity = capacity_ ? capacity_ : 256;
    while (capacity <= size_ + n) capacity *= 2;
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (!grown) {
      failed_ = true;
      return false;
    }
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

void PutInteger(Out& out, int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void PutFloat(Out& out, double value, std::chars_format format, int precision) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, format, precision);
  out.append(buf, r.ptr);
}

void PutNumber(Out& out, const JsonNode* node) {
  const double d = node->valuedouble;
  // JSON has no infinity or not-a-number (a parsed 1e999999 is infinite): null is what readers take.
  if (!std::isfinite(d))
    out.append("null");
  else if (std::fabs(static_cast<double>(node->valueint) - d) <= kEpsilon && d >= -2147483648.0 && d <= 2147483647.0)
    PutInteger(out, static_cast<int32_t>(static_cast<uint32_t>(node->valueint)));
  else if (std::fabs(std::floor(d) - d) <= kEpsilon && std::fabs(d) < 1e60)
    PutFloat(out, d, std::chars_format::fixed, 0);
  else if (std::fabs(d) < 1e-6 || std::fabs(d) > 1e9)
    PutFloat(out, d, std::chars_format::scientific, 6);
  else
    PutFloat(out, d, std::chars_format::fixed, 6);
}

void PutString(Out& out, const char* text) {
  if (!text) return;
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = text;  // bytes written unchanged are copied in runs
  for (const char* p = text;; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 32 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    if (c == 0) break;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.push_back('"');
}

void PutTabs(Out& out, int32_t count) {
  if (count > 0) out.append(static_cast<size_t>(count), '\t');
}

// An array or object whose members are being printed: the container, the member to print next,
// and the container's depth.
struct Frame {
  const JsonNode* container;
  const JsonNode* next;
  int32_t depth;
};

using Frames = JsonFrameStack<Frame>;

// Prints a scalar whole, or the opening of an array or object, whose members are then printed
// from its frame. False for a node of unknown type or when the frame cannot be kept.
bool Open(Out& out, Frames& frames, const JsonNode* node, int32_t depth, bool formatted) {
  switch (JsonTypeOf(node)) {
    case kJsonFalse: out.append("false"); return true;
    case kJsonTrue: out.append("true"); return true;
    case kJsonNull: out.append("null"); return true;
    case kJsonNumber:
    case kJsonDouble: PutNumber(out, node); return true;
    case kJsonString: PutString(out, node->valuestring); return true;
    case kJsonInt64: PutInteger(out, node->valueint); return true;
    case kJsonArray: out.push_back('['); break;
    case kJsonObject:
      if (!node->child) {
        if (!formatted) {
          out.append("{}");
        } else {
          out.append("{\n");
          PutTabs(out, depth - 1);
          out.push_back('}');
        }
        return true;
      }
      out.append(formatted ? "{\n" : "{");
      break;
    default: return false;
  }
  return frames.Push(Frame{node, node->child, depth});
}

void Close(Out& out, const Frame& frame, bool formatted) {
  if (JsonTypeOf(frame.container) == kJsonArray) {
    out.push_back(']');
    return;
  }
  if (formatted) {
    out.push_back('\n');
    PutTabs(out, frame.depth);
  }
  out.push_back('}');
}

// Array elements are separated by ", " (formatted) or ","; object members each stand on their
// own line, indented one tab deeper than the object, as "name":<tab>value.
void PutMemberLead(Out& out, const Frame& frame, const JsonNode* member, bool formatted) {
  const bool first = member == frame.container->child;
  if (JsonTypeOf(frame.container) == kJsonArray) {
    if (!first) out.append(formatted ? ", " : ",");
    return;
  }
  if (!first) out.append(formatted ? ",\n" : ",");
  if (formatted) PutTabs(out, frame.depth + 1);
  PutString(out, member->name);
  out.append(formatted ? ":\t" : ":");
}

bool PutTree(Out& out, const JsonNode* root, int32_t depth, bool formatted) {
  Frames frames;
  if (!Open(out, frames, root, depth, formatted)) return false;
  while (!frames.Empty()) {
    Frame& top = frames.Top();
    const JsonNode* member = top.next;
    if (!member) {
      Close(out, top, formatted);
      frames.Pop();
      continue;
    }
    top.next = member->next;
    PutMemberLead(out, top, member, formatted);
    if (!Open(out, frames, member, top.depth + 1, formatted)) return false;  // top may have moved
  }
  return true;
}

}  // namespace

char* JsonPrint(const JsonNode* node, int32_t depth, bool formatted) {
  if (!node) return nullptr;
  Out out;
  if (!PutTree(out, node, depth, formatted)) return nullptr;
  return out.Release();
}

char* JsonPrintUnformatted(const JsonNode* node) { return JsonPrint(node, 0, false); }
