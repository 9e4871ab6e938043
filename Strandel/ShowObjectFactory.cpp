#include "Strandel/QRCodeObject.h"
#include "Strandel/ShowObject.h"
#include "SysUtils/NoCaseString.h"

// Each content class adds its mode here; "UploadList" joins when the upload list is built.
LShowObject* CreateShowObject(const NoCaseString& mode, LWindowObject* view) {
  if (mode == "QRCode") return new LQRCodeObject(view);
  return nullptr;
}
