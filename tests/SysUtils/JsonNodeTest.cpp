// The JSON node tree: parsing and printing rules as tables, tree operations, error positions,
// and the bounds that keep outside text from reading past its end or nesting without limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "SysUtils/JsonNode.h"

namespace {

// Owns a parsed tree and deletes it at the end of the scope, also when an assertion leaves the
// test early. A null node is fine because JsonDelete accepts it. It must not be copied, since both
// copies would delete the same root.
struct Tree {
  explicit Tree(JsonNode* n) : node(n) {}
  ~Tree() { JsonDelete(node); }
  JsonNode* node;
};

std::string Print(const JsonNode* node, bool formatted = false) {
  char* text = JsonPrint(node, 0, formatted);
  // A failed print gives "<null>", which cannot be mistaken for the text null of a JSON null.
  if (!text) return "<null>";
  std::string out(text);
  // The printed text is a C allocation that belongs to the caller, so it is released with free
  // once it has been copied.
  std::free(text);
  return out;
}

// Parses from a heap block of exactly the text's length, without a terminating NUL, so that
// AddressSanitizer reports any read past the end.
JsonNode* ParseExact(const std::string& text) {
  // An empty text still gets a block of one byte, while the length passed on stays 0, so that byte
  // must not be read.
  auto block = std::make_unique<char[]>(text.size() ? text.size() : 1);
  std::memcpy(block.get(), text.data(), text.size());
  // The block is freed on return. The tree must therefore hold its own copies, and the error
  // pointer must not be used afterwards; tests that check error positions keep their text alive
  // themselves.
  return JsonParse(block.get(), text.size());
}

struct ScalarCase {
  const char* text;
  int32_t type;
  int64_t valueint;
  double valuedouble;
  const char* printed;
};

TEST(JsonParse, ScalarsTable) {
  // Integers up to 4294967295 either way are Numbers, larger ones Int64, and those past the signed
  // 64-bit range Doubles. A fraction or an exponent makes a Double even when the value is whole,
  // as with 1e5. A Double's valueint is cut toward zero and held at the 64-bit limits. Text after
  // the root value is ignored, which is why 1.e5 reads as 1 here but fails inside an array.
  const ScalarCase cases[] = {
      {"1", kJsonNumber, 1, 1.0, "1"},
      {"-5", kJsonNumber, -5, -5.0, "-5"},
      {"0", kJsonNumber, 0, 0.0, "0"},
      {"-0", kJsonNumber, 0, 0.0, "0"},
      {"4294967295", kJsonNumber, 4294967295LL, 4294967295.0, "4294967295"},
      {"-4294967295", kJsonNumber, -4294967295LL, -4294967295.0, "-4294967295"},
      {"4294967296", kJsonInt64, 4294967296LL, 4294967296.0, "4294967296"},
      {"-4294967296", kJsonInt64, -4294967296LL, -4294967296.0, "-4294967296"},
      {"9007199254740993", kJsonInt64, 9007199254740993LL, 9007199254740992.0, "9007199254740993"},
      {"9223372036854775807", kJsonInt64, INT64_MAX, 9223372036854775807.0, "9223372036854775807"},
      {"-9223372036854775808", kJsonInt64, INT64_MIN, -9223372036854775808.0, "-9223372036854775808"},
      {"0123", kJsonNumber, 123, 123.0, "123"},
      {"-", kJsonNumber, 0, 0.0, "0"},
      {"1.5", kJsonDouble, 1, 1.5, "1.500000"},
      {"-1.5", kJsonDouble, -1, -1.5, "-1.500000"},
      {"1.0", kJsonDouble, 1, 1.0, "1"},
      {"2.5e10", kJsonDouble, 25000000000LL, 2.5e10, "25000000000"},
      {"1e5", kJsonDouble, 100000, 1e5, "100000"},
      {"1E+2", kJsonDouble, 100, 100.0, "100"},
      {"25e-1", kJsonDouble, 2, 2.5, "2.500000"},
      {"0.0000001234", kJsonDouble, 0, 1.234e-7, "1.234000e-07"},
      {"0.000001234", kJsonDouble, 0, 1.234e-6, "0.000001"},
      {"3.14159265358979", kJsonDouble, 3, 3.14159265358979, "3.141593"},
      {"1234567890.5", kJsonDouble, 1234567890, 1234567890.5, "1.234568e+09"},
      {"0.1", kJsonDouble, 0, 0.1, "0.100000"},
      {"1e", kJsonDouble, 1, 1.0, "1"},           // exponent without digits is 0
      {"1.e5", kJsonNumber, 1, 1.0, "1"},          // '.' without a digit ends the number
      {"-.5", kJsonDouble, 0, -0.5, "-0.500000"},  // no integer digits
      // Out of range: infinite, which JSON cannot write; it prints as null.
      {"1e999", kJsonDouble, INT64_MAX, HUGE_VAL, "null"},
      {"-1e999999", kJsonDouble, INT64_MIN, -HUGE_VAL, "null"},
      {"1e-999", kJsonDouble, 0, 0.0, "0"},
      // Past the signed 64-bit range an integer reads as the nearest Double.
      {"9223372036854775808", kJsonDouble, INT64_MAX, 9223372036854775808.0, "9223372036854775808"},
      {"18446744073709551616", kJsonDouble, INT64_MAX, 18446744073709551616.0, "18446744073709551616"},
      {"-nan(ind)", kJsonNumber, 0, 0.0, "0"},
      {"nan(ind)", kJsonNumber, 0, 0.0, "0"},
      {"-inf", kJsonNumber, 0, 0.0, "0"},
      {"inf", kJsonNumber, 0, 0.0, "0"},
      {"-nan", kJsonNumber, 0, 0.0, "0"},
      {"nan", kJsonNumber, 0, 0.0, "0"},
      {"true", kJsonTrue, 1, 0.0, "true"},
      {"false", kJsonFalse, 0, 0.0, "false"},
      {"null", kJsonNull, 0, 0.0, "null"},
      {"nullx", kJsonNull, 0, 0.0, "null"},  // the keyword, then ignored text
      {" \t\r\n\x01 7 words", kJsonNumber, 7, 7.0, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Tree t(ParseExact(c.text));
    ASSERT_NE(t.node, nullptr);
    EXPECT_EQ(t.node->type, c.type);
    EXPECT_EQ(t.node->valueint, c.valueint);
    // For the keywords the table's 0.0 only fills the column, so valuedouble is not compared
    // there.
    if (c.type != kJsonTrue && c.type != kJsonFalse && c.type != kJsonNull) {
      EXPECT_EQ(t.node->valuedouble, c.valuedouble);
    }
    EXPECT_EQ(Print(t.node), c.printed);
  }
}

TEST(JsonParse, DoublesAreCorrectlyRounded) {
  for (const char* text : {"0.3", "2.2250738585072014e-308", "1.7976931348623157e308", "123456789012345678901234567890",
                           "0.000000000000000000000000000001", "9007199254740993.0", "4.35"}) {
    SCOPED_TRACE(text);
    Tree t(JsonParse(text));
    ASSERT_NE(t.node, nullptr);
    // Exact equality with strtod is the point: adding up digits and scaling by powers of ten can
    // miss the nearest double by one step.
    EXPECT_EQ(t.node->valuedouble, std::strtod(text, nullptr));
  }
  // Hundreds of digits: the value of the whole text, not of a cut-off prefix.
  const std::string longText = "1." + std::string(900, '0') + "1";
  Tree t(JsonParse(longText.c_str()));
  // The last digit stands 901 places after the point, far less than half the distance from 1.0 to
  // the next double.
  EXPECT_EQ(t.node->valuedouble, 1.0);
  std::string halfway = "9007199254740993" + std::string(900, '0') + "1e-900";  // just above a tie
  Tree h(JsonParse(halfway.c_str()));
  EXPECT_EQ(h.node->valuedouble, std::strtod(halfway.c_str(), nullptr));
}

struct StringCase {
  const char* json;
  std::string bytes;
};

TEST(JsonParse, StringsTable) {
  // Escapes become UTF-8. For the pair D83D and DE00 the code is 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600, written as four bytes. Half a pair gives nothing, and an unknown escape such as \q
  // keeps the letter and loses the backslash.
  const StringCase cases[] = {
      {R"("plain")", "plain"},
      {R"("a\u00e9b")", "a\xC3\xA9" "b"},
      {R"("\u4E2D\u6587")", "\xE4\xB8\xAD\xE6\x96\x87"},
      {R"("\u007f\u0080\u07FF\u0800\uFFFF")", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000x")", "x"},                 // code 0 produces nothing
      {R"("\uD83Dx")", "x"},                 // lone first half: six bytes produce nothing
      {R"("\uDE00z")", "z"},                 // lone second half
      {R"("\uD83D\u0041y")", "y"},           // first half with a wrong partner: twelve bytes
      {R"("\uZZZZq")", "q"},                 // not hex: code 0
      {R"("\b\f\n\r\t\/\\\"\q")", "\b\f\n\r\t/\\\"q"},
      {"\"raw\x01\x1f\xff\"", "raw\x01\x1f\xff"},  // bytes copied as they are
      {R"("unterminated)", "unterminated"},
      {R"("\u12")", ""},  // a short escape is cut at the closing quotation mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Tree t(ParseExact(c.json));
    ASSERT_NE(t.node, nullptr);
    ASSERT_EQ(t.node->type, kJsonString);
    // The comparison reads up to the first NUL, so an escape for code 0 that stored a byte would
    // hide the x after it and fail its row.
    EXPECT_EQ(std::string(t.node->valuestring), c.bytes);
  }
}

TEST(JsonParse, ShortEscapeNeverSwallowsTheClosingQuote) {
  Tree t(JsonParse(R"(["\u1",2,"\uD83D\u",3])"));
  ASSERT_NE(t.node, nullptr);
  EXPECT_EQ(Print(t.node), R"(["",2,"",3])");
}

TEST(JsonParse, TruncatedEscapesAtTheEndStayInside) {
  // Each text ends right after or inside an escape; ParseExact hands over no NUL.
  for (const char* text : {"\"\\", "\"\\u", "\"\\u1", "\"\\u12", "\"\\u123", "\"\\uD83D", "\"\\uD83D\\", "\"\\uD83D\\u",
                           "\"\\uD83D\\uDE0", "\"ab\\", "[\"\\u12", "{\"\\u1", "{\"a\":\"\\uD8"}) {
    SCOPED_TRACE(text);
    // The result is not compared, since some of these texts load as a cut-off string and others
    // fail. What counts is that no read leaves the block; JsonDelete takes either outcome.
    JsonDelete(ParseExact(text));
  }
  // The second half of the pair lacks a digit, so neither half produces anything and the text
  // before them remains.
  Tree t(ParseExact("\"ab\\uD83D\\uDE0"));
  ASSERT_NE(t.node, nullptr);
  EXPECT_STREQ(t.node->valuestring, "ab");
}

TEST(JsonParse, TruncatedInputNeverReadsPastItsLength) {
  const std::string full = R"({"a":[1,-2.5e+3,true,false,null,"x\u00e9\uD83D\uDE00"],"b":{"c":-nan(ind)}})";
  // Starts with the empty text and runs up to the complete one, so a cut falls at every byte,
  // including inside numbers, keywords and escapes.
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    // A block of exactly n bytes, without a terminating NUL.
    auto block = std::make_unique<char[]>(n ? n : 1);
    // The block is made here and not by ParseExact because the error pointer is compared with its
    // address and has to point into live memory.
    std::memcpy(block.get(), full.data(), n);
    Tree t(JsonParse(block.get(), n));
    if (n < full.size()) {
      // Every proper prefix leaves an object open: an error placed within the text.
      EXPECT_EQ(t.node, nullptr);
      EXPECT_GE(JsonGetErrorPtr(), block.get());
      // The end itself is allowed, since a text that merely stops too early fails one past its
      // last byte.
      EXPECT_LE(JsonGetErrorPtr(), block.get() + n);
    } else {
      ASSERT_NE(t.node, nullptr);
      EXPECT_EQ(JsonGetArraySize(JsonGetObjectItem(t.node, "a")), 6);
    }
  }
}

