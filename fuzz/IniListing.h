// Every section, key and value of a configuration, in order: two configurations hold the same when
// their listings are equal.
#pragma once

#include <string>
#include <vector>

#include "SysUtils/IniFileConfig.h"

inline std::vector<std::u16string> IniListing(LIniFileConfig& ini) {
  std::vector<std::u16string> out;
  LStringList sections;
  ini.ReadSections(u"", sections);
  for (uint32_t i = 0; i < sections.Count(); ++i) {
    out.push_back(u"[" + sections[i] + u"]");
    LStringList keys;
    ini.ReadSection(sections[i], keys);
    for (uint32_t k = 0; k < keys.Count(); ++k) {
      out.push_back(keys[k]);
      out.push_back(ini.ReadString(sections[i], keys[k], u""));
    }
  }
  return out;
}
