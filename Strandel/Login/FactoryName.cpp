// The device-import settings: the vendor chosen in the host decides whether the shared-folder
// listener runs in its third mode, which watches the folders of Settings/thirdDir.ini.
#include "Strandel/ReceivedObject.h"
#include "Login/LoginSession.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"

namespace {

constexpr char16_t kThirdModeVendor[] = u"三星";

}  // namespace

WideString LLoginSession::GetThirdDirIniPath() const { return moduleFolder_ + u"/Settings/thirdDir.ini"; }

WideString LLoginSession::GetFactoryNamePath() const { return moduleFolder_ + u"/Settings/Orvanta_Carvelin.json"; }

bool LUploadThread::IsAcceptedImage(const LJSON& description) {
  const LReceivedObject image = LReceivedObject::FromJSON(description);
  return !(image.Modality == u"CT" && !image.isAXIAL);
}

bool LLoginSession::ReadFactoryName() {
  LJSON settings;
  settings.LoadFromFile(GetFactoryNamePath());
  LJSON& vendor = settings.Get("factoryname");
  std::lock_guard<std::mutex> guard(lock_);
  if (!vendor.IsEnd() && !vendor.IsNULL()) lastAccount_.ThirdMode = vendor.GetString() == kThirdModeVendor;
  if (lastAccount_.ThirdMode) {
    const WideString listPath = GetThirdDirIniPath();
    if (FileExists(listPath)) {
      LIniFileConfig list(listPath);
      LStringList folders;
      list.ReadSection(u"dir", folders);
      lastAccount_.ThirdDirsReady = folders.Count() > 0;
    } else {
      lastAccount_.ThirdDirsReady = false;
    }
  }
  return true;
}

bool LLoginSession::WriteFactoryName() {
  if (!FileExists(GetThirdDirIniPath())) return false;
  LJSON settings;
  settings.LoadFromFile(GetFactoryNamePath());
  LJSON& vendor = settings.Get("factoryname");
  // A value stored with its quote characters is the host's own spelling of the vendor and stays.
  const bool quoted = !vendor.IsEnd() && !vendor.IsNULL() && vendor.GetString() == WideString(u"\"") + kThirdModeVendor + u"\"";
  if (!quoted) settings["factoryname"].SetString(WideString(kThirdModeVendor));
  settings.SaveToFile(GetFactoryNamePath());
  return false;
}
