// HostLibrary: libStrandel.so loaded by path, with its window exports bound and the names of the
// expected exports it lacks.
#pragma once

#include <string>
#include <vector>

#include "Strandel/WindowObject.h"
#include "SysUtils/WindowHandle.h"

class HostLibrary {
 public:
  using OpenFn = void* (*)(HWND parent, const char16_t* mode, HostCallback callback);
  using ExecuteFn = const char16_t* (*)(void* view, const char16_t* text);
  using CloseFn = void (*)(void* view);

  // False with Error() when the library cannot be loaded or lacks a window export.
  bool Load(const std::string& path);
  const std::string& Error() const { return error_; }
  const std::vector<std::string>& Missing() const { return missing_; }

  OpenFn open = nullptr;
  ExecuteFn execute = nullptr;
  CloseFn close = nullptr;

 private:
  void* handle_ = nullptr;
  std::string error_;
  std::vector<std::string> missing_;
};
