// The foundation's side of WindowLayerLog.h: each module that links the foundation can offer its
// own logger to the shared window layer.
#include "SysUtils/Log.h"
#include "SysUtils/WindowLayerLog.h"

namespace {

void ToModuleLog(int32_t level, const char16_t* tag, const char16_t* text) {
  try {
    Log(level, WideString(tag), WideString(text));
  } catch (...) {
    // A record that cannot be written is lost; the window layer goes on.
  }
}

// Withdraws the receiver when the module's statics end (an unloaded library, the end of the
// program): the layer must not call into code that is gone.
struct Connection {
  bool installed = InstallWindowLayerLog(ToModuleLog);
  ~Connection() {
    if (installed) RemoveWindowLayerLog(ToModuleLog);
  }
};

}  // namespace

void ConnectWindowLayerLog() { static Connection connection; }