TEST(JsonParse, NulEndsTheTextWithinALength) {
  const char text[] = "[1,\0 2]";
  EXPECT_EQ(JsonParse(text, sizeof text - 1), nullptr);
  // The NUL at index 3 ends the text although the length covers seven bytes. The value expected
  // after the comma is missing there, so the error stands on the NUL.
  EXPECT_EQ(JsonGetErrorPtr(), text + 3);
  Tree t(JsonParse("\"ab\0cd\"", 7));
  // The NUL also ends an open string: ab is kept, and the bytes cd behind it are not read as
  // content.
  EXPECT_STREQ(t.node->valuestring, "ab");
}

// The position is a byte offset from the start of the text, as the error pointer is compared with
// text + position.
struct ErrorCase {
  const char* text;
  size_t position;
};

TEST(JsonParse, ErrorsTable) {
  // An error stands at the first byte that cannot continue the text, after any white space: the 2
  // in [1 2] is at 3, not at the space. A second zero ends the number before it, so [00] fails at
  // 2. Input that stops early fails at its end, as [1,2 does at 4.
  const ErrorCase cases[] = {
      {"", 0},
      {"   ", 3},
      {"\xEF\xBB\xBF{}", 0},  // a byte-order mark is not white space
      {"[1,]", 3},
      {"[1 2]", 3},
      {"[1,2", 4},
      {"{\"a\" 1}", 5},
      {"{a:1}", 1},
      {"{\"a\":1,}", 7},
      {"{\"a\":1 \"b\":2}", 7},
      {"{\"a\":}", 5},
      {"'x'", 0},
      {".5", 0},
      {"+1", 0},
      {"[00]", 2},
      {"[1.e5]", 2},
      {"{\"a\":[1,{\"b\":x}]}", 13},
      {"{\"unterminated", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JsonParse(c.text), nullptr);
    // This compares addresses, not characters, so the error pointer has to lead into the caller's
    // own text and not into a copy.
    EXPECT_EQ(JsonGetErrorPtr(), c.text + c.position);
  }
  Tree ok(JsonParse("[1]"));
  EXPECT_EQ(JsonGetErrorPtr(), nullptr);  // reset by the next parse
}

