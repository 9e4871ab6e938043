/*
 * Drives the DICOM value codec from both ends: bytes are decoded into lists of variants, and lists
 * of variants are encoded back into bytes. Small helpers wrap the decoder and encoder calls and
 * turn their results into plain strings or lists, so that most tests are a table of inputs and
 * expected outputs walked by one loop. The binary test also sends its decoded values back through
 * the encoder, while the text tests check each direction on its own, since text does not always
 * come back as the same bytes. Values that cannot be decoded show up as an empty list or a zero
 * value, not as an exception.
 */
#include "DicomSet/ValueConversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "DicomSet/Buffer.h"
#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"

namespace {

using ByteVector = std::vector<uint8_t>;

// The list starts empty, so a VR the binary decoder does not handle, such as OB or SQ, is seen by
// the caller as no values.
LVector<LVariant> Binary(uint16_t vr, const ByteVector& bytes, uint32_t order) {
  LVector<LVariant> values;
  dicom::DecodeBinaryValues(vr, bytes.data(), static_cast<uint32_t>(bytes.size()), order, values);
  return values;
}

// The length is passed along with the bytes, so a NUL inside the string reaches the decoder
// instead of ending the text early.
LVector<LVariant> Text(uint16_t vr, const std::string& bytes) {
  LVector<LVariant> values;
  dicom::DecodeText(vr, bytes.data(), static_cast<uint32_t>(bytes.size()), values);
  return values;
}

// The encoded bytes; "<null>" when no stream was made.
std::string Encoded(const LVector<LVariant>& values, uint16_t vr, uint32_t order = dicom::kLittleEndian) {
  // The encoder hands over a raw pointer that the caller owns; the unique_ptr frees it on every
  // return.
  std::unique_ptr<LMemoryStream> stream(dicom::EncodeValues(values, vr, order));
  if (!stream) return "<null>";
  // The stream has to come back rewound, so that whoever reads it next starts at the first encoded
  // byte.
  EXPECT_EQ(stream->GetPosition(), 0u);
  return std::string(reinterpret_cast<const char*>(stream->Memory()), stream->GetSize());
}

std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }

// Date-times as "yyyy-mm-dd hh:mm:ss" texts, the zero date-time as "".
std::vector<std::string> DateTexts(const LVector<LVariant>& values) {
  std::vector<std::string> out;
  for (const LVariant& v : values) {
    EXPECT_EQ(v.variant.vt, VT_DATE);
    out.push_back(AnsiString(LDateTime(v.variant.date).ToString()));
  }
  return out;
}

// A date-time counts in days, so a time of day is a fraction of one: 12:30:15 is 45015 seconds,
// and 45015 / 86400 is about 0.521. The whole part stays 0, which is the day 1899-12-30 seen in
// the decoded times.
LDateTime Time(int h, int m, int s) { return LDateTime((h * 3600 + m * 60 + s) / 86400.0); }

