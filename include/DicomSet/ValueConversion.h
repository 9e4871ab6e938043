// Conversion of element values between their stored bytes and LVariant values, by VR, for every
// VR except the five whose text depends on the Specific Character Set (CharacterSet.h). Nothing
// here throws for bad data: unparsable numbers give 0, unparsable dates the zero date-time or no
// value.
#pragma once

#include <cstdint>

#include "SysUtils/DateTime.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

class LMemoryStream;

namespace dicom {

// Binary VRs (FD, FL, SL, UL, SS, US, AT): one value per whole group of the VR's size in the
// value's bytes, in the byte order (reversed unless 1234); a trailing partial value is ignored.
// Other VRs append nothing.
void DecodeBinaryValues(uint16_t vr, const uint8_t* bytes, uint32_t length, uint32_t byteOrder, LVector<LVariant>& values);

// The plain text path of AE, AS, CS, DA, DS, DT, IS, TM, UI and UT (and UC, UR): the value is
// cut at its first NUL and trimmed, split at backslashes, and each part converted by VR.
void DecodeText(uint16_t vr, const char* bytes, uint32_t length, LVector<LVariant>& values);

// DA "yyyymmdd" (or a ten-character form such as "2020.01.01"), TM in every form of the standard
// ("HH", "HHMM", "HHMMSS", "HHMMSS.FFFFFF" and the older "HH:MM:SS"; the fraction is dropped, the
// result is the time of day as a fraction of one day), DT as a date followed by a time. Invalid
// texts give the zero date-time; so does midnight, which cannot be told apart from it.
LDateTime ParseDA(const AnsiString& text);
LDateTime ParseTM(const AnsiString& text);
LDateTime ParseDT(const AnsiString& text);

// A new stream holding the encoded values, or null when nothing is encoded (PN, the VRs without
// values, an empty text); the caller owns it.
LMemoryStream* EncodeValues(const LVector<LVariant>& values, uint16_t vr, uint32_t byteOrder);
// The values' narrow texts joined by backslashes, padded to even length with pad. DS numbers
// held as floating point are written within the 16 characters of the VR (see FormatDS).
LMemoryStream* EncodeTextValues(const LVector<LVariant>& values, uint32_t byteOrder, char pad, uint16_t vr = 0);
LMemoryStream* MakeTextStream(const AnsiString& text, char pad);
// Digits-only texts as they are, date-times formatted for the VR, joined by "-" (a range).
LMemoryStream* EncodeDates(const LVector<LVariant>& values, uint16_t vr, uint32_t byteOrder);
LMemoryStream* EncodeNumbers(const LVector<LVariant>& values, uint16_t vr, uint32_t byteOrder);
LMemoryStream* EncodeTags(const LVector<LVariant>& values, uint32_t byteOrder);

// A DS number: "%f" when that fits 16 characters and keeps a non-zero value non-zero, otherwise
// the shortest form that fits.
AnsiString FormatDS(double value);

}  // namespace dicom

// Checks a UID and logs what is wrong with it (too long, or a character other than a digit, "."
// or the query wildcard "*"); the value is kept either way.
void DecodeUID(const AnsiString& uid);
