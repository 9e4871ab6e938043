// The maker's video codec library, loaded at run time from the module folder ("libOVVideo.so")
// and bound by name. It opens coder instances and encodes and decodes YUV 4:2:0 frames; it is not
// part of this system, only its loading and binding are. A library that is missing or cannot be
// loaded is logged and leaves every entry point null; a name the library does not export leaves
// its entry point null. Callers test an entry point before calling it.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

class LOVVideoDLL {
 public:
  // Entry points whose arguments this system does not settle: a caller that needs one casts it to
  // the type agreed with the library it uses.
  using Proc = void (*)();
  // Closes one coder instance.
  using CloseProc = void (*)(void* coder);
  // Gives the library its log file base (narrow GB18030 text) and a log level.
  using LoggerSetParamProc = void (*)(const char* logFileBase, int32_t level);

  // The process-wide loader over the module folder, made and initialised on first use (safe when
  // several threads ask at once) and kept until the process ends.
  static LOVVideoDLL& Instance();

  // A loader of "libOVVideo.so" in libraryFolder, whose log file base lies in logFolder (which
  // ends with a separator). Init runs at once. The library is unloaded when the loader is
  // destroyed.
  LOVVideoDLL(WideString libraryFolder, WideString logFolder);
  ~LOVVideoDLL();
  LOVVideoDLL(const LOVVideoDLL&) = delete;
  LOVVideoDLL& operator=(const LOVVideoDLL&) = delete;

  // Loads the library and binds its names; does nothing once the library is loaded.
  void Init();
  bool IsLoaded() const { return module_ != nullptr; }

  // The entry points, named as the library exports them; null until bound.
  Proc IOVVideo_Open = nullptr;
  CloseProc IOVVideo_Close = nullptr;
  Proc IOVVideo_Set = nullptr;
  Proc IOVVideo_SetEx = nullptr;
  Proc IOVVideo_SetKeyFrame = nullptr;
  Proc IOVVideo_Width = nullptr;
  Proc IOVVideo_Height = nullptr;
  Proc IOVVideo_EncodeYUV420 = nullptr;
  Proc IOVVideo_DecodeYUV420 = nullptr;
  Proc IOVVideo_IsHard = nullptr;
  LoggerSetParamProc ILogger_SetParam = nullptr;

  static constexpr const char* kLibraryName = "libOVVideo.so";
  // Prefix of the library's own log files, after the log folder.
  static constexpr const char* kLogFileBase = "OVVideo";

 private:
  template <typename T>
  void Bind(T& entryPoint, const char* name);

  WideString libraryFolder_;
  WideString logFolder_;
  void* module_ = nullptr;
};
