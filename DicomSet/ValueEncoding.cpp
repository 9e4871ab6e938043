// Encoding of LVariant values into the stored bytes of their VR.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DicomSet/Buffer.h"
#include "DicomSet/VR.h"
#include "DicomSet/ValueConversion.h"
#include "SysUtils/MemoryStream.h"

namespace dicom {
namespace {

// DICOM allows at most 16 characters for one DS value.
constexpr size_t kMaxDSLength = 16;

bool AllDigits(const AnsiString& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// snprintf cuts a very large number in fixed notation to 63 characters. That is still over the DS
// limit, so FormatDS rejects the cut text instead of using it.
AnsiString Printed(const char* format, int precision, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, precision, value);
  return AnsiString(text);
}

// Only floating-point values are fitted to the DS limit. Texts and integers keep the text the
// variant gives, whatever its length.
AnsiString ValueText(const LVariant& value, uint16_t code) {
  if (code == vr::DS && (value.variant.vt == VT_R8 || value.variant.vt == VT_R4)) return FormatDS(value.ToDouble());
  return value.ToAnsiString();
}

// The value as a date-time: dates as they are held, anything else read as text.
LDateTime AsDateTime(const LVariant& value) {
  if (value.variant.vt == VT_DATE) return LDateTime(value.variant.date);
  return LDateTime(value.ToWideString());
}

// A text made only of digits is taken as already encoded and returned unchanged, which includes
// the empty text. Others are read as a date-time, and an invalid or zero one gives an empty text.
AnsiString DateText(const LVariant& value, uint16_t code) {
  AnsiString text = value.ToAnsiString();
  if (AllDigits(text)) return text;
  const LDateTime date = AsDateTime(value);
  text.clear();
  if (date.Status() != LDateTime::kValid || !(date.Value() > 0.0)) return text;
  if (code == vr::DA) text.Format("%04d%02d%02d", date.GetYear(), date.GetMonth(), date.GetDay());
  else if (code == vr::DT)
    text.Format("%04d%02d%02d%02d%02d%02d", date.GetYear(), date.GetMonth(), date.GetDay(), date.GetHour(), date.GetMinute(), date.GetSecond());
  else text.Format("%02d%02d%02d", date.GetHour(), date.GetMinute(), date.GetSecond());
  return text;
}

// AT is absent because its values go through EncodeTags.
uint32_t NumberSize(uint16_t code) {
  switch (code) {
    case vr::FD: return 8;
    case vr::FL: case vr::SL: case vr::UL: return 4;
    case vr::SS: case vr::US: return 2;
    default: return 0;
  }
}

// The caller owns the stream. It gets its full size at once because the encoders write straight
// into Memory() and not through the stream.
LMemoryStream* SizedStream(uint32_t size) {
  auto* stream = new LMemoryStream(8192);
  stream->SetSize(size);
  return stream;
}

}  // namespace

AnsiString FormatDS(double value) {
  if (!std::isfinite(value)) value = 0.0;  // DS has no text for infinities and NaN
  const AnsiString fixed = Printed("%.*f", 6, value);
  // 1.5 gives 1.500000 and is returned here. 0.0000001 would print as 0.000000 and lose its value,
  // so a non-zero number that reads back as zero goes on to the %g form, as does any text over 16
  // characters.
  if (fixed.size() <= kMaxDSLength && (value == 0.0 || std::strtod(fixed.c_str(), nullptr) != 0.0)) return fixed;
  // The shortest text that gives the value back, or, when even that is too long, the most
  // precise one that fits.
  int precision = 1;
  while (precision < 17 && std::strtod(Printed("%.*g", precision, value).c_str(), nullptr) != value) ++precision;
  // For 1e10 / 3 the exact text is too long; 16 digits still take 17 characters, and 15 digits
  // give 3333333333.33333, which just fits.
  for (; precision > 1; --precision) {
    const AnsiString text = Printed("%.*g", precision, value);
    if (text.size() <= kMaxDSLength) return text;
  }
  // One digit with sign and exponent is at most 7 characters, so this last form fits the limit.
  return Printed("%.*g", 1, value);
}

// Returns null for an empty text. Otherwise the size is rounded up to even, as DICOM requires: 5
// characters take 6 bytes, and 6 stay 6.
LMemoryStream* MakeTextStream(const AnsiString& text, char pad) {
  if (text.empty()) return nullptr;
  const auto size = static_cast<uint32_t>((text.size() + 1) & ~size_t{1});
  LMemoryStream* stream = SizedStream(size);
  // The whole block is filled first and the text laid over it, so the pad character remains only
  // in the extra byte of an odd length.
  std::memset(stream->Memory(), static_cast<unsigned char>(pad), size);
  std::memcpy(stream->Memory(), text.data(), text.size());
  stream->SetPosition(0);
  return stream;
}

// Byte order does not matter for this text. A single empty value gives null, while two empty
// values still give the backslash between them and so a stream of 2 bytes.
LMemoryStream* EncodeTextValues(const LVector<LVariant>& values, uint32_t /*byteOrder*/, char pad, uint16_t code) {
  AnsiString text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += '\\';
    text += ValueText(values.at(i), code);
  }
  return MakeTextStream(text, pad);
}

