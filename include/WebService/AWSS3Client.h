// LAWSS3Client: the object-store client for S3 stores. It does no HTTP itself: every store
// operation is a call into Tarnwell (LAWSS3DLL). Keys go to the library in UTF-8; the domain,
// credentials, bucket and local paths in GB18030.
//
// A progress registry, shared by the process, routes the library's progress callback to the
// notifier a caller handed to a transfer, for the length of that transfer. Several clients may work at once on different threads;
// each client is used by one thread at a time.
#pragma once

#include "WebService/AWSS3DLL.h"
#include "WebService/ObjClient.h"

class LAWSS3Client : public LObjClient {
 public:
  // A client over the process's loader.
  LAWSS3Client(const AnsiString& domain, const AnsiString& bucket, const AnsiString& accessKey,
               const AnsiString& accessSecret);
  // A client over the given loader (which outlives the client).
  LAWSS3Client(LAWSS3DLL& library, const AnsiString& domain, const AnsiString& bucket, const AnsiString& accessKey,
               const AnsiString& accessSecret);
  ~LAWSS3Client() override;

  bool PutFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) override;
  // A memory stream goes up from its own buffer; any other source part by part (memory holds one
  // part, however large the source).
  bool PutStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) override;
  bool GetFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) override;
  // On success the object replaces what the target held from its position on (the target is cut
  // there first); the position is left where it was. On failure the target is untouched. The
  // object goes straight into the target as it arrives: the client holds no copy of it.
  bool GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) override;
  bool DeleteFile(const WideString& key) override;
  bool FileExists(const WideString& key) override;
  // The ETag upper-cased without its quotes.
  bool GetMD5(const WideString& key, WideString& md5) override;
  bool GetFileInfo(const WideString& key, WideString& md5, uint64_t& size, WideString& lastModified) override;

  void InitiateMultipartUpload(const AnsiString& key, const AnsiString& uploadId) override;
  AnsiString InitiateMultipartUpload(const AnsiString& key) override;
  AnsiString UploadPart(int32_t partNumber, LStream* stream) override;
  bool CompleteMultipartUpload(const LStringListA& etags) override;
  bool AbortMultipartUpload() override;
  bool ListMultipartUploads(const AnsiString& key, std::vector<AnsiString>& ids) override;
  void WatchSent(LObjProgressNotifyEvent* watch) override;

  void InitiateMultipartDownload(const AnsiString& key, int32_t size, int32_t firstPart) override;
  int32_t Download(LStream* target) override;
  int64_t GetFileSize() override { return objectSize_; }
  int32_t GetPartNumber() override { return nextPart_; }
  int32_t GetPartCount() override { return partCount_; }
  int32_t GetBufferSize() override { return partSize_; }

  int32_t ErrorCode() override;
  AnsiString ErrorStr() override;

  bool GetFiletList(const WideString& prefix, LStringList& names, LVector<uint64_t>& sizes, LVector<LDateTime>& times,
                    LStringList& md5s, bool recursive) override;
  void SearchDir(const WideString& folder, const WideString& extension, LStringList& names) override;
  WideString GetWebUrl(const WideString& domain, const WideString& key, int32_t seconds) override;

  // The callback handed to the library's transfers.
  static void Progress(void* handle, int percent);
  // The callback of the watch of the requests' bytes sent (user: the watching notifier).
  static bool Sent(void* user, int64_t sent);
  // The listing text of the library ("name=size,time" lines) into the three lists.
  static void ParseListing(const WideString& text, LStringList& names, LVector<uint64_t>& sizes,
                           LVector<LDateTime>& times);

 private:
  class ProgressScope;
  bool Usable() const { return library_.IsUsable() && handle_ != nullptr; }
  // The library's texts are borrowed: copied at once, null read as empty.
  static AnsiString Copy(const char* text) { return AnsiString(text ? text : ""); }
  // The library's reason for the last failure, and the failure line that carries it.
  WideString Why();
  void LogFailure(const char16_t* tag, const char16_t* what, const WideString& key, const char16_t* label = u"S3Path:");
  bool PutMemory(const AnsiString& key, const void* data, uint64_t size, LObjProgressNotifyEvent* progress);
  bool PutInParts(const AnsiString& key, LStream& source, uint64_t size, LObjProgressNotifyEvent* progress);

  LAWSS3DLL& library_;
  void* handle_ = nullptr;
  AnsiString domain_;
  AnsiString accessKey_;
  AnsiString accessSecret_;
  AnsiString bucket_;
  AnsiString uploadId_;
  AnsiString multipartKey_;  // UTF-8
  int64_t objectSize_ = 0;
  int32_t partCount_ = 0;
  int32_t partSize_ = 0;
  int32_t nextPart_ = 0;
};
