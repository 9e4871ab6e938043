// LOSSClient: the object-store client for OSS. It speaks the service's REST protocol itself over
// the HTTP client: header-signed requests ("Authorization: OSS <key id>:<signature>") for uploads,
// downloads, deletion, existence and multipart uploads, and URL-signed requests (key id, expiry and
// signature in the query) for the web URL, metadata by HEAD, ranged part downloads and listings.
// Requests go to the virtual-hosted address https://<bucket>.<domain>/<key>.
//
// One thread uses a client at a time. No secret, signature or signed URL is ever logged.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "SysUtils/Strings.h"
#include "WebService/HttpClient.h"
#include "WebService/ObjClient.h"

class LXmlNode;
class LXmlDocument;
struct OSSAccount;
struct OSSServiceError;
class LOSSRequest;

class LOSSClient : public LObjClient {
 public:
  // Largest stream PutStream sends in one request, and the part length of part-wise downloads.
  static constexpr uint32_t kBufferSize = 2097152;
  // Smallest part of a multipart upload; larger objects get larger parts so that no upload needs
  // more than kMaxParts of them.
  static constexpr uint64_t kPartSize = 102400;
  static constexpr uint64_t kMaxParts = 10000;
  // Tries of one part before it fails (the client's own uploads in parts are then aborted).
  static constexpr int32_t kPartTries = 3;
  // Attempts in a row of an object download that delivered no new byte before it fails; each
  // broken transfer is resumed where it stopped.
  static constexpr int32_t kGetAttempts = 5;
  // Object transfers fail when no byte moved for this long (scaled by the test time switch); they
  // have no limit on their whole length, so a slow clinic uplink still moves any object.
  static constexpr int64_t kStallMs = 60000;
  // A completion's answer is awaited no longer than an outage's window, in one request: one the
  // store never answers must not hold the file for minutes; the caller looks at the object and
  // tries again.
  static constexpr int64_t kCompletionWindowMs = 20000;
  // The host of a domain as configured: without scheme, path or trailing slash.
  static AnsiString HostOf(const AnsiString& domain);

  // A part of a multipart upload as the completion request lists it.
  struct UploadedPart {
    int32_t number;
    AnsiString etag;
  };

  LOSSClient(AnsiString domain, AnsiString bucket, AnsiString accessKey, AnsiString accessSecret);
  ~LOSSClient() override;

  bool PutFile(const WideString& cloudPath, const WideString& localPath, LObjProgressNotifyEvent* listener) override;
  bool PutStream(const WideString& cloudPath, LStream* stream, LObjProgressNotifyEvent* listener) override;
  // Downloads replace the target's content only when the whole object has arrived; the object
  // goes straight into the target (never whole in memory), broken transfers are resumed.
  bool GetFile(const WideString& cloudPath, const WideString& localPath, LObjProgressNotifyEvent* listener) override;
  bool GetStream(const WideString& cloudPath, LStream* out, LObjProgressNotifyEvent* listener) override;
  bool DeleteFile(const WideString& cloudPath) override;
  bool FileExists(const WideString& cloudPath) override;
  bool GetMD5(const WideString& cloudPath, WideString& etag) override;
  bool GetFileInfo(const WideString& cloudPath, WideString& md5, uint64_t& length, WideString& lastModified) override;

  void InitiateMultipartUpload(const AnsiString& key, const AnsiString& uploadId) override;
  AnsiString InitiateMultipartUpload(const AnsiString& key) override;
  // One part of the current upload (started or adopted): the whole stream, tried as each part of
  // the client's own uploads in parts is (kPartTries, a growing pause between, a refused account
  // not again). The part's ETag; empty on failure, ErrorCode and ErrorStr then say why.
  AnsiString UploadPart(int32_t partNumber, LStream* stream) override;
  // The completion of the current upload with the ETags of parts 1..n in order; an empty list is
  // refused without a request.
  bool CompleteMultipartUpload(const LStringListA& etags) override;
  bool AbortMultipartUpload() override;
  bool ListMultipartUploads(const AnsiString& key, std::vector<AnsiString>& ids) override;
  void WatchSent(LObjProgressNotifyEvent* watch) override;

  void InitiateMultipartDownload(const AnsiString& name, int32_t fileSize, int32_t firstPart) override;
  int32_t Download(LStream* out) override;
  int64_t GetFileSize() override { return FileSize; }
  int32_t GetPartNumber() override { return static_cast<int32_t>(PartNumber); }
  int32_t GetPartCount() override { return static_cast<int32_t>(PartCount); }
  int32_t GetBufferSize() override { return static_cast<int32_t>(BufferSize); }
  int32_t ErrorCode() override { return ErrorCode_; }
  AnsiString ErrorStr() override { return ErrorStr_; }

