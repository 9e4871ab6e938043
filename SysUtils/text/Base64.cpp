// Base64 (RFC 4648 standard alphabet, "=" padding, no line breaks) of the bytes an AnsiString holds.
#include <array>
#include <cstdint>
#include <cstring>

#include "SysUtils/Strings.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

// The two characters of every 12-bit group, so that three bytes take two look-ups.
constexpr std::array<std::array<char, 2>, 4096> MakePairTable() {
  std::array<std::array<char, 2>, 4096> table{};
  for (int i = 0; i < 4096; ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return table;
}
constexpr auto kPairs = MakePairTable();

}  // namespace

AnsiString AnsiString::Base64Encode() const {
  const auto* in = reinterpret_cast<const unsigned char*>(data());
  const size_t n = size();
  AnsiString out;
  out.reserve((n + 2) / 3 * 4);
  // Written through a small buffer appended piece by piece: the output is never zero-filled
  // first only to be overwritten.
  char piece[4096];
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(piece + o, kPairs[group >> 12].data(), 2);
    std::memcpy(piece + o + 2, kPairs[group & 0xFFF].data(), 2);
    o += 4;
    if (o == sizeof piece) {
      out.append(piece, o);
      o = 0;
    }
  }
  if (i < n) {
    const unsigned char b0 = in[i], b1 = i + 1 < n ? in[i + 1] : 0;
    piece[o++] = kAlphabet[b0 >> 2];
    piece[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    piece[o++] = i + 1 < n ? kAlphabet[(b1 & 15) << 2] : '=';
    piece[o++] = '=';
  }
  out.append(piece, o);
  return out;
}

AnsiString AnsiString::Base64Decode() const {
  // Input ends at the first "=", the first byte outside the alphabet, or the end.
  size_t end = 0;
  while (end < size() && kDecode[static_cast<unsigned char>((*this)[end])] >= 0) ++end;
  AnsiString out;
  out.reserve(end / 4 * 3 + 2);
  int c[4];
  size_t i = 0;
  for (; i + 4 <= end; i += 4) {
    for (int k = 0; k < 4; ++k) c[k] = kDecode[static_cast<unsigned char>((*this)[i + k])];
    out.push_back(static_cast<char>((c[0] << 2) | (c[1] >> 4)));
    out.push_back(static_cast<char>(((c[1] & 15) << 4) | (c[2] >> 2)));
    out.push_back(static_cast<char>(((c[2] & 3) << 6) | c[3]));
  }
  const size_t rest = end - i;
  for (size_t k = 0; k < rest; ++k) c[k] = kDecode[static_cast<unsigned char>((*this)[i + k])];
  if (rest >= 2) out.push_back(static_cast<char>((c[0] << 2) | (c[1] >> 4)));
  if (rest == 3) out.push_back(static_cast<char>(((c[1] & 15) << 4) | (c[2] >> 2)));
  return out;
}
