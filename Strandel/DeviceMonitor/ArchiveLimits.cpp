// The archive caps in force: built-in defaults, a site setting, or what a test sets.
#include <mutex>

#include "ArchiveExtract.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"

namespace {

std::mutex& LimitsLock() {
  static std::mutex lock;
  return lock;
}

// The first server.ini found decides alone: a key absent from it is not looked up in the second.
LArchiveLimits ConfiguredLimits() {
  LArchiveLimits limits;
  const WideString library = LMonitorDev::LibraryFolder();
  for (const WideString& path : {ExtractFileDir(library) + u"/conf/server.ini", library + u"/conf/server.ini"}) {
    if (!FileExists(path)) continue;
    LIniFileConfig config(path);
    const int64_t entries = config.ReadString(u"DeviceImport", u"ArchiveMaxEntries", u"").ToInt64();
    const int64_t bytes = config.ReadString(u"DeviceImport", u"ArchiveMaxBytes", u"").ToInt64();
    // Only a positive number replaces a default: 500 gives 500 entries, while 0 or -1 leaves
    // 20000.
    if (entries > 0) limits.maxEntries = static_cast<uint64_t>(entries);
    if (bytes > 0) limits.maxBytes = static_cast<uint64_t>(bytes);
    break;
  }
  return limits;
}

// The file is read on the first call, from either function below, so a later edit waits for a
// restart. Callers must hold LimitsLock() while they use the reference.
LArchiveLimits& CurrentLimits() {
  static LArchiveLimits limits = ConfiguredLimits();
  return limits;
}

}  // namespace

LArchiveLimits ArchiveLimits() {
  std::lock_guard<std::mutex> hold(LimitsLock());
  return CurrentLimits();
}

void SetArchiveLimits(const LArchiveLimits& limits) {
  std::lock_guard<std::mutex> hold(LimitsLock());
  CurrentLimits() = limits;
}
