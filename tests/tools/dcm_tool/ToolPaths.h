// Paths of the command line: UTF-8 text, as the file system takes it.
#pragma once

#include <string>

#include "SysUtils/Strings.h"

namespace tool {

inline WideString Utf8Path(const std::string& path) {
  WideString wide;
  wide.AssignUtf8(path.data(), static_cast<int32_t>(path.size()));
  return wide;
}

}  // namespace tool
