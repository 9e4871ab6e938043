/*
 * Fixes the behaviour of LVariant: the type code each tested constructor chooses, the numbers and
 * texts a stored value converts to, the conversions that throw, and what copying carries over. Raw
 * and Decimal write the inner OleVariant directly to reach types that have no constructor in these
 * tests. The conversion tests walk through tables in which a row holds one source value and its
 * expected results, and SCOPED_TRACE names the row that fails. Copy construction and assignment
 * are tested apart because they keep different parts of a value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "SysUtils/Variant.h"

namespace {

// The type code is set first, so the function passed in only has to fill the field that goes with
// vt. It may also do nothing, as for VT_NULL. extKind stays 0, as the default constructor leaves
// it.
LVariant Raw(uint16_t vt, std::function<void(OleVariant&)> set) {
  LVariant v;
  v.variant.vt = vt;
  set(v.variant);
  return v;
}

// The value is lo64 divided by ten to the power of scale, with the sign kept apart: (2, true,
// 1275) is -12.75.
LVariant Decimal(uint8_t scale, bool negative, uint64_t lo64) {
  LVariant v;
  v.variant.SetDecimal(scale, negative, 0, lo64);
  return v;
}

// 0 means that nothing was thrown, so a missing exception shows up as a mismatch with the expected
// code. Exceptions of other types pass through and fail the test.
int32_t ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const LOleException& e) {
    return e.Code();
  }
  return 0;
}

}  // namespace

// The C++ type alone decides the code: 7 becomes VT_I4, but 7u becomes VT_UINT and not VT_UI4.
TEST(Variant, ConstructorTypes) {
  const struct {
    LVariant v;
    uint16_t vt;
  } cases[] = {
      {LVariant(), VT_EMPTY},          {LVariant(1.5), VT_R8},
      {LVariant(1.5f), VT_R4},         {LVariant(7), VT_I4},
      {LVariant(int16_t(7)), VT_I2},   {LVariant(uint16_t(7)), VT_UI2},
      {LVariant(7u), VT_UINT},         {LVariant(true), VT_BOOL},
      {LVariant(u"text"), VT_BSTR},    {LVariant("text"), VT_BSTR},
      {LVariant(AnsiString("t")), VT_BSTR}, {LVariant(WideString(u"t")), VT_BSTR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.variant.vt, c.vt);
    EXPECT_EQ(c.v.extKind, 0);
    EXPECT_TRUE(c.v.wideCache.empty());
  }
  // True is stored as -1, all bits set, as usual for VARIANT_BOOL. That is why the integer
  // conversions of true below give -1 or 0xFFFF, while the floating ones give 1.
  EXPECT_EQ(LVariant(true).variant.boolVal, -1);
  EXPECT_EQ(LVariant(false).variant.boolVal, 0);
}

TEST(Variant, TextsAreStoredAsWideText) {
  // Narrow text is GB18030; the stored text is cut at its first NUL.
  EXPECT_EQ(LVariant(AnsiString("\xD6\xD0\xCE\xC4")).variant.bstrVal, u"\u4E2D\u6587");
  // The length 5 brings the embedded NUL and the text behind it into the WideString; the variant
  // keeps only "ab".
  EXPECT_EQ(LVariant(WideString(u"ab\0cd", 5)).variant.bstrVal, u"ab");
  EXPECT_EQ(LVariant(u"\u4E2D\u6587").ToAnsiString(), "\xD6\xD0\xCE\xC4");
}

// The numeric conversion table, one row per source type.
TEST(Variant, NumericConversions) {
  // Integers are narrowed by keeping the low bits: 70000 - 65536 = 4464, and 4000000000 is
  // 0xEE6B2800, whose low word is 0x2800. Floating and currency values drop their fraction, so
  // -2.9 gives -2. Currency counts ten-thousandths: 12345 is 1.2345. Dates round to the nearest
  // day with halves going to the even one, so 2.5 gives 2 and 3.5 gives 4. A percent text differs
  // by target: "12.5%" is 12 as an integer and 0.125 as a double.
  const struct {
    const char* what;
    LVariant v;
    uint16_t word;
    int16_t shortValue;
    int32_t intValue;
    uint32_t uintValue;
    double doubleValue;
  } cases[] = {
      {"NULL", Raw(VT_NULL, [](OleVariant&) {}), 0, 0, 0, 0, 0},
      {"I2 -2", LVariant(int16_t(-2)), 0xFFFE, -2, -2, 0xFFFFFFFE, -2},
      {"I4 70000", LVariant(70000), 4464, 4464, 70000, 70000, 70000},
      {"I4 -1", LVariant(-1), 0xFFFF, -1, -1, 0xFFFFFFFF, -1},
      {"I1 -3", Raw(VT_I1, [](OleVariant& o) { o.cVal = -3; }), 0xFFFD, -3, -3, 0xFFFFFFFD, -3},
      {"UI1 200", Raw(VT_UI1, [](OleVariant& o) { o.bVal = 200; }), 200, 200, 200, 200, 200},
      {"UI2 65535", LVariant(uint16_t(65535)), 65535, -1, 65535, 65535, 65535},
      {"UI4 4e9", Raw(VT_UI4, [](OleVariant& o) { o.ulVal = 4000000000u; }), 0x2800, 0x2800,
       static_cast<int32_t>(4000000000u), 4000000000u, 4e9},
      {"UINT 4e9", LVariant(4000000000u), 0x2800, 0x2800, static_cast<int32_t>(4000000000u), 4000000000u, 4e9},
      {"INT -5", Raw(VT_INT, [](OleVariant& o) { o.intVal = -5; }), 0xFFFB, -5, -5, 0xFFFFFFFB, -5},
      {"I8 2^32+5", Raw(VT_I8, [](OleVariant& o) { o.llVal = 4294967301LL; }), 5, 5, 5, 5, 4294967301.0},
      {"UI8 max", Raw(VT_UI8, [](OleVariant& o) { o.ullVal = UINT64_MAX; }), 0xFFFF, -1, -1, 0xFFFFFFFF, 18446744073709551615.0},
      {"BOOL true", LVariant(true), 0xFFFF, -1, -1, 0xFFFFFFFF, 1},
      {"BOOL false", LVariant(false), 0, 0, 0, 0, 0},
      {"R8 -2.9", LVariant(-2.9), 0xFFFE, -2, -2, 0xFFFFFFFE, -2.9},
      {"R8 2.9", LVariant(2.9), 2, 2, 2, 2, 2.9},
      {"R4 1.5", LVariant(1.5f), 1, 1, 1, 1, 1.5},
      {"CY 1.2345", Raw(VT_CY, [](OleVariant& o) { o.cyInt64 = 12345; }), 1, 1, 1, 1, 1.2345},
      {"CY 3.0000", Raw(VT_CY, [](OleVariant& o) { o.cyInt64 = 30000; }), 3, 3, 3, 3, 3},
      {"CY -1.5", Raw(VT_CY, [](OleVariant& o) { o.cyInt64 = -15000; }), 0xFFFF, -1, -1, 0xFFFFFFFF, -1.5},
      {"DECIMAL -12.75", Decimal(2, true, 1275), 0xFFF4, -12, -12, 0xFFFFFFF4, -12.75},
      {"DECIMAL 7", Decimal(0, false, 7), 7, 7, 7, 7, 7},
      {"BSTR 1,234", LVariant(u"1,234"), 1234, 1234, 1234, 1234, 1234},
      {"BSTR 12.5%", LVariant(u"12.5%"), 12, 12, 12, 12, 0.125},
      {"BSTR abc", LVariant(u"abc"), 0, 0, 0, 0, 0},
      {"VARIANT word", Raw(VT_VARIANT, [](OleVariant& o) { o.lVal = 0x12345; }), 0x2345, 0x2345, 0x12345, 0x12345, 0},
      {"EMPTY", LVariant(), 0, 0, 0, 0, 0},
      {"DATE 2.5", Raw(VT_DATE, [](OleVariant& o) { o.date = 2.5; }), 2, 2, 2, 2, 2.5},
      {"DATE 3.5", Raw(VT_DATE, [](OleVariant& o) { o.date = 3.5; }), 4, 4, 4, 4, 3.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.v.ToWord(), c.word);
    EXPECT_EQ(c.v.ToShort(), c.shortValue);
    EXPECT_EQ(c.v.ToInt(), c.intValue);
    // ToLong shares the column of ToInt: both must give the same 32-bit value.
    EXPECT_EQ(c.v.ToLong(), c.intValue);
    EXPECT_EQ(c.v.ToUInt(), c.uintValue);
    // VT_VARIANT has integer conversions but refuses the floating ones by throwing, so the 0 in
    // its double column is not compared.
    if (c.v.variant.vt != VT_VARIANT) {
      EXPECT_DOUBLE_EQ(c.v.ToDouble(), c.doubleValue);
      EXPECT_FLOAT_EQ(c.v.ToFloat(), static_cast<float>(c.doubleValue));
    }
  }
}

TEST(Variant, FloatingValuesOutOfRangeDoNotMisbehave) {
  // Truncation of values beyond 64 bits gives the x86 indefinite pattern, not undefined behaviour.
  EXPECT_EQ(LVariant(1e300).ToInt(), 0);
  // The indefinite pattern is 0x8000000000000000. Its low 32 and low 16 bits are zero, so the
  // narrowed results are 0.
  EXPECT_EQ(LVariant(std::nan("")).ToShort(), 0);
  EXPECT_EQ(LVariant(-1e300).ToUInt(), 0u);
}

TEST(Variant, RefusedConversionsThrowWithTheirCode) {
  const LVariant error = Raw(VT_ERROR, [](OleVariant& o) { o.scode = 5; });
  EXPECT_EQ(ErrorCodeOf([&] { (void)error.ToInt(); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(ErrorCodeOf([&] { (void)error.ToDouble(); }), DISP_E_TYPEMISMATCH);
  // Dates are checked against the range of the target and do not wrap as integers do. 45000 is
  // above 32767, the largest int16_t, but fits the 16 bits of ToWord.
  const LVariant bigDate = Raw(VT_DATE, [](OleVariant& o) { o.date = 45000; });
  EXPECT_EQ(ErrorCodeOf([&] { (void)bigDate.ToShort(); }), DISP_E_OVERFLOW);
  EXPECT_EQ(bigDate.ToWord(), 45000);
  const LVariant negativeDate = Raw(VT_DATE, [](OleVariant& o) { o.date = -1; });
  EXPECT_EQ(ErrorCodeOf([&] { (void)negativeDate.ToUInt(); }), DISP_E_OVERFLOW);
  // An extended kind has no number: its floating conversion is refused.
  const LVariant point = Raw(VT_VARIANT, [](OleVariant&) {});
  EXPECT_EQ(ErrorCodeOf([&] { (void)point.ToDouble(); }), DISP_E_BADVARTYPE);
  // 99 stands for no type known to the conversion. That is reported as a bad type, unlike
  // VT_ERROR, which is known but has no number.
  const LVariant odd = Raw(99, [](OleVariant&) {});
  EXPECT_EQ(ErrorCodeOf([&] { (void)odd.ToInt(); }), DISP_E_BADVARTYPE);
}

// The text forms, narrow and wide, one row per source type.
TEST(Variant, TextForms) {
  // Narrow and wide texts differ for fractions. Narrow text has six decimals, "0.100000"; wide
  // text drops trailing zeros and shows a double with up to 32 significant digits, so the inexact
  // binary value of 0.1 becomes visible. A DECIMAL without a fraction is written as a whole
  // number: 1200 at scale 2 gives "-12" when negative. VT_I1 is written as a character, 65 as "A",
  // but VT_UI1 as a number. VT_ERROR has a text although its numeric conversions throw.
  const struct {
    const char* what;
    LVariant v;
    const char* narrow;
    const char16_t* wide;
  } cases[] = {
      {"EMPTY", LVariant(), "", u""},
      {"NULL", Raw(VT_NULL, [](OleVariant&) {}), "", u""},
      {"I2", LVariant(int16_t(-12)), "-12", u"-12"},
      {"I4", LVariant(-70000), "-70000", u"-70000"},
      {"R4 0.1", LVariant(0.1f), "0.100000", u"0.1"},
      {"R8 1.5", LVariant(1.5), "1.500000", u"1.5"},
      {"R8 0.1", LVariant(0.1), "0.100000", u"0.10000000000000000555111512312578"},
      {"CY", Raw(VT_CY, [](OleVariant& o) { o.cyInt64 = 12345; }), "1.2345", u"1.2345"},
      {"BSTR", LVariant(u"abc"), "abc", u"abc"},
      {"ERROR", Raw(VT_ERROR, [](OleVariant& o) { o.scode = 5; }), "Error Code:5", u"Error Code:5"},
      {"BOOL true", LVariant(true), "1", u"1"},
      {"BOOL false", LVariant(false), "0", u"0"},
      {"VARIANT", Raw(VT_VARIANT, [](OleVariant& o) { o.lVal = 0xBEEF; }), "0xBEEF", u"0xBEEF"},
      {"DECIMAL whole", Decimal(2, true, 1200), "-12", u"-12"},
      {"DECIMAL fraction", Decimal(2, false, 1250), "12.500000", u"12.5"},
      {"DECIMAL big", Decimal(0, false, UINT64_MAX), "18446744073709551615", u"18446744073709551615"},
      {"I1", Raw(VT_I1, [](OleVariant& o) { o.cVal = 65; }), "A", u"A"},
      {"UI1", Raw(VT_UI1, [](OleVariant& o) { o.bVal = 255; }), "255", u"255"},
      {"UI2", LVariant(uint16_t(65535)), "65535", u"65535"},
      {"UI4", Raw(VT_UI4, [](OleVariant& o) { o.ulVal = 4000000000u; }), "4000000000", u"4000000000"},
      {"I8", Raw(VT_I8, [](OleVariant& o) { o.llVal = INT64_MIN; }), "-9223372036854775808", u"-9223372036854775808"},
      {"UI8", Raw(VT_UI8, [](OleVariant& o) { o.ullVal = UINT64_MAX; }), "18446744073709551615", u"18446744073709551615"},
      {"INT", Raw(VT_INT, [](OleVariant& o) { o.intVal = -7; }), "-7", u"-7"},
      {"UINT", LVariant(4000000000u), "4000000000", u"4000000000"},
      {"DISPATCH", Raw(VT_DISPATCH, [](OleVariant&) {}), "", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.v.ToAnsiString(), c.narrow);
    EXPECT_EQ(c.v.ToWideString(), c.wide);
  }
}

TEST(Variant, IsEmpty) {
  EXPECT_TRUE(LVariant().IsEmpty());
  EXPECT_TRUE(LVariant("").IsEmpty());
  EXPECT_TRUE(LVariant(u"").IsEmpty());
  EXPECT_FALSE(LVariant(0).IsEmpty());
  EXPECT_FALSE(LVariant(u" ").IsEmpty());
  // NULL has an empty text but still counts as a value; emptiness is not judged by the text form.
  EXPECT_FALSE(Raw(VT_NULL, [](OleVariant&) {}).IsEmpty());
  LVariant kind;  // an extended kind counts as a value even over an EMPTY code
  kind.extKind = LVARIANT_EXT_BLOCK1;
  EXPECT_FALSE(kind.IsEmpty());
  // The same EMPTY code with the RECT kind is empty again, so the answer depends on which kind is
  // set.
  kind.extKind = LVARIANT_EXT_RECT;
  EXPECT_TRUE(kind.IsEmpty());
}

TEST(Variant, CopyConstructorCopiesOnlyThePayloadOfTheKind) {
  LVariant point;
  point.variant.vt = VT_VARIANT;
  point.extKind = LVARIANT_EXT_POINT;
  point.point = LPoint3F(1.5f, -2, 3);
  // The rectangle and the cached text do not belong to a point. They are filled only to show that
  // the copy leaves them behind.
  point.rect = LRect(1, 2, 3, 4);
  point.wideCache = u"cached";
  const LVariant copy(point);
  EXPECT_EQ(copy.extKind, LVARIANT_EXT_POINT);
  EXPECT_EQ(copy.point, LPoint3F(1.5f, -2, 3));
  EXPECT_EQ(copy.rect, LRect());
  EXPECT_TRUE(copy.wideCache.empty());

  LVariant uids;
  uids.variant.vt = VT_VARIANT;
  uids.extKind = LVARIANT_EXT_TEXTS;
  uids.texts = LStringTriple("1.2.3", "1.2.3.4", "1.2.3.4.5");
  const LVariant uidsCopy(uids);
  EXPECT_EQ(uidsCopy.texts.first, "1.2.3");
  EXPECT_EQ(uidsCopy.texts.third, "1.2.3.4.5");

  LVariant rect;
  rect.variant.vt = VT_VARIANT;
  rect.extKind = LVARIANT_EXT_RECT;
  rect.rect = LRect(-1, -2, 30, 40);
  EXPECT_EQ(LVariant(rect).rect, LRect(-1, -2, 30, 40));

  LVariant block;
  block.variant.vt = VT_VARIANT;
  block.extKind = LVARIANT_EXT_BLOCK2;
  block.block16[0] = 11;
  block.block16[1] = 22;
  // Both elements of block16 must arrive for BLOCK2.
  const LVariant blockCopy(block);
  EXPECT_EQ(blockCopy.block16[0], 11u);
  EXPECT_EQ(blockCopy.block16[1], 22u);

  // Without VT_VARIANT the kind is not copied.
  LVariant plain(5);
  // The number 5 under VT_I4 is copied as usual, but the kind falls back to 0 and the texts stay
  // empty.
  plain.extKind = LVARIANT_EXT_TEXTS;
  plain.texts.first = "x";
  const LVariant plainCopy(plain);
  EXPECT_EQ(plainCopy.extKind, 0);
  EXPECT_TRUE(plainCopy.texts.IsEmpty());
  EXPECT_EQ(plainCopy.ToInt(), 5);
}

// Unlike the copy constructor, assignment takes over every field set here, including those that do
// not fit the type code or the kind: the source is a VT_BSTR that also carries a rectangle, a
// point, texts, a block and a cached text.
TEST(Variant, AssignmentCopiesEverything) {
  LVariant source(u"text");
  source.extKind = LVARIANT_EXT_RECT;
  source.rect = LRect(1, 2, 3, 4);
  source.point = LPoint3F(1, 2, 3);
  source.texts = LStringTriple("a", "b", "c");
  source.block16[1] = 9;
  source.wideCache = u"w";
  LVariant target(1.0);
  target = source;
  EXPECT_EQ(target.variant.vt, VT_BSTR);
  EXPECT_EQ(target.variant.bstrVal, u"text");
  EXPECT_EQ(target.rect, LRect(1, 2, 3, 4));
  EXPECT_EQ(target.point, LPoint3F(1, 2, 3));
  EXPECT_EQ(target.texts.second, "b");
  EXPECT_EQ(target.block16[1], 9u);
  EXPECT_EQ(target.extKind, LVARIANT_EXT_RECT);
  EXPECT_EQ(target.wideCache, u"w");
  // An assignment that cleared the target before reading the source would lose the text here.
  target = target;  // self-assignment keeps the value
  EXPECT_EQ(target.variant.bstrVal, u"text");
  // Overwriting a text with a number drops the text.
  target = LVariant(3);
  // The old text must be gone and not merely hidden behind the new type code.
  EXPECT_TRUE(target.variant.bstrVal.empty());
  EXPECT_EQ(target.ToAnsiString(), "3");
}

TEST(Variant, ValuesLiveInVectors) {
  std::vector<LVariant> values;
  // push_back moves to larger storage several times on the way to 100 elements, so the texts must
  // survive the transfer of their variants. The last one, "99", is then read back as a number.
  for (int i = 0; i < 100; ++i) values.push_back(LVariant(WideString(i)));
  EXPECT_EQ(values[99].ToInt(), 99);
}

TEST(Geometry, AssignmentCopiesAllFields) {
  LRect r(1, 2, 3, 4), s;
  s = r;
  EXPECT_EQ(s.left, 1);
  EXPECT_EQ(s.bottom, 4);
  // Self-assignment must leave the fields as they were.
  s = s;
  EXPECT_EQ(s, r);
  LPoint3F p(0.5f, 1.5f, -2.5f), q;
  q = p;
  EXPECT_EQ(q.z, -2.5f);
  LStringTriple t("a", "", ""), u;
  EXPECT_TRUE(u.IsEmpty());
  u = t;
  // One non-empty text of the three is enough to make the triple non-empty.
  EXPECT_FALSE(u.IsEmpty());
}

TEST(Variant, Dates) {
  const LDateTime when(2024, 1, 2, 3, 4, 5);
  const LVariant v(when);
  EXPECT_EQ(v.variant.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(v.variant.date, when.Value());
  EXPECT_EQ(v.ToAnsiString(), "2024-01-02 03:04:05");
  EXPECT_EQ(v.ToWideString(), u"2024-01-02 03:04:05");
  EXPECT_DOUBLE_EQ(v.ToDouble(), when.Value());
  // The value is 45293 days plus about 0.128 for the time of day. The rounding is to the nearest
  // day, so a time after noon would give the next one.
  EXPECT_EQ(v.ToInt(), 45293);  // 03:04 rounds down to the day
  const LVariant none{LDateTime()};
  EXPECT_EQ(none.ToAnsiString(), "");
  EXPECT_EQ(none.ToWideString(), u"");
  // An unset date has empty texts but is not empty, as it still holds a date.
  EXPECT_FALSE(none.IsEmpty());
}
