#include "HostLibrary.h"

#include <dlfcn.h>

#include "ExportNames.h"

bool HostLibrary::Load(const std::string& path) {
  // The library stays loaded until the process ends: its windows and threads live as long.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* text = ::dlerror();
    error_ = text ? text : "dlopen failed";
    return false;
  }
  for (const char* name : kStrandelExportNames)
    if (!::dlsym(handle_, name)) missing_.push_back(name);
  open = reinterpret_cast<OpenFn>(::dlsym(handle_, "IWinControl_Open"));
  execute = reinterpret_cast<ExecuteFn>(::dlsym(handle_, "IWinControl_Execute"));
  close = reinterpret_cast<CloseFn>(::dlsym(handle_, "IWinControl_Close"));
  if (!open || !execute || !close) {
    error_ = "the window exports are missing";
    return false;
  }
  return true;
}
