/*
 * Gives each configuration kind one INI object shared by the whole process and puts the LSysConfig
 * methods in front of it. A read or write goes through WithConfig, which finds the kind's entry,
 * takes its lock and runs the operation on the object from GetConfig, loaded anew once it is too
 * old. A failure on that path is logged and the caller gets the fallback. A thread may take the
 * lock of the seams while it holds an entry's lock, never the other way round.
 */
#include "SysUtils/SysConfig.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

#include "SysUtils/CriticalSection.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"

namespace {

// A cached object older than this is replaced at its next use.
constexpr int64_t kMaxAgeMilliseconds = 5000;

// Indexed by kind; the name becomes the file name before ".ini".
const char16_t* const kKindNames[LSysConfig::kKindCount] = {u"SYSTEM", u"SOFTWARE", u"USER", u"OTHER", u"", u"", u""};

// What the tests may replace; read under its own small lock, never while a log record is written.
struct Seams {
  std::mutex lock;
  std::function<LDateTime()> clock;
  WideString moduleFolder;
};

Seams& TheSeams() {
  static Seams seams;
  return seams;
}

// The clock is copied under the lock but called after its release, so a slow clock, or one that
// calls SetClock, cannot block on that lock. With no clock set, the real time is used.
LDateTime CurrentTime() {
  std::function<LDateTime()> clock;
  {
    std::lock_guard<std::mutex> guard(TheSeams().lock);
    clock = TheSeams().clock;
  }
  return clock ? clock() : LDateTime::Now();
}

WideString ModuleFolder() {
  {
    std::lock_guard<std::mutex> guard(TheSeams().lock);
    // An empty folder means no replacement, so setting an empty one brings back the module's own
    // folder.
    if (!TheSeams().moduleFolder.empty()) return TheSeams().moduleFolder;
  }
  return ExtractFileDir(GetModulePath());
}

void CheckKind(int32_t kind) {
  if (kind < 0 || kind >= LSysConfig::kKindCount) {
    WideString text;
    text.Format("Configuration kind %d is out of range", kind);
    throw std::out_of_range(text.ToUtf8());
  }
}

// One kind's cache entry.
struct LConfigData {
  LCriticalSection lock;
  // Has a meaning only while config is set; GetConfig looks at config first.
  LDateTime loadTime;
  int32_t kind = 0;
  std::unique_ptr<LIniFileConfig> config;

  // Called under the lock.
  LIniFileConfig* GetConfig() {
    const LDateTime now = CurrentTime();
    if (config) {
      // The difference is in days, and a day has 86400000 ms: 0.00005 days is 4320 ms and keeps
      // the object, 0.0001 days is 8640 ms and replaces it. Age counts from the load, not from the
      // last use. If the clock was set back, the age is negative and the object stays.
      const int64_t ageMs = std::llround((now - loadTime).Value() * 86400000.0);
      if (ageMs <= kMaxAgeMilliseconds) return config.get();
      config.reset();  // writes its changes
    }
    // The old object must be gone by now, so that its changes are in the file before the file is
    // loaded again. If this throws, config stays null and the next call tries again.
    config = GetDefaultConfig(kind);
    loadTime = now;
    return config.get();
  }
};

// Leaves the lock on every way out of the scope, also when an operation throws.
class EntryLock {
 public:
  explicit EntryLock(LConfigData& entry) : entry_(entry) { entry_.lock.Enter(); }
  ~EntryLock() { entry_.lock.Leave(); }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

 private:
  LConfigData& entry_;
};

// The table of entries, one per kind, built on first use and kept for the life of the process.
LConfigData& Entry(int32_t kind) {
  CheckKind(kind);
  static LConfigData* const table = [] {
    // Never deleted, so the destructor of a static object can still save through the table at
    // process exit. The cached objects are not destroyed at exit either, so their last changes
    // need a Save.
    auto* entries = new LConfigData[LSysConfig::kKindCount];
    for (int32_t i = 0; i < LSysConfig::kKindCount; ++i) entries[i].kind = i;
    return entries;
  }();
  LConfigData& entry = table[kind];
  return entry;
}

// Runs the operation on the kind's cached object under the kind's lock; failures are logged
// under the tag and give the fallback.
template <class Result, class Operation>
Result WithConfig(int32_t kind, const char16_t* tag, Result fallback, Operation&& operation) {
  try {
    LConfigData& entry = Entry(kind);
    EntryLock guard(entry);
    entry.kind = kind;
    // The result is returned by value, made while the lock is still held; an operation must not
    // hand out a pointer into the config object.
    return operation(*entry.GetConfig());
  }
  LOG_CATCH_ALL(tag)
  return fallback;
}

template <class Operation>
void WithConfig(int32_t kind, const char16_t* tag, Operation&& operation) {
  // The 0 is a dummy result that selects the overload above, so void operations share its locking
  // and logging.
  WithConfig(kind, tag, 0, [&](LIniFileConfig& config) {
    operation(config);
    return 0;
  });
}

}  // namespace

// Builds a new object outside the cache, owned by the caller. The kind is checked here as well
// because a direct call does not pass through Entry, and the kind indexes kKindNames.
std::unique_ptr<LIniFileConfig> GetDefaultConfig(int32_t kind) {
  CheckKind(kind);
  const bool user = kind == LSysConfig::kUser;
  // The folder is looked up at each call, so a replaced module folder takes effect at the next
  // load.
  const WideString folder = ModuleFolder() + (user ? u"/Config/" : u"/Settings/");
  // The settings hold the login and the accounts: only this user may read them.
  if (user)
    ForceDirectories(folder);
  else
    ForcePrivateDirectories(folder);
  const WideString path = folder + kKindNames[kind] + u".ini";
  Log(0, u"GetDefaultConfig", path);
  auto config = std::make_unique<LIniFileConfig>(path);
  // Runs for each object built, also when an aged one is replaced, not just when the file is new.
  config->WriteString(u"Version", u"Number", u"7.0");
  return config;
}