TEST(JsonParse, ContainersAndWhiteSpace) {
  Tree t(JsonParse(" \r\n{ \"a\" : [ 1 , { } , [ ] ] ,\n\"B\":\"x\" } and more"));
  ASSERT_NE(t.node, nullptr);
  // The words after the closing brace are ignored, and printing drops the white space between the
  // tokens but keeps the spelling of the names.
  EXPECT_EQ(Print(t.node), R"({"a":[1,{},[]],"B":"x"})");
  EXPECT_EQ(JsonGetArraySize(t.node), 2);
  JsonNode* a = JsonGetObjectItem(t.node, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, kJsonArray);
  EXPECT_EQ(JsonGetArraySize(a), 3);
  // Elements of an array have no name; a null pointer says so, not an empty string.
  EXPECT_STREQ(JsonGetArrayItem(a, 2)->name, nullptr);
}

// Nesting costs memory, not stack: text far deeper than a thread's stack could recurse parses and
// prints back the same, and an unclosed chain as deep fails where the text ends.
TEST(JsonParse, DepthIsBoundedByMemoryOnly) {
  constexpr int kLevels = 100000;
  std::string nested;
  // Even levels open an object with a member a and odd ones an array, so both kinds of container
  // are nested. The closing loop runs from the innermost level outwards to match.
  for (int i = 0; i < kLevels; ++i) nested += i % 2 ? "[" : "{\"a\":";
  std::string closed = nested + "null";
  for (int i = kLevels - 1; i >= 0; --i) closed += i % 2 ? "]" : "}";
  Tree t(JsonParse(closed.c_str()));
  ASSERT_NE(t.node, nullptr);
  // Parsing, printing and, when the scope ends, deleting each pass through all 100000 levels, so
  // one recursive step in any of them could exhaust the stack.
  EXPECT_EQ(Print(t.node), closed);
  EXPECT_EQ(JsonParse(nested.c_str()), nullptr);
  EXPECT_EQ(JsonGetErrorPtr(), nested.c_str() + nested.size());
}

