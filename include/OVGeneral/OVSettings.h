// Two values shared with the maker's web service, held as process settings whose defaults are the
// built-in values: the identity key (16 characters) that enciphers the device identity in the
// SOFTWARE settings file, and the application identifier (10 digits) sent to the web API as
// "accesskey". The configuration layer sets them once at start. Neither is ever logged.
#pragma once

#include <mutex>
#include <string_view>

#include "SysUtils/Strings.h"

class LOVSettings {
 public:
  static constexpr std::string_view kDefaultIdentityKey = "Qb7#mRv4&Xe9!Lc2";
  static constexpr std::string_view kDefaultApplicationId = "4719305862";

  static LOVSettings& Instance();

  AnsiString IdentityKey() const;
  AnsiString ApplicationId() const;
  // False, with nothing changed, unless the key has 16 characters / the identifier 10 digits.
  bool SetIdentityKey(const AnsiString& key);
  bool SetApplicationId(const AnsiString& id);
  void Reset();

 private:
  LOVSettings();
  mutable std::mutex lock_;
  AnsiString identityKey_;
  AnsiString applicationId_;
};
