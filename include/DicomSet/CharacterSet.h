// Specific Character Set (0008,0005) handling: the mapping of its terms to code pages and the
// conversion of the five VRs whose bytes depend on it (SH, LO, PN, LT, ST) between stored bytes
// and wide text. Every other text VR is GB18030 (see ValueConversion.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils/Strings.h"

class LStringList;
class LMemoryStream;
class LVariant;
template <class T>
class LVector;

namespace dicom {

// Code page of a Specific Character Set term; 0 (the system's ANSI code page) for any term not
// in the table, the empty term included. UTF-8 and UTF-16 terms are not in the table.
uint32_t CharsetToCodePage(const AnsiString& term);

// True for the VRs converted through the character set: SH, LO, PN, LT and ST.
bool IsCharsetVR(uint16_t vr);

// Decodes one stored value (its bytes, trailing padding included) into value. The terms apply to
// the "="-separated component groups in order; an empty list is given the term GB18030 first.
// When a term is of the "ISO 2022 ..." form (and none is UTF-8 or UTF-16), the value's escape
// sequences choose the character sets instead, starting from the first term's at each delimiter.
// Carets become spaces. Returns false, value untouched, for an empty text.
bool DecodeCharsetValue(LStringList& terms, const char* bytes, uint32_t length, WideString& value);

// Encodes the values (joined by backslashes, spaces written as carets, each component group in
// the code page of its term) into a new stream at position 0, padded with a space to even
// length. The terms are extended by their last one until each group has one. The caller owns the
// stream.
LMemoryStream* EncodeCharsetValues(LStringList& terms, const LVector<LVariant>& values);

// The conversions on plain text, under the two functions above. A term's "conversion" is its
// code page, or one of these markers for the terms that take the whole text.
namespace charset {

inline constexpr uint32_t kWholeUtf8 = 65001;
inline constexpr uint32_t kWholeUtf16 = 1200;

// CharsetToCodePage, or a marker for the UTF-8 ("ISO_IR 192", "utf-8", "UTF-8") and UTF-16
// ("unicode", "UNICODE", "utf-16", "UTF-16") terms.
uint32_t TermConversion(std::u16string_view term);
uint32_t TermConversion(std::string_view term);

// Decoding of a non-empty text with one conversion per term (at least one).
WideString DecodeText(const std::vector<uint32_t>& conversions, std::string_view bytes);

// The conversion of the "="-separated group at the index: that of the term at its place (the last
// term for further groups); under code extensions, a group whose term designates no set of its own
// ("ISO 2022 IR 6", an empty first value) takes the first set the terms designate.
uint32_t GroupConversion(const LStringList& terms, size_t group);
// Appends one component group (spaces already carets) in the conversion's encoding.
void AppendGroup(uint32_t conversion, std::u16string_view group, std::string& out);
// Appends the "=" that ends a group in the conversion's encoding.
void AppendGroupSeparator(uint32_t conversion, std::string& out);

}  // namespace charset
}  // namespace dicom
