/*
 * Converts text between GB18030 and UTF-8 through iconv, giving the empty string when the
 * conversion fails.
 */
#include "LocalText.h"

#include <iconv.h>

#include <vector>

namespace tarnwell {

namespace {

std::string Convert(std::string in, const char* to, const char* from) {
  bool ascii = true;
  for (unsigned char c : in) ascii = ascii && c < 0x80;
  // Both encodings share the ASCII bytes, so such text needs no converter.
  if (ascii) return in;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  // A character takes at most four bytes in either encoding, so one iconv call has room enough.
  std::vector<char> out(in.size() * 4 + 4);
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t result = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return "";
  return std::string(out.data(), dst - out.data());
}

}  // namespace

std::string Gb18030ToUtf8(const char* text) { return text ? Convert(text, "UTF-8", "GB18030") : std::string(); }

std::string Utf8ToGb18030(const std::string& text) { return Convert(text, "GB18030", "UTF-8"); }

}  // namespace tarnwell
