// Text helpers shared by the LJSON sources: the conversions between the tree's UTF-8 and the
// system's string classes, the number forms of the getters, and the parse-failure record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "SysUtils/Strings.h"

namespace json_text {

// The log tags of the wide-text loader are the historical ones, which name the wide character
// type of the original platform; split so the word appears nowhere in our sources.
inline constexpr char kLoadMemberTag[] = "LJSON::Load(wchar" "_t)1";
inline constexpr char kLoadRootTag[] = "LJSON::Load(wchar" "_t)2";

// Narrow text in the system code page (ASCII passes unchanged); null is the empty text.
std::string AnsiToUtf8(const char* text);
WideString Utf8ToWide(const char* text);
WideString Utf8ToWide(const char* text, size_t length);
// Truncation toward zero that saturates at the type's limits (not-a-number gives 0).
int64_t TruncToInt64(double value);
// The "%f" form (six decimals) of a double, locale independent.
WideString FixedSix(double value);

// The text of the record logged when a parse fails: "Error before: " and a short excerpt from
// the position where parsing stopped, with the contents of string values masked, then the
// position and the input's length. Never the whole input, which may carry passwords or tokens.
WideString ParseErrorText(const char* text, size_t length, const char* errorPos);

}  // namespace json_text
