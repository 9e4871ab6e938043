// Table-driven decoding of the one- and two-byte GB18030 (and GBK/CP936) characters, which make up
// nearly all Chinese text; four-byte sequences and anything unusual are handed to iconv. The table
// is filled once per code page from iconv itself, so both paths always agree.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace codepage::detail {

// Appends the decoding of bytes to out. fallback is an iconv descriptor from the code page to
// UTF-16LE used for the sequences the table does not cover; decodeWithIconv runs it.
using IconvDecodeFn = void (*)(iconv_t cd, std::string_view bytes, std::u16string& out);
bool DecodeDoubleByte(uint32_t codePage, std::string_view bytes, std::u16string& out, iconv_t fallback, IconvDecodeFn decodeWithIconv);

}  // namespace codepage::detail
