// Code-page conversion between narrow byte text and UTF-16, the job Windows does with
// MultiByteToWideChar/WideCharToMultiByte (flags 0): invalid input is substituted, never dropped
// whole (U+FFFD when decoding, '?' when encoding) and the conversion goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace codepage {

// Windows code page numbers used by the system.
inline constexpr uint32_t kSystemAnsi = 0;  // stands for SystemCodePage()
inline constexpr uint32_t kGB2312 = 936;
inline constexpr uint32_t kUtf16LE = 1200;
inline constexpr uint32_t kUtf16BE = 1201;
inline constexpr uint32_t kGB18030 = 54936;
// GB 2312 in its EUC form: the bytes ISO 2022 IR 58 puts behind its designation.
inline constexpr uint32_t kGB2312Euc = 51936;
inline constexpr uint32_t kUtf8 = 65001;

// The process's "system ANSI code page" (936 unless changed). OS-facing strings are UTF-8 and
// never go through it.
uint32_t SystemCodePage();
void SetSystemCodePage(uint32_t codePage);

// True when the code page can be converted on this machine.
bool IsSupported(uint32_t codePage);

// Decodes bytes of the code page into UTF-16. Returns false (and leaves out empty) only when the
// code page is unknown; malformed bytes become U+FFFD.
bool Decode(uint32_t codePage, std::string_view bytes, std::u16string& out);
// Encodes UTF-16 into the code page. Returns false only when the code page is unknown;
// characters the code page lacks and lone surrogates become '?'.
bool Encode(uint32_t codePage, std::u16string_view text, std::string& out);

// Convenience forms that return the empty string on an unknown code page.
std::u16string Decode(uint32_t codePage, std::string_view bytes);
std::string Encode(uint32_t codePage, std::u16string_view text);

}  // namespace codepage