TEST(JsonParse, ErrorPositionBelongsToItsThread) {
  const char* bad = "[x]";
  EXPECT_EQ(JsonParse(bad), nullptr);
  std::thread other([] {
    // The main thread has already failed at this point, yet a new thread starts without an error
    // of its own.
    EXPECT_EQ(JsonGetErrorPtr(), nullptr);
    const char* mine = "[1,y]";
    EXPECT_EQ(JsonParse(mine), nullptr);
    EXPECT_EQ(JsonGetErrorPtr(), mine + 3);
  });
  other.join();
  // The failure in the other thread must not replace this one. The x in [x] is at offset 1,
  // whereas the other thread's error was at 3.
  EXPECT_EQ(JsonGetErrorPtr(), bad + 1);
}

TEST(JsonParse, ParseIntoKeepsNameAndLinks) {
  Tree t(JsonParse(R"({"a":"old","b":[1,2]})"));
  JsonNode* b = JsonGetObjectItem(t.node, "b");
  // The new value replaces the old one in the same node, so b keeps its name and its links to its
  // neighbours, and pointers to it stay valid. The children 1 and 2 are gone afterwards.
  ASSERT_TRUE(JsonParseInto(b, " {\"c\":true}"));
  EXPECT_STREQ(b->name, "b");
  EXPECT_EQ(Print(t.node), R"({"a":"old","b":{"c":true}})");
  JsonNode* a = JsonGetObjectItem(t.node, "a");
  // JsonParse gives no tree on an error, but here the target belongs to the caller and holds
  // whatever was built so far. False therefore does not mean that the old value is still there.
  EXPECT_FALSE(JsonParseInto(a, "[1,2,x]"));
  // What was built stays; the value that failed at its first byte leaves nothing behind.
  EXPECT_EQ(Print(t.node), R"({"a":[1,2],"b":{"c":true}})");
  EXPECT_FALSE(JsonParseInto(a, R"({"k":1,"m" 2})"));
  EXPECT_EQ(Print(a), R"({"k":1})");
  EXPECT_FALSE(JsonParseInto(a, R"({"k":[1,{"n":x}]})"));
  // The member n is removed because its value failed at the first byte, while the object that was
  // to hold it stays, now empty.
  EXPECT_EQ(Print(a), R"({"k":[1,{}]})");
  EXPECT_FALSE(JsonParseInto(nullptr, "1"));
}

