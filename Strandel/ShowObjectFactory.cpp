#include "Strandel/ShowObject.h"

#include "SysUtils/NoCaseString.h"

// Each content class ("QRCode", "UploadList") adds its mode here when it is built; until then
// every view is without content and follows its parent.
LShowObject* CreateShowObject(const NoCaseString& mode, LWindowObject* view) { return nullptr; }
