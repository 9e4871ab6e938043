// The Chinese code pages against glibc iconv in the same process: every BMP character and a
// spread of supplementary ones in both directions, texts mixing one-, two- and four-byte
// sequences, and the substitution of what iconv refuses.
#include "SysUtils/CodePage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// iconv's conversion of a whole valid input; empty when iconv refuses any part of it.
std::string IconvConvert(const char* to, const char* from, const std::string& input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(input.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(input.data());
  size_t srcLeft = input.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || srcLeft != 0) return {};
  out.resize(out.size() - dstLeft);
  return out;
}

std::string Utf16Bytes(const std::u16string& text) { return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2); }

std::u16string FromUtf16Bytes(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return text;
}

void AppendCodePoint(std::u16string& text, uint32_t cp) {
  if (cp < 0x10000) {
    text.push_back(static_cast<char16_t>(cp));
  } else {
    text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  }
}

struct Page {
  uint32_t codePage;
  const char* iconvName;
};
const Page kPages[] = {{codepage::kGB18030, "GB18030"}, {codepage::kGB2312, "CP936"}};

TEST(CodePage, EveryCharacterConvertsAsIconvDoesBothWays) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.iconvName);
    size_t mapped = 0;
    // The BMP and Extension B whole (some of its characters have two-byte codes), the rest of
    // the supplementary planes sampled.
    for (uint32_t cp = 1; cp <= 0x10FFFF; cp += cp < 0x2A700 ? 1 : 97) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      std::u16string text;
      AppendCodePoint(text, cp);
      const std::string expected = IconvConvert(page.iconvName, "UTF-16LE", Utf16Bytes(text));
      const std::string encoded = codepage::Encode(page.codePage, text);
      if (expected.empty()) {
        // A character the code page lacks: one '?' per UTF-16 unit.
        ASSERT_EQ(encoded, std::string(text.size(), '?')) << std::hex << cp;
        continue;
      }
      ++mapped;
      ASSERT_EQ(encoded, expected) << std::hex << cp;
      ASSERT_EQ(codepage::Decode(page.codePage, expected), FromUtf16Bytes(IconvConvert("UTF-16LE", page.iconvName, expected)))
          << std::hex << cp;
    }
    EXPECT_GT(mapped, 20000u);
  }
}

TEST(CodePage, MixedTextsMatchIconvAndRoundTrip) {
  std::mt19937 rng(7);
  // ASCII, common Chinese, CJK Extension A (four bytes in GB18030) and B (supplementary).
  const std::pair<uint32_t, uint32_t> ranges[] = {{0x20, 0x7E}, {0x4E00, 0x9FA5}, {0x3400, 0x4DB5}, {0x20000, 0x2A6D6}, {0x3000, 0x303F}};
  for (int round = 0; round < 50; ++round) {
    std::u16string text;
    const int length = static_cast<int>(rng() % 3000);
    for (int k = 0; k < length; ++k) {
      const auto& [lo, hi] = ranges[rng() % std::size(ranges)];
      AppendCodePoint(text, lo + rng() % (hi - lo + 1));
    }
    const std::string gb = IconvConvert("GB18030", "UTF-16LE", Utf16Bytes(text));
    ASSERT_FALSE(gb.empty());
    const std::string encoded = codepage::Encode(codepage::kGB18030, text);
    const std::u16string decoded = codepage::Decode(codepage::kGB18030, gb);
    // The first difference only: whole texts would drown the report.
    ASSERT_EQ(std::mismatch(encoded.begin(), encoded.end(), gb.begin(), gb.end()).first - encoded.begin(), static_cast<ptrdiff_t>(gb.size()))
        << "round " << round << ", sizes " << encoded.size() << "/" << gb.size();
    ASSERT_EQ(std::mismatch(decoded.begin(), decoded.end(), text.begin(), text.end()).first - decoded.begin(), static_cast<ptrdiff_t>(text.size()))
        << "round " << round << ", sizes " << decoded.size() << "/" << text.size();
  }
}

TEST(CodePage, WhatIconvRefusesIsSubstitutedAndTheRestKept) {
  const struct {
    std::string bytes;
    std::u16string expect;
  } decodes[] = {
      {"\xD6\xD0\xFF\xCE\xC4", u"\u4E2D\uFFFD\u6587"},  // a stray byte inside Chinese text
      {"a\x81", u"a\uFFFD"},                            // a lead byte at the end
      {"\x81\x30\x81", u"\uFFFD0\uFFFD"},                // a four-byte sequence cut short: iconv's reading
      {"\x95\x32\x82\x36x", u"\U00020000x"},            // the first character of Extension B
      {"\x81\x39\xEE\x39", u"\u3400"},                  // the first character of Extension A
      {"\xE3\x32\x9A\x35", u"\U0010FFFF"},              // the last code point
  };
  for (const auto& d : decodes) EXPECT_EQ(codepage::Decode(codepage::kGB18030, d.bytes), d.expect);
  // Beyond U+10FFFF nothing is mapped: iconv's substitution, one replacement per byte, stands.
  const std::u16string beyond = codepage::Decode(codepage::kGB18030, std::string("\xE3\x32\x9A\x36", 4));
  EXPECT_EQ(beyond.find(u'\u0000'), std::u16string::npos);
  EXPECT_NE(beyond.find(u'\uFFFD'), std::u16string::npos);

  const struct {
    uint32_t codePage;
    std::u16string text;
    std::string expect;
  } encodes[] = {
      {codepage::kGB18030, u"a\xD800" "b", "a?b"},         // a lone high surrogate
      {codepage::kGB18030, u"\xDC00", "?"},                // a lone low surrogate
      {codepage::kGB18030, u"x\xD800", "x?"},              // a high surrogate at the end
      {codepage::kGB2312, u"\U00020000\u4E2D", "??\xD6\xD0"},  // CP936 has no supplementary planes
      {codepage::kGB2312, u"\u3400", "?"},                 // nor Extension A
  };
  for (const auto& e : encodes) EXPECT_EQ(codepage::Encode(e.codePage, e.text), e.expect) << e.codePage;
}

TEST(CodePage, Utf8DecodingGrowsForStrayContinuationBytes) {
  // Stray continuation bytes stand as one replacement character each, wherever they are.
  const struct {
    std::string bytes;
    std::u16string expect;
  } cases[] = {
      {"\x80" "abcdefghij", u"\uFFFDabcdefghij"},
      {std::string(20, '\x80'), std::u16string(20, u'\uFFFD')},
      {"\xE4\xB8\xAD\xBF\xBF" "abcdefgh", u"\u4E2D\uFFFD\uFFFDabcdefgh"},
      {"\xF0\x90\x80" "a", u"\uFFFDa"},
      {"\xF0\x80\x80" "a", u"\uFFFD\uFFFD\uFFFDa"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(codepage::Decode(codepage::kUtf8, c.bytes), c.expect);
}

}  // namespace
