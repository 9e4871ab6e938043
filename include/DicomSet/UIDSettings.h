// The settings behind the system's DICOM identity, held as process settings whose defaults are the
// built-in values: the UID root (kept enciphered, as the string cipher's chained family writes it,
// with its own key text) and the implementation version name. The configuration layer sets them
// once at start, before the first association or UID is made: the identity functions read them on
// first use and keep what they read for the life of the process (ImplementationIdentity.h).
//
// The default root is a placeholder under which this build makes its UIDs; an installation that
// has a root registered for the product sets it here, enciphered with the key text.
#pragma once

#include <mutex>
#include <string_view>

#include "SysUtils/Strings.h"

class LUIDSettings {
 public:
  // The root "1.3.6.1.4.1.62418.7.1" enciphered with the default key text.
  static constexpr std::string_view kDefaultEncipheredRoot = "4_<$L9GS<q^DNwKBWl%Kd/_HB6]b&)ta2<H(cQ,s";
  static constexpr std::string_view kDefaultRootKeyText = "LUIDRootKey";
  static constexpr std::string_view kDefaultVersionName = "OFFIS_DCMTK_363";

  static LUIDSettings& Instance();

  AnsiString EncipheredRoot() const;
  void SetEncipheredRoot(const AnsiString& cipherText);
  AnsiString RootKeyText() const;
  void SetRootKeyText(const AnsiString& keyText);

  AnsiString VersionName() const;
  // False, and nothing changed, unless the name is 1 to 16 printable ASCII characters other than
  // the backslash: what association negotiation can carry.
  bool SetVersionName(const AnsiString& name);

  // Back to the built-in values (for tests and a configuration reload).
  void Reset();

 private:
  LUIDSettings() = default;

  mutable std::mutex lock_;
  AnsiString encipheredRoot_{std::string(kDefaultEncipheredRoot)};
  AnsiString rootKeyText_{std::string(kDefaultRootKeyText)};
  AnsiString versionName_{std::string(kDefaultVersionName)};
};
