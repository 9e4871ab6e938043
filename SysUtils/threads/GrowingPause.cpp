/*
 * Doubles a pause once per failure, up to a ceiling: 100, 1000, 4 gives 1000.
 */
#include "SysUtils/GrowingPause.h"

#include <algorithm>

int64_t GrowingPauseMs(int64_t baseMs, int64_t ceilingMs, int32_t failures) {
  int64_t pause = std::max<int64_t>(baseMs, 0);
  for (int32_t i = 0; i < failures && pause < ceilingMs; ++i) pause *= 2;
  return std::min(pause, ceilingMs);
}
