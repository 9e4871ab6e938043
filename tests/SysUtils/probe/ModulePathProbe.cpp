// Test library: reports GetModulePath as seen from inside a shared library.
#include <string>

#include "SysUtils/Paths.h"

extern "C" __attribute__((visibility("default"))) const char* ProbeModulePath() {
  static const std::string path = ToOsPath(GetModulePath());
  return path.c_str();
}
