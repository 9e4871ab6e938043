// Our own UTF-8 <-> UTF-16 codec. Malformed UTF-8 yields one U+FFFD per maximal invalid
// subsequence; lone surrogates in UTF-16 are encoded as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace utf8 {

void AppendDecoded(std::string_view bytes, std::u16string& out);
void AppendEncoded(std::u16string_view text, std::string& out);

inline std::u16string Decode(std::string_view bytes) {
  std::u16string out;
  AppendDecoded(bytes, out);
  return out;
}
inline std::string Encode(std::u16string_view text) {
  std::string out;
  AppendEncoded(text, out);
  return out;
}

}  // namespace utf8
