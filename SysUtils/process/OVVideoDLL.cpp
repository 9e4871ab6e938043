#include "SysUtils/OVVideoDLL.h"

#include <string>
#include <utility>

#include "SysUtils/DynamicLibrary.h"
#include "SysUtils/Log.h"
#include "SysUtils/LogPaths.h"
#include "SysUtils/Paths.h"

namespace {

// The folder the program's file logger writes to, so the library's log lands beside ours.
WideString ProgramLogFolder() { return IncludeTrailingBackslash(GetLogFolder()); }

// The library logs as verbosely as this program: the logger's verbosity when it is 1 to 3, else 0.
int32_t LibraryLogLevel() {
  if (LogLevelEnabled(4)) return 0;
  for (int32_t level = 3; level >= 1; --level)
    if (LogLevelEnabled(level)) return level;
  return 0;
}

}  // namespace

LOVVideoDLL& LOVVideoDLL::Instance() {
  // Never destroyed: video objects may close their coders from other static destructors.
  static LOVVideoDLL* const loader = new LOVVideoDLL(ExtractFileDir(GetModulePath()), ProgramLogFolder());
  return *loader;
}

LOVVideoDLL::LOVVideoDLL(WideString libraryFolder, WideString logFolder)
    : libraryFolder_(std::move(libraryFolder)), logFolder_(std::move(logFolder)) {
  Init();
}

LOVVideoDLL::~LOVVideoDLL() { platform::CloseLibrary(module_); }

template <typename T>
void LOVVideoDLL::Bind(T& entryPoint, const char* name) {
  entryPoint = reinterpret_cast<T>(platform::FindSymbol(module_, name));
}

void LOVVideoDLL::Init() {
  try {
    if (module_ != nullptr) return;
    const WideString path = IncludeTrailingBackslash(libraryFolder_) + kLibraryName;
    if (!FileExists(path)) {
      Log(2, u"LOVVideoDLL::Init", path + u" Dynamic library initialization errors!File not exist");
      return;
    }
    // Libraries it needs are found next to it through its own run path ($ORIGIN), as the maker
    // builds it; the loader searches nothing else for it.
    std::string error;
    void* module = platform::OpenLibrary(ToOsPath(path), error);
    if (module == nullptr) {
      Log(2, u"LOVVideoDLL::Init", u"LoadLibraryEx Failed, errorCode: " + FromOsPath(error));
      return;
    }
    module_ = module;
    Bind(IOVVideo_Open, "IOVVideo_Open");
    Bind(IOVVideo_Close, "IOVVideo_Close");
    Bind(IOVVideo_Set, "IOVVideo_Set");
    Bind(IOVVideo_SetEx, "IOVVideo_SetEx");
    Bind(IOVVideo_SetKeyFrame, "IOVVideo_SetKeyFrame");
    Bind(IOVVideo_Width, "IOVVideo_Width");
    Bind(IOVVideo_Height, "IOVVideo_Height");
    Bind(IOVVideo_EncodeYUV420, "IOVVideo_EncodeYUV420");
    Bind(IOVVideo_DecodeYUV420, "IOVVideo_DecodeYUV420");
    Bind(IOVVideo_IsHard, "IOVVideo_IsHard");
    Bind(ILogger_SetParam, "ILogger_SetParam");
    if (ILogger_SetParam != nullptr) {
      const AnsiString logFileBase(logFolder_ + kLogFileBase);  // GB18030
      ILogger_SetParam(logFileBase.c_str(), LibraryLogLevel());
    }
  }
  LOG_CATCH_ALL(u"LOVVideoDLL::Init")
}
