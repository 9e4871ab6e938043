// The library's own log: lines appended to "<base>.Tarnwell.log" when a base path and a level
// above 0 were set. Failures are written at level 1; nothing secret is ever passed in.
#pragma once

#include <string>

namespace tarnwell {

void SetLogParam(const std::string& basePath, int level);
void LogLine(int level, const std::string& text);

}  // namespace tarnwell