TEST(ValueConversionTest, BinaryNumbersInBothByteOrders) {
  struct Case {
    uint16_t vr;
    ByteVector bytes;
    uint32_t order;
    std::vector<double> expected;
    // Compared once per decoded value, so the VT_EMPTY of the rows that expect no values is never
    // looked at.
    uint16_t vt;
  };
  // Order 1234 reads the low byte first and 4321 the high byte first: the bytes 1, 0 are 1 in the
  // one and 256 in the other. An AT value is two 16-bit halves, each in the byte order, with the
  // group first: 0x00080010 is 8, 0, 0x10, 0 in order 1234, where a plain 32-bit number would be
  // 0x10, 0, 8, 0.
  const Case cases[] = {
      {dicom::vr::US, {1, 0, 2, 0}, 1234, {1, 2}, VT_UI2},
      {dicom::vr::US, {1, 0, 2, 0}, 4321, {256, 512}, VT_UI2},
      {dicom::vr::US, {1, 0, 2}, 1234, {1}, VT_UI2},
      {dicom::vr::SS, {0xFF, 0xFF}, 1234, {-1}, VT_I2},
      {dicom::vr::SL, {0xFE, 0xFF, 0xFF, 0xFF}, 1234, {-2}, VT_I4},
      {dicom::vr::UL, {0xFF, 0xFF, 0xFF, 0xFF}, 1234, {4294967295.0}, VT_UINT},
      {dicom::vr::UL, {0, 0, 1, 0}, 4321, {256}, VT_UINT},
      {dicom::vr::FL, {0, 0, 0xC0, 0x3F}, 1234, {1.5}, VT_R4},
      {dicom::vr::FL, {0x3F, 0xC0, 0, 0}, 4321, {1.5}, VT_R4},
      {dicom::vr::FD, {0, 0, 0, 0, 0, 0, 2, 0x40, 9}, 1234, {2.25}, VT_R8},
      {dicom::vr::FD, {0x40, 2, 0, 0, 0, 0, 0, 0}, 4321, {2.25}, VT_R8},
      {dicom::vr::AT, {8, 0, 0x10, 0}, 1234, {0x00080010}, VT_I4},
      {dicom::vr::AT, {0, 8, 0, 0x10}, 4321, {0x00080010}, VT_I4},
      {dicom::vr::OB, {1, 2, 3, 4}, 1234, {}, VT_EMPTY},
      {dicom::vr::OW, {1, 2, 3, 4}, 1234, {}, VT_EMPTY},
      {dicom::vr::SQ, {1, 2, 3, 4}, 1234, {}, VT_EMPTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << dicom::VRToString(c.vr) << " order " << c.order);
    const LVector<LVariant> values = Binary(c.vr, c.bytes, c.order);
    // Stops the test on a wrong count, because the loop below indexes the expected list by the
    // decoded one.
    ASSERT_EQ(values.size(), c.expected.size());
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].ToDouble(), c.expected[i]);
      EXPECT_EQ(values[i].variant.vt, c.vt);
    }
    // Whole values encode back to the bytes they came from; a trailing partial value is gone.
    if (!values.empty()) {
      // The bytes lost must be fewer than one value takes. For US with the bytes 1, 0, 2 one value
      // is decoded and 2 bytes are encoded, so 3 - 2 = 1 is less than 2 / 1 = 2. An encoder that
      // wrote nothing would pass the prefix check but fail here, as no size is less than 0.
      const std::string encoded = Encoded(values, c.vr, c.order);
      EXPECT_EQ(encoded, Str(c.bytes).substr(0, encoded.size()));
      EXPECT_LT(c.bytes.size() - encoded.size(), encoded.size() / values.size());
    }
  }
}

// A backslash at the end adds no value, but an empty piece between two backslashes keeps its
// place, as 0 for IS. Text that is no number also gives 0, while a field of blanks gives no value
// at all. A UI ends at its first NUL, a caret becomes a space, and the escape sequences that
// switch character sets are taken out of an LO.
TEST(ValueConversionTest, PlainTexts) {
  struct Case {
    uint16_t vr;
    std::string bytes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {dicom::vr::DS, "1.5\\2.25 ", {"1.5", "2.25"}},
      {dicom::vr::IS, "12\\", {"12"}},
      {dicom::vr::IS, "12\\\\3", {"12", "0", "3"}},
      {dicom::vr::IS, " 7 ", {"7"}},
      {dicom::vr::IS, "x", {"0"}},
      {dicom::vr::CS, "ORIGINAL\\PRIMARY\\AXIAL ", {"ORIGINAL", "PRIMARY", "AXIAL"}},
      {dicom::vr::CS, "", {}},
      {dicom::vr::CS, "    ", {}},
      {dicom::vr::AE, "STORE SCP ", {"STORE SCP"}},
      {dicom::vr::UT, "a^b c", {"a b c"}},
      {dicom::vr::UI, std::string("1.2.840.10008.1.2\0", 18), {"1.2.840.10008.1.2"}},
      {dicom::vr::UI, std::string("1.2\0garbage", 11), {"1.2"}},
      {dicom::vr::LO, "A\x1b$)AB\x1b$BC\x1b(JD\x1b(BE", {"ABCDE"}},
      {dicom::vr::UC, "x\\y", {"x", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const LVector<LVariant> values = Text(c.vr, c.bytes);
    ASSERT_EQ(values.size(), c.expected.size());
    for (size_t i = 0; i < values.size(); ++i) {
      // DS and IS are compared as numbers, so the check does not depend on how a variant prints a
      // double.
      if (c.vr == dicom::vr::DS || c.vr == dicom::vr::IS)
        EXPECT_EQ(values[i].ToDouble(), std::stod(c.expected[i]));
      else
        EXPECT_EQ(std::string(values[i].ToAnsiString()), c.expected[i]);
    }
  }
  EXPECT_EQ(Text(dicom::vr::DS, "1.5")[0].variant.vt, VT_R8);
  EXPECT_EQ(Text(dicom::vr::IS, "1")[0].variant.vt, VT_I4);
  EXPECT_EQ(Text(dicom::vr::CS, "A")[0].variant.vt, VT_BSTR);
}

// A UID that breaks the rules is still returned unchanged. Three texts are decoded but two records
// expected: the 70-character UID makes one, "1.2.x.y" makes one although it holds two letters, and
// the asterisk in "1.2.*" makes none.
TEST(ValueConversionTest, UidChecksOnlyLog) {
  CapturingLogSink sink;
  const std::string longUid = "1.2." + std::string(66, '9');
  EXPECT_EQ(std::string(Text(dicom::vr::UI, longUid)[0].ToAnsiString()), longUid);
  EXPECT_EQ(std::string(Text(dicom::vr::UI, "1.2.x.y")[0].ToAnsiString()), "1.2.x.y");
  Text(dicom::vr::UI, "1.2.*");
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].tag, u"DecodeUID");
  EXPECT_EQ(records[0].text, WideString(("UID : " + longUid + " is too long").c_str()));
  EXPECT_EQ(records[1].text, u"Is an invalid UID character");
}

