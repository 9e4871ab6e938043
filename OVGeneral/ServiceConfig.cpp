/*
 * Finds server.ini, reads its [server] section once and hands out the values. The getters call
 * Init themselves, so callers need no set order; while no file is found they return empty text and
 * each call looks again. Locking guards the first load and later reads through settings_.
 */
#include "OVGeneral/ServiceConfig.h"

#include "SysUtils/CipherKey.h"
#include "SysUtils/CipherSettings.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "WebService/DebugFolder.h"

LServiceConfig& LServiceConfig::GetInstance() {
  static LServiceConfig instance(ExtractFileDir(GetModulePath()));
  // Repeated on every call: quick once loaded, and a new try if the file was missing before.
  instance.Init();
  return instance;
}

LServiceConfig::LServiceConfig(const WideString& moduleFolder) : moduleFolder_(moduleFolder) {}

// For a module in /app/bin this is /app/conf/server.ini; the spare is /app/bin/conf/server.ini.
WideString LServiceConfig::MainConfigPath() const { return ExtractFileDir(moduleFolder_) + u"/conf/server.ini"; }

WideString LServiceConfig::SpareConfigPath() const { return moduleFolder_ + u"/conf/server.ini"; }

// The main file wins over the spare; an empty result means that neither exists.
WideString LServiceConfig::FindConfigFile(const char16_t* tag) const {
  const WideString main = MainConfigPath();
  const WideString spare = SpareConfigPath();
  WideString used;
  if (::FileExists(main) && !DirectoryExists(main)) {
    used = main;
  } else {
    Log(1, tag, u"ConfigFile not Exist at " + main);
    if (::FileExists(spare) && !DirectoryExists(spare)) {
      Log(0, tag, u"Load Spare ConfigFile at " + spare);
      used = spare;
    } else {
      Log(2, tag, u"Spare ConfigFile not Exist at " + spare + u", Load ServerConfig Failed!");
      return {};
    }
  }
  Log(1, tag, u"ConfigFile loaded: " + used);
  return used;
}

bool LServiceConfig::Init() {
  if (initialised_) return true;
  std::lock_guard<std::mutex> guard(initLock_);
  // Checked again because another thread may have finished loading while this one waited.
  if (initialised_) return true;
  const WideString path = FindConfigFile(u"LServiceConfig::Init");
  if (path.empty()) return false;
  settings_.LoadFromFile(path);
  develop_ = settings_.ReadBool(u"server", u"Develop", false);
  // Upper-cased here, since other code compares the mode with upper-case names. A missing entry
  // counts as OV.
  mode_ = settings_.ReadString(u"server", u"Mode", u"OV").UpperCase();
  Log(0, u"LServiceConfig::Init", u"Mode:" + mode_);
  distributionServer_ = settings_.ReadString(u"server", u"DistributionServer", u"");
  if (develop_)
    Log(1, u"LServiceConfig::Init",
        u"Development switch is on: web exchanges and read objects are recorded under " + GetDebugFolder());
  // Set last: whoever sees it true skips the lock and reads the fields at once.
  initialised_ = true;
  return true;
}

WideString LServiceConfig::GetMode() {
  return Init() ? mode_ : WideString();
}

WideString LServiceConfig::GetDistributionServer() {
  return Init() ? distributionServer_ : WideString();
}

WideString LServiceConfig::ReadServerValue(const WideString& key) {
  // Must come before the guard: Init takes the same non-recursive mutex.
  if (!Init()) return {};
  std::lock_guard<std::mutex> guard(initLock_);  // the reader is not thread-safe by itself
  return settings_.ReadString(u"server", key, u"");
}

WideString LServiceConfig::ReadSecret(LIniFileConfig& settings, const WideString& key) {
  const WideString value = settings.ReadString(u"server", key, u"");
  const std::u16string_view prefix(kEncipheredPrefix);
  // A value without the prefix is plain text and returned as it stands; one shorter than the
  // prefix simply compares unequal.
  if (value.compare(0, prefix.size(), prefix) != 0) return value;
  const LCipherKey cipher(LCipherSettings::Instance().FileKeyText(), 0);
  const AnsiString plain = cipher.Decrypt(AnsiString(WideString(value.substr(prefix.size()))));
  if (plain.empty()) Log(2, u"LServiceConfig", u"Enciphered value does not decipher: [server] " + key);
  return WideString(plain);
}
