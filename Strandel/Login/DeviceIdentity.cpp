// The device identity of this installation: the program mode and version in the server settings
// file, the enciphered identity in the SOFTWARE settings.
#include "OVGeneral/OVSettings.h"
#include "OVGeneral/ServiceConfig.h"
#include "Login/LoginSession.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SysConfig.h"

// Stores the identity under lock_, then writes it out through SetDeviceID. The inner block must
// end first, because SetDeviceID takes the same mutex, which is not recursive.
void LLoginSession::SetDeviceInfo(const LAccountInfo& account, const WideString& deviceID) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    deviceID_ = deviceID;
    deviceUserGUID_ = account.GUID;
    deviceDentalID_ = account.dentalid;
    deviceClinicID_ = account.clinicid;
  }
  SetDeviceID();
}

void LLoginSession::SetDeviceID() {
  constexpr char16_t kTag[] = u"LUploadThread::SetDeviceID";
  const WideString path = ServerIniPath(kTag);
  // The V is taken out for the settings file only; the login requests send kVersion unchanged.
  const WideString version = WideString(LUploadThread::kVersion).Replace(u"V", u"");
  Log(0, kTag, u"Version:" + version);
  {
    // The file is loaded before the two writes because SetWorkUrl keeps DistributionServer in the
    // same section, and saving without it would lose that entry.
    LIniFileConfig server;
    server.LoadFromFile(path);
    server.WriteString(u"server", u"Mode", u"CBCT");
    server.WriteString(u"server", u"Version", version);
    server.SaveToFile(u"");
  }

  WideString device, user, dental, clinic;
  {
    // All four are copied under one lock, so they stem from the same SetDeviceInfo call, and the
    // lock is free again before the enciphering and saving.
    std::lock_guard<std::mutex> guard(lock_);
    device = deviceID_;
    user = deviceUserGUID_;
    dental = deviceDentalID_;
    clinic = deviceClinicID_;
  }
  const LCipherKey identity(LOVSettings::Instance().IdentityKey(), 0);
  const auto enciphered = [&](const WideString& value) { return WideString(identity.Encrypt(AnsiString(value))); };
  LSysConfig software(LSysConfig::kSoftware);
  software.WriteString(u"device", u"deviceID", enciphered(device));
  software.WriteString(u"device", u"UserGUID", enciphered(user));
  software.WriteString(u"device", u"DentalID", enciphered(dental));
  software.WriteString(u"device", u"ClinicID", enciphered(clinic));
  LSysConfig::Save(LSysConfig::kSoftware);
  config_.ResetOSS();
}