// An open start keeps its place as a zero date-time, while an open end is dropped, so "20200102-"
// decodes like a single date. A time of "000000" equals the zero date-time and gives no value. A
// fraction may follow the seconds, with up to six digits, and is discarded; a DT's zone offset is
// discarded too, without shifting the time.
TEST(ValueConversionTest, DatesTimesAndRanges) {
  struct Case {
    uint16_t vr;
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {dicom::vr::DA, "20200102", {"2020-01-02 00:00:00"}},
      {dicom::vr::DA, "20200102-20201231", {"2020-01-02 00:00:00", "2020-12-31 00:00:00"}},
      {dicom::vr::DA, "-20200102", {"", "2020-01-02 00:00:00"}},
      {dicom::vr::DA, "20200102-", {"2020-01-02 00:00:00"}},
      {dicom::vr::DA, "20201302", {}},
      {dicom::vr::DA, "20200230", {}},
      {dicom::vr::DA, "202001", {}},
      {dicom::vr::DA, "2020-01-02", {"", ""}},  // "-" makes it a range of unparsable pieces
      {dicom::vr::DA, "2020.01.02", {"2020-01-02 00:00:00"}},
      {dicom::vr::TM, "12:30:15", {"1899-12-30 12:30:15"}},
      {dicom::vr::TM, "123015", {"1899-12-30 12:30:15"}},
      {dicom::vr::TM, "123015.5", {"1899-12-30 12:30:15"}},
      {dicom::vr::TM, "123015.123456", {"1899-12-30 12:30:15"}},
      {dicom::vr::TM, "1230", {"1899-12-30 12:30:00"}},
      {dicom::vr::TM, "07", {"1899-12-30 07:00:00"}},
      {dicom::vr::TM, "12:30", {"1899-12-30 12:30:00"}},
      {dicom::vr::TM, "000000", {}},
      {dicom::vr::TM, "246000", {}},
      {dicom::vr::TM, "126000", {}},
      {dicom::vr::TM, "123015.1234567", {}},
      {dicom::vr::TM, "1230.5", {}},
      {dicom::vr::TM, "12a015", {}},
      {dicom::vr::TM, "1", {}},
      {dicom::vr::TM, "080000-170000", {"1899-12-30 08:00:00", "1899-12-30 17:00:00"}},
      {dicom::vr::DT, "20200102123015", {"2020-01-02 12:30:15"}},
      {dicom::vr::DT, "20200102123015.5+0800", {"2020-01-02 12:30:15"}},
      {dicom::vr::DT, "202001021230", {"2020-01-02 12:30:00"}},
      {dicom::vr::DT, "20200102", {"2020-01-02 00:00:00"}},
      {dicom::vr::DT, "2020", {}},
      {dicom::vr::DT, "20201302123015", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DateTexts(Text(c.vr, c.text)), c.expected);
  }
}

