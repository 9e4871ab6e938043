// Table-driven conversion of the Chinese code pages GB18030 (54936) and GBK/CP936 (936), which
// carry nearly all narrow text of the system. The tables are filled once per process and code
// page from iconv itself, so that both directions always agree with it; what no table covers (an
// invalid or unmapped sequence) is handed to iconv one sequence at a time. Work and memory are
// linear in the text.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace codepage::detail {

// Appends the decoding of bytes to out. fallback is an iconv descriptor from the code page to
// UTF-16LE for the sequences the tables do not cover; decodeWithIconv runs it. False (nothing
// appended) for any other code page.
using IconvDecodeFn = void (*)(iconv_t cd, std::string_view bytes, std::u16string& out);
bool DecodeChinese(uint32_t codePage, std::string_view bytes, std::u16string& out, iconv_t fallback, IconvDecodeFn decodeWithIconv);

// Appends the encoding of text to out; a unit the code page lacks (and a lone surrogate) becomes
// '?', as iconv's substitution does. False (nothing appended) for any other code page.
bool EncodeChinese(uint32_t codePage, std::u16string_view text, std::string& out);

}  // namespace codepage::detail
