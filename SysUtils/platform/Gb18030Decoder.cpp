/*
 * Decodes GB18030 and CP936 text to UTF-16 with a lookup table per code page, built on first use
 * by running every two-byte pair through iconv. The decoding loop writes ASCII and mapped pairs
 * straight into the output and passes everything else to the caller's iconv function, piece by
 * piece. The tables are shared by all threads and not changed once built.
 */
#include "Gb18030Decoder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace codepage::detail {
namespace {

constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr size_t kLeads = kLeadLast - kLeadFirst + 1;
constexpr size_t kTrails = kTrailLast - kTrailFirst + 1;

bool IsTrail(unsigned b) { return b >= kTrailFirst && b <= kTrailLast && b != 0x7F; }

// One entry per lead/trail pair; 0 where iconv does not map the pair to a single UTF-16 unit.
struct PairTable {
  // Row by lead, column by trail, 191 columns a row: the pair 0x82 0x41 is at 1 * 191 + 1 = 192.
  std::array<char16_t, kLeads * kTrails> units{};
};

std::unique_ptr<PairTable> BuildTable(const char* iconvName) {
  auto table = std::make_unique<PairTable>();
  iconv_t cd = iconv_open("UTF-16LE", iconvName);
  // Without a converter the table stays all zero, so every pair takes the iconv path.
  if (cd == (iconv_t)-1) return table;
  for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
    for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
      if (!IsTrail(trail)) continue;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char16_t outUnits[4] = {};
      char* src = in;
      size_t srcLeft = 2;
      char* dst = reinterpret_cast<char*>(outUnits);
      size_t dstLeft = sizeof outUnits;
      // Resets the conversion state, so a pair that failed cannot affect the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Accepts only pairs consumed whole that gave exactly one unit (2 bytes); a pair giving two
      // units stays 0.
      if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != (size_t)-1 && srcLeft == 0 && dstLeft == sizeof outUnits - 2)
        table->units[(lead - kLeadFirst) * kTrails + (trail - kTrailFirst)] = outUnits[0];
    }
  }
  iconv_close(cd);
  return table;
}

const PairTable* TableFor(uint32_t codePage) {
  // call_once lets threads decode at the same time: the first builds the table while the others
  // wait.
  static std::once_flag gbOnce, gbkOnce;
  static std::unique_ptr<PairTable> gb, gbk;
  if (codePage == 54936) {
    std::call_once(gbOnce, [] { gb = BuildTable("GB18030"); });
    return gb.get();
  }
  if (codePage == 936) {
    std::call_once(gbkOnce, [] { gbk = BuildTable("CP936"); });
    return gbk.get();
  }
  return nullptr;
}

}  // namespace

// Returns false, with out untouched, for a code page that has no table.
bool DecodeDoubleByte(uint32_t codePage, std::string_view bytes, std::u16string& out, iconv_t fallback, IconvDecodeFn decodeWithIconv) {
  const PairTable* table = TableFor(codePage);
  if (!table) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t base = out.size();
  // Each byte yields at most one unit on the table path, so n units are enough; the surplus is cut
  // off at the end.
  out.resize(base + n);
  char16_t* dst = out.data() + base;
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    const unsigned b = in[i];
    if (b < 0x80) {
      dst[o++] = static_cast<char16_t>(b);
      ++i;
      continue;
    }
    if (b >= kLeadFirst && b <= kLeadLast && i + 1 < n && IsTrail(in[i + 1])) {
      const char16_t unit = table->units[(b - kLeadFirst) * kTrails + (in[i + 1] - kTrailFirst)];
      if (unit != 0) {
        dst[o++] = unit;
        i += 2;
        continue;
      }
    }
    // Four-byte sequences (lead, digit, lead, digit), invalid bytes and unmapped pairs: iconv
    // decides, and substitutes, one character at a time.
    const bool lead = b >= kLeadFirst && b <= kLeadLast;
    // A lead followed by a digit byte takes up to four bytes, fewer at the end of the text: with
    // two bytes left, length is 2. A lone lead or an invalid byte goes alone.
    size_t length = 1;
    if (lead && i + 1 < n && in[i + 1] >= 0x30 && in[i + 1] <= 0x39) length = std::min<size_t>(4, n - i);
    else if (lead && i + 1 < n && IsTrail(in[i + 1])) length = 2;
    // The callback appends, so out must end exactly at the last decoded unit.
    out.resize(base + o);
    decodeWithIconv(fallback, bytes.substr(i, length), out);
    o = out.size() - base;
    // Makes room again for the rest of the input. dst is taken anew because resizing may have
    // moved the buffer.
    out.resize(base + o + (n - i));
    dst = out.data() + base;
    i += length;
  }
  out.resize(base + o);
  return true;
}

}  // namespace codepage::detail
