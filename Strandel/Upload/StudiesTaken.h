// The studies received before any login that an account took in. They stay in the folder without
// an account (their files and records are not moved), and its "taken.ini" says whose each is
// ([taken] <Study Instance UID>=<the account's folder key>): a study taken in by one account is
// that account's for good, so no other login lists, uploads or registers it, and the list read
// before a login no longer shows it, after any restart.
//
// The reload (on its thread) and the list's view note the studies they take; a process-wide lock
// keeps their read-and-write of the file apart.
#pragma once

#include <map>
#include <vector>

#include "SysUtils/Strings.h"

class LStudiesTaken {
 public:
  static constexpr const char16_t* kFile = u"taken.ini";

  // folder: the folder without an account.
  explicit LStudiesTaken(const WideString& folder) : folder_(folder) {}

  // Every study taken so far, with the account that took it.
  std::map<WideString, WideString> Owners() const;
  // Notes the studies as the account's; those that are already taken keep their account. False only
  // when the file could not be written (a full disk): the studies are not noted.
  bool Take(const std::vector<WideString>& studies, const WideString& account) const;
  // The first account known takes every study the folder holds that no account took yet: those its
  // list names, those whose records or journal lie there. Noted at once, so that a host closed
  // before its list takes them in leaves them to this account, not to the next login.
  bool TakeAll(const WideString& account) const;

 private:
  const WideString folder_;
};