// The fields are set directly rather than parsed, so valueint and valuedouble can disagree and the
// output shows which one was used.
struct NumberPrintCase {
  int32_t type;
  int64_t valueint;
  double valuedouble;
  const char* printed;
};

TEST(JsonPrint, NumbersTable) {
  // Whole Doubles print all their digits up to 1e59 and use an exponent from 1e60. Others use six
  // decimals, or an exponent when very small or large: 999999999.5 still prints plainly,
  // 1000000000.5 does not. Six places also round, so 0.0000015 prints as 0.000002.
  const NumberPrintCase cases[] = {
      {kJsonNumber, 7, 7.0, "7"},
      {kJsonNumber, -2147483648LL, -2147483648.0, "-2147483648"},
      {kJsonNumber, 2147483648LL, 2147483648.0, "2147483648"},
      {kJsonNumber, 4294967297LL, 4294967297.0, "4294967297"},
      {kJsonDouble, 0, 0.5, "0.500000"},
      {kJsonDouble, 0, 1e-7, "1.000000e-07"},
      {kJsonDouble, 0, -1e-7, "-1.000000e-07"},
      {kJsonDouble, 0, 0.0000015, "0.000002"},
      {kJsonDouble, 1000000000, 1000000000.5, "1.000000e+09"},
      {kJsonDouble, 999999999, 999999999.5, "999999999.500000"},
      {kJsonDouble, 0, 1e59, "99999999999999997168788049560464200849936328366177157906432"},
      {kJsonDouble, 0, 1e60, "1.000000e+60"},
      {kJsonDouble, 0, -1e300, "-1.000000e+300"},
      {kJsonInt64, INT64_MIN, -9.2e18, "-9223372036854775808"},
      {kJsonInt64, 5, 99.0, "5"},  // Int64 prints valueint only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    // The braces set the pointers to null, so the node has no children, neighbours or name. It
    // lives on the stack and must not be given to JsonDelete.
    JsonNode n{};
    n.type = c.type;
    n.valueint = c.valueint;
    n.valuedouble = c.valuedouble;
    EXPECT_EQ(Print(&n), c.printed);
  }
}

