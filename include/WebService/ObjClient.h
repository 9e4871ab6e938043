// The object-store interface: every uploaded file ends up as an object in a store reached through
// LObjClient. Three implementations exist: the OSS client, the S3 client (through the Tarnwell
// library) and the local debug store. Clients are created and owned by LObjStorageParam only.
//
// Failures are reported by result (false, empty text, -1); details stay in ErrorCode (one of the
// kObjError values below) and ErrorStr.
#pragma once

#include <cstdint>
#include <vector>

#include "SysUtils/DateTime.h"
#include "SysUtils/Stream.h"
#include "SysUtils/StringList.h"
#include "SysUtils/StringListA.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

// The classes of ErrorCode. A refusal is permanent for the account: the store turned the keys or
// the bucket down (access denied, an invalid key or signature, an expired token, no such bucket)
// or its certificate was refused. Trying again with the same account cannot succeed, unlike a
// service or network failure (an outage, a 5xx, a time-out), which a later try may ride out.
inline constexpr int32_t kObjErrorNone = 0;
inline constexpr int32_t kObjErrorService = 1;
inline constexpr int32_t kObjErrorArgument = 2;
inline constexpr int32_t kObjErrorRefused = 3;

// The account of an object store, as the upload queue keeps it with each job. A plain value: it
// never holds a client.
struct LObjParam {
  WideString AccessKey;
  WideString AccessSecret;
  WideString Bucket;
  // Endpoint host of the store; the OSS and S3 clients build their endpoints from it.
  WideString Domain;
  // Backend type, compared upper-cased: "AWSS3" or "S3-..." selects S3, "DEBUG" the local debug
  // store, anything else (the empty text included) OSS.
  WideString ObjType;
  WideString LocalPath;
};

// Progress of a transfer: percentages from 0 to 100, and 100 once it has finished. A client that
// watches its requests (LObjClient::WatchSent) also tells OnBytesSent the bytes of the request body
// under way sent so far (0 again when a request starts anew or waits between attempts): every byte
// that leaves on the line, so a slow line is seen moving; false ends the request at once, as a
// failure no attempt repeats.
class LObjProgressNotifyEvent {
 public:
  virtual ~LObjProgressNotifyEvent() = default;
  virtual void OnProgress(int32_t percent) = 0;
  virtual bool OnBytesSent(uint64_t) { return true; }
  // The client sends what it was given in requests of at most bytes each (its own parts) and tells
  // each one the store answered by OnProgress: those shares are the store's, not bytes on their way.
  virtual void OnRequestBodies(uint64_t) {}
};

class LObjClient {
 public:
  virtual ~LObjClient() = default;

  // Uploads the whole file / the whole stream (from its start, whatever its position).
  virtual bool PutFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) = 0;
  virtual bool PutStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) = 0;
  // Writes the object into the local file / the stream.
  virtual bool GetFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) = 0;
  virtual bool GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) = 0;
  virtual bool DeleteFile(const WideString& key) = 0;
  virtual bool FileExists(const WideString& key) = 0;
  // The MD5 of the object as the store reports it.
  virtual bool GetMD5(const WideString& key, WideString& md5) = 0;
  // Object metadata; an implementation may fill only some of the outputs.
  virtual bool GetFileInfo(const WideString& key, WideString& md5, uint64_t& size, WideString& lastModified) = 0;

  // Adopts a multipart upload started earlier (no access to the store).
  virtual void InitiateMultipartUpload(const AnsiString& key, const AnsiString& uploadId) = 0;
  // Starts a multipart upload; the client keeps key and id. Empty id on failure.
  virtual AnsiString InitiateMultipartUpload(const AnsiString& key) = 0;
  // Uploads the whole memory stream as part partNumber (from 1); the ETag, empty on failure.
  virtual AnsiString UploadPart(int32_t partNumber, LStream* stream) = 0;
  virtual bool CompleteMultipartUpload(const LStringListA& etags) = 0;
  virtual bool AbortMultipartUpload() = 0;
  // The ids of the multipart uploads of exactly this key (as handed to InitiateMultipartUpload)
  // that the store holds begun and neither completed nor aborted, appended to ids; false when they
  // cannot be listed (no answer, a refusal of the keys, ErrorCode kObjErrorRefused, or a client
  // that cannot list them).
  virtual bool ListMultipartUploads(const AnsiString& key, std::vector<AnsiString>& ids) {
    (void)key;
    (void)ids;
    return false;
  }

  // Every request of the client from now on reports its bytes sent to watch (OnBytesSent), which
  // may end it; null reports nothing. The local debug store sends nothing and ignores it.
  virtual void WatchSent(LObjProgressNotifyEvent* watch) { (void)watch; }

  // Prepares a part-wise download (first part 0 means 1).
  virtual void InitiateMultipartDownload(const AnsiString& key, int32_t size, int32_t firstPart) = 0;
  // Fetches the next part into the target; the number of parts still to fetch, or -1.
  virtual int32_t Download(LStream* target) = 0;
  virtual int64_t GetFileSize() = 0;
  virtual int32_t GetPartNumber() = 0;
  virtual int32_t GetPartCount() = 0;
  virtual int32_t GetBufferSize() = 0;

  virtual int32_t ErrorCode() = 0;
  virtual AnsiString ErrorStr() = 0;

  // Objects under the prefix; the four lists run in parallel.
  virtual bool GetFiletList(const WideString& prefix, LStringList& names, LVector<uint64_t>& sizes,
                            LVector<LDateTime>& times, LStringList& md5s, bool recursive) = 0;
  // Objects under the folder whose extension matches the filter (empty: all).
  virtual void SearchDir(const WideString& folder, const WideString& extension, LStringList& names) = 0;
  // A signed URL through which a browser fetches the object via the domain.
  virtual WideString GetWebUrl(const WideString& domain, const WideString& key, int32_t seconds) = 0;

 protected:
  LObjClient() = default;
  LObjClient(const LObjClient&) = delete;
  LObjClient& operator=(const LObjClient&) = delete;
};
