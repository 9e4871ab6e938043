// A memory stream's bytes as a string, and reproducible random bytes to fill one with.
#pragma once

#include <cstddef>
#include <random>
#include <string>

#include "SysUtils/MemoryStream.h"

inline std::string Content(LMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), s.GetSize()); }

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}
