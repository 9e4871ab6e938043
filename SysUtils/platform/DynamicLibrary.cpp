/*
 * Thin layer over dlopen, dlsym and dlclose that tolerates a null handle in lookup and closing.
 */
#include "SysUtils/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

void* OpenLibrary(const std::string& path, std::string& error) {
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
  // keeps the symbols from libraries loaded later.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* message = ::dlerror();
    error = message ? message : "unknown error";
  }
  return library;
}

void* FindSymbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

void CloseLibrary(void* library) {
  if (library) ::dlclose(library);
}

}  // namespace platform
