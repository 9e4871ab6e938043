// su_tool date fields|split|utc|now: LDateTime conversions, one per line of standard input, for
// peer checks.
//   fields: "y m d H M S"      -> "<day value> <status>"
//   split:  "<day value>"      -> "<CompactString> <ToString>"
//   utc:    "<Unix seconds>"   -> "<day value of the local time> <ToString>"
//   now:                       -> "<day value of LDateTime::Now>"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "SysUtils/DateTime.h"
#include "ToolCommand.h"

static tool::ToolCommand date("date", "fields|split|utc|now", "Converts date values, one per line of standard input (see the source for the line forms).", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 1, 1);
  const std::string& mode = args[0];
  tool::RequireChoice(mode, {"fields", "split", "utc", "now"});
  if (mode == "now") {
    std::printf("%.17g\n", LDateTime::Now().Value());
    return 0;
  }
  tool::ForEachStdinLine([&](const std::string& line) {
    std::istringstream fields(line);
    if (mode == "fields") {
      int y, mo, d, h, mi, s;
      if (!(fields >> y >> mo >> d >> h >> mi >> s)) throw std::runtime_error("not six numbers: '" + line + "'");
      const LDateTime value(y, mo, d, h, mi, s);
      std::printf("%.17g %d\n", value.Value(), value.Status());
    } else if (mode == "split") {
      const LDateTime value(std::strtod(line.c_str(), nullptr));
      std::printf("%s %s\n", value.CompactString().ToUtf8().c_str(), value.ToString().ToUtf8().c_str());
    } else {
      const LDateTime value(std::chrono::system_clock::from_time_t(std::strtoll(line.c_str(), nullptr, 10)));
      std::printf("%.17g %s\n", value.Value(), value.ToString().ToUtf8().c_str());
    }
  });
  return 0;
});
