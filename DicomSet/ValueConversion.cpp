// Decoding of stored element values into LVariant values, and the DA/TM/DT parsers.
#include "DicomSet/ValueConversion.h"

#include <cstring>
#include <string_view>

#include "DicomSet/Buffer.h"
#include "DicomSet/VR.h"
#include "SysUtils/Log.h"

namespace dicom {
namespace {

// Zero tells DecodeBinaryValues to leave the VR undecoded. Each non-zero size needs a matching
// case in the switch there.
uint32_t BinarySize(uint16_t code) {
  switch (code) {
    case vr::FD: return 8;
    case vr::FL: case vr::SL: case vr::UL: case vr::AT: return 4;
    case vr::SS: case vr::US: return 2;
    default: return 0;
  }
}

// The text cut at its first NUL, trailing spaces removed.
std::string_view Trimmed(std::string_view text) {
  // The cut at the NUL comes before the spaces are removed, since a space in front of the NUL is
  // only at the end once the NUL is gone.
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The escape sequences of the ISO 2022 sets that plain texts may carry; they are dropped.
size_t EscapeLength(std::string_view text, size_t at) {
  // Near the end of the text substr returns fewer characters, so a sequence cut short does not
  // match and its bytes stay in the text.
  for (std::string_view seq : {std::string_view("\x1b$)A"), std::string_view("\x1b$B"), std::string_view("\x1b(J"), std::string_view("\x1b(B")})
    if (text.substr(at, seq.size()) == seq) return seq.size();
  return 0;
}

// An empty text passes, so callers that need digits must check the length themselves.
bool AllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int Number(std::string_view digits) { return AnsiString(digits.data(), digits.size()).ToInt(); }

bool IsDateVR(uint16_t code) { return code == vr::DA || code == vr::TM || code == vr::DT; }

// Whatever is neither DA nor TM is parsed as DT, so callers test IsDateVR first.
LDateTime ParseDate(uint16_t code, std::string_view part) {
  const AnsiString text(part.data(), part.size());
  if (code == vr::DA) return ParseDA(text);
  if (code == vr::TM) return ParseTM(text);
  return ParseDT(text);
}

// A date, a time or a range of them: every piece before a "-" gives a value, even the zero
// date-time (an open range start); the piece after the last "-" only when it is a real value.
void AppendDates(uint16_t code, std::string_view part, LVector<LVariant>& values) {
  // As DA, 20200101-20201231 gives two values and 20200101- gives one. In -20201231 the empty
  // piece before the dash still gives a value, so the end of the range stays in second place.
  size_t start = 0;
  for (size_t dash = part.find('-'); dash != std::string_view::npos; dash = part.find('-', start)) {
    values.push_back(LVariant(ParseDate(code, part.substr(start, dash - start))));
    start = dash + 1;
  }
  if (start == part.size() && start > 0) return;
  const LDateTime last = ParseDate(code, part.substr(start));
  if (!last.IsEmpty()) values.push_back(LVariant(last));
}

// Takes one piece between backslashes. Numbers and plain texts add exactly one value, while dates
// may add none, one or several, so the count of values can differ from the count of pieces.
void AppendPart(uint16_t code, std::string_view part, LVector<LVariant>& values) {
  const AnsiString text(part.data(), part.size());
  if (code == vr::DS) {
    values.push_back(LVariant(text.ToDouble()));
  } else if (code == vr::IS) {
    values.push_back(LVariant(static_cast<int32_t>(text.ToInt())));
  } else if (IsDateVR(code)) {
    AppendDates(code, part, values);
  } else {
    // DecodeUID only logs what it finds wrong; the text is stored as a value either way.
    if (code == vr::UI) DecodeUID(text);
    values.push_back(LVariant(text));
  }
}

// Gives the time as a fraction of a day, so 06:00:00 is 21600 / 86400 = 0.25. A field out of range
// gives 0, which a caller cannot tell from midnight.
LDateTime TimeOfDay(int hour, int minute, int second) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return LDateTime(0);
  if (second == 60) second = 59;  // a leap second is kept inside its minute
  return LDateTime((hour * 3600 + minute * 60 + second) / 86400.0);
}

}  // namespace

// Appends to values without clearing it. Bytes at the end that do not fill a whole value are
// ignored: 10 bytes of FD give one double and leave 2 unread.
void DecodeBinaryValues(uint16_t code, const uint8_t* bytes, uint32_t length, uint32_t byteOrder, LVector<LVariant>& values) {
  const uint32_t size = BinarySize(code);
  if (size == 0 || !bytes) return;
  const uint32_t count = length / size;
  // The const is cast away to fit the constructor's pointer type; the code below only reads
  // through this buffer.
  Buffer in(const_cast<uint8_t*>(bytes), 0, length, count * size, byteOrder);
  for (uint32_t i = 0; i < count; ++i) {
    switch (code) {
      case vr::FD: {
        uint64_t bits;
        in.ReadBytes(&bits, 8);
        // ReadBytes is used for the 8 bytes as they are stored, so the swap is done here. Swapping
        // for every order but little endian presumes a little-endian host.
        if (byteOrder != kLittleEndian) bits = __builtin_bswap64(bits);
        double v;
        std::memcpy(&v, &bits, 8);
        values.push_back(LVariant(v));
        break;
      }
      case vr::FL: {
        uint32_t bits;
        in.ReadU32(bits);
        float v;
        // Copying the bits keeps the exact pattern; a cast from the integer would convert its
        // numeric value instead.
        std::memcpy(&v, &bits, 4);
        values.push_back(LVariant(v));
        break;
      }
      case vr::SL: {
        uint32_t v;
        in.ReadU32(v);
        values.push_back(LVariant(static_cast<int32_t>(v)));
        break;
      }
      case vr::UL: {
        uint32_t v;
        in.ReadU32(v);
        values.push_back(LVariant(v));
        break;
      }
      case vr::AT: {
        uint32_t tag;
        in.ReadTag(tag);
        // A tag above 0x7FFFFFFF becomes a negative number with the same 32 bits, and EncodeTags
        // casts it back to unsigned.
        values.push_back(LVariant(static_cast<int32_t>(tag)));
        break;
      }
      case vr::SS: {
        uint16_t v;
        in.ReadU16(v);
        values.push_back(LVariant(static_cast<int16_t>(v)));
        break;
      }
      // Only US arrives here, because codes with no size have already returned.
      default: {
        uint16_t v;
        in.ReadU16(v);
        values.push_back(LVariant(v));
        break;
      }
    }
  }
}

// Cleans the whole text first and splits it afterwards, so the parts handed to AppendPart hold no
// escape sequence listed above and no caret. Values are appended to those already in the list.
void DecodeText(uint16_t code, const char* bytes, uint32_t length, LVector<LVariant>& values) {
  if (!bytes) return;
  const std::string_view stored = Trimmed(std::string_view(bytes, length));
  std::string text;
  text.reserve(stored.size());
  for (size_t i = 0; i < stored.size();) {
    if (const size_t skip = EscapeLength(stored, i)) {
      i += skip;
      continue;
    }
    text.push_back(stored[i] == '^' ? ' ' : stored[i]);
    ++i;
  }
  // Trimmed a second time because carets have become spaces: DOE^JOHN^^ turns into DOE JOHN with
  // two spaces at its end, which go here.
  const std::string_view all = Trimmed(text);
  // Each backslash ends a part; a text ending in a backslash has no empty last part.
  size_t start = 0;
  while (start < all.size()) {
    // Two backslashes in a row enclose an empty part, which is still passed on, so later parts
    // keep their positions.
    const size_t slash = all.find('\\', start);
    const size_t end = slash == std::string_view::npos ? all.size() : slash;
    AppendPart(code, all.substr(start, end - start), values);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

// Eight characters are read as YYYYMMDD and ten go to LDateTime::FromString. Whatever does not end
// up as a valid date is returned as the zero date-time.
LDateTime ParseDA(const AnsiString& text) {
  LDateTime date;
  if (text.size() == 8) {
    const std::string_view t(text);
    date = LDateTime(Number(t.substr(0, 4)), Number(t.substr(4, 2)), Number(t.substr(6, 2)), 0, 0, 0);
  } else if (text.size() == 10) {
    date = LDateTime::FromString(text);
  }
  return date.Status() == LDateTime::kValid ? date : LDateTime(0);
}

// Takes HH, HHMM or HHMMSS, or the forms with colons; missing minutes and seconds count as 00. For
// example 0930 gives 34200 / 86400, about 0.3958. Malformed text gives 0, the same value as
// midnight.
LDateTime ParseTM(const AnsiString& text) {
  std::string_view t(text);
  if (t.size() < 2 || t.size() > 16) return LDateTime(0);
  // The fraction of a second is not kept; its digits are still checked.
  const size_t dot = t.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view fraction = t.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 6 || !AllDigits(fraction)) return LDateTime(0);
    t = t.substr(0, dot);
  }
  std::string_view hh, mm = "00", ss = "00";
  if (t.find(':') != std::string_view::npos) {
    // The older form HH:MM or HH:MM:SS.
    if (t.size() != 5 && t.size() != 8) return LDateTime(0);
    if (t[2] != ':' || (t.size() == 8 && t[5] != ':')) return LDateTime(0);
    hh = t.substr(0, 2);
    mm = t.substr(3, 2);
    if (t.size() == 8) ss = t.substr(6, 2);
  } else {
    if (t.size() != 2 && t.size() != 4 && t.size() != 6) return LDateTime(0);
    // Without colons a fraction may only follow full seconds: 093015.5 is accepted and 0930.5 is
    // refused.
    if (dot != std::string_view::npos && t.size() != 6) return LDateTime(0);
    hh = t.substr(0, 2);
    if (t.size() >= 4) mm = t.substr(2, 2);
    if (t.size() == 6) ss = t.substr(4, 2);
  }
  // Checked before Number is called, so signs, spaces and letters never reach the conversion.
  if (!AllDigits(hh) || !AllDigits(mm) || !AllDigits(ss)) return LDateTime(0);
  return TimeOfDay(Number(hh), Number(mm), Number(ss));
}

// The longest form, YYYYMMDDHHMMSS.FFFFFF with a five-character offset, has 26 characters. For
// 20240229063000+0100 the offset is dropped and 063000 adds 23400 / 86400, about 0.2708, to the
// date.
LDateTime ParseDT(const AnsiString& text) {
  if (text.size() < 8 || text.size() > 26) return LDateTime(0);
  const LDateTime date = ParseDA(text.Copy(1, 8));
  if (date.IsEmpty()) return LDateTime(0);
  std::string_view time = std::string_view(text).substr(8);
  // A UTC offset "+HHMM" or "-HHMM" at the end is not part of the local time.
  if (time.size() >= 5 && (time[time.size() - 5] == '+' || time[time.size() - 5] == '-') && AllDigits(time.substr(time.size() - 4)))
    time.remove_suffix(5);
  if (time.empty()) return date;
  // A time that does not parse counts as 0, so the result is then the date alone.
  return LDateTime(date.Value() + ParseTM(AnsiString(time.data(), time.size())).Value());
}

}  // namespace dicom

// Reports to the log and returns nothing, so callers cannot learn the outcome. Up to 64 characters
// are accepted, made of digits, dots and asterisks; only the first wrong character is logged.
void DecodeUID(const AnsiString& uid) {
  if (uid.size() >= 65) {
    Log(2, u"DecodeUID", WideString("UID : ") + uid + " is too long");
    return;
  }
  for (char c : uid) {
    if ((c >= '0' && c <= '9') || c == '.' || c == '*') continue;
    Log(2, u"DecodeUID", u"Is an invalid UID character");
    return;
  }
}
