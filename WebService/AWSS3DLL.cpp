/*
 * Loads the S3 client library that lies in the folder of the program's module and binds its C
 * entry points to members of one process-wide object. Instance builds that object on first use,
 * and its constructor runs Load, which finds the file, opens it, looks up the symbols and hands
 * over the log settings. usable_ turns true as the very last step, so an absent file, a failed
 * open or a lacking required symbol leaves a loader that is not marked usable, with the reason in
 * the log.
 */
#include "WebService/AWSS3DLL.h"

#include <string>

#include "SysUtils/DynamicLibrary.h"
#include "SysUtils/Log.h"
#include "SysUtils/LogPaths.h"
#include "SysUtils/Paths.h"

LAWSS3DLL& LAWSS3DLL::Instance() {
  // Never destroyed: clients may be closed from other static destructors.
  static LAWSS3DLL* const loader = new LAWSS3DLL(ExtractFileDir(GetModulePath()));
  return *loader;
}

LAWSS3DLL::LAWSS3DLL(const WideString& folder) {
  try {
    Load(folder);
  }
  LOG_CATCH_ALL(u"LAWSS3DLL::Init")
}

void LAWSS3DLL::Load(const WideString& folder) {
  const WideString path = IncludeTrailingBackslash(folder) + kLibraryName;
  if (!FileExists(path)) {
    Log(2, u"LAWSS3DLL::Init", path + u" Dynamic library initialization errors!File not exist");
    return;
  }
  std::string error;
  void* module = platform::OpenLibrary(ToOsPath(path), error);
  if (module == nullptr) {
    Log(2, u"LAWSS3DLL::Init", u"Loading failed: " + FromOsPath(error));
    return;
  }
  std::string missing;
  // The pointer type is taken from the member itself, so the cast follows the declared signature.
  // Names that are not found are gathered and reported in one log line, such as
  // "IMemoryStream_Open,IMemoryStream_Size".
  auto bind = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(platform::FindSymbol(module, name));
    if (entry == nullptr) missing += (missing.empty() ? "" : ",") + std::string(name);
  };
// The member's own name, through #name, is the symbol looked up, so member and export must be
// spelled alike.
#define TARNWELL_BIND(name) bind(name, #name);
  TARNWELL_BIND(IAWSS3Client_Open)
  TARNWELL_BIND(IAWSS3Client_Close)
  TARNWELL_BIND(IAWSS3Client_BufferSize)
  TARNWELL_BIND(IAWSS3Client_List)
  TARNWELL_BIND(IAWSS3Client_SearchDir)
  TARNWELL_BIND(IAWSS3Client_GetFileSize)
  TARNWELL_BIND(IAWSS3Client_FileExists)
  TARNWELL_BIND(IAWSS3Client_GetMD5)
  TARNWELL_BIND(IAWSS3Client_GetFileInfo)
  TARNWELL_BIND(IAWSS3Client_ErrorCode)
  TARNWELL_BIND(IAWSS3Client_ErrorStr)
  TARNWELL_BIND(IAWSS3Client_GetHttpUrl)
  TARNWELL_BIND(IAWSS3Client_Remove)
  TARNWELL_BIND(IAWSS3Client_RemoveDir)
  TARNWELL_BIND(IAWSS3Client_Upload)
  TARNWELL_BIND(IAWSS3Client_UploadData)
  TARNWELL_BIND(IAWSS3Client_Download)
  TARNWELL_BIND(IAWSS3Client_DownloadData)
  TARNWELL_BIND(IAWSS3Client_MultipartUpload)
  TARNWELL_BIND(IAWSS3Client_MultipartUploadData)
  TARNWELL_BIND(IAWSS3Client_MultipartDownload)
  TARNWELL_BIND(IAWSS3Client_MultipartDownloadData)
  TARNWELL_BIND(IAWSS3Client_MultipartDownloadToSink)
  TARNWELL_BIND(IAWSS3Client_CreateMultipartUploadRequest)
  TARNWELL_BIND(IAWSS3Client_UploadPart)
  TARNWELL_BIND(IAWSS3Client_AbortMultipartUpload)
  TARNWELL_BIND(IAWSS3Client_CompleteMultipartUpload)
  TARNWELL_BIND(IAWSS3Client_GetObjData)
  TARNWELL_BIND(IAWSS3Client_SetCaFile)
  TARNWELL_BIND(IAWSS3Client_WatchSent)
  TARNWELL_BIND(IMemoryStream_Open)
  TARNWELL_BIND(IMemoryStream_Quote)
  TARNWELL_BIND(IMemoryStream_Close)
  TARNWELL_BIND(IMemoryStream_Size)
  TARNWELL_BIND(IMemoryStream_Memory)
  TARNWELL_BIND(IMemoryStream_SetSize)
  TARNWELL_BIND(ILogger_SetParam)
#undef TARNWELL_BIND
  IAWSS3Client_ListMultipartUploads = reinterpret_cast<decltype(IAWSS3Client_ListMultipartUploads)>(
      platform::FindSymbol(module, "IAWSS3Client_ListMultipartUploads"));
  // IAWSS3Client_ListMultipartUploads was looked up without bind, so its absence is not counted
  // here and does not stop the load; its pointer must be tested before a call.
  if (!missing.empty()) {
    // The library stays loaded (it may hold state), but nothing of it is called.
    Log(2, u"LAWSS3DLL::Init", path + u" lacks entry points: " + WideString(missing.c_str()));
    return;
  }
  // The library logs as verbosely as this process when that is 1 to 3, else not at all.
  int32_t level = 0;
  // The loop runs downwards and the first enabled level wins: with 4 and 3 off and 2 on, level
  // becomes 2. With 4 on it is skipped and level stays 0.
  if (!LogLevelEnabled(4))
    for (int32_t l = 3; l >= 1 && level == 0; --l)
      if (LogLevelEnabled(l)) level = l;
  ILogger_SetParam(AnsiString(GetLogBasePath()).c_str(), level);
  usable_ = true;
}
