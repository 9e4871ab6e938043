// The JSON parser. It walks its input once and reads every byte through At(), which gives 0 at
// the end of the input: the end and a NUL byte both end the text, so a truncated escape, number
// or keyword can never make it read past what the caller handed over. The input is never
// written to. Arrays and objects are walked with a stack of their own, not by recursion, so the
// depth of the text is bounded by memory only, never by the calling thread's stack.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

#include "JsonFrameStack.h"
#include "SysUtils/JsonNode.h"

namespace {

thread_local const char* t_errorPtr = nullptr;

// Decimal-point independent conversion of a normalised number text.
double StrToDoubleC(const char* text) {
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale ? strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
}

int64_t TruncToInt64(double v) {
  if (v != v) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An array or object whose members are being parsed, and its last member so far.
struct ParseFrame {
  JsonNode* container;
  JsonNode* last;
};

class Parser {
 public:
  explicit Parser(const char* end) : end_(end) {}

  // Parses one value into root and returns the position after it, or null on failure.
  const char* Value(JsonNode* root, const char* p) {
    for (JsonNode* node = root; node;) {
      const char* start = p;
      p = Open(node, p);
      if (!p) {
        // A value that failed at its first byte was never built: its empty node goes again, so a
        // failed parse leaves only what the input really held.
        if (!frames_.Empty() && t_errorPtr == start) DropLast(frames_.Top());
        return nullptr;
      }
      p = Next(p, node);
      if (!p) return nullptr;
    }
    return p;
  }

  const char* SkipSpace(const char* p) const {
    while (p < end_ && static_cast<unsigned char>(*p) - 1u < 32u) ++p;
    return p;
  }

 private:
  // Parses a scalar whole; of an array or object only its opening, whose members then follow
  // from Next. Returns the position after what it read, or null on failure.
  const char* Open(JsonNode* node, const char* p) {
    if (StartsWith(p, "null")) {
      node->type = kJsonNull;
      return p + 4;
    }
    if (StartsWith(p, "false")) {
      node->type = kJsonFalse;
      return p + 5;
    }
    if (StartsWith(p, "true")) {
      node->type = kJsonTrue;
      node->valueint = 1;
      return p + 4;
    }
    switch (At(p)) {
      case '"': return String(node, p);
      case '[': return Enter(node, kJsonArray, p);
      case '{': return Enter(node, kJsonObject, p);
      default: break;
    }
    // What the C runtime prints for not-a-number values and infinities reads back as zero.
    for (const char* word : {"-nan(ind)", "nan(ind)", "-inf", "inf", "-nan", "nan"}) {
      if (StartsWith(p, word)) {
        node->type = kJsonNumber;
        node->valueint = 0;
        node->valuedouble = 0.0;
        return p + std::strlen(word);
      }
    }
    if (At(p) == '-' || IsDigit(At(p))) return Number(node, p);
    return Fail(p);
  }

  char At(const char* p) const { return p < end_ ? *p : '\0'; }

  bool StartsWith(const char* p, const char* word) const {
    for (; *word; ++word, ++p)
      if (At(p) != *word) return false;
    return true;
  }

  const char* Fail(const char* p) {
    t_errorPtr = p;
    return nullptr;
  }

  // Four hex digits at p, all before limit; 0 when any is missing or not a hex digit.
  static uint32_t Hex4(const char* p, const char* limit) {
    if (limit - p < 4) return 0;
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = HexValue(p[i]);
      if (h < 0) return 0;
      code = code * 16 + static_cast<uint32_t>(h);
    }
    return code;
  }

  static char* PutUtf8(char* o, uint32_t code) {
    if (code < 0x80) {
      *o++ = static_cast<char>(code);
    } else if (code < 0x800) {
      *o++ = static_cast<char>(0xC0 | (code >> 6));
      *o++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (code >> 12));
      *o++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (code >> 18));
      *o++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return o;
  }

