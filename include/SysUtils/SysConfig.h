// LSysConfig: the configuration of one fixed kind, without file handling by the caller. Each kind
// has its own INI file under the module folder:
//   0 SYSTEM   "Settings/SYSTEM.ini"      2 USER    "Config/USER.ini"
//   1 SOFTWARE "Settings/SOFTWARE.ini"    3 OTHER   "Settings/OTHER.ini"
//   4 to 6     "Settings/.ini" (no name)
// Every LSysConfig of a kind shares one cached LIniFileConfig, which every operation reaches under
// that kind's lock. A cached object more than five seconds old is dropped at its next use (its
// changes are written then) and the file is read again, so writes reach the file within a few
// seconds of the next use and changes made by others become visible as quickly.
//
// Kinds outside 0 to 6 are refused: every operation logs the refusal and does nothing (readers
// return their default).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "SysUtils/Config.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/IniFileConfig.h"

class LSysConfig : public LConfig {
 public:
  enum : int32_t { kSystem = 0, kSoftware = 1, kUser = 2, kOther = 3 };
  static constexpr int32_t kKindCount = 7;

  // Nothing is loaded until the first operation.
  explicit LSysConfig(int32_t kind) : kind_(kind) {}
  // Writes the kind's cached object to its file (modified or not), except for kind USER.
  ~LSysConfig() override;
  LSysConfig(const LSysConfig&) = default;
  LSysConfig& operator=(const LSysConfig&) = default;

  int32_t Kind() const { return kind_; }

  void EraseSection(WideString section) override;
  void ClearSectionValues(WideString section) override;
  void ReadSection(WideString section, LStringList& list) override;
  void ReadSections(WideString section, LStringList& list) override;
  void DeleteValue(WideString section, WideString key) override;
  WideString ReadString(WideString section, WideString key, WideString defaultValue) override;
  LDateTime ReadDateTime(WideString section, WideString key, LDateTime defaultValue) override;
  double ReadFloat(WideString section, WideString key, double defaultValue) override;
  int32_t ReadInteger(WideString section, WideString key, int32_t defaultValue) override;
  bool ReadBool(WideString section, WideString key, bool defaultValue) override;
  void WriteString(WideString section, WideString key, WideString value) override;
  void WriteDateTime(WideString section, WideString key, LDateTime value) override;
  void WriteFloat(WideString section, WideString key, double value) override;
  void WriteInteger(WideString section, WideString key, int32_t value) override;
  void WriteBool(WideString section, WideString key, bool value) override;
  // The shared object has no observer.
  void SetNotify(LConfigNotifyEvent*) override {}

  // Writes the kind's cached object to its file, modified or not; true (failures are logged).
  static bool Save(int32_t kind);

  // Seams for tests: the clock the cache ages by (empty restores the local time), and the folder
  // the settings files live in (empty restores the module folder). Changing the folder drops every
  // cached object, writing those that hold changes.
  static void SetClock(std::function<LDateTime()> clock);
  static void SetModuleFolder(const WideString& folder);

 private:
  int32_t kind_;
};

// A fresh object for the kind's file, its folder created when missing: the file's content, with
// section "Version" key "Number" set to "7.0" (which marks the object modified unless the file held
// that value already). Throws std::out_of_range for a kind outside 0 to 6.
std::unique_ptr<LIniFileConfig> GetDefaultConfig(int32_t kind);
