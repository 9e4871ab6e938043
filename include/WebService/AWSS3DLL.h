// LAWSS3DLL: the S3 access library Tarnwell ("libTarnwell.so" in the module folder), loaded once
// per process and never unloaded, with its 36 entry points bound by name. A missing library or a
// missing entry point is logged once and leaves the loader unusable: callers test IsUsable() and
// never call an entry point of an unusable loader.
#pragma once

#include "SysUtils/Strings.h"
#include "Tarnwell/Tarnwell.h"

class LAWSS3DLL {
 public:
  // The process-wide loader over the module folder, made on first use (safe when several threads
  // ask at once).
  static LAWSS3DLL& Instance();
  // A loader of the library in the folder; loads at once.
  explicit LAWSS3DLL(const WideString& folder);
  LAWSS3DLL(const LAWSS3DLL&) = delete;
  LAWSS3DLL& operator=(const LAWSS3DLL&) = delete;

  // True when the library was loaded and every entry point bound.
  bool IsUsable() const { return usable_; }

  static constexpr const char* kLibraryName = "libTarnwell.so";

#define TARNWELL_ENTRY(name) decltype(&::name) name = nullptr;
  TARNWELL_ENTRY(IAWSS3Client_Open)
  TARNWELL_ENTRY(IAWSS3Client_Close)
  TARNWELL_ENTRY(IAWSS3Client_BufferSize)
  TARNWELL_ENTRY(IAWSS3Client_List)
  TARNWELL_ENTRY(IAWSS3Client_SearchDir)
  TARNWELL_ENTRY(IAWSS3Client_GetFileSize)
  TARNWELL_ENTRY(IAWSS3Client_FileExists)
  TARNWELL_ENTRY(IAWSS3Client_GetMD5)
  TARNWELL_ENTRY(IAWSS3Client_GetFileInfo)
  TARNWELL_ENTRY(IAWSS3Client_ErrorCode)
  TARNWELL_ENTRY(IAWSS3Client_ErrorStr)
  TARNWELL_ENTRY(IAWSS3Client_GetHttpUrl)
  TARNWELL_ENTRY(IAWSS3Client_Remove)
  TARNWELL_ENTRY(IAWSS3Client_RemoveDir)
  TARNWELL_ENTRY(IAWSS3Client_Upload)
  TARNWELL_ENTRY(IAWSS3Client_UploadData)
  TARNWELL_ENTRY(IAWSS3Client_Download)
  TARNWELL_ENTRY(IAWSS3Client_DownloadData)
  TARNWELL_ENTRY(IAWSS3Client_MultipartUpload)
  TARNWELL_ENTRY(IAWSS3Client_MultipartUploadData)
  TARNWELL_ENTRY(IAWSS3Client_MultipartDownload)
  TARNWELL_ENTRY(IAWSS3Client_MultipartDownloadData)
  TARNWELL_ENTRY(IAWSS3Client_MultipartDownloadToSink)
  TARNWELL_ENTRY(IAWSS3Client_CreateMultipartUploadRequest)
  TARNWELL_ENTRY(IAWSS3Client_UploadPart)
  TARNWELL_ENTRY(IAWSS3Client_AbortMultipartUpload)
  TARNWELL_ENTRY(IAWSS3Client_CompleteMultipartUpload)
  TARNWELL_ENTRY(IAWSS3Client_GetObjData)
  TARNWELL_ENTRY(IAWSS3Client_SetCaFile)
  TARNWELL_ENTRY(IAWSS3Client_WatchSent)
  TARNWELL_ENTRY(IMemoryStream_Open)
  TARNWELL_ENTRY(IMemoryStream_Quote)
  TARNWELL_ENTRY(IMemoryStream_Close)
  TARNWELL_ENTRY(IMemoryStream_Size)
  TARNWELL_ENTRY(IMemoryStream_Memory)
  TARNWELL_ENTRY(IMemoryStream_SetSize)
  TARNWELL_ENTRY(ILogger_SetParam)
  // Optional: null in a library without it.
  TARNWELL_ENTRY(IAWSS3Client_ListMultipartUploads)
#undef TARNWELL_ENTRY

 private:
  void Load(const WideString& folder);
  bool usable_ = false;
};