  bool GetFiletList(const WideString& path, LStringList& names, LVector<uint64_t>& sizes, LVector<LDateTime>& times,
                    LStringList& md5s, bool recursive) override;
  void SearchDir(const WideString& prefix, const WideString& extension, LStringList& keys) override;
  WideString GetWebUrl(const WideString& domain, const WideString& cloudPath, int32_t seconds) override;

  // Makes sure the process-wide start has run; always true.
  bool Open();
  // One PUT of the whole stream, tried as a part is.
  bool UploadData(const WideString& cloudPath, LStream* stream);
  // Completion request of the current multipart upload.
  bool CompleteMultipartUpload(const std::vector<UploadedPart>& parts);
  // The listing URL of a folder ("" for an empty path), following marker when it is not empty.
  AnsiString UrlGetFileList(const WideString& path, const WideString& marker = WideString());
  // One page of the listing under prefix; "" when the request fails.
  AnsiString GetListXml(const WideString& prefix, int32_t maxKeys, const WideString& marker);
  // Walks one listing page (and the pages and folders it leads to) collecting keys.
  void SearchDirXml(const WideString& prefix, const WideString& extension, const LXmlNode& page, LStringList& keys, int32_t depth = 0);

  // Part length of a multipart upload of size bytes.
  static uint64_t PartSizeFor(uint64_t size);
  // Seconds since 1970 (UTC) plus the validity (3,600 for 0), as text.
  static WideString GetExpires(int32_t seconds);
  // Rate-limited error record: the first ten of one tag and text, then one per three minutes.
  static void LogThrottled(const WideString& tag, const WideString& text);

  // The endpoint the service is reached at: Domain with its scheme made https.
  AnsiString Endpoint() const;

 private:
  AnsiString EndpointHost() const;
  // The client the header-signed requests share, so that they share its connection.
  LHttpClient& Connection();
  static void LimitStalls(LHttpClient& http);
  OSSAccount Account() const;
  // ErrorCode (the request's class of failure) and ErrorStr from the failed request and its answer
  // body, and a level-1 record.
  void RecordServiceError(LOSSRequest& request, const AnsiString& body, const WideString& prefix, const WideString& tag);
  bool CheckUploadState(const WideString& tag);
  // A bad argument or missing state: the error code and a rate-limited record.
  void Refuse(int32_t code, const WideString& tag, const WideString& text);
  void AbortKeepingError();
  // True when the object under cloudPath is the content's bytes (its size, and its ETag against the
  // parts' digests or the content's MD5); ErrorCode and ErrorStr are left as they were.
  bool StoredIsSource(const WideString& cloudPath, LStream& content, uint64_t size, const std::vector<AnsiString>& digests);
  // One page of a listing from its answer text; false when the text is not a listing.
  bool ParseListing(const WideString& text, LXmlDocument& document);
  WideString WalkListingPage(const WideString& prefix, const WideString& extension, const LXmlNode& page, LStringList& keys, int32_t depth);
  bool MultipartUpload(const WideString& cloudPath, LStream& content, uint64_t size, LObjProgressNotifyEvent* listener, const WideString& tag);
  // The object (UTF-8 key) into out in place of all it held, resumed after breaks; false on
  // failure, out then holding an unspecified part of it.
  bool DownloadInto(LStream& out, const AnsiString& key);
  // Sends the part of content at offset; once sent, its digest (PartDigest) is added to digests.
  bool UploadOnePart(int32_t number, LStream& content, uint64_t offset, uint64_t length, AnsiString& etag,
                     std::vector<AnsiString>& digests);
  // The PUT of the whole stream as part number of the current upload, with its tries.
  bool SendPart(int32_t number, LStream& part, AnsiString& etag);
  // The PUT of the whole body under the key (and subresource, when not empty), with the tries of a
  // part; its ETag.
  bool SendWithTries(const AnsiString& utf8Key, const AnsiString& subresource, LStream& body, AnsiString& etag);
  // The object key as the store gets it: the system code page's text made UTF-8 (a started and
  // an adopted upload name the same object).
  static AnsiString StoreKey(const AnsiString& key);
  void Finish(LObjProgressNotifyEvent* listener);
  // "https://<bucket>.<host>/<encoded key>?<query>" of a request that the query signs.
  AnsiString UrlSignedRequest(const AnsiString& verb, const AnsiString& host, const WideString& key, int32_t seconds) const;
  bool Head(const WideString& cloudPath, LHttpClient::HeaderMap& headers);

  AnsiString AccessKey;
  AnsiString AccessSecret;
  AnsiString Bucket;
  AnsiString Domain;
  AnsiString UploadId;
  AnsiString ObjectKey;
  int64_t FileSize = 0;
  uint32_t PartCount = 0;
  uint32_t BufferSize = kBufferSize;
  uint32_t PartNumber = 0;
  int32_t ErrorCode_ = 0;
  AnsiString ErrorStr_;
  int32_t Progress = 0;
  int32_t listDepth_ = 0;
  std::unique_ptr<LHttpClient> connection_;
  LObjProgressNotifyEvent* sentWatch_ = nullptr;
};
