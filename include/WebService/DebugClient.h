// LDebugClient: the object store as plain files under the debug folder, so that the whole upload
// road runs on a machine without cloud access. The key "a/b.dcm" is the file "<root>/a/b.dcm";
// the root is the debug folder, or its sub-folder named by [debug] systemguid of "debug.ini" in
// the debug folder (so that several systems can share one folder).
//
// Keys come from outside: a key with an empty, "." or ".." component, a leading separator or a
// drive is refused, and every resolved path must stay under the root. Files are written to a
// temporary name and renamed, so a reader never sees half an object.
//
// Only the transfers, DeleteFile, FileExists and SearchDir do work; the other operations give
// fixed answers.
#pragma once

#include <optional>
#include <string>

#include "WebService/ObjClient.h"

class LDebugClient : public LObjClient {
 public:
  LDebugClient();
  ~LDebugClient() override = default;

  const WideString& Root() const { return root_; }

  bool PutFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) override;
  bool PutStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) override;
  bool GetFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) override;
  bool GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) override;
  bool DeleteFile(const WideString& key) override;
  bool FileExists(const WideString& key) override;
  bool GetMD5(const WideString&, WideString&) override { return true; }
  bool GetFileInfo(const WideString&, WideString&, uint64_t&, WideString&) override { return true; }

  void InitiateMultipartUpload(const AnsiString&, const AnsiString&) override {}
  AnsiString InitiateMultipartUpload(const AnsiString&) override { return {}; }
  AnsiString UploadPart(int32_t, LStream*) override { return {}; }
  bool CompleteMultipartUpload(const LStringListA&) override { return true; }
  bool AbortMultipartUpload() override { return true; }

  void InitiateMultipartDownload(const AnsiString&, int32_t, int32_t) override {}
  int32_t Download(LStream*) override { return 0; }
  int64_t GetFileSize() override { return 0; }
  int32_t GetPartNumber() override { return 0; }
  int32_t GetPartCount() override { return 0; }
  int32_t GetBufferSize() override { return 0; }

  int32_t ErrorCode() override { return 0; }
  AnsiString ErrorStr() override { return {}; }

  bool GetFiletList(const WideString&, LStringList&, LVector<uint64_t>&, LVector<LDateTime>&, LStringList&,
                    bool) override {
    return false;
  }
  void SearchDir(const WideString& folder, const WideString& extension, LStringList& names) override;
  WideString GetWebUrl(const WideString&, const WideString&, int32_t) override { return {}; }

  // The local file of a key under the root, or nothing (and a log record under the tag) when the
  // key is refused. An empty key names the root itself only when allowRoot is set.
  std::optional<WideString> LocalFile(const WideString& key, const char16_t* tag, bool allowRoot = false) const;

 private:
  // True when the existing folder resolves (links followed) to the root or a folder below it.
  bool FolderInsideRoot(const WideString& folder) const;

  WideString root_;
};
