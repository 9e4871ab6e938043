/*
 * Expands printf-style format strings into narrow or UTF-16 text from an array of typed arguments.
 * One template scans the format for both widths, parses each specification into a Spec and takes
 * arguments strictly in order from an ArgReader. Numbers go through snprintf with a rebuilt
 * specification, while strings and characters are converted to the output's encoding and padded
 * here. Since every argument carries its own kind and width, a mismatched conversion converts the
 * value or yields empty text instead of misreading memory.
 */
#include "SysUtils/Format.h"

#include <cstdio>
#include <string>

#include "SysUtils/CodePage.h"

namespace format {
namespace {

// One parsed specification. A width or precision of -1 means that none was given, which differs
// from 0: "%.0f" drops the decimals, "%f" keeps six.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  int lengthBits = 0;  // 8 (hh), 16 (h), 64 (ll, I64, q, j); 0 when the argument decides
  char conversion = 0;
};

// Hands out the arguments in order, for values and for '*' alike. Once they run out, Next returns
// null, so callers must test the pointer.
class ArgReader {
 public:
  explicit ArgReader(std::span<const Arg> args) : args_(args) {}
  const Arg* Next() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

 private:
  std::span<const Arg> args_;
  size_t next_ = 0;
};

// The value for %d and %i. A 32-bit unsigned 4294967295 comes out as -1, and 200 with "hh" as -56.
// Text kinds give 0.
int64_t AsSigned(const Arg& a, int lengthBits) {
  int64_t v;
  switch (a.kind) {
    case Arg::Kind::Signed: v = a.i; break;
    case Arg::Kind::Unsigned:
      // Reinterpreted at the argument's own width, as printf would see it.
      v = a.bits >= 64 ? static_cast<int64_t>(a.u) : a.bits == 32 ? static_cast<int32_t>(a.u) : a.bits == 16 ? static_cast<int16_t>(a.u) : static_cast<int8_t>(a.u);
      break;
    case Arg::Kind::Double: v = static_cast<int64_t>(a.d); break;
    case Arg::Kind::Pointer: v = reinterpret_cast<intptr_t>(a.p); break;
    default: v = 0;
  }
  if (lengthBits == 16) v = static_cast<int16_t>(v);
  if (lengthBits == 8) v = static_cast<int8_t>(v);
  return v;
}

// The value for %u, %x, %X and %o, also used for character codes. A signed value is first cut to
// its own width, so a 32-bit -1 prints as ffffffff with %x and not as sixteen f digits.
uint64_t AsUnsigned(const Arg& a, int lengthBits) {
  uint64_t v;
  switch (a.kind) {
    case Arg::Kind::Signed:
      v = a.bits >= 64 ? static_cast<uint64_t>(a.i) : a.bits == 32 ? static_cast<uint32_t>(a.i) : a.bits == 16 ? static_cast<uint16_t>(a.i) : static_cast<uint8_t>(a.i);
      break;
    case Arg::Kind::Unsigned: v = a.u; break;
    case Arg::Kind::Double: v = static_cast<uint64_t>(a.d); break;
    case Arg::Kind::Pointer: v = reinterpret_cast<uintptr_t>(a.p); break;
    default: v = 0;
  }
  if (lengthBits == 16) v = static_cast<uint16_t>(v);
  if (lengthBits == 8) v = static_cast<uint8_t>(v);
  return v;
}

double AsDouble(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::Double: return a.d;
    case Arg::Kind::Signed: return static_cast<double>(a.i);
    case Arg::Kind::Unsigned: return static_cast<double>(a.u);
    default: return 0;
  }
}

