// LConfig: the library's configuration interface. Named sections hold named text values; typed
// readers and writers store numbers, flags and dates as text. Section and key names match without
// regard to case. LIniFileConfig implements it over an INI file.
#pragma once

#include <cstdint>

#include "SysUtils/DateTime.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Strings.h"

class LConfig;

// Told after every change that marks a configuration as modified.
class LConfigNotifyEvent {
 public:
  virtual ~LConfigNotifyEvent() = default;
  virtual void OnConfigChanged(LConfig* config) {}
};

class LConfig {
 public:
  virtual ~LConfig() = default;

  virtual void EraseSection(WideString section) = 0;
  // Removes every key of the section; the section itself stays.
  virtual void ClearSectionValues(WideString section) = 0;
  // Appends the section's keys; with an empty section name, the section names instead.
  virtual void ReadSection(WideString section, LStringList& list) = 0;
  // Appends the section names (without brackets); with a section name, that section's keys.
  virtual void ReadSections(WideString section, LStringList& list) = 0;
  virtual void DeleteValue(WideString section, WideString key) = 0;

  virtual WideString ReadString(WideString section, WideString key, WideString defaultValue) = 0;
  virtual LDateTime ReadDateTime(WideString section, WideString key, LDateTime defaultValue) = 0;
  virtual double ReadFloat(WideString section, WideString key, double defaultValue) = 0;
  virtual int32_t ReadInteger(WideString section, WideString key, int32_t defaultValue) = 0;
  virtual bool ReadBool(WideString section, WideString key, bool defaultValue) = 0;

  virtual void WriteString(WideString section, WideString key, WideString value) = 0;
  virtual void WriteDateTime(WideString section, WideString key, LDateTime value) = 0;
  virtual void WriteFloat(WideString section, WideString key, double value) = 0;
  virtual void WriteInteger(WideString section, WideString key, int32_t value) = 0;
  virtual void WriteBool(WideString section, WideString key, bool value) = 0;

  // The observer told after each change (not owned; null for none).
  virtual void SetNotify(LConfigNotifyEvent* observer) = 0;

 protected:
  LConfig() = default;
  LConfig(const LConfig&) = default;
  LConfig& operator=(const LConfig&) = default;
};
