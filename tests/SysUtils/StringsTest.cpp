#include <gtest/gtest.h>

#include <map>

#include "SysUtils/CodePage.h"
#include "SysUtils/Strings.h"

namespace {

TEST(Strings, NullAndEmptyInputsGiveEmptyStrings) {
  EXPECT_TRUE(AnsiString(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(WideString(static_cast<const char16_t*>(nullptr)).IsEmpty());
  EXPECT_TRUE(WideString(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(WideString("").IsEmpty());
  EXPECT_TRUE(AnsiString(static_cast<const char16_t*>(nullptr)).IsEmpty());
  WideString w;
  w = static_cast<const char16_t*>(nullptr);
  EXPECT_TRUE(w.IsEmpty());
  AnsiString a("x");
  a = static_cast<const char*>(nullptr);
  EXPECT_TRUE(a.IsEmpty());
}

TEST(Strings, StdStringConstructorStopsAtNulCopyKeepsAll) {
  const std::string withNul("ab\0c", 4);
  EXPECT_EQ(AnsiString(withNul).size(), 2u);
  AnsiString whole("ab\0c", 4);
  EXPECT_EQ(AnsiString(whole).size(), 4u);
  EXPECT_EQ(AnsiString(whole, 1), "a");
}

TEST(Strings, ComparisonsStopAtFirstNulAndAreUnsigned) {
  EXPECT_EQ(WideString(u"ab"), WideString(std::u16string(u"ab\0c", 4)));
  EXPECT_EQ(AnsiString("ab"), AnsiString("ab\0x", 4));
  EXPECT_FALSE(AnsiString("b") < AnsiString("ab"));
  EXPECT_TRUE(AnsiString("z") < AnsiString("\xB0"));
  EXPECT_TRUE(AnsiString("") == static_cast<const char*>(nullptr));
  EXPECT_FALSE(AnsiString("a") != "a");
  EXPECT_TRUE(WideString(u"") == static_cast<const char16_t*>(nullptr));
  // The classes' own operator< (not the standard string's): unsigned units, up to the first NUL.
  EXPECT_TRUE(WideString(u"a") < WideString(u"\xFFFF"));
  EXPECT_FALSE(WideString(u"\xFFFF") < WideString(u"a"));
  EXPECT_TRUE(WideString(u"z") < WideString(u"\x8000"));
  const WideString withTail(std::u16string(u"ab\0c", 4)), plain(u"ab");
  EXPECT_FALSE(plain < withTail);
  EXPECT_FALSE(withTail < plain);
  EXPECT_FALSE(AnsiString("ab") < AnsiString("ab\0x", 4));
  EXPECT_FALSE(AnsiString("ab\0x", 4) < AnsiString("ab"));
  std::map<WideString, int> wideSorted{{u"\x8000", 1}, {u"b", 2}, {withTail, 3}};
  EXPECT_EQ(wideSorted.size(), 3u);
  EXPECT_EQ(wideSorted.begin()->first, plain);
  EXPECT_EQ(wideSorted.rbegin()->first, u"\x8000");
  EXPECT_EQ(wideSorted.count(plain), 1u) << "the key with a tail after its NUL is found as the text before it";
  std::map<AnsiString, int> sorted{{"b", 1}, {"a", 2}, {"\xB0", 3}};
  EXPECT_EQ(sorted.begin()->first, "a");
  EXPECT_EQ(sorted.rbegin()->first, "\xB0");
}

TEST(Strings, MixedWidthComparisonsConvertThroughGb18030) {
  const WideString chinese(u"\u4E2D\u6587");
  const AnsiString narrow(chinese);
  EXPECT_EQ(narrow, "\xD6\xD0\xCE\xC4");
  EXPECT_TRUE(narrow == chinese);
  EXPECT_TRUE(chinese == narrow);
  EXPECT_TRUE(chinese == "\xD6\xD0\xCE\xC4");
  EXPECT_FALSE(chinese != narrow);
}

TEST(Strings, WideAppendDropsOneTrailingNul) {
  WideString oneNul(std::u16string(u"ab\0", 3));
  EXPECT_EQ(static_cast<const std::u16string&>(oneNul + u"x"), std::u16string(u"abx"));
  WideString twoNuls(std::u16string(u"ab\0\0", 4));
  EXPECT_EQ(static_cast<const std::u16string&>(twoNuls + u'x'), std::u16string(u"ab\0x", 4));
  AnsiString narrow("ab\0", 3);
  narrow = narrow + "x";
  EXPECT_EQ(narrow.size(), 4u);
  WideString w(std::u16string(u"a\0", 2));
  w += "b";
  w += AnsiString("c");
  w += u'd';
  EXPECT_EQ(static_cast<const std::u16string&>(w), u"abcd");
}

TEST(Strings, ConcatenationResultTypes) {
  const AnsiString a("a");
  const WideString w(u"w");
  EXPECT_EQ(static_cast<const std::u16string&>("x" + w), u"xw");
  EXPECT_EQ(static_cast<const std::u16string&>(a + w), u"aw");
  EXPECT_EQ(static_cast<const std::u16string&>(a + u"z"), u"az");
  EXPECT_EQ(static_cast<const std::u16string&>(w + -12), u"w-12");
  EXPECT_EQ(static_cast<const std::string&>(static_cast<const char*>(nullptr) + a), "a");
  EXPECT_EQ(static_cast<const std::string&>(a + static_cast<const char*>(nullptr)), "a");
}

struct NumberCase {
  AnsiString narrow;
  WideString wide;
  const char* expectNarrow;
  const char16_t* expectWide;
};

TEST(Strings, ConstructionFromNumbers) {
  const NumberCase cases[] = {
      {AnsiString(-5), WideString(-5), "-5", u"-5"},
      {AnsiString(3.5), WideString(3.5), "3.500000", u"3.5"},
      {AnsiString(4294967295u), WideString(4294967295u), "4294967295", u"4294967295"},
      {AnsiString(static_cast<short>(-7)), WideString(static_cast<short>(-7)), "-7", u"-7"},
      {AnsiString('A'), WideString('A'), "A", u"A"},
      {AnsiString(static_cast<long long>(-9223372036854775807LL - 1)), WideString(static_cast<long long>(-9223372036854775807LL - 1)),
       "-9223372036854775808", u"-9223372036854775808"},
      {AnsiString(18446744073709551615ULL), WideString(18446744073709551615ULL), "18446744073709551615", u"18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.narrow, c.expectNarrow);
    EXPECT_EQ(c.wide, c.expectWide);
  }
  EXPECT_EQ(WideString(0.1), u"0.10000000000000000555111512312578");
  EXPECT_EQ(WideString(0.5f), u"0.5");
  EXPECT_EQ(WideString(static_cast<char>(0xB0))[0], u'\xFFB0');
}

TEST(Strings, NamedConversions) {
  WideString w;
  w.AssignUtf8("abc", -1);
  EXPECT_EQ(w.Length(), 3);
  w.AssignFromCodePage("abc", -1, codepage::kUtf8);
  EXPECT_EQ(w.Length(), 4);
  EXPECT_EQ(w[3], u'\0');
  EXPECT_EQ(static_cast<const std::u16string&>(w + u"d"), u"abcd");
  // An unknown code page keeps the previous content.
  w.AssignFromCodePage("xyz", 3, 99999);
  EXPECT_EQ(w.Length(), 4);

  const WideString withNul(std::u16string(u"a\0b", 3));
  EXPECT_EQ(withNul.ToUtf8().size(), 3u);

  AnsiString utf8;
  utf8.AssignUtf8(u"\u4E2D");
  EXPECT_EQ(utf8, "\xE4\xB8\xAD");
  AnsiString gbk;
  gbk.AssignAnsiFromUtf8("\xE4\xB8\xAD");
  EXPECT_EQ(gbk, "\xD6\xD0");  // system code page 936
  AnsiString reencoded;
  reencoded.AssignUtf8FromCodePage("\xD6\xD0", 2, codepage::kGB18030);
  EXPECT_EQ(reencoded, "\xE4\xB8\xAD");
}

TEST(Strings, InvalidInputIsSubstitutedNotEmptied) {
  // A byte that never starts a GB18030 character, a truncated one at the end, a truncated
  // UTF-8 sequence.
  EXPECT_EQ(static_cast<const std::u16string&>(WideString("a\xFFz")), u"a\uFFFDz");
  EXPECT_EQ(static_cast<const std::u16string&>(WideString("a\x81")), u"a\uFFFD");
  WideString fromUtf8;
  fromUtf8.AssignUtf8("a\xE4\xB8z", 4);
  EXPECT_EQ(static_cast<const std::u16string&>(fromUtf8), u"a\uFFFDz");
  // A lone surrogate encodes as a replacement, the rest survives.
  EXPECT_EQ(AnsiString(u"x\xD800y"), "x?y");
}

TEST(Strings, SupplementaryPlaneRoundTrips) {
  const std::u16string text = u"\U0001F600\U00020000";
  const AnsiString gb(text.c_str());
  EXPECT_EQ(gb.size(), 8u);  // two four-byte GB18030 sequences
  EXPECT_EQ(static_cast<const std::u16string&>(WideString(gb)), text);
  WideString back;
  back.AssignUtf8(WideString(text).ToUtf8().c_str(), -1);
  EXPECT_EQ(static_cast<const std::u16string&>(back), text);
}

}  // namespace