TEST(JsonPrint, StringEscapes) {
  JsonNode n{};
  n.type = kJsonString;
  char text[] = "q\"b\\s/t\tn\nr\rf\fb\be\x01\x1f\x7f\xE4\xB8\xAD";
  // The text is a local array that the node merely points to, which works because the node is
  // printed but not deleted.
  n.valuestring = text;
  EXPECT_EQ(Print(&n), "\"q\\\"b\\\\s/t\\tn\\nr\\rf\\fb\\be\\u0001\\u001f\x7f\xE4\xB8\xAD\"");
  n.valuestring = nullptr;
  EXPECT_EQ(Print(&n), "");  // a String without text prints nothing
}

TEST(JsonPrint, FormattedLayout) {
  Tree t(JsonParse(R"({"a":1,"b":[1,2]})"));
  // Formatted objects put each member on its own line behind tabs, with a tab after the colon.
  // Arrays stay on one line with a space after each comma.
  EXPECT_EQ(Print(t.node, true), "{\n\t\"a\":\t1,\n\t\"b\":\t[1, 2]\n}");
  Tree nested(JsonParse(R"({"a":{"b":{},"c":[{"d":1}]}})"));
  EXPECT_EQ(Print(nested.node, true),
            "{\n\t\"a\":\t{\n\t\t\"b\":\t{\n\t},\n\t\t\"c\":\t[{\n\t\t\t\t\"d\":\t1\n\t\t\t}]\n\t}\n}");
  Tree empty(JsonParse("{}"));
  EXPECT_EQ(Print(empty.node, true), "{\n}");
  char* atDepth = JsonPrint(empty.node, 3, true);
  // The closing brace is indented by one tab less than the depth, so depth 3 gives two tabs.
  EXPECT_STREQ(atDepth, "{\n\t\t}");
  std::free(atDepth);
  Tree arrays(JsonParse("[[],[1,[2]]]"));
  EXPECT_EQ(Print(arrays.node, true), "[[], [1, [2]]]");
  EXPECT_EQ(Print(arrays.node, false), "[[],[1,[2]]]");
}

TEST(JsonPrint, UnknownTypeFailsAndReferenceFlagIsMasked) {
  Tree t(JsonParse("[1,2]"));
  JsonGetArrayItem(t.node, 1)->type = 9;
  // One child of an unknown type makes the whole print fail. The caller gets a null pointer, not
  // the part before the child.
  EXPECT_EQ(JsonPrint(t.node, 0, false), nullptr);
  // The reference flag is an extra bit on top of the type, so code that compares the type has to
  // mask it out first, as printing does here.
  JsonGetArrayItem(t.node, 1)->type = kJsonTrue | kJsonIsReference;
  EXPECT_EQ(Print(t.node), "[1,true]");
  EXPECT_EQ(JsonPrint(nullptr, 0, false), nullptr);
}

