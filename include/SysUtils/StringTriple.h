// LStringTriple: three narrow texts kept together, such as a study's, a series' and an
// instance's UID.
#pragma once

#include "SysUtils/Strings.h"

class LStringTriple {
 public:
  AnsiString first;
  AnsiString second;
  AnsiString third;

  LStringTriple() = default;
  LStringTriple(const AnsiString& a, const AnsiString& b, const AnsiString& c) : first(a), second(b), third(c) {}
  LStringTriple(const LStringTriple& other) = default;
  LStringTriple& operator=(const LStringTriple& other) {
    if (this != &other) {
      first = other.first;
      second = other.second;
      third = other.third;
    }
    return *this;
  }
  bool IsEmpty() const { return first.empty() && second.empty() && third.empty(); }
};
