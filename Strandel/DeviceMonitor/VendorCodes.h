// The vendor numbers of the vendor table, as the monitor's task tables name them.
#pragma once

#include <cstdint>

namespace vendors {

constexpr int32_t kMeyer = 1;
constexpr int32_t kYofo = 2;
constexpr int32_t kBondent = 3;
constexpr int32_t kFeelin = 4;
constexpr int32_t kVatech = 5;
constexpr int32_t kPointNix = 6;
constexpr int32_t kKavo = 7;
constexpr int32_t kCarestream7 = 8;
constexpr int32_t kSirona = 9;
constexpr int32_t kSirona26 = 10;
constexpr int32_t kSirona4 = 11;
constexpr int32_t kDicom = 12;
constexpr int32_t kGenoray = 13;

}  // namespace vendors