  // A string runs to the next unescaped quotation mark, or to the end of the text (accepted).
  // Escapes are decoded only inside that extent: a malformed escape that would be passed over
  // is cut at the closing quotation mark, so it can neither swallow it nor run past the end.
  const char* String(JsonNode* node, const char* p) {
    const char* start = p + 1;
    const char* q = start;
    while (q < end_ && *q != '"' && *q != '\0') {
      if (*q == '\\' && q + 1 < end_ && q[1] != '\0') ++q;
      ++q;
    }
    const char* stop = q;
    // Decoding never produces more bytes than it consumes.
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(stop - start) + 1));
    if (!out) return nullptr;
    char* o = out;
    const char* r = start;
    while (r < stop) {
      if (*r != '\\') {
        *o++ = *r++;
        continue;
      }
      if (r + 1 >= stop) break;  // a backslash at the very end of the text
      const char c = r[1];
      if (c != 'u') {
        switch (c) {
          case 'b': *o++ = '\b'; break;
          case 'f': *o++ = '\f'; break;
          case 'n': *o++ = '\n'; break;
          case 'r': *o++ = '\r'; break;
          case 't': *o++ = '\t'; break;
          default: *o++ = c; break;
        }
        r += 2;
        continue;
      }
      uint32_t code = Hex4(r + 2, stop);
      const char* after = (stop - r > 6) ? r + 6 : stop;
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (stop - after >= 2 && after[0] == '\\' && after[1] == 'u') {
          const uint32_t low = Hex4(after + 2, stop);
          after = (stop - after > 6) ? after + 6 : stop;
          code = (low >= 0xDC00 && low <= 0xDFFF) ? 0x10000 + (((code & 0x3FF) << 10) | (low & 0x3FF)) : 0;
        } else {
          code = 0;
        }
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        code = 0;
      }
      if (code != 0) o = PutUtf8(o, code);
      r = after;
    }
    *o = '\0';
    std::free(node->valuestring);
    node->valuestring = out;
    node->type = kJsonString;
    return At(stop) == '"' ? stop + 1 : stop;
  }

  // Integers are kept exactly in 64 bits; fractions, exponents and integers beyond the signed
  // 64-bit range become Doubles, converted with correct rounding.
  const char* Number(JsonNode* node, const char* p) {
    node->type = kJsonNumber;
    const char* q = p;
    const bool negative = At(q) == '-';
    if (negative) ++q;
    if (At(q) == '0') ++q;
    const char* intDigits = q;
    uint64_t magnitude = 0;
    bool overflow = false;
    if (At(q) >= '1' && At(q) <= '9') {
      for (; IsDigit(At(q)); ++q) {
        const uint64_t digit = static_cast<uint64_t>(*q - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
      }
    }
    const char* intEnd = q;
    const char* fracDigits = q;
    const char* fracEnd = q;
    bool isDouble = false;
    if (At(q) == '.' && IsDigit(At(q + 1))) {
      isDouble = true;
      fracDigits = ++q;
      while (IsDigit(At(q))) ++q;
      fracEnd = q;
    }
    int64_t exponent = 0;
    if (At(q) == 'e' || At(q) == 'E') {
      isDouble = true;
      ++q;
      bool negativeExponent = false;
      if (At(q) == '+' || At(q) == '-') negativeExponent = *q++ == '-';
      // Beyond a million the value is zero or infinite anyway; saturate instead of overflowing.
      for (; IsDigit(At(q)); ++q)
        if (exponent < 1000000) exponent = exponent * 10 + (*q - '0');
      if (negativeExponent) exponent = -exponent;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (!isDouble && !overflow && magnitude <= limit) {
      node->type = magnitude > 0xFFFFFFFFu ? kJsonInt64 : kJsonNumber;
      node->valueint = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
      node->valuedouble = static_cast<double>(node->valueint);
      return q;
    }
    if (!DoubleValue(node, negative, intDigits, intEnd, fracDigits, fracEnd, exponent)) return nullptr;
    return q;
  }

  static bool DoubleValue(JsonNode* node, bool negative, const char* intDigits, const char* intEnd, const char* fracDigits,
                          const char* fracEnd, int64_t exponent) {
    try {
      std::string digits(intDigits, intEnd);
      digits.append(fracDigits, fracEnd);
      exponent -= fracEnd - fracDigits;
      const size_t firstNonZero = digits.find_first_not_of('0');
      double value = 0.0;
      if (firstNonZero != std::string::npos) {
        digits.erase(0, firstNonZero);
        // More digits than any double needs: keep the leading ones and a sticky 1 standing for
        // the non-zero rest, which keeps the rounding of the full text.
        constexpr size_t kKeep = 800;
        if (digits.size() > kKeep) {
          const bool restNonZero = digits.find_first_not_of('0', kKeep) != std::string::npos;
          exponent += static_cast<int64_t>(digits.size() - kKeep);
          digits.resize(kKeep);
          if (restNonZero) {
            digits.push_back('1');
            exponent -= 1;
          }
        }
        std::string text = "0";
        text.append(digits);
        text.push_back('e');
        text.append(std::to_string(exponent));
        value = StrToDoubleC(text.c_str());
      }
      node->type = kJsonDouble;
      node->valuedouble = negative ? -value : value;
      node->valueint = TruncToInt64(node->valuedouble);
      return true;
    } catch (...) {
      return false;  // memory exhausted
    }
  }

  const char* Enter(JsonNode* node, int32_t type, const char* p) {
    node->type = type;
    if (!frames_.Push(ParseFrame{node, nullptr})) return nullptr;
    return SkipSpace(p + 1);
  }

  // After a value at p: closes the arrays and objects that end there, and sets node to the next
  // member to parse, or to null once the root is whole. Returns where that member's value starts
  // (or the position after the root), null on failure.
  const char* Next(const char* p, JsonNode*& node) {
    for (;;) {
      if (frames_.Empty()) {
        node = nullptr;
        return p;
      }
      ParseFrame& top = frames_.Top();
      const bool array = JsonTypeOf(top.container) == kJsonArray;
      const char close = array ? ']' : '}';
      if (top.last) {
        p = SkipSpace(p);
        if (At(p) == ',') return StartMember(top, array, SkipSpace(p + 1), node);
        if (At(p) != close) return Fail(p);
      } else if (At(p) != close) {
        return StartMember(top, array, p, node);
      }
      frames_.Pop();
      ++p;
    }
  }

  // Adds the container's next member at p, reading an object member's name and colon. Children
  // are appended as they are parsed, so a failed parse leaves what was built in place.
  const char* StartMember(ParseFrame& frame, bool array, const char* p, JsonNode*& node) {
    if (!array && At(p) != '"') return Fail(p);
    node = NewChild(frame);
    if (!node) return nullptr;
    if (array) return p;
    p = String(node, p);
    if (!p) return nullptr;
    node->name = node->valuestring;
    node->valuestring = nullptr;
    node->type = kJsonFalse;
    p = SkipSpace(p);
    if (At(p) != ':') {
      DropLast(frame);
      return Fail(p);
    }
    return SkipSpace(p + 1);
  }

  static JsonNode* NewChild(ParseFrame& frame) {
    JsonNode* child = JsonNewItem();
    if (!child) return nullptr;
    if (frame.last) {
      frame.last->next = child;
      child->prev = frame.last;
    } else {
      frame.container->child = child;
    }
    frame.last = child;
    return child;
  }

  static void DropLast(ParseFrame& frame) {
    JsonNode* prev = frame.last->prev;
    if (prev) prev->next = nullptr;
    else frame.container->child = nullptr;
    JsonDelete(frame.last);
    frame.last = prev;
  }

  const char* end_;
  JsonFrameStack<ParseFrame> frames_;
};

bool ParseInto(JsonNode* node, const char* text, size_t length) {
  t_errorPtr = nullptr;
  if (!node) return false;
  if (!text) return false;
  Parser parser(text + length);
  return parser.Value(node, parser.SkipSpace(text)) != nullptr;
}

}  // namespace

const char* JsonGetErrorPtr() { return t_errorPtr; }

JsonNode* JsonParse(const char* text) { return JsonParse(text, text ? std::strlen(text) : 0); }

JsonNode* JsonParse(const char* text, size_t length) {
  t_errorPtr = nullptr;
  JsonNode* root = JsonNewItem();
  if (!root) return nullptr;
  if (!ParseInto(root, text, length)) {
    JsonDelete(root);
    return nullptr;
  }
  return root;
}

bool JsonParseInto(JsonNode* node, const char* text) { return JsonParseInto(node, text, text ? std::strlen(text) : 0); }

bool JsonParseInto(JsonNode* node, const char* text, size_t length) {
  if (node) {
    // The value fields and the child list are replaced; what the node owned would otherwise
    // be lost.
    if (!(node->type & kJsonIsReference)) {
      JsonDelete(node->child);
      std::free(node->valuestring);
    }
    node->child = nullptr;
    node->valuestring = nullptr;
    node->valueint = 0;
    node->valuedouble = 0.0;
  }
  return ParseInto(node, text, length);
}
