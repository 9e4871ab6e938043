// A client handle of the library: one bucket, one connection, the last error and the texts handed
// back through output arguments (valid until the next call on the handle).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Endpoint.h"
#include "HttpSession.h"
#include "SigV4Signer.h"
#include "TarnwellStream.h"

namespace tarnwell {

struct ObjectInfo {
  std::string key;
  uint64_t size = 0;
  std::string lastModified;  // "YYYY-MM-DD HH:MM:SS" (UTC)
};

class S3Client {
 public:
  // Uploads from this size on go as multipart uploads, in parts of kUploadPartSize (the last one
  // may be smaller).
  static constexpr uint64_t kMultipartThreshold = 5u << 20;
  static constexpr uint64_t kUploadPartSize = 8u << 20;
  static constexpr int kDownloadPartSize = 1 << 20;

  S3Client(const std::string& domain, const std::string& bucket, const std::string& accessKey, const std::string& secret);

  // Attempts of one request: a request that meets a network failure is sent again after a growing
  // pause, one the store answered with a 5xx or a 429 at the store's next turn (BusyStore, shared by
  // every handle), when that comes within the longest of those pauses (Pacing.h); any other answer
  // is final. A download counts only
  // the attempts that delivered no new byte.
  static constexpr int kAttempts = 5;
  // A completion's answer is awaited no longer than an outage's window, silence and attempts
  // together: a store that takes the completion answers within seconds (or keeps the line moving
  // while it works), and one that never answers must not hold the file for many minutes; the
  // caller looks at the object and tries again.
  static constexpr long kCompletionWindowSeconds = 20;

  // Reads from offset into the buffer; the count read (short only at the end), or -1.
  using SourceReader = std::function<int64_t(uint64_t offset, char* buffer, size_t count)>;
  using Progress = std::function<void(int percent)>;

  bool Head(const std::string& key, Response& response);
  // False with ErrorCode 0 only when the store answered 404: the object is certainly absent.
  // False with ErrorCode 1 means the store could not be asked (it stayed unavailable).
  bool FileExists(const std::string& key);
  bool GetFileSize(const std::string& key, int64_t& size);
  bool GetETag(const std::string& key, std::string& etag);
  // The ETag and the size of one HEAD.
  bool GetETagAndSize(const std::string& key, std::string& etag, int64_t& size);
  bool Remove(const std::string& key);
  bool RemoveDir(const std::string& folder);
  bool List(const std::string& prefix, std::vector<ObjectInfo>& objects);

  // A single PUT of the bytes.
  bool PutObject(const std::string& key, const char* data, size_t size, const Progress& progress);
  // Size below the threshold: one PUT; otherwise a multipart upload, aborted on failure.
  bool Upload(const std::string& key, uint64_t size, const SourceReader& reader, const Progress& progress);
  // The object's bytes (a range when last >= first >= 0) into the sink. A transfer broken off is
  // resumed from the byte where it stopped, on the same version of the object (If-Match).
  bool Get(const std::string& key, int64_t first, int64_t last, const BodySink& sink, const Progress& progress);

  bool CreateMultipartUpload(const std::string& key, std::string& uploadId);
  bool UploadPart(const std::string& key, const std::string& uploadId, int partNumber, const char* data, size_t size,
                  std::string& etag, const TransferProgress& progress = nullptr);
  bool CompleteMultipartUpload(const std::string& key, const std::string& uploadId, const std::vector<std::string>& etags);
  bool AbortMultipartUpload(const std::string& key, const std::string& uploadId);
  // The ids of the multipart uploads of exactly this key that the store holds begun and neither
  // completed nor aborted (ListMultipartUploads, every page).
  bool ListMultipartUploads(const std::string& key, std::vector<std::string>& uploadIds);

  std::string PresignedUrl(const std::string& key, int seconds);

  // Asked by every request of the handle from now on with the bytes of its body sent so far (0
  // while it waits between attempts); false ends the request at once, as a failure that is not
  // tried again. An empty watch asks nothing.
  using SentWatch = std::function<bool(uint64_t sent)>;
  void WatchSent(SentWatch watch) { sentWatch_ = std::move(watch); }

  // The last failure: 0 none, 1 service or network, 2 bad argument, 3 (TARNWELL_ERROR_REFUSED) the
  // account or the store's certificate refused.
  int ErrorCode() const { return errorCode_; }
  const std::string& ErrorStr() const { return errorStr_; }
  void SetError(int code, const std::string& text);
  void ClearError() { SetError(0, ""); }

  // Texts handed back through output arguments.
  std::string& Slot(int index) { return slots_[index]; }

 private:
  // One attempt: signs the request for this moment and sends it.
  Response SendOnce(const Request& request, const Transfer& transfer);
  // The attempt made by `attempt`, repeated while its failure is transient, until kAttempts in a
  // row made no progress (progressed, asked after each attempt, tells whether it moved new
  // bytes; without it no attempt counts as progress).
  // No attempt starts after until.
  Response Send(const std::string& what, const std::string& key, const std::function<Response()>& attempt,
                const std::function<bool()>& progressed = nullptr,
                std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
  Response Send(const Request& request, const Transfer& transfer = Transfer());
  // True for a 2xx answer; otherwise records the failure of what was asked, and why.
  bool Check(const Response& response, const std::string& what, const std::string& key);
  // False (and a bad-argument error) for a closed handle or a key that names no object: empty,
  // or with a "." or ".." component, which a server may fold into another object's name.
  bool Usable(const std::string& key, bool allowEmpty = false);
  // Aborts the multipart upload after a failure, keeping that failure as the last error.
  void AbortKeepingError(const std::string& key, const std::string& uploadId);
  // The failure of a request whose wait for the store's turn the watch ended (not tried again).
  static Response Stopped();
  // Waits the pause between two attempts; false, early, once the watch asks to end.
  bool PauseWatched(int64_t milliseconds);

  bool valid_ = false;
  Endpoint endpoint_;
  Credentials credentials_;
  HttpSession session_;
  int errorCode_ = 0;
  std::string errorStr_;
  std::string slots_[3];
  SentWatch sentWatch_;
};

}  // namespace tarnwell