// Several values are joined by backslashes and an odd length is padded to even: "12\-3" has 5
// characters and gets a space, while a UI gets a NUL. TM stands apart: a zero time or an empty
// list is written as "1200", not left out, yet midnight given as digits stays "000000".
TEST(ValueConversionTest, TextEncoding) {
  struct Case {
    const char* name;
    uint16_t vr;
    LVector<LVariant> values;
    std::string expected;
  };
  const Case cases[] = {
      {"DS doubles", dicom::vr::DS, {LVariant(1.5), LVariant(2.25)}, "1.500000\\2.250000 "},
      {"DS small keeps its value", dicom::vr::DS, {LVariant(1e-7)}, "1e-07 "},
      {"DS large fits 16", dicom::vr::DS, {LVariant(123456789012.5)}, "123456789012.5"},
      {"DS held as text", dicom::vr::DS, {LVariant("3.14159")}, "3.14159 "},
      {"IS", dicom::vr::IS, {LVariant(int32_t{12}), LVariant(int32_t{-3})}, "12\\-3 "},
      {"UI pads with NUL", dicom::vr::UI, {LVariant("1.2.3")}, std::string("1.2.3\0", 6)},
      {"CS", dicom::vr::CS, {LVariant("A"), LVariant("BC")}, "A\\BC"},
      {"AE padded", dicom::vr::AE, {LVariant("SCP")}, "SCP "},
      {"LO as GB18030", dicom::vr::LO, {LVariant(u"中")}, "\xd6\xd0"},
      {"empty text", dicom::vr::CS, {LVariant("")}, "<null>"},
      {"no values", dicom::vr::CS, {}, "<null>"},
      {"PN is left to the character-set pass", dicom::vr::PN, {LVariant("A^B")}, "<null>"},
      {"OB", dicom::vr::OB, {LVariant(int32_t{1})}, "<null>"},
      {"DA digits as they are", dicom::vr::DA, {LVariant("20200102")}, "20200102"},
      {"DA date", dicom::vr::DA, {LVariant(LDateTime(2020, 1, 2, 0, 0, 0))}, "20200102"},
      {"DA range", dicom::vr::DA, {LVariant(LDateTime(2020, 1, 2, 0, 0, 0)), LVariant(LDateTime(2020, 12, 31, 0, 0, 0))},
       "20200102-20201231 "},
      {"DA open range", dicom::vr::DA, {LVariant(LDateTime(0)), LVariant(LDateTime(2020, 1, 2, 0, 0, 0))}, "-20200102 "},
      {"DT", dicom::vr::DT, {LVariant(LDateTime(2020, 1, 2, 12, 30, 15))}, "20200102123015"},
      {"TM time", dicom::vr::TM, {LVariant(Time(12, 30, 15))}, "123015"},
      {"TM zero is absent", dicom::vr::TM, {LVariant(LDateTime(0))}, "1200"},
      {"TM no values", dicom::vr::TM, {}, "1200"},
      {"TM midnight digits stay", dicom::vr::TM, {LVariant("000000")}, "000000"},
      {"TM text", dicom::vr::TM, {LVariant("12:30:15")}, "123015"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encoded(c.values, c.vr), c.expected);
  }
}

// Six decimals are the usual form, even where digits are lost, as in 0.1234567890123. The other
// forms appear where that one fails: 1e-7 would turn into zero, and 123456789012.5 would need 19
// characters. The longest row, "1.2345678901e+18", fills the 16 characters a DS may have exactly.
TEST(ValueConversionTest, DSFitsSixteenCharacters) {
  const std::pair<double, const char*> rows[] = {
      {0.0, "0.000000"},         {0.5, "0.500000"},           {-1.25, "-1.250000"},
      {1.0 / 3, "0.333333"},     {1e-7, "1e-07"},             {-2.5e-10, "-2.5e-10"},
      {1e300, "1e+300"},         {123456789012.5, "123456789012.5"}, {1234567890123456789.0, "1.2345678901e+18"},
      {0.1234567890123, "0.123457"},
  };
  for (const auto& [value, text] : rows) {
    const AnsiString ds = dicom::FormatDS(value);
    EXPECT_EQ(std::string(ds), text) << value;
    EXPECT_LE(ds.size(), 16u);
  }
}

TEST(ValueConversionTest, TagsAndNumbersEncodeThroughTheBuffer) {
  EXPECT_EQ(Encoded({LVariant(int32_t{0x00080010})}, dicom::vr::AT), Str({8, 0, 0x10, 0}));
  EXPECT_EQ(Encoded({LVariant(int32_t{0x00080010})}, dicom::vr::AT, dicom::kBigEndian), Str({0, 8, 0, 0x10}));
  // Text is converted to a number first: 258 is 0x0102, so its low byte 2 comes first.
  EXPECT_EQ(Encoded({LVariant("258")}, dicom::vr::US), Str({2, 1}));
  // The fraction is cut off, not rounded: -2.7 becomes -2, which is 0xFFFE; rounding to -3 would
  // give 0xFFFD.
  EXPECT_EQ(Encoded({LVariant(-2.7)}, dicom::vr::SS), Str({0xFE, 0xFF}));
  // An empty list of numbers still makes a stream, of no bytes, where an empty CS list makes none.
  EXPECT_EQ(Encoded({}, dicom::vr::UL), "");
}

}  // namespace