// printf of one number with the spec's flags, width and precision.
std::string PrintNumber(const Spec& s, const Arg& a) {
  std::string f = "%" + s.flags;
  if (s.width >= 0) f += std::to_string(s.width);
  if (s.precision >= 0) f += "." + std::to_string(s.precision);
  char buf[512];
  int n = 0;
  switch (s.conversion) {
    case 'd':
    case 'i':
      // AsSigned has already widened the value to 64 bits, so "ll" is right whatever modifier the
      // format had.
      f += "lld";
      n = std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(AsSigned(a, s.lengthBits)));
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      f += "ll";
      f += s.conversion;
      n = std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned long long>(AsUnsigned(a, s.lengthBits)));
      break;
    case 'p':
      n = std::snprintf(buf, sizeof buf, "%p", a.kind == Arg::Kind::Pointer ? a.p : reinterpret_cast<const void*>(AsUnsigned(a, 0)));
      break;
    default:
      f += s.conversion;
      n = std::snprintf(buf, sizeof buf, f.c_str(), AsDouble(a));
      // snprintf returns the length it needed, so the text is printed again into a string of that
      // size. "%.600f" of 1.0 needs 602 characters, for example.
      if (n >= static_cast<int>(sizeof buf)) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), f.c_str(), AsDouble(a));
        big.resize(static_cast<size_t>(n));
        return big;
      }
      break;
  }
  if (n < 0) return {};
  return std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

template <class CharT>
using Str = std::basic_string<CharT>;

// Copies unit by unit without decoding, so it is fit for ASCII only, such as the output of
// PrintNumber.
template <class CharT>
Str<CharT> Widen(const std::string& ascii) {
  return Str<CharT>(ascii.begin(), ascii.end());
}

// The argument's text in the output's character width.
template <class CharT>
Str<CharT> TextOf(const Arg& a) {
  // Narrow text is taken to be GB18030 in both directions; text already in the output's width is
  // copied unchanged.
  if constexpr (std::is_same_v<CharT, char>) {
    if (a.kind == Arg::Kind::Narrow) return std::string(a.narrow);
    if (a.kind == Arg::Kind::Wide) return codepage::Encode(codepage::kGB18030, a.wide);
  } else {
    if (a.kind == Arg::Kind::Wide) return std::u16string(a.wide);
    if (a.kind == Arg::Kind::Narrow) return codepage::Decode(codepage::kGB18030, a.narrow);
  }
  return {};
}

template <class CharT>
Str<CharT> CharOf(const Arg& a) {
  const uint64_t code = AsUnsigned(a, 0);
  if constexpr (std::is_same_v<CharT, char>) {
    // A 16-bit unsigned argument is treated as a UTF-16 unit. From 0x80 up it needs encoding,
    // which can give several bytes; other values keep just their low byte.
    if (a.kind == Arg::Kind::Unsigned && a.bits == 16 && code >= 0x80) {
      const char16_t unit = static_cast<char16_t>(code);
      return codepage::Encode(codepage::kGB18030, std::u16string_view(&unit, 1));
    }
    return std::string(1, static_cast<char>(code));
  } else {
    // Sign-extends a signed 8-bit argument: -1 becomes 0xFFFF, where the line below would give
    // 0x00FF.
    if (a.kind == Arg::Kind::Signed && a.bits == 8) return std::u16string(1, static_cast<char16_t>(static_cast<int16_t>(a.i)));
    return std::u16string(1, static_cast<char16_t>(code));
  }
}

// Width counts code units of the output, not characters, so a two-byte GB18030 character fills two
// places in narrow output. Longer text is never cut, and the '0' flag has no effect here.
template <class CharT>
void Pad(Str<CharT>& out, const Str<CharT>& text, const Spec& s) {
  const bool left = s.flags.find('-') != std::string::npos;
  const size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
  if (!left && text.size() < width) out.append(width - text.size(), CharT(' '));
  out += text;
  if (left && text.size() < width) out.append(width - text.size(), CharT(' '));
}

