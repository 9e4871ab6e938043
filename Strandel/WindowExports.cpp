// The three window exports. No exception leaves them: a standard one goes to the logger's exception
// entry, anything else is logged under the export's tag, and the neutral result is returned.
#include "Strandel/WindowExports.h"

#include "Strandel/WindowObjectPool.h"
#include "SysUtils/Log.h"

namespace {

constexpr const char* kSourceName = "OVControl_I";

}  // namespace

void* IWinControl_Open(HWND parent, const char16_t* mode, HostCallback callback) {
  try {
    return LWindowObject::Open(parent, WideString(mode), callback);
  } catch (const std::exception& e) {
    LogException(e, kSourceName, __LINE__);
  } catch (...) {
    Log(2, u"I2DWindow_Open", u"Unkown exception!");
  }
  return nullptr;
}

// Views are looked up among the open ones first: a closed (or unknown) handle does nothing.
const char16_t* IWinControl_Execute(void* view, const char16_t* text) {
  if (!LWindowObjectPool::Instance().Contains(view)) return u"";
  try {
    return static_cast<LWindowObject*>(view)->ExecuteText(text);
  } catch (const std::exception& e) {
    LogException(e, kSourceName, __LINE__);
  } catch (...) {
    Log(2, u"IImage_Execute", u"Unkown exception!");
  }
  return u"";
}

void IWinControl_Close(void* view) {
  if (LWindowObjectPool::Instance().Contains(view)) delete static_cast<LWindowObject*>(view);
}
