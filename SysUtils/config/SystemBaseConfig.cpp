/*
 * Loads Config/DcmConfig.ini from the module's folder and gives all callers the same object, which
 * they must not delete.
 */
#include "SysUtils/SystemBaseConfig.h"

#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"

namespace {

LIniFileConfig* LoadSystemBaseConfig() {
  try {
    const WideString path = ExtractFileDir(GetModulePath()) + u"/Config/DcmConfig.ini";
    if (!FileExists(path)) {
      Log(2, u"GetSystemBaseConfig", u"Not find the specified file:" + path);
      return nullptr;
    }
    LMemoryStream text;
    text.LoadFromFile(path);
    text.SetPosition(0);
    auto* config = new LIniFileConfig();
    config->LoadFromStream(&text);
    return config;
  }
  LOG_CATCH_ALL(u"GetSystemBaseConfig")
  return nullptr;
}

}  // namespace

LIniFileConfig* GetSystemBaseConfig() {
  // Read once, on first use, and kept for the life of the process.
  static LIniFileConfig* const config = LoadSystemBaseConfig();
  // A null result is kept as well: after a missing file or a failed load, no later call tries
  // again in this process.
  return config;
}