// Copies ordinary text and handles one specification per round. The order flags, width, precision,
// length, conversion is fixed, and '*' takes its argument before the value does.
template <class CharT>
Str<CharT> FormatImpl(std::basic_string_view<CharT> fmt, std::span<const Arg> args) {
  Str<CharT> out;
  out.reserve(fmt.size() + 16);
  ArgReader reader(args);
  size_t i = 0;
  const size_t n = fmt.size();
  while (i < n) {
    const CharT c = fmt[i];
    if (c != CharT('%')) {
      out += c;
      ++i;
      continue;
    }
    // Kept so that an unfinished or unknown specification can be copied out as it was written.
    const size_t start = i++;
    if (i < n && fmt[i] == CharT('%')) {
      out += CharT('%');
      ++i;
      continue;
    }
    Spec s;
    while (i < n && (fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ' || fmt[i] == '#' || fmt[i] == '0')) s.flags += static_cast<char>(fmt[i++]);
    // Leaves target alone when there is no number, so the caller's default stands. A '*' without
    // an argument gives 0.
    auto readNumber = [&](int& target) {
      if (i < n && fmt[i] == '*') {
        ++i;
        const Arg* a = reader.Next();
        target = a ? static_cast<int>(AsSigned(*a, 0)) : 0;
        return;
      }
      if (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
        int v = 0;
        while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
          // Stops growing at six digits to keep the int from overflowing, yet still consumes the
          // rest: "1234567" gives 123456.
          if (v < 100000) v = v * 10 + (fmt[i] - '0');
          ++i;
        }
        target = v;
      }
    };
    readNumber(s.width);
    if (s.width < -1) {  // a negative '*' width means left alignment
      s.flags += '-';
      s.width = -s.width;
    }
    if (i < n && fmt[i] == '.') {
      ++i;
      // A dot without digits means precision 0, so "%.s" prints no text.
      s.precision = 0;
      readNumber(s.precision);
    }
    // Length modifiers: the argument's own type decides unless a narrower one is asked for.
    while (i < n) {
      const CharT m = fmt[i];
      if (m == 'h') {
        // The first 'h' selects 16 bits, a second one 8.
        s.lengthBits = s.lengthBits == 16 ? 8 : 16;
        ++i;
      } else if (m == 'l' || m == 'L' || m == 'q' || m == 'j' || m == 'z' || m == 't' || m == 'w') {
        // Skipped without effect, because the argument knows its own size.
        ++i;
      } else if (m == 'I') {
        ++i;
        if (i + 1 < n && fmt[i] == '6' && fmt[i + 1] == '4') i += 2;
        else if (i + 1 < n && fmt[i] == '3' && fmt[i + 1] == '2') i += 2;
      } else {
        break;
      }
    }
    // The format ended inside a specification, so its text is kept: "50%" stays "50%".
    if (i >= n) {
      out.append(fmt.substr(start));
      break;
    }
    s.conversion = static_cast<char>(fmt[i++]);
    switch (s.conversion) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'p':
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        const Arg* a = reader.Next();
        if (a) out += Widen<CharT>(PrintNumber(s, *a));
        break;
      }
      case 's': case 'S': {
        const Arg* a = reader.Next();
        if (!a) break;
        // A number passed to %s counts as empty text but is still padded to the width.
        Str<CharT> text = (a->kind == Arg::Kind::Narrow || a->kind == Arg::Kind::Wide) ? TextOf<CharT>(*a) : Str<CharT>();
        if (s.precision >= 0 && text.size() > static_cast<size_t>(s.precision)) text.resize(static_cast<size_t>(s.precision));
        Pad<CharT>(out, text, s);
        break;
      }
      case 'c': case 'C': {
        const Arg* a = reader.Next();
        if (a) Pad<CharT>(out, CharOf<CharT>(*a), s);
        break;
      }
      // Nothing is printed or stored; the argument is consumed so that later specifications keep
      // their places.
      case 'n':
        reader.Next();
        break;
      default:
        // An unknown conversion is copied literally and takes no value argument: "%5y" stays
        // "%5y".
        out.append(fmt.substr(start, i - start));
        break;
    }
  }
  return out;
}

}  // namespace

std::string FormatNarrow(std::string_view fmt, std::span<const Arg> args) { return FormatImpl<char>(fmt, args); }

std::u16string FormatWide(std::u16string_view fmt, std::span<const Arg> args) { return FormatImpl<char16_t>(fmt, args); }

}  // namespace format
