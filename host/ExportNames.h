// The names of every function the host expects libStrandel.so to export.
#pragma once

#include <array>

inline constexpr std::array<const char*, 69> kStrandelExportNames = {
#include "ExportNameList.inc"
};
