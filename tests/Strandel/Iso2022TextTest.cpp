#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Strandel/Iso2022Text.h"

namespace {

// Coded text as the data-set layer hands it over: one unit per byte.
WideString Bytes(std::string_view bytes) {
  WideString text;
  for (unsigned char byte : bytes) text.push_back(byte);
  return text;
}

// The units in hexadecimal, so a failing case shows what came out.
std::string Units(const WideString& text) {
  std::string out;
  char unit[8];
  for (char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

struct Case {
  const char* name;
  std::string_view coded;
  const char16_t* decoded;
};

TEST(Iso2022TextTest, DecodesTheModesEscapesAndFaultyPairs) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"empty", ""sv, u""},
      {"plain text", "Yamada^Tarou=x"sv, u"Yamada^Tarou=x"},
      {"JIS then ASCII", "\x1b$B$\"\x1b(BA"sv, u"\u3042A"},
      {"name with separators", "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(J=x"sv, u"\u5c71\u7530^\u592a\u90ce=x"},
      {"ESC $ @ and ESC ( J", "\x1b$@$\"\x1b(Jb"sv, u"\u3042b"},
      {"SO and SI", "a\x0e\x0f" "b"sv, u"a\ufffd\ufffdb"},
      {"pair cut by an escape", "\x1b$B$\x1b(BA"sv, u"\ufffdA"},
      {"unknown escape in one-byte mode", "\x1b$(Dx"sv, u"Dx"},
      {"unknown escape in two-byte mode", "\x1b$B\x1b$(D$\x1b(B"sv, u"\u5f14"},
      {"escape cut short", "A\x1b$"sv, u"A"},
      {"lone escape", "\x1b"sv, u""},
      {"odd byte at the end", "\x1b$B$"sv, u"\ufffd"},
      {"first byte outside the cells", "\x1b$B\x20$\x1b(B"sv, u"\ufffd"},
      {"second byte outside the cells", "\x1b$B$\x7f\x1b(B"sv, u"\ufffd"},
      {"SO in two-byte mode takes a pair", "\x1b$B\x0e$$\"\x1b(B"sv, u"\ufffd\u3042"},
      {"first and last cell", "\x1b$B!!tt\x1b(B"sv, u"\u3000\ufffd"},
      {"last character", "\x1b$Bt&\x1b(B"sv, u"\u7199"},
      {"empty row", "\x1b$B/!\x1b(B"sv, u"\ufffd"},
      {"end of row 47", "\x1b$BOSOT\x1b(B"sv, u"\u8155\ufffd"},
      {"pinned cells", "\x1b$B!@!A!B\x1b(B"sv, u"\uff3c\u301c\u2016"},
      {"cells without a character", "\x1b$B!=!]!q!r\"L\x1b(B"sv, u"\ufffd\ufffd\ufffd\ufffd\ufffd"},
      {"high byte in one-byte mode", "\xd4\xcf"sv, u"\u00d4\u00cf"},
  };
  for (const Case& c : cases) {
    const WideString decoded = DecodeIso2022Text(Bytes(c.coded));
    EXPECT_EQ(decoded, WideString(c.decoded)) << c.name << ": " << Units(decoded);
  }
}

// The data-set layer already decodes values whose character set it knows, so callers may pass
// text whose characters are no bytes: it must come back unchanged, not read by its low bytes.
TEST(Iso2022TextTest, LeavesAlreadyDecodedTextAlone) {
  const char16_t* texts[] = {u"\u3084\u307e\u3060 \u305f\u308d\u3046", u"Yamada Tarou=\u5c71\u7530 \u592a\u90ce",
                             u"\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73", u"M\u00fcller \u00a5"};
  for (const char16_t* text : texts) EXPECT_EQ(DecodeIso2022Text(text), WideString(text)) << Units(text);

  // In two-byte mode a decoded character cuts a pair like an escape does and is kept.
  WideString mixed = Bytes("\x1b$B$");
  mixed += u"\u5c71";
  mixed += Bytes("$\"");
  EXPECT_EQ(DecodeIso2022Text(mixed), WideString(u"\ufffd\u5c71\u3042"));
}

TEST(Iso2022TextTest, MapsAllButFiveOfTheCharactersOfTheStandard) {
  int mapped = 0;
  for (char16_t row = 0x21; row <= 0x7E; ++row)
    for (char16_t cell = 0x21; cell <= 0x7E; ++cell) {
      WideString coded = Bytes("\x1b$B");
      coded += row;
      coded += cell;
      const WideString decoded = DecodeIso2022Text(coded);
      ASSERT_EQ(decoded.size(), 1u);
      mapped += decoded[0] != 0xFFFD;
    }
  EXPECT_EQ(mapped, 6874);
}

}  // namespace
