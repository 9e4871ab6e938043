// LAccountInfo: the account of the operator's last successful login at the work server.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

struct LAccountInfo {
  WideString username;  // typed at a password login; the account's mobile after a QR login
  WideString password;
  WideString name;  // display name from the login answer
  WideString GUID;
  bool isSaas = false;  // clinic login
  WideString chainid;
  WideString clinicid;
  WideString clinicname;
  WideString dentalid;
  WideString doctorid;
  WideString doctormobile;
  WideString doctorname;
  WideString saaspassword;
  int32_t accounttype = 2;
  bool ThirdMode = false;
  bool ThirdDirsReady = true;

  // Back to the start state, but the clinic password is kept.
  void Reset() {
    const WideString keep = saaspassword;
    *this = LAccountInfo();
    saaspassword = keep;
  }
  // The per-account folder key: the doctor id of a clinic account, else the GUID.
  const WideString& FolderKey() const { return isSaas ? doctorid : GUID; }
  // What the account appends to the UIDs of the objects it receives: the dental id of a clinic
  // login, else the user GUID.
  const WideString& UidSuffix() const { return dentalid.empty() ? GUID : dentalid; }
  // The name a row that waits for the account's login shows: the doctor's of a clinic login, else
  // the account's, else its mobile, else its key.
  const WideString& ShownName() const {
    if (isSaas && !doctorname.empty()) return doctorname;
    if (!name.empty()) return name;
    if (!username.empty()) return username;
    return FolderKey();
  }
};
