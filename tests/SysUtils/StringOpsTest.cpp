#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "SysUtils/Strings.h"

namespace {

using WList = std::vector<WideString>;
using AList = std::vector<AnsiString>;

TEST(StringOps, CopyLeftRight) {
  const struct {
    int32_t index, count;
    const char* expect;
  } cases[] = {{0, 2, "ab"}, {6, 5, "f"}, {7, 1, ""}, {1, 0, ""}, {-3, 3, "abc"}, {2, 100, "bcdef"}};
  const AnsiString narrow("abcdef");
  const WideString wide(u"abcdef");
  for (const auto& c : cases) {
    EXPECT_EQ(narrow.Copy(c.index, c.count), c.expect) << c.index << "," << c.count;
    EXPECT_EQ(wide.Copy(c.index, c.count), WideString(c.expect)) << c.index << "," << c.count;
  }
  EXPECT_EQ(WideString(u"abc").Right(5), u"abc");
  EXPECT_EQ(WideString(u"abc").Right(2), u"bc");
  EXPECT_EQ(narrow.Left(3), "abc");
  EXPECT_EQ(WideString(u"hello").Pos(u"ll"), 2);
  EXPECT_EQ(WideString(u"hello").Pos(u"x"), -1);
  EXPECT_EQ(WideString(u"hello").Pos(u""), 0);
}

TEST(StringOps, CaseFoldsAsciiOnlyAndTrimRight) {
  EXPECT_EQ(WideString(u"aZ\u00E9\u4E2D").UpperCase(), u"AZ\u00E9\u4E2D");
  EXPECT_EQ(AnsiString("aZ1").LowerCase(), "az1");
  // The trail bytes 'A'/'a' of two different Chinese characters stay as they are.
  EXPECT_EQ(AnsiString("x\x81\x61y").UpperCase(), "X\x81\x61Y");
  EXPECT_EQ(AnsiString("x\x81\x41y").LowerCase(), "x\x81\x41y");
  EXPECT_EQ(AnsiString("\x81\x30\x81\x30q").UpperCase(), "\x81\x30\x81\x30Q");
  // Trailing spaces go first, then trailing NULs; each only once.
  EXPECT_EQ(WideString(std::u16string(u"ab  \0\0", 6)).TrimRight(), u"ab  ");
  EXPECT_EQ(WideString(std::u16string(u"ab \0 ", 5)).TrimRight(), u"ab ");
  EXPECT_EQ(AnsiString("ab  \0cd", 7).TrimRight().size(), 2u);
}

TEST(StringOps, WideSplitOnCharacter) {
  const struct {
    const char16_t* text;
    WList expect;
  } cases[] = {
      {u"a,,b,", {u"a", u"", u"b"}},
      {u",a", {u"", u"a"}},
      {u"", {}},
      {u"abc", {u"abc"}},
  };
  for (const auto& c : cases) {
    WList out;
    WideString(c.text).Split(out, u',');
    EXPECT_EQ(out, c.expect) << AnsiString(c.text);
  }
}

TEST(StringOps, WideSplitOnText) {
  const struct {
    const char16_t* text;
    WList expect;
  } cases[] = {
      {u"a::b", {u"a", u"b"}}, {u"::a", {u"a"}},    {u"a::", {u"a"}},        {u"a::::", {u"a", u""}},
      {u"x", {u"x"}},          {u"::", {}},         {u"", {u""}},            {u"a::::b", {u"a", u"b"}},
      {u"ab", {u"ab"}},        {u"a,b", {u"a", u"b"}},  // one-character delimiter text
  };
  for (const auto& c : cases) {
    WList out;
    const WideString delimiter = WideString(c.text) == u"a,b" ? WideString(u",") : WideString(u"::");
    WideString(c.text).Split(out, delimiter);
    EXPECT_EQ(out, c.expect) << AnsiString(c.text);
  }
  WList none;
  WideString(u"a::b").Split(none, WideString());
  EXPECT_TRUE(none.empty());
}

TEST(StringOps, NarrowSplitLimitsAndEmptyPieces) {
  AList out;
  AnsiString("a,,b").Split(out, ',', 0, true);
  EXPECT_EQ(out, (AList{"a", "b"}));
  out.clear();
  AnsiString("a,,b").Split(out, ',', 0, false);
  EXPECT_EQ(out, (AList{"a", "", "b"}));
  out.clear();
  AnsiString("a,,b").Split(out, ',', 1, false);
  EXPECT_EQ(out, (AList{"a"}));
  // The limit counts entries the list already held.
  out = {"x", "y"};
  AnsiString("a,b,c").Split(out, ',', 3, false);
  EXPECT_EQ(out, (AList{"x", "y", "a"}));
  out.clear();
  AnsiString("a::::b").Split(out, 0, false, AnsiString("::"));
  EXPECT_EQ(out, (AList{"a", "", "b"}));
  out.clear();
  AnsiString("a::::b").Split(out, 0, true, AnsiString("::"));
  EXPECT_EQ(out, (AList{"a", "b"}));
  out.clear();
  AnsiString("a::b::c").Split(out, 1, false, AnsiString("::"));
  EXPECT_EQ(out, (AList{"a"}));
}

TEST(StringOps, Replace) {
  const struct {
    const char* text;
    const char* from;
    const char* to;
    const char* expect;
  } cases[] = {
      {"a,b", ",", "", "ab"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "x", "abc"},
      {"a\r\nb\r\n\r\nc  ", "\r\n", ",", "a,b,c"},
      {"a\nb\n", "\n", ";", "a;b;"},
      {"a\r\n\nb", "\n", "|", "a|b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiString(c.text).Replace(c.from, c.to), c.expect) << c.text;
    EXPECT_EQ(WideString(c.text).Replace(WideString(c.from), WideString(c.to)), WideString(c.expect)) << c.text;
  }
}

TEST(StringOps, NumberParsing) {
  EXPECT_EQ(WideString(u"1,234").ToInt(), 1234);
  EXPECT_EQ(WideString(u"1,234").ToUInt(), 1u);
  EXPECT_EQ(WideString(u"0x1F").ToInt(), 31);
  EXPECT_EQ(WideString(u"0x1F").ToInt64(), 31);
  EXPECT_EQ(WideString(u"0x1G").ToInt(), 16);  // a foreign character counts as the digit 0
  EXPECT_EQ(WideString(u"0123").ToUInt64(), 83u);
  EXPECT_DOUBLE_EQ(WideString(u"1.5e+3").ToDouble(), 1500);
  EXPECT_DOUBLE_EQ(WideString(u"12.5%").ToDouble(), 0.125);
  EXPECT_EQ(WideString(u"2E-1").ToInt(), 0);
  EXPECT_EQ(WideString(u"abc").ToInt(), 0);
  EXPECT_EQ(WideString(u"  -42xyz").ToInt(), -42);
  EXPECT_EQ(WideString(u"1,234,567,890,123").ToInt64(), 1234567890123LL);
  EXPECT_DOUBLE_EQ(WideString(u"1,234.5").ToDouble(), 1234.5);
  // 32-bit results saturate like a 32-bit long; the unsigned one keeps the low 32 bits.
  EXPECT_EQ(WideString(u"99999999999").ToInt(), INT32_MAX);
  EXPECT_EQ(WideString(u"-99999999999").ToInt(), INT32_MIN);
  EXPECT_EQ(AnsiString("99999999999").ToInt(), INT32_MAX);
  EXPECT_EQ(AnsiString("4294967296").ToUInt(), 0u);
  EXPECT_EQ(AnsiString("-1").ToUInt(), 4294967295u);
  EXPECT_EQ(AnsiString("1,234").ToInt(), 1);
  EXPECT_EQ(AnsiString("0xFFFFFFFF").ToUInt(), 4294967295u);
  EXPECT_DOUBLE_EQ(AnsiString("2.5E+2").ToDouble(), 250);
  EXPECT_EQ(AnsiString("1e+30").ToInt(), INT32_MAX);
  EXPECT_EQ(AnsiString(std::string("12\0" "34", 5)).ToInt(), 12);
}

TEST(StringOps, ThousandsAndFloatDisplay) {
  const struct {
    const char16_t* digits;
    const char16_t* expect;
  } groups[] = {{u"999", u"999"},         {u"1000", u"1,000"},     {u"-123", u"-123"},      {u"-123456", u"-123,456"},
                {u"1234", u"1,234"},      {u"123456", u"123,456"}, {u"-1234", u"-1,234"}};
  for (const auto& g : groups) EXPECT_EQ(WideString().FormatThousands(WideString(g.digits)), g.expect);
  EXPECT_EQ(WideString().FormatThousands(4294967295u), u"4,294,967,295");
  EXPECT_EQ(WideString().FormatThousands(static_cast<int32_t>(-1234567)), u"-1,234,567");
  EXPECT_EQ(WideString().FormatThousands(static_cast<uint64_t>(18446744073709551615ULL)), u"18,446,744,073,709,551,615");

  const struct {
    double value;
    int decimals;
    const char16_t* expect;
  } floats[] = {{1234.56, 1, u"1,234.6"}, {2.96, 1, u"3.0"}, {-2.96, 1, u"-3.0"}, {-0.04, 1, u"-0.0"},
                {1234567.0, 0, u"1,234,567"}, {0.126, 2, u"0.13"}, {-1234.5, 2, u"-1,234.50"}};
  for (const auto& f : floats) EXPECT_EQ(WideString::FloatToStr(f.value, f.decimals), f.expect) << f.value;
}

TEST(StringOps, FormattingIsTypeSafe) {
  AnsiString a;
  a.Format("%s-%s-%d-%u-%05.1f-%x-%c", "n", WideString(u"\u4E2D"), -3, -1, 2.25, 255, 'q');
  EXPECT_EQ(a, "n-\xD6\xD0--3-4294967295-002.2-ff-q");
  EXPECT_EQ(a.Printf("%lld|%d", 9007199254740993LL, static_cast<int64_t>(-5)), 19);
  EXPECT_EQ(a, "9007199254740993|-5");
  a.Format("%-4s|%4s|%.2s|%%|%*d", "ab", "cd", "xyz", 3, 7);
  EXPECT_EQ(a, "ab  |  cd|xy|%|  7");
  a.Format("%s %d");  // missing arguments print nothing
  EXPECT_EQ(a, " ");
  const std::string big(10000, 'x');
  a.Format("[%s]", big);
  EXPECT_EQ(a.size(), 10002u);

  WideString w;
  EXPECT_EQ(w.Printf(u"%s/%s/%d", "\xD6\xD0", u"b", 12), 6);
  EXPECT_EQ(w, u"\u4E2D/b/12");
  w.Format("%ls=%.3f", u"pi", 3.14159);
  EXPECT_EQ(w, u"pi=3.142");
  const std::u16string long600(600, u'x');
  EXPECT_EQ(w.Printf(u"%s", long600), -1);
  EXPECT_EQ(w.size(), 500u);
  const std::u16string exact500(500, u'y');
  EXPECT_EQ(w.Printf(u"%s", exact500), 500);
}

TEST(StringOps, Base64) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {{"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"", ""}, {std::string("\0\xFF\x10", 3), "AP8Q"}};
  for (const auto& c : cases) {
    AnsiString bytes;
    bytes.std::string::operator=(c.bytes);
    EXPECT_EQ(bytes.Base64Encode(), c.text);
    EXPECT_EQ(static_cast<const std::string&>(AnsiString(c.text).Base64Decode()), c.bytes);
  }
  EXPECT_EQ(AnsiString("YW Jj").Base64Decode(), "a");
  EXPECT_EQ(AnsiString("YWJjZA").Base64Decode(), "abcd");
  EXPECT_EQ(AnsiString("YWJjZ").Base64Decode(), "abc");
  EXPECT_EQ(AnsiString("YWJj\nZGVm").Base64Decode(), "abc");
}

}  // namespace

TEST(StringOps, ExponentFormsNestAndSaturateInTheIntegerDomain) {
  // The exponent is the whole text after the marker, itself parsed as a number.
  EXPECT_DOUBLE_EQ(AnsiString("1E+1E+1").ToDouble(), 1e10);
  EXPECT_DOUBLE_EQ(AnsiString("2E-1E+1").ToDouble(), 2.0);  // "E+" first: 0.2 * 10^1
  EXPECT_DOUBLE_EQ(AnsiString("5E-1E-0").ToDouble(), 0.5);
  EXPECT_DOUBLE_EQ(WideString(u"1,5E+1").ToDouble(), 150);  // the wide form drops commas inside too
  EXPECT_DOUBLE_EQ(WideString(u"50%E+1").ToDouble(), 5);
  const struct {
    const char16_t* text;
    int64_t expect;
  } int64s[] = {{u"1E+30", INT64_MAX},        {u"9.3E+18", INT64_MAX}, {u"-1E+30", INT64_MIN},
                {u"-9.3E+18", INT64_MIN},     {u"1.5E+1", 15},         {u"-2.5E+0", -2},
                {u"9E+18", 9000000000000000000LL}};
  for (const auto& c : int64s) EXPECT_EQ(WideString(c.text).ToInt64(), c.expect) << WideString(c.text).ToUtf8();
  EXPECT_EQ(WideString(u"1E+30").ToUInt64(), UINT64_MAX);
  EXPECT_EQ(WideString(u"-1E+30").ToUInt64(), 0u);
  EXPECT_EQ(WideString(u"1E+30").ToInt(), INT32_MAX);
  EXPECT_EQ(WideString(u"-1E+30").ToInt(), INT32_MIN);
  EXPECT_EQ(AnsiString("-1E+0").ToUInt(), 4294967295u);
}

TEST(StringOps, LongChainsOfExponentMarkersParseWithoutDeepRecursion) {
  // 1 * 10^(0 * 10^(0 * ...)) is 1 however long the chain; a parser that recursed per marker
  // would exhaust the stack on texts of this size.
  std::string plus = "1";
  for (int i = 0; i < 200000; ++i) plus += "E+0";
  EXPECT_DOUBLE_EQ(AnsiString(plus).ToDouble(), 1.0);
  EXPECT_EQ(WideString(AnsiString(plus)).ToInt64(), 1);
  std::string minus = "3";
  for (int i = 0; i < 200000; ++i) minus += "e-0";
  EXPECT_DOUBLE_EQ(AnsiString(minus).ToDouble(), 3.0);
  EXPECT_EQ(AnsiString(std::string(100000, 'E') + "+").ToInt(), 0);
}

TEST(StringOps, FloatDisplayOfEveryDouble) {
  const struct {
    double value;
    int decimals;
    const char16_t* expect;
  } floats[] = {{1e20, 0, u"100,000,000,000,000,000,000"},
                {-1e20, 1, u"-100,000,000,000,000,000,000.0"},
                {9.3e18, 0, u"9,300,000,000,000,000,000"},
                {1.8446744073709552e19, 0, u"18,446,744,073,709,551,616"},
                {-0.96, 1, u"-1.0"},
                {0.0, 2, u"0.00"},
                {std::numeric_limits<double>::infinity(), 2, u"inf"},
                {-std::numeric_limits<double>::infinity(), 2, u"-inf"},
                {std::numeric_limits<double>::quiet_NaN(), 2, u"nan"},
                {-std::numeric_limits<double>::quiet_NaN(), 0, u"nan"}};
  for (const auto& f : floats) EXPECT_EQ(WideString::FloatToStr(f.value, f.decimals), f.expect) << f.value;
  EXPECT_EQ(WideString::FloatToStr(1e308, 0).size(), 309u + 102u);  // every digit, grouped
}
