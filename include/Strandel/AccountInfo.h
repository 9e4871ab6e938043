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
};
