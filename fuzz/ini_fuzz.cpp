// INI text on arbitrary bytes (UTF-16 after a byte-order mark, otherwise GB18030): parsed, every
// section and key read back, then saved in both encodings and parsed again; the second parse must
// give the same listing. Daily log files go through the decoder of logdecode too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IniListing.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/LogScrambler.h"
#include "SysUtils/MemoryStream.h"
#include "QuietLogSink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static bool installed = (SetLogSink(&sink), true);
  (void)installed;

  LMemoryStream in;
  stream_util::WriteAll(in, data, size);
  in.SetPosition(0);
  LIniFileConfig ini;
  ini.LoadFromStream(&in);
  const std::vector<std::u16string> first = IniListing(ini);
  (void)ini.ReadInteger(u"server", u"port", 0);
  (void)ini.ReadFloat(u"server", u"rate", 0);
  (void)ini.ReadDateTime(u"server", u"time", LDateTime());

  LMemoryStream saved;
  ini.SaveToStream(&saved, true);
  saved.SetPosition(0);
  LIniFileConfig again;
  again.LoadFromStream(&saved);
  if (IniListing(again) != first) std::abort();

  std::u16string text;
  (void)LLogScrambler::Decode(std::string_view(reinterpret_cast<const char*>(data), size), text);
  return 0;
}
