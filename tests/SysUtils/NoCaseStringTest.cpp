/*
 * Checks a text key that holds either narrow or UTF-16 text and compares without regard to the
 * case of ASCII letters. The tests drive it through !=, < and an == that takes a plain char
 * pointer, and expect the same answer whichever form each side is in. A map keyed by it depends on
 * that agreement, so the ordering, the lookups and the multi-byte cases are checked in both forms.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "SysUtils/NoCaseString.h"

namespace {

TEST(NoCaseString, AsciiLettersFoldAcrossForms) {
  EXPECT_FALSE(NoCaseString("Section") != NoCaseString("SECTION"));
  EXPECT_FALSE(NoCaseString("Section") < NoCaseString("SECTION"));
  EXPECT_FALSE(NoCaseString("SECTION") < NoCaseString("Section"));

  // The same word in both forms must differ in neither direction, and must sort the same way
  // against a third key.
  const NoCaseString narrowAbc("abc"), wideAbc(u"ABC"), narrowAbd("abd");
  EXPECT_FALSE(narrowAbc != wideAbc);
  EXPECT_FALSE(wideAbc != narrowAbc);
  EXPECT_TRUE(wideAbc < narrowAbd);
  EXPECT_FALSE(narrowAbd < wideAbc);
  EXPECT_TRUE(NoCaseString(u"name") == "NaMe");
  EXPECT_TRUE(NoCaseString("name") != "named");
}

// The folding direction shows in "a_b" against "AZB": upper-cased, 0x5F meets 'Z' (0x5A), so the
// first is not less. Lower-casing would compare 0x5F with 'z' (0x7A) and reverse the order.
TEST(NoCaseString, OrderingIsByUpperCaseUnits) {
  // '_' (0x5F) lies between 'Z' and 'a': upper-casing first puts it after every letter.
  struct Case {
    const char* a;
    const char16_t* b;
    bool less;
  };
  // The last three cases are prefixes: when one text runs out first, the shorter is the lesser,
  // and empty comes before anything longer.
  for (const Case& c : {Case{"a_b", u"AZB", false}, Case{"azb", u"A_B", true}, Case{"", u"a", true}, Case{"abc", u"AB", false},
                        Case{"ab", u"abc", true}}) {
    // Each pair is compared narrow to wide, then narrow to narrow, then wide to wide.
    EXPECT_EQ(NoCaseString(c.a) < NoCaseString(c.b), c.less) << c.a;
    EXPECT_EQ(NoCaseString(c.a) < NoCaseString(AnsiString(WideString(c.b))), c.less) << c.a;
    EXPECT_EQ(NoCaseString(WideString(c.a)) < NoCaseString(c.b), c.less) << c.a;
  }
}

TEST(NoCaseString, MapFindsKeysOfEitherFormInAnyCase) {
  std::map<NoCaseString, int> sections;
  sections[NoCaseString("Server")] = 1;
  sections[NoCaseString(u"dicom")] = 2;
  sections[NoCaseString(u"\u4e0a\u4f20")] = 3;  // a Chinese section name
  sections[NoCaseString("SERVER")] = 4;        // same key as "Server"
  EXPECT_EQ(sections.size(), 3u);
  // Four assignments leave three keys, because "SERVER" finds the entry of "Server" and replaces
  // its 1 with 4.
  EXPECT_EQ(sections.at(NoCaseString(u"server")), 4);
  EXPECT_EQ(sections.at(NoCaseString("DICOM")), 2);
  EXPECT_EQ(sections.at(NoCaseString(AnsiString(WideString(u"\u4e0a\u4f20")))), 3);
}

TEST(NoCaseString, NonAsciiLettersKeepTheirCase) {
  const NoCaseString lower(AnsiString(WideString(u"\u00e4"))), upper(AnsiString(WideString(u"\u00c4")));
  EXPECT_TRUE(lower != upper);
  EXPECT_TRUE(NoCaseString(u"\u00e4") != NoCaseString(u"\u00c4"));
}

TEST(NoCaseString, ChineseCharactersWithLetterTrailBytesStayApart) {
  // U+4E04 is 81 41 in GB18030 and U+4E64 is 81 61: folding the trail byte would make them one.
  const AnsiString a = AnsiString(WideString(u"\u5f20\u4e04")), b = AnsiString(WideString(u"\u5f20\u4e64"));
  // The first character takes two bytes, so substr(2) is the second one. Its trail bytes 0x41 and
  // 0x61 are 'A' and 'a', which a bytewise fold would confuse.
  ASSERT_EQ(a.substr(2), "\x81\x41");
  ASSERT_EQ(b.substr(2), "\x81\x61");
  EXPECT_TRUE(NoCaseString(a) != NoCaseString(b));
  // One must sort before the other: a map takes two keys as the same when neither is less.
  EXPECT_TRUE(NoCaseString(a) < NoCaseString(b) || NoCaseString(b) < NoCaseString(a));
  EXPECT_TRUE(NoCaseString(a) != NoCaseString(u"\u5f20\u4e64"));
  EXPECT_FALSE(NoCaseString(b) != NoCaseString(u"\u5f20\u4e64"));  // the same name in both forms
  EXPECT_FALSE(NoCaseString(a) == b.c_str());
  // ASCII around a multi-byte character still folds; a four-byte character is left whole.
  const AnsiString mixed = AnsiString(WideString(u"ct\u4e64-\u00e4x"));
  EXPECT_TRUE(NoCaseString(mixed) == AnsiString(WideString(u"CT\u4e64-\u00e4X")).c_str());
}

TEST(NoCaseString, RandomDistinctChineseNamesNeverCompareEqual) {
  // The fixed seed repeats the same names on each run, so a failure can be reproduced.
  std::mt19937 rng(20240705);
  std::uniform_int_distribution<int> han(0x4E00, 0x9FA5), length(1, 4);
  for (int i = 0; i < 5000; ++i) {
    std::u16string x, y;
    for (int n = length(rng); n > 0; --n) x.push_back(static_cast<char16_t>(han(rng)));
    y = x;
    // Change one character to its neighbour in the code chart: often the same lead byte.
    y[rng() % y.size()] ^= 0x20;
    const NoCaseString nx{AnsiString(WideString(x))}, ny{AnsiString(WideString(y))};
    const bool same = x == y;
    EXPECT_EQ(nx != ny, !same);
    EXPECT_EQ(NoCaseString(WideString(x)) != ny, !same);
    EXPECT_EQ(nx < ny || ny < nx, !same);
  }
}

TEST(NoCaseString, NullAndEmpty) {
  // The cast picks the narrow constructor, as a bare nullptr would fit the char16_t one too.
  const NoCaseString fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull == "");
  EXPECT_TRUE(fromNull == nullptr);
  EXPECT_FALSE(fromNull != NoCaseString());
  EXPECT_TRUE(NoCaseString(static_cast<const char16_t*>(nullptr)) == nullptr);
}

TEST(NoCaseString, TextAccess) {
  const NoCaseString wide(u"Name");
  EXPECT_STREQ(wide.c_str(), "Name");
  EXPECT_EQ(wide.ToAnsiString(), "Name");
  EXPECT_EQ(wide.ToWideString(), u"Name");

  // Assignment replaces the form along with the text, so one key goes from narrow to wide and
  // back.
  NoCaseString key("a");
  key = WideString(u"b");
  EXPECT_TRUE(key.IsWide());
  EXPECT_EQ(key.ToAnsiString(), "b");
  key = "Zh";
  EXPECT_FALSE(key.IsWide());
  EXPECT_EQ(key.ToWideString(), u"Zh");

  const NoCaseString chinese(u"\u5f71\u50cf");
  EXPECT_EQ(AnsiString(chinese.c_str()), AnsiString(WideString(u"\u5f71\u50cf")));
  EXPECT_EQ(NoCaseString(AnsiString(WideString(u"\u5f71\u50cf"))).ToWideString(), u"\u5f71\u50cf");

  // A standard string keeps its whole text; an AnsiString stops at its first NUL.
  const std::string withNul("ab\0cd", 5);
  EXPECT_EQ(NoCaseString(withNul).ToAnsiString().size(), 5u);
  EXPECT_EQ(NoCaseString(AnsiString(std::string(withNul))).ToAnsiString().size(), 2u);
}

}  // namespace
