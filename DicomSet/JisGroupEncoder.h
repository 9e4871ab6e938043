// Writing of a component group under the "ISO 2022 IR 159" term: JIS X 0212 cells behind
// ESC $ ( D, the JIS X 0208 cells a Japanese name also needs behind ESC $ B, and every run of
// one-byte text (delimiters included) and the group's end back in ASCII behind ESC ( B.
#pragma once

#include <string>
#include <string_view>

namespace dicom::charset {

// Appends the group's bytes; a character in neither JIS set becomes '?'.
void AppendJisX0212Group(std::u16string_view group, std::string& out);

}  // namespace dicom::charset