TEST(JsonTree, LookupDetachDelete) {
  Tree t(JsonParse(R"({"name":1,"a":2,"a":3,"Zeta":4})"));
  EXPECT_EQ(JsonGetObjectItem(t.node, "NAME")->valueint, 1);
  // With two members named a, the first one wins. Deleting by the name A also takes that first
  // one, so the 3 becomes reachable next.
  EXPECT_EQ(JsonGetObjectItem(t.node, "a")->valueint, 2);
  EXPECT_EQ(JsonGetObjectItem(t.node, "zeta")->valueint, 4);
  EXPECT_EQ(JsonGetObjectItem(t.node, "missing"), nullptr);
  JsonDeleteItemFromObject(t.node, "A");
  EXPECT_EQ(Print(t.node), R"({"name":1,"a":3,"Zeta":4})");
  JsonDeleteItemFromObject(t.node, "none");
  EXPECT_EQ(JsonGetArraySize(t.node), 3);
  // A negative index gives the first element, while one past the end gives null.
  EXPECT_EQ(JsonGetArrayItem(t.node, -4)->valueint, 1);
  EXPECT_EQ(JsonGetArrayItem(t.node, 3), nullptr);
  // A detached node no longer belongs to the tree, so the caller has to delete it. Its link back
  // is cleared, and the new last element must not lead to it any more.
  JsonNode* last = JsonDetachItemFromObject(t.node, "zeta");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->prev, nullptr);
  EXPECT_EQ(JsonGetArrayItem(t.node, 1)->next, nullptr);
  JsonDelete(last);
  JsonDeleteItemFromArray(t.node, 0);
  EXPECT_EQ(Print(t.node), R"({"a":3})");
  // With the first element gone, the next one becomes the head of the list and must lose its link
  // to the freed node.
  EXPECT_EQ(JsonGetArrayItem(t.node, 0)->prev, nullptr);
  EXPECT_EQ(JsonDetachItemFromArray(t.node, 5), nullptr);
}

TEST(JsonTree, DetachOnlyChild) {
  Tree t(JsonParse("[7]"));
  JsonNode* child = JsonDetachItemFromArray(t.node, 0);
  ASSERT_NE(child, nullptr);
  // Taking out the only child has to clear the parent's pointer as well. Otherwise both the tree
  // and the caller would delete the same node.
  EXPECT_EQ(t.node->child, nullptr);
  EXPECT_EQ(child->next, nullptr);
  EXPECT_EQ(child->prev, nullptr);
  EXPECT_EQ(Print(t.node), "[]");
  JsonDelete(child);
}

TEST(JsonTree, BuildAndAdd) {
  Tree t(JsonNewItem());
  // A new item starts as False, not as Null, so its type has to be set before it is used as
  // anything else.
  EXPECT_EQ(t.node->type, kJsonFalse);
  t.node->type = kJsonObject;
  JsonAddItemToObject(t.node, "x", JsonCreateNull());
  JsonNode* item = JsonCreateNull();
  item->name = JsonStrDup("old");
  // Adding to an object gives the item the new name in place of any it already has, so "old" does
  // not appear in the output.
  JsonAddItemToObject(t.node, "y", item);
  // Adding nothing is ignored for objects and arrays alike, so the name z leaves no empty member
  // behind.
  JsonAddItemToObject(t.node, "z", nullptr);
  JsonAddItemToArray(t.node, nullptr);
  JsonDelete(nullptr);
  EXPECT_EQ(Print(t.node), R"({"x":null,"y":null})");
  EXPECT_EQ(item->prev, t.node->child);
}

TEST(JsonTree, StrCaseCmp) {
  EXPECT_EQ(JsonStrCaseCmp("Name", "nAME"), 0);
  EXPECT_EQ(JsonStrCaseCmp(nullptr, nullptr), 0);
  EXPECT_EQ(JsonStrCaseCmp(nullptr, "a"), 1);
  // A single null pointer gives 1 on either side, so the result tells equal from different but
  // cannot be used for sorting.
  EXPECT_EQ(JsonStrCaseCmp("a", nullptr), 1);
  EXPECT_EQ(JsonStrCaseCmp("a", "b"), 'a' - 'b');
  // The shorter text ends first, and the result is the difference between b and its NUL.
  EXPECT_EQ(JsonStrCaseCmp("ab", "a"), 'b');
  EXPECT_NE(JsonStrCaseCmp("\xC3\xA9", "\xC3\x89"), 0);  // only A-Z fold
  // These two characters differ by 0x20, just as upper and lower case letters do. Folding by that
  // bit without checking for a letter would make them equal.
  EXPECT_NE(JsonStrCaseCmp("[", "{"), 0);
}

}  // namespace
