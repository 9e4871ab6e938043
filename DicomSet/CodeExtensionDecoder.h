// Decoding of text values written with ISO 2022 code extensions: escape sequences in the bytes
// designate the character sets (JIS X 0208 and JIS X 0212 as two-byte G0 sets, the ISO 8859
// upper halves, JIS X 0201 katakana, KS X 1001 and GB 2312 as G1 sets), and the sets of the
// first Specific Character Set term come back at every delimiter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dicom::charset {

// Decodes bytes whose one-byte runs start in firstConversion (the conversion of the first term;
// a two-byte G0 set there leaves bytes above 0x7F undesignated, so they decode as U+FFFD).
// Escape sequences are consumed; one that is not known stays in the text.
std::u16string DecodeCodeExtensions(uint32_t firstConversion, std::string_view bytes);

}  // namespace dicom::charset
