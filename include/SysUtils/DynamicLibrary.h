// Shared libraries loaded at run time and their exported names.
#pragma once

#include <string>

namespace platform {

// Loads the library at path (UTF-8), binding every symbol now and keeping them local to it. The
// library's handle, or null with the loader's message in error.
void* OpenLibrary(const std::string& path, std::string& error);
// The address exported under name, or null when the library has none.
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace platform
