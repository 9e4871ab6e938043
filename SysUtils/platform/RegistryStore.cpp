/*
 * Keeps a registry in one INI file per hive, with key paths as section names. Each operation
 * builds a HiveSession, which takes the hive's lock and loads the file; changes are made in memory
 * and reach the disk only through Commit. The lock is held until the session is destroyed, so that
 * reading, changing and saving form one unit between processes. Key paths go through Normalised
 * first, so that different spellings meet in one section.
 */
#include <cstdlib>
#include <memory>

#include "LockFile.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/Registry.h"
#include "SysUtils/StringList.h"

namespace {

// Default handed to ReadString to tell an absent value from an empty one; a stored text equal to
// it would read as absent.
constexpr char16_t kMissing[] = u"\x01<missing>";

WideString HiveName(LRegistryHive hive) {
  return hive == LRegistryHive::LocalMachine ? u"HKEY_LOCAL_MACHINE" : u"HKEY_CURRENT_USER";
}

// "/Software/Demo/" becomes "Software\Demo". Doubled separators inside the path stay.
WideString Normalised(WideString keyPath) {
  for (char16_t& c : keyPath)
    if (c == u'/') c = u'\\';
  while (!keyPath.empty() && keyPath.back() == u'\\') keyPath.pop_back();
  while (!keyPath.empty() && keyPath.front() == u'\\') keyPath.erase(0, 1);
  return keyPath;
}

bool StartsWithNoCase(const WideString& text, const WideString& prefix) {
  return text.size() >= prefix.size() && WideString(text.substr(0, prefix.size())).UpperCase() == prefix.UpperCase();
}

// The hive file, read under its lock; Commit writes it back in one step.
class HiveSession {
 public:
  explicit HiveSession(LRegistryHive hive) {
    const WideString root = RegistryRoot();
    ForcePrivateDirectories(root);
    path_ = root + u"/" + HiveName(hive) + u".ini";
    if (platform::OpenLockFile(ToOsPath(root + u"/" + HiveName(hive) + u".lock"), lockFd_) != 0) lockFd_ = -1;
    // Must come before the load: a file read earlier could be out of date by the time it is
    // written back.
    if (lockFd_ >= 0) platform::LockFileExclusive(lockFd_);
    if (FileExists(path_)) ini_.LoadFromFile(path_);
  }
  ~HiveSession() {
    if (lockFd_ >= 0) platform::CloseLockFile(lockFd_);
  }
  HiveSession(const HiveSession&) = delete;
  HiveSession& operator=(const HiveSession&) = delete;

  LIniFileConfig& Ini() { return ini_; }

  // The added backslash keeps "Soft" from matching "Software\Demo".
  bool HasSubKeys(const WideString& key) {
    LStringList sections;
    ini_.ReadSections(u"", sections);
    for (uint32_t i = 0; i < sections.Count(); ++i)
      if (StartsWithNoCase(sections[i], key + u"\\")) return true;
    return false;
  }
  // A key also exists when only a section below it does: "A\B" makes "A" exist.
  bool HasKey(const WideString& key) {
    LStringList sections;
    ini_.ReadSections(u"", sections);
    for (uint32_t i = 0; i < sections.Count(); ++i)
      if (sections[i].UpperCase() == key.UpperCase() || StartsWithNoCase(sections[i], key + u"\\")) return true;
    return false;
  }

  // Exceptions from writing stop here and become a result code, as callers expect codes.
  int32_t Commit() {
    try {
      LAtomicFile file(path_);
      ini_.SaveToStream(&file.Stream(), true);
      file.Commit();
      return kRegistryOk;
    } catch (...) {
      return kRegistryAccessDenied;
    }
  }

 private:
  WideString path_;
  LIniFileConfig ini_;
  int lockFd_ = -1;
};

}  // namespace

WideString RegistryRoot() {
  // The first usable setting wins: the override, then XDG_DATA_HOME if absolute, then HOME, then
  // /tmp.
  if (const char* root = std::getenv("STRANDEL_REGISTRY_ROOT"); root && *root) return FromOsPath(root);
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return FromOsPath(data) + u"/strandel/registry";
  const char* home = std::getenv("HOME");
  return FromOsPath(home ? home : "/tmp") + u"/.local/share/strandel/registry";
}

bool RegistryKeyExists(LRegistryHive hive, const WideString& keyPath) {
  HiveSession session(hive);
  return session.HasKey(Normalised(keyPath));
}

bool RegistryReadValue(LRegistryHive hive, const WideString& keyPath, const WideString& name, WideString& value) {
  HiveSession session(hive);
  const WideString found = session.Ini().ReadString(Normalised(keyPath), name, kMissing);
  // value is left untouched when nothing is found, so a caller's default survives.
  if (found == kMissing) return false;
  value = found;
  return true;
}

int32_t RegistrySetValue(LRegistryHive hive, const WideString& keyPath, const WideString& name, const WideString& value) {
  HiveSession session(hive);
  session.Ini().WriteString(Normalised(keyPath), name, value);
  return session.Commit();
}

int32_t RegistryDeleteValue(LRegistryHive hive, const WideString& keyPath, const WideString& name) {
  HiveSession session(hive);
  const WideString key = Normalised(keyPath);
  // Looked up first so that a missing value is reported and the file is not rewritten.
  if (session.Ini().ReadString(key, name, kMissing) == kMissing) return kRegistryNotFound;
  session.Ini().DeleteValue(key, name);
  return session.Commit();
}

int32_t RegistryDeleteKey(LRegistryHive hive, const WideString& keyPath) {
  HiveSession session(hive);
  const WideString key = Normalised(keyPath);
  if (key.empty()) return kRegistryAccessDenied;
  // Subkeys are separate sections that erasing this one would leave behind, so they must be
  // deleted first.
  if (session.HasSubKeys(key)) return kRegistryAccessDenied;
  if (!session.HasKey(key)) return kRegistryNotFound;
  session.Ini().EraseSection(key);
  return session.Commit();
}

WideString GetShellFolder(LShellFolder folder) {
  WideString path;
  const WideString name = folder == LShellFolder::CommonPrograms ? u"Common Programs" : u"Common Desktop";
  if (!RegistryReadValue(LRegistryHive::LocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         name, path))
    return WideString();
  path = path.TrimRight();
  // Accepts absolute POSIX paths only; a stored "C:\Menu" gives an empty result, just like a
  // missing value.
  return !path.empty() && path[0] == u'/' ? path : WideString();
}

bool IsWow64() { return false; }