// Changes of kind kUser are not saved here; they wait for an explicit Save or until the cached
// object is dropped. An invalid kind is skipped, which spares a log record from Save.
LSysConfig::~LSysConfig() {
  if (kind_ != kUser && kind_ >= 0 && kind_ < kKindCount) Save(kind_);
}

bool LSysConfig::Save(int32_t kind) {
  try {
    LConfigData& entry = Entry(kind);
    EntryLock guard(entry);
    // Looks at the cached object directly instead of calling GetConfig: nothing is loaded just to
    // be saved, and an aged object is saved without being replaced.
    if (entry.config) entry.config->Save();
  }
  LOG_CATCH_ALL(u"LConfigData::Save")
  return true;
}

void LSysConfig::SetClock(std::function<LDateTime()> clock) {
  std::lock_guard<std::mutex> guard(TheSeams().lock);
  TheSeams().clock = std::move(clock);
}

void LSysConfig::SetModuleFolder(const WideString& folder) {
  {
    // The folder is set before the entries are emptied, otherwise another thread could reload from
    // the old folder in between. This lock is released first because GetConfig takes it while
    // holding an entry's lock; the opposite order here could deadlock.
    std::lock_guard<std::mutex> guard(TheSeams().lock);
    TheSeams().moduleFolder = folder;
  }
  for (int32_t kind = 0; kind < kKindCount; ++kind) {
    LConfigData& entry = Entry(kind);
    EntryLock guard(entry);
    entry.config.reset();
    entry.loadTime.Clear();
  }
}

// This method and those below capture their arguments by reference, which works because WithConfig
// runs the operation before it returns.
void LSysConfig::EraseSection(WideString section) {
  WithConfig(kind_, u"LSysConfig::EraseSection", [&](LIniFileConfig& c) { c.EraseSection(section); });
}

void LSysConfig::ClearSectionValues(WideString section) {
  WithConfig(kind_, u"LSysConfig::ClearSectionValues", [&](LIniFileConfig& c) { c.ClearSectionValues(section); });
}

void LSysConfig::ReadSection(WideString section, LStringList& list) {
  WithConfig(kind_, u"LSysConfig::ReadSection", [&](LIniFileConfig& c) { c.ReadSection(section, list); });
}

void LSysConfig::ReadSections(WideString section, LStringList& list) {
  WithConfig(kind_, u"LSysConfig::ReadSections", [&](LIniFileConfig& c) { c.ReadSections(section, list); });
}

void LSysConfig::DeleteValue(WideString section, WideString key) {
  WithConfig(kind_, u"LSysConfig::DeleteValue", [&](LIniFileConfig& c) { c.DeleteValue(section, key); });
}

WideString LSysConfig::ReadString(WideString section, WideString key, WideString defaultValue) {
  // The default serves twice: the config object gets it for its own lookup, and WithConfig returns
  // it when loading or reading throws. The other typed reads do the same.
  return WithConfig(kind_, u"LSysConfig::ReadString", defaultValue,
                    [&](LIniFileConfig& c) { return c.ReadString(section, key, defaultValue); });
}

LDateTime LSysConfig::ReadDateTime(WideString section, WideString key, LDateTime defaultValue) {
  return WithConfig(kind_, u"LSysConfig::ReadDateTime", defaultValue,
                    [&](LIniFileConfig& c) { return c.ReadDateTime(section, key, defaultValue); });
}

double LSysConfig::ReadFloat(WideString section, WideString key, double defaultValue) {
  return WithConfig(kind_, u"LSysConfig::ReadFloat", defaultValue,
                    [&](LIniFileConfig& c) { return c.ReadFloat(section, key, defaultValue); });
}

int32_t LSysConfig::ReadInteger(WideString section, WideString key, int32_t defaultValue) {
  return WithConfig(kind_, u"LSysConfig::ReadInteger", defaultValue,
                    [&](LIniFileConfig& c) { return c.ReadInteger(section, key, defaultValue); });
}

bool LSysConfig::ReadBool(WideString section, WideString key, bool defaultValue) {
  return WithConfig(kind_, u"LSysConfig::ReadBool", defaultValue,
                    [&](LIniFileConfig& c) { return c.ReadBool(section, key, defaultValue); });
}

// Writes change the shared object of the kind, so other LSysConfig objects of that kind work on
// the same data.
void LSysConfig::WriteString(WideString section, WideString key, WideString value) {
  WithConfig(kind_, u"LSysConfig::WriteString", [&](LIniFileConfig& c) { c.WriteString(section, key, value); });
}

void LSysConfig::WriteDateTime(WideString section, WideString key, LDateTime value) {
  WithConfig(kind_, u"LSysConfig::WriteDateTime", [&](LIniFileConfig& c) { c.WriteDateTime(section, key, value); });
}

void LSysConfig::WriteFloat(WideString section, WideString key, double value) {
  WithConfig(kind_, u"LSysConfig::WriteFloat", [&](LIniFileConfig& c) { c.WriteFloat(section, key, value); });
}

void LSysConfig::WriteInteger(WideString section, WideString key, int32_t value) {
  WithConfig(kind_, u"LSysConfig::WriteInteger", [&](LIniFileConfig& c) { c.WriteInteger(section, key, value); });
}

void LSysConfig::WriteBool(WideString section, WideString key, bool value) {
  WithConfig(kind_, u"LSysConfig::WriteBool", [&](LIniFileConfig& c) { c.WriteBool(section, key, value); });
}
