#include "Strandel/QRCodeObject.h"
#include "Strandel/ShowObject.h"
#include "Strandel/UploadList.h"
#include "SysUtils/NoCaseString.h"

// Each content class adds its mode here.
LShowObject* CreateShowObject(const NoCaseString& mode, LWindowObject* view) {
  if (mode == "QRCode") return new LQRCodeObject(view);
  if (mode == "UploadList") return new LUploadList(view);
  return nullptr;
}