// Joins the values with a dash, the range form that AppendDates splits when reading: two DA dates
// become 20200101-20201231, 17 characters padded to 18.
LMemoryStream* EncodeDates(const LVector<LVariant>& values, uint16_t code, uint32_t /*byteOrder*/) {
  AnsiString text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += '-';
    text += DateText(values.at(i), code);
  }
  // Only an absent time is written as noon; a real midnight "000000" stays.
  if (code == vr::TM && text.empty()) text = "1200";
  return MakeTextStream(text, ' ');
}

// An empty list gives a stream of size 0, whereas an empty text gives null.
LMemoryStream* EncodeNumbers(const LVector<LVariant>& values, uint16_t code, uint32_t byteOrder) {
  const uint32_t size = NumberSize(code);
  if (size == 0) return nullptr;
  const auto total = static_cast<uint32_t>(values.size() * size);
  LMemoryStream* stream = SizedStream(total);
  // The buffer writes into the stream's own memory, so the stream must not be resized while it is
  // in use. Its limit is exactly the count of values times their size.
  Buffer out(stream->Memory(), 0, total, total, byteOrder);
  for (const LVariant& value : values) {
    switch (code) {
      case vr::FD: {
        const double v = value.ToDouble();
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // Mirrors DecodeBinaryValues: the 8 bytes are written as they are, so the swap happens
        // before the write.
        if (byteOrder != kLittleEndian) bits = __builtin_bswap64(bits);
        out.WriteBytes(&bits, 8);
        break;
      }
      case vr::FL: {
        const float v = value.ToFloat();
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        out.WriteU32(bits);
        break;
      }
      case vr::SL: out.WriteU32(static_cast<uint32_t>(value.ToLong())); break;
      case vr::UL: out.WriteU32(static_cast<uint32_t>(value.ToInt())); break;
      case vr::SS: out.WriteU16(static_cast<uint16_t>(value.ToShort())); break;
      default: out.WriteU16(value.ToWord()); break;
    }
  }
  stream->SetPosition(0);
  return stream;
}

// Uses WriteTag and not WriteU32 because DICOM stores a tag as two 16-bit numbers, group and then
// element, each in the given byte order.
LMemoryStream* EncodeTags(const LVector<LVariant>& values, uint32_t byteOrder) {
  const auto total = static_cast<uint32_t>(values.size() * 4);
  LMemoryStream* stream = SizedStream(total);
  Buffer out(stream->Memory(), 0, total, total, byteOrder);
  for (const LVariant& value : values) out.WriteTag(static_cast<uint32_t>(value.ToInt()));
  stream->SetPosition(0);
  return stream;
}

// The caller owns the returned stream. Null has two meanings: the text was empty, or the VR has no
// case here, as with SQ and OB.
LMemoryStream* EncodeValues(const LVector<LVariant>& values, uint16_t code, uint32_t byteOrder) {
  switch (code) {
    case vr::AE: case vr::AS: case vr::CS: case vr::DS: case vr::IS: case vr::LO: case vr::LT:
    case vr::SH: case vr::ST: case vr::UT: case vr::UC: case vr::UR:
      return EncodeTextValues(values, byteOrder, ' ', code);
    case vr::UI:
      // DICOM pads UIDs with a NUL and other texts with a space.
      return EncodeTextValues(values, byteOrder, '\0', code);
    case vr::DA: case vr::DT: case vr::TM:
      return EncodeDates(values, code, byteOrder);
    case vr::FD: case vr::FL: case vr::SL: case vr::UL: case vr::SS: case vr::US:
      return EncodeNumbers(values, code, byteOrder);
    case vr::AT:
      return EncodeTags(values, byteOrder);
    default:
      return nullptr;
  }
}

}  // namespace dicom
