/*
 * Pins how text turns into DICOM bytes and back under a list of character set terms. The decoding
 * and encoding tables build a term list per row, hand it to the call by reference, and check both
 * the result and the list's length afterwards, because the calls can append terms. Decoding turns
 * carets into spaces; encoding turns spaces into carets and pads to an even length. Encoding rows
 * with terms and a single value are decoded again, so a change to one direction must suit the
 * other.
 */
#include "DicomSet/CharacterSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DicomSet/VR.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

namespace {

LStringList Terms(std::initializer_list<const char16_t*> list) {
  LStringList terms;
  for (const char16_t* t : list) terms.Add(t);
  return terms;
}

// The size is passed explicitly, which lets UTF-16 input carry zero bytes. A refused decode marks
// the test as failed but does not stop it.
WideString Decode(LStringList& terms, const std::string& bytes) {
  WideString value;
  EXPECT_TRUE(dicom::DecodeCharsetValue(terms, bytes.data(), static_cast<uint32_t>(bytes.size()), value));
  return value;
}

// The call hands over a stream the caller must delete, hence the unique_ptr. It must arrive
// rewound to 0, and the copy goes by size because UTF-16 output contains zero bytes.
std::string Encode(LStringList& terms, const LVector<LVariant>& values) {
  std::unique_ptr<LMemoryStream> stream(dicom::EncodeCharsetValues(terms, values));
  EXPECT_EQ(stream->GetPosition(), 0u);
  return std::string(reinterpret_cast<const char*>(stream->Memory()), stream->GetSize());
}

std::string Gb(const char16_t* text) { return codepage::Encode(codepage::kGB18030, text); }

TEST(CharacterSetTest, TermTable) {
  // Matching is exact: lower-case gb18030 and a trailing space both give 0. ISO_IR 192 gives 0 as
  // well although it decodes as UTF-8 further down, so 0 alone does not mark a term as unusable.
  const std::pair<const char*, uint32_t> rows[] = {
      {"GB18030", 54936},      {"ISO 2022 IR 58", 51936}, {"ISO_IR 127", 28596},      {"ISO_IR 100", 28591},
      {"ISO_IR 126", 28597},   {"ISO_IR 138", 28598},     {"ISO_IR 144", 28595},      {"ISO 2022 IR 149", 51949},
      {"ISO 2022 IR 13", 932}, {"ISO 2022 IR 87", 50220}, {"ISO 2022 IR 159", 50221}, {"", 0},
      {"ISO_IR 192", 0},       {"gb18030", 0},            {"ISO_IR 100 ", 0},         {"ISO 2022 IR 6", 0},
  };
  for (const auto& [term, page] : rows) EXPECT_EQ(dicom::CharsetToCodePage(term), page) << term;
  for (uint16_t code : {dicom::vr::SH, dicom::vr::LO, dicom::vr::PN, dicom::vr::LT, dicom::vr::ST})
    EXPECT_TRUE(dicom::IsCharsetVR(code));
  for (uint16_t code : {dicom::vr::UT, dicom::vr::CS, dicom::vr::UC}) EXPECT_FALSE(dicom::IsCharsetVR(code));
}

TEST(CharacterSetTest, NoCharacterSetMeansGB18030) {
  LStringList terms;
  EXPECT_EQ(Decode(terms, Gb(u"张^三")), u"张 三");
  // The decode itself adds the fallback term to the empty list, so the caller can see which set
  // was used.
  ASSERT_EQ(terms.Count(), 1u);
  EXPECT_EQ(terms[0], u"GB18030");
  WideString untouched(u"keep");
  // With no bytes the call returns false and leaves the output as it was, so false must not be
  // read as an empty value.
  EXPECT_FALSE(dicom::DecodeCharsetValue(terms, "", 0, untouched));
  EXPECT_EQ(untouched, u"keep");
}

TEST(CharacterSetTest, DecodingByTerms) {
  struct Case {
    const char* name;
    std::initializer_list<const char16_t*> terms;
    std::string bytes;
    std::u16string expected;
  };
  // The initializer_list members stay valid because brace-initialising these aggregates extends
  // their backing arrays to the lifetime of cases. In the row with ESC - L, BB EE are Cyrillic,
  // but after the caret E9 is Latin-1 é and not Cyrillic щ.
  const Case cases[] = {
      {"utf-8 whole, groups included", {u"ISO_IR 192"}, "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1=",
       u"Wang XiaoDong=王 小東="},
      {"korean designator removed", {u"ISO 2022 IR 149"},
       "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf",
       u"Hong Gildong=洪 吉洞=홍 길동"},
      {"latin then chinese", {u"ISO_IR 100", u"GB18030"}, "J\xe9r\xf4me=" + Gb(u"王^小东"), u"Jérôme=王 小东"},
      {"one term for three groups", {u"ISO_IR 100"}, "A\xe9=B\xe9=C\xe9 ", u"Aé=Bé=Cé "},
      {"more terms than groups", {u"ISO_IR 144", u"GB18030"}, "\xbb\xee^\xda", u"Лю к"},
      {"gb2312 behind its designator", {u"ISO 2022 IR 58"}, "Zhang^San=\x1b$)A\xd5\xc5^\x1b$)A\xc8\xfd",
       u"Zhang San=张 三"},
      {"japanese", {u"ISO 2022 IR 87"}, "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B", u"Yamada Tarou=山田 太郎"},
      {"utf-16", {u"ISO_IR 100", u"UTF-16"}, std::string("A\0=\0B\0", 6), u"A=B"},
      {"unknown term: system code page", {u"ISO_IR 6"}, Gb(u"中文"), u"中文"},
      {"backslashes stay in the one value", {u"ISO_IR 100"}, "eggs\\spam", u"eggs\\spam"},
      // With code extensions the escape sequences, not the group's position, choose the set; a
      // 0x5E or 0x3D inside a two-byte cell is no delimiter.
      {"japanese behind an explicit ascii term", {u"ISO 2022 IR 6", u"ISO 2022 IR 87"},
       "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B", u"やまだ たろう"},
      {"japanese behind latin-1", {u"ISO_IR 100", u"ISO 2022 IR 87"}, "J\xe9r\xf4me=\x1b$B$d$^$@\x1b(B",
       u"Jérôme=やまだ"},
      {"jis x 0212 group", {u"ISO 2022 IR 87", u"ISO 2022 IR 159"}, "Yamada^Tarou=\x1b$(D0!\x1b(B^\x1b$B;3\x1b(B",
       u"Yamada Tarou=丂 山"},
      {"katakana first, kanji and kana after", {u"ISO 2022 IR 13", u"ISO 2022 IR 87"},
       "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J", u"ﾔﾏﾀﾞ ﾀﾛｳ=山田 太郎=やまだ"},
      {"a delimiter brings back the first set", {u"ISO_IR 100", u"ISO 2022 IR 144"}, "\x1b-L\xbb\xee^\xe9",
       u"Лю é"},
      {"cut two-byte cell", {u"ISO 2022 IR 87"}, "A\x1b$B;3E", u"A山\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LStringList terms = Terms(c.terms);
    EXPECT_EQ(std::u16string(Decode(terms, c.bytes)), c.expected);
    EXPECT_EQ(terms.Count(), c.terms.size());
  }
}

TEST(CharacterSetTest, EncodingByTerms) {
  struct Case {
    const char* name;
    std::initializer_list<const char16_t*> terms;
    std::initializer_list<const char16_t*> values;
    std::string expected;
    uint32_t termsAfter;
  };
  // The pad is one space when the byte count is odd: A^B\C is 5 bytes and becomes 6. Designators
  // are written anew in each component that needs one; the X after the Korean caret is ASCII and
  // gets none. The list grows with the groups, so A=B=C turns one term into three, while two
  // values of one group each leave it at one.
  const Case cases[] = {
      {"no terms: system code page, caret, padded", {}, {u"张 三"}, Gb(u"张^三") + " ", 1},
      {"latin and chinese groups", {u"ISO_IR 100", u"GB18030"}, {u"Jérôme=王 小东"}, "J\xe9r\xf4me=" + Gb(u"王^小东"), 2},
      {"one term extended to three groups", {u"ISO_IR 100"}, {u"A=B=C"}, "A=B=C ", 3},
      {"two values", {u"ISO_IR 100"}, {u"A B", u"C"}, "A^B\\C ", 1},
      {"utf-8", {u"ISO_IR 192"}, {u"王 小東"}, "\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1", 1},
      {"utf-16 separator is one unit", {u"UTF-16"}, {u"A=B"}, std::string("A\0=\0B\0", 6), 2},
      {"gb2312 components open with the designator", {u"ISO_IR 100", u"ISO 2022 IR 58"}, {u"Zhang San=张 三"},
       "Zhang^San=\x1b$)A\xd5\xc5^\x1b$)A\xc8\xfd ", 2},
      {"korean the same way", {u"ISO_IR 100", u"ISO 2022 IR 149"}, {u"Hong=홍 X"}, "Hong=\x1b$)C\xc8\xab^X ", 2},
      {"jis x 0212 group, back to ascii at carets and at its end", {u"ISO 2022 IR 87", u"ISO 2022 IR 159"},
       {u"Yamada=丂 山"}, "Yamada=\x1b$(D0!\x1b(B^\x1b$B;3\x1b(B ", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LStringList terms = Terms(c.terms);
    LVector<LVariant> values;
    for (const char16_t* v : c.values) values.push_back(LVariant(v));
    const std::string bytes = Encode(terms, values);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_EQ(terms.Count(), c.termsAfter);
    // What we write reads back as the value set, once the padding is dropped.
    LStringList again = Terms(c.terms);
    // The two-value row is left out because decoding keeps a backslash inside a single value. The
    // fresh list holds the original terms, not the extended ones, so the bytes must be readable
    // with what the caller first supplied.
    if (again.Count() && c.values.size() == 1) {
      EXPECT_EQ(Decode(again, bytes).TrimRight(), WideString(*c.values.begin()));
    }
  }
}

}  // namespace
