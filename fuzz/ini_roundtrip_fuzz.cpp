// The INI writer and reader together: the input, taken as UTF-16 units, is cut at U+FFFF into
// section, key, value, section, key, value, ... Every pair WriteString takes must read back with
// its value after a save and a load, in UTF-16 and (for texts the code page carries) in GB18030;
// the other sections and keys must not change either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IniListing.h"
#include "QuietLogSink.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/MemoryStream.h"

namespace {

// Whether the GB18030 text of a save carries this text: not lone surrogates, nor the few
// private-use characters the system's converter has no code for (they are written as '?').
bool Narrowable(const std::u16string& text) {
  return codepage::Decode(codepage::kGB18030, codepage::Encode(codepage::kGB18030, text)) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static bool installed = (SetLogSink(&sink), true);
  (void)installed;

  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  std::vector<std::u16string> parts(1);
  for (const char16_t c : units) {
    if (c == u'\xFFFF') parts.emplace_back();
    else parts.back().push_back(c);
  }
  LIniFileConfig ini;
  bool narrowable = true;
  for (size_t i = 0; i + 1 < parts.size(); i += 3) {
    const std::u16string value = i + 2 < parts.size() ? parts[i + 2] : std::u16string();
    narrowable = narrowable && Narrowable(parts[i]) && Narrowable(parts[i + 1]) && Narrowable(value);
    ini.WriteString(WideString(parts[i]), WideString(parts[i + 1]), WideString(value));
  }
  const std::vector<std::u16string> written = IniListing(ini);
  for (const bool wide : {true, false}) {
    if (!wide && !narrowable) continue;
    LMemoryStream saved;
    ini.SaveToStream(&saved, wide);
    saved.SetPosition(0);
    LIniFileConfig back;
    back.LoadFromStream(&saved);
    if (IniListing(back) != written) std::abort();
  }
  return 0;
}
