#include "ChineseCodePages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

static_assert(std::endian::native == std::endian::little, "encoding table entries are written as little-endian words");

namespace codepage::detail {
namespace {

constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr size_t kLeads = kLeadLast - kLeadFirst + 1;
constexpr size_t kTrails = kTrailLast - kTrailFirst + 1;

// Four-byte GB18030 sequences (lead, digit, lead, digit) counted from 81 30 81 30.
constexpr uint32_t kFourByteBmpCount = 4 * 12600;  // leads 81..84: the BMP characters
constexpr uint32_t kSupplementaryStart = 189000;    // 90 30 81 30 is U+10000

bool IsLead(unsigned b) { return b >= kLeadFirst && b <= kLeadLast; }
bool IsTrail(unsigned b) { return b >= kTrailFirst && b <= kTrailLast && b != 0x7F; }
bool IsDigit(unsigned b) { return b >= 0x30 && b <= 0x39; }

uint32_t FourByteIndex(const unsigned char* p) {
  return (((p[0] - kLeadFirst) * 10u + (p[1] - 0x30u)) * 126u + (p[2] - kLeadFirst)) * 10u + (p[3] - 0x30u);
}

// Converts one short sequence with iconv; the count of output bytes, or 0 when iconv refuses it
// or leaves part of it.
size_t ConvertOne(iconv_t cd, const void* in, size_t inLength, void* out, size_t outRoom) {
  char* src = static_cast<char*>(const_cast<void*>(in));
  char* dst = static_cast<char*>(out);
  size_t srcLeft = inLength, dstLeft = outRoom;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return 0;
  return outRoom - dstLeft;
}

// Decoding tables: 0 where iconv does not give exactly one UTF-16 unit.
struct DecodeTables {
  std::array<char16_t, kLeads * kTrails> pairs{};
  std::vector<char16_t> fourByteBmp;  // GB18030 only, by FourByteIndex
};

// Encoding table: the bytes of each BMP unit, first byte in the lowest 8 bits, and their count. A
// unit the code page lacks has the substitute '?'; only surrogates have length 0 (they are
// encoded in pairs, or as '?' alone).
struct EncodeTable {
  std::array<uint32_t, 0x10000> bytes{};
  std::array<uint8_t, 0x10000> length{};
  // Supplementary characters with a two-byte code (GB18030 gives a few of the former private-use
  // pairs to Extension B), sorted by code point; all others follow the four-byte rule.
  std::vector<std::pair<uint32_t, uint32_t>> twoByteSupplementary;
};

void FillDecodeTables(DecodeTables& tables, const char* iconvName, bool fourByte) {
  iconv_t cd = iconv_open("UTF-16LE", iconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  char16_t unit[4];
  for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
    for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
      if (!IsTrail(trail)) continue;
      const unsigned char in[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
      if (ConvertOne(cd, in, 2, unit, sizeof unit) == 2) tables.pairs[(lead - kLeadFirst) * kTrails + (trail - kTrailFirst)] = unit[0];
    }
  }
  if (fourByte) {
    tables.fourByteBmp.assign(kFourByteBmpCount, 0);
    for (uint32_t index = 0; index < kFourByteBmpCount; ++index) {
      const unsigned char in[4] = {static_cast<unsigned char>(kLeadFirst + index / 12600), static_cast<unsigned char>(0x30 + index / 1260 % 10),
                                   static_cast<unsigned char>(kLeadFirst + index / 10 % 126), static_cast<unsigned char>(0x30 + index % 10)};
      if (ConvertOne(cd, in, 4, unit, sizeof unit) == 2) tables.fourByteBmp[index] = unit[0];
    }
  }
  iconv_close(cd);
}

void FillEncodeTable(EncodeTable& table, const char* iconvName) {
  for (uint32_t unit = 0; unit < 0x10000; ++unit) {
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    table.bytes[unit] = unit < 0x80 ? unit : '?';
    table.length[unit] = surrogate ? 0 : 1;
  }
  iconv_t cd = iconv_open(iconvName, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  for (uint32_t unit = 0x80; unit < 0x10000; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // only as pairs
    const char16_t in = static_cast<char16_t>(unit);
    unsigned char out[8];
    const size_t n = ConvertOne(cd, &in, 2, out, sizeof out);
    if (n == 0 || n > 4) continue;  // keeps the substitute
    uint32_t packed = 0;
    for (size_t k = n; k-- > 0;) packed = packed << 8 | out[k];
    table.bytes[unit] = packed;
    table.length[unit] = static_cast<uint8_t>(n);
  }
  iconv_close(cd);
  iconv_t back = iconv_open("UTF-16LE", iconvName);
  if (back == reinterpret_cast<iconv_t>(-1)) return;
  for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
    for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
      const unsigned char in[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
      char16_t units[4];
      if (!IsTrail(trail) || ConvertOne(back, in, 2, units, sizeof units) != 4) continue;
      const uint32_t cp = 0x10000 + ((units[0] - 0xD800u) << 10) + (units[1] - 0xDC00u);
      table.twoByteSupplementary.emplace_back(cp, lead | trail << 8);
    }
  }
  iconv_close(back);
  std::sort(table.twoByteSupplementary.begin(), table.twoByteSupplementary.end());
}

const char* IconvNameOf(uint32_t codePage) {
  if (codePage == 54936) return "GB18030";
  if (codePage == 936) return "CP936";
  return nullptr;
}

// Tables are built on first use, once per process and code page.
template <class Table, class Fill>
const Table& Lazy(std::once_flag& once, std::unique_ptr<Table>& table, Fill fill) {
  std::call_once(once, [&] {
    table = std::make_unique<Table>();
    fill(*table);
  });
  return *table;
}

const DecodeTables& DecodeTablesFor(uint32_t codePage) {
  static std::once_flag gbOnce, gbkOnce;
  static std::unique_ptr<DecodeTables> gb, gbk;
  if (codePage == 54936) return Lazy(gbOnce, gb, [](DecodeTables& t) { FillDecodeTables(t, "GB18030", true); });
  return Lazy(gbkOnce, gbk, [](DecodeTables& t) { FillDecodeTables(t, "CP936", false); });
}

const EncodeTable& EncodeTableFor(uint32_t codePage) {
  static std::once_flag gbOnce, gbkOnce;
  static std::unique_ptr<EncodeTable> gb, gbk;
  if (codePage == 54936) return Lazy(gbOnce, gb, [](EncodeTable& t) { FillEncodeTable(t, "GB18030"); });
  return Lazy(gbkOnce, gbk, [](EncodeTable& t) { FillEncodeTable(t, "CP936"); });
}

// The unit(s) of a four-byte GB18030 sequence; 0 units when no table or rule covers it.
int FourByteUnits(const DecodeTables& tables, const unsigned char* p, char16_t* units) {
  const uint32_t index = FourByteIndex(p);
  if (index < tables.fourByteBmp.size()) {
    units[0] = tables.fourByteBmp[index];
    return units[0] != 0 ? 1 : 0;
  }
  if (index < kSupplementaryStart) return 0;
  const uint32_t cp = 0x10000 + (index - kSupplementaryStart);
  if (cp > 0x10FFFF) return 0;
  units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return 2;
}

}  // namespace

bool DecodeChinese(uint32_t codePage, std::string_view bytes, std::u16string& out, iconv_t fallback, IconvDecodeFn decodeWithIconv) {
  if (!IconvNameOf(codePage)) return false;
  const DecodeTables& tables = DecodeTablesFor(codePage);
  const bool gb18030 = codePage == 54936;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t base = out.size();
  // No sequence gives more units than it has bytes, iconv's substitutions included; the output
  // is sized once and never moves.
  out.resize(base + n);
  char16_t* dst = out.data() + base;
  size_t o = 0;
  size_t i = 0;
  std::u16string piece;
  while (i < n) {
    const unsigned b = in[i];
    if (b < 0x80) {
      dst[o++] = static_cast<char16_t>(b);
      ++i;
      continue;
    }
    const bool lead = IsLead(b) && i + 1 < n;
    if (lead && IsTrail(in[i + 1])) {
      const char16_t unit = tables.pairs[(b - kLeadFirst) * kTrails + (in[i + 1] - kTrailFirst)];
      if (unit != 0) {
        dst[o++] = unit;
        i += 2;
        continue;
      }
    }
    const bool fourByte = lead && IsDigit(in[i + 1]);
    if (gb18030 && fourByte && i + 3 < n && IsLead(in[i + 2]) && IsDigit(in[i + 3])) {
      const int units = FourByteUnits(tables, in + i, dst + o);
      if (units > 0) {
        o += static_cast<size_t>(units);
        i += 4;
        continue;
      }
    }
    // Invalid bytes and unmapped sequences: iconv decides, and substitutes, for this sequence
    // alone; its units go straight into the output.
    size_t length = 1;
    if (fourByte) length = std::min<size_t>(4, n - i);
    else if (lead && IsTrail(in[i + 1])) length = 2;
    piece.clear();
    decodeWithIconv(fallback, bytes.substr(i, length), piece);
    if (piece.size() > length) {  // never expected; kept safe all the same
      out.resize(out.size() + piece.size() - length);
      dst = out.data() + base;
    }
    for (const char16_t unit : piece) dst[o++] = unit;
    i += length;
  }
  out.resize(base + o);
  return true;
}

namespace {

bool IsSurrogate(char16_t unit) { return (unit & 0xF800) == 0xD800; }

// True when text[i] and text[i + 1] form a surrogate pair.
bool IsPairAt(std::u16string_view text, size_t i) {
  return text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
}

// The two-byte code (first byte lowest) of the supplementary character at text[i], or 0.
uint32_t TwoByteSupplementary(const EncodeTable& table, std::u16string_view text, size_t i) {
  const auto& pairs = table.twoByteSupplementary;
  if (pairs.empty()) return 0;
  const uint32_t cp = 0x10000 + ((text[i] - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
  const auto it = std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(cp, uint32_t{0}));
  return it != pairs.end() && it->first == cp ? it->second : 0;
}

}  // namespace

bool EncodeChinese(uint32_t codePage, std::u16string_view text, std::string& out) {
  if (!IconvNameOf(codePage)) return false;
  const EncodeTable& table = EncodeTableFor(codePage);
  const bool gb18030 = codePage == 54936;
  const size_t n = text.size();
  // The exact size first, so that the output is allocated once and holds no spare room.
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t unit = text[i];
    if (!IsSurrogate(unit)) {
      size += table.length[unit];
    } else if (gb18030 && IsPairAt(text, i)) {
      size += TwoByteSupplementary(table, text, i) ? 2 : 4;
      ++i;
    } else {
      size += 1;  // '?'
    }
  }
  const size_t base = out.size();
  // Every unit writes four bytes and keeps as many as its code has: three bytes of slack.
  out.resize(base + size + 3);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + base);
  for (size_t i = 0; i < n; ++i) {
    const char16_t unit = text[i];
    if (!IsSurrogate(unit)) {
      std::memcpy(dst, &table.bytes[unit], 4);
      dst += table.length[unit];
      continue;
    }
    if (!gb18030 || !IsPairAt(text, i)) {
      // A lone surrogate, or (CP936, which lacks the supplementary planes) either unit of a pair.
      *dst++ = '?';
      continue;
    }
    if (const uint32_t code = TwoByteSupplementary(table, text, i)) {
      *dst++ = static_cast<unsigned char>(code);
      *dst++ = static_cast<unsigned char>(code >> 8);
    } else {
      const uint32_t index = kSupplementaryStart + ((unit - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
      *dst++ = static_cast<unsigned char>(kLeadFirst + index / 12600);
      *dst++ = static_cast<unsigned char>(0x30 + index / 1260 % 10);
      *dst++ = static_cast<unsigned char>(kLeadFirst + index / 10 % 126);
      *dst++ = static_cast<unsigned char>(0x30 + index % 10);
    }
    ++i;
  }
  out.resize(base + size);
  return true;
}

}  // namespace codepage::detail
