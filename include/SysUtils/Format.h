// Type-safe printf-style formatting. Arguments are captured with their real type, so "%s" takes
// narrow and wide strings alike (converted to the output's width through GB18030) and an integer
// is printed at its own width: nothing is read from a va_list of guessed types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace format {

struct Arg {
  enum class Kind { Signed, Unsigned, Double, Narrow, Wide, Pointer, None };
  Kind kind = Kind::None;
  int bits = 32;  // width of an integer argument
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const void* p = nullptr;
  std::string_view narrow;
  std::u16string_view wide;
};

template <class T>
Arg MakeArg(const T& value) {
  Arg a;
  if constexpr (std::is_same_v<T, bool>) {
    a.kind = Arg::Kind::Signed;
    a.i = value ? 1 : 0;
  } else if constexpr (std::is_same_v<T, char16_t>) {
    a.kind = Arg::Kind::Unsigned;
    a.u = value;
    a.bits = 16;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    a.kind = Arg::Kind::Signed;
    a.i = value;
    a.bits = sizeof(T) * 8;
  } else if constexpr (std::is_integral_v<T>) {
    a.kind = Arg::Kind::Unsigned;
    a.u = value;
    a.bits = sizeof(T) * 8;
  } else if constexpr (std::is_enum_v<T>) {
    a.kind = Arg::Kind::Signed;
    a.i = static_cast<int64_t>(value);
    a.bits = sizeof(T) * 8;
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = Arg::Kind::Double;
    a.d = value;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.kind = Arg::Kind::Narrow;
    if constexpr (std::is_pointer_v<T>) {
      if (value) a.narrow = value;
    } else {
      a.narrow = std::string_view(value);
    }
  } else if constexpr (std::is_convertible_v<const T&, std::u16string_view>) {
    a.kind = Arg::Kind::Wide;
    if constexpr (std::is_pointer_v<T>) {
      if (value) a.wide = value;
    } else {
      a.wide = std::u16string_view(value);
    }
  } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    a.kind = Arg::Kind::Pointer;
    a.p = value;
  } else {
    static_assert(sizeof(T) == 0, "type cannot be formatted");
  }
  return a;
}

// A C array of characters (a string literal) decays to its pointer.
template <class T, size_t N>
Arg MakeArg(const T (&value)[N]) {
  return MakeArg(static_cast<const T*>(value));
}

// The formatting engines. Unknown conversions are copied as they stand; a conversion with no
// argument left prints nothing.
std::string FormatNarrow(std::string_view fmt, std::span<const Arg> args);
std::u16string FormatWide(std::u16string_view fmt, std::span<const Arg> args);

}  // namespace format
