/*
 * Carries out the operations of a store handle over HTTP. A call that asks the store checks handle
 * and key with Usable, builds a Request, hands it to Send and lets Check turn the final answer
 * into the last error. Send decides about pauses and repetitions, while SendOnce signs and
 * performs a single attempt on the handle's session. The error, the session and the watch belong
 * to the handle; the pace of a busy store is shared through BusyStore. A multipart upload runs in
 * a fixed order, create, parts, complete, because the upload id and then the ETags of each step
 * feed the next.
 */
#include "S3Client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Pacing.h"
#include "S3Failure.h"
#include "S3Xml.h"
#include "Tarnwell/Tarnwell.h"
#include "TarnwellLog.h"

namespace tarnwell {

namespace {

// Percentages of a transfer, each told once.
class PercentReporter {
 public:
  // Only a reference to the callback is kept, so the callback must outlive the reporter.
  PercentReporter(const S3Client::Progress& progress, uint64_t total) : progress_(progress), total_(total) {}
  // The total when it was not known at the start (from the answer's length).
  void Total(uint64_t total) {
    // The first non-zero total stays, so a resumed answer cannot shift the scale halfway.
    if (total_ == 0) total_ = total;
  }
  void Bytes(uint64_t done) {
    if (!progress_) return;
    // The division rounds down, so 100 comes only when done reaches the total: 199 of 200 bytes
    // give 99. A total of 0 gives 100 without dividing, which lets an empty object finish at 100.
    const int percent = total_ == 0 ? 100 : static_cast<int>(std::min<uint64_t>(done, total_) * 100 / total_);
    if (percent != last_) {
      last_ = percent;
      progress_(percent);
    }
  }

 private:
  const S3Client::Progress& progress_;
  uint64_t total_;
  // No percentage equals -1, so a first value of 0 is told too.
  int last_ = -1;
};

// Compares whole components between slashes: "a/../b" is caught at its second part, while "a..b"
// and "a/.x" pass. The loop runs while start equals the size as well, so the part after a trailing
// slash is looked at before start moves past the end.
bool DotComponent(const std::string& key) {
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    const std::string part = key.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

// The first 19 characters hold the date and time down to the seconds; fractions and the zone
// letter after them are cut. A shorter or empty text passes through without failing.
std::string ListTime(const std::string& iso) {
  std::string t = iso.substr(0, 19);
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return t;
}

}  // namespace

S3Client::S3Client(const std::string& domain, const std::string& bucket, const std::string& accessKey,
                   const std::string& secret) {
  credentials_.accessKey = accessKey;
  credentials_.secret = secret;
  valid_ = ParseEndpoint(domain, bucket, endpoint_);
  // The region is known only after ParseEndpoint has filled endpoint_, so this line must follow
  // it. A bad domain does not throw: valid_ stays false and Usable turns down the later calls.
  credentials_.region = endpoint_.region;
  if (!valid_) SetError(2, "Invalid domain or bucket");
}

void S3Client::SetError(int code, const std::string& text) {
  errorCode_ = code;
  errorStr_ = text;
  // Code 0 is not logged, which keeps ClearError silent after each successful request.
  if (code != 0) LogLine(1, text);
}

// allowEmpty is for requests addressed to the bucket itself, such as a listing, which have no key.
bool S3Client::Usable(const std::string& key, bool allowEmpty) {
  if (!valid_) {
    SetError(2, "Invalid handle");
    return false;
  }
  if ((key.empty() && !allowEmpty) || DotComponent(key)) {
    SetError(2, "Key refused (empty, or a \".\" or \"..\" component): " + key);
    return false;
  }
  return true;
}

// The signature carries the time of signing, so each attempt is prepared anew; one signed before a
// long pause could be refused as too old.
Response S3Client::SendOnce(const Request& request, const Transfer& transfer) {
  const PreparedRequest prepared =
      Prepare(endpoint_, credentials_, request, AmzDate(std::chrono::system_clock::now()));
  Response response;
  // A goOn set by the transfer itself wins over the handle's watch. The watch goes into a copy
  // because the caller's transfer is const and serves the repetitions too.
  if (sentWatch_ && !transfer.goOn) {
    Transfer watched = transfer;
    watched.goOn = sentWatch_;
    response = session_.Perform(request.method, prepared, watched);
  } else {
    response = session_.Perform(request.method, prepared, transfer);
  }
  LogLine(3, request.method + " " + (request.key.empty() ? "/" : request.key) + ": " +
                 (response.transportError.empty() ? "HTTP " + std::to_string(response.status) : response.transportError));
  return response;
}

Response S3Client::Send(const std::string& what, const std::string& key, const std::function<Response()>& attempt,
                        const std::function<bool()>& progressed, std::chrono::steady_clock::time_point until) {
  // Every handle's requests of one method to the bucket share one pace while the store says it is busy.
  BusyStore& store = BusyStore::Of(what + " " + endpoint_.scheme + "://" + endpoint_.host + "/" + endpoint_.bucket);
  const auto pause = [this](int64_t milliseconds) { return PauseWatched(milliseconds); };
  const auto paced = [&] {
    const Response response = attempt();
    // A broken connection tells nothing about the store's load, so it neither lengthens the shared
    // pause nor ends it.
    if (!response.transportError.empty()) return response;
    if (response.status >= 500 || response.status == 429) {
      store.Busy(RetryAfterMs(response.Header("retry-after")));
    } else {
      // Any other status, a 404 or 403 included, shows that the store is answering again and ends
      // the trouble for every handle.
      store.Answered();
    }
    return response;
  };
  // The first turn is awaited however far off it is, since no limit is passed; false therefore
  // means that the watch stopped the wait.
  if (!store.AwaitTurn(pause)) return Stopped();
  Response response = paced();
  // Attempts in a row that moved nothing: a transfer that keeps moving between breaks goes on.
  int fruitless = progressed && progressed() ? 0 : 1;
  // With no progress fruitless runs 1, 2, 3, 4, 5: five attempts with unscaled pauses of 0.5, 1, 2
  // and 4 s between them after network failures. An attempt that delivered new bytes sets it back
  // to 0, so a long download may break more than five times.
  while (response.Transient() && fruitless < kAttempts) {
    // A store that answered busy is asked again at its turn, when that comes soon; otherwise the
    // failure goes back to the caller, whose next try takes the turn. An outage waits a pause of
    // the handle's own.
    const bool busy = response.transportError.empty();
    const int64_t wait = busy ? 0 : BackoffMs(std::max(fruitless, 1));
    LogLine(2, what + " " + key + ": " + FailureReason(response) + "; tried again " +
                   (busy ? std::string("at the store's turn") : "in " + std::to_string(wait) + " ms") + " (" +
                   std::to_string(fruitless) + " of " + std::to_string(kAttempts) + " attempts without progress)");
    // For a busy store the wait is 0, yet the call still asks the watch once. The deadline is
    // checked after the pause, just before a new attempt; the first attempt is never held back by
    // it. Leaving here returns the last real failure.
    if (!PauseWatched(wait) || std::chrono::steady_clock::now() >= until) break;
    // BackoffMs(5) is 8 s before scaling. A turn further away is not waited for, and the busy
    // answer goes back to the caller.
    if (busy && !store.AwaitTurn(pause, BackoffMs(kAttempts))) break;
    response = paced();
    fruitless = progressed && progressed() ? 0 : fruitless + 1;
  }
  return response;
}

// Uses the code curl gives when a callback ends a transfer. It is not among the codes
// PermanentRefusal names, so Check records error 1, not a refusal.
Response S3Client::Stopped() {
  Response response;
  response.transportError = "stopped while waiting for the store's turn";
  response.curlCode = CURLE_ABORTED_BY_CALLBACK;
  return response;
}

// Sleeps in slices so that the watch is heard within about 100 ms. A pause of 250 ms sleeps about
// 100, 100 and 50 ms. The watch is asked before the time is compared, so even a pause of 0 asks it
// once.
bool S3Client::PauseWatched(int64_t milliseconds) {
  constexpr int64_t kSlice = 100;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (sentWatch_ && !sentWatch_(0)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(kSlice)));
  }
}

Response S3Client::Send(const Request& request, const Transfer& transfer) {
  return Send(request.method, request.key, [&] { return SendOnce(request, transfer); });
}

bool S3Client::Check(const Response& response, const std::string& what, const std::string& key) {
  if (response.Ok()) {
    ClearError();
    return true;
  }
  // The code separates what the same request would meet again (refused account, certificate,
  // bucket) from what a later try may cure.
  SetError(PermanentRefusal(response) ? TARNWELL_ERROR_REFUSED : 1, what + " " + key + ": " + FailureReason(response));
  return false;
}

bool S3Client::Head(const std::string& key, Response& response) {
  if (!Usable(key)) return false;
  response = Send(Request{"HEAD", key});
  return Check(response, "HEAD", key);
}

bool S3Client::FileExists(const std::string& key) {
  Response response;
  if (Head(key, response)) return true;
  // Only a definite answer says the object is not there; anything else is a failure to ask.
  if (response.transportError.empty() && response.status == 404) {
    // Check has already recorded this 404 as error 1. The code goes back to 0 while the text
    // stays, so that ErrorCode alone tells absence from a failure to ask.
    errorCode_ = 0;
    errorStr_ = "HEAD " + key + ": not found";
  }
  return false;
}

bool S3Client::GetFileSize(const std::string& key, int64_t& size) {
  std::string etag;
  return GetETagAndSize(key, etag, size);
}

bool S3Client::GetETag(const std::string& key, std::string& etag) {
  int64_t size = 0;
  return GetETagAndSize(key, etag, size);
}

bool S3Client::GetETagAndSize(const std::string& key, std::string& etag, int64_t& size) {
  Response response;
  if (!Head(key, response)) return false;
  etag = response.Header("etag");
  // The answer to a HEAD has no body, but its Content-Length is the size the object would have.
  size = std::strtoll(response.Header("content-length").c_str(), nullptr, 10);
  return true;
}

bool S3Client::Remove(const std::string& key) {
  if (!Usable(key)) return false;
  // S3 also answers success for a key that does not exist, so true means the object is gone, not
  // that it was there.
  return Check(Send(Request{"DELETE", key}), "DELETE", key);
}

bool S3Client::RemoveDir(const std::string& folder) {
  std::vector<ObjectInfo> objects;
  // The listing is complete before the first delete, so deleting cannot disturb its paging.
  if (!List(folder, objects)) return false;
  bool ok = true;
  // Remove stands before ok: the other way round, the first failure would keep the remaining
  // objects from being tried.
  for (const auto& object : objects) ok = Remove(object.key) && ok;
  return ok;
}

// Appends to objects without emptying it. When a later page fails, the entries of the earlier
// pages stay in it although the result is false.
bool S3Client::List(const std::string& prefix, std::vector<ObjectInfo>& objects) {
  if (!Usable("", true)) return false;
  std::string token;
  for (;;) {
    Request request{"GET", ""};
    request.query = {{"list-type", "2"}, {"prefix", prefix}};
    if (!token.empty()) request.query.emplace_back("continuation-token", token);
    const Response response = Send(request);
    if (!Check(response, "LIST", prefix)) return false;
    for (const auto& entry : XmlAll(response.body, "Contents")) {
      ObjectInfo info;
      info.key = XmlFirst(entry, "Key");
      info.size = std::strtoull(XmlFirst(entry, "Size").c_str(), nullptr, 10);
      info.lastModified = ListTime(XmlFirst(entry, "LastModified"));
      objects.push_back(info);
    }
    token = XmlFirst(response.body, "NextContinuationToken");
    // Both conditions are needed: without a token the next request would ask for the first page
    // again and the loop would not end.
    if (XmlFirst(response.body, "IsTruncated") != "true" || token.empty()) return true;
  }
}

bool S3Client::PutObject(const std::string& key, const char* data, size_t size, const Progress& progress) {
  if (!Usable(key)) return false;
  PercentReporter reporter(progress, size);
  Request request{"PUT", key};
  // The body is given twice because SendOnce passes only the Request to Prepare and the Transfer
  // to Perform. Both must name the same bytes, and these must stay unchanged until Send returns,
  // as a repetition reads them again.
  request.body = data;
  request.bodySize = size;
  Transfer transfer;
  transfer.body = data;
  transfer.bodySize = size;
  // The whole body handed over is not the object stored: the store may still refuse it, so 100 is
  // told only once it answered.
  transfer.progress = [&](uint64_t sent, uint64_t) { reporter.Bytes(std::min<uint64_t>(sent, size ? size - 1 : 0)); };
  const bool ok = Check(Send(request, transfer), "PUT", key);
  // Tells the 100 that the callback held back: with 200 bytes it stops at 199, which is 99
  // percent.
  if (ok) reporter.Bytes(size);
  return ok;
}

bool S3Client::Upload(const std::string& key, uint64_t size, const SourceReader& reader, const Progress& progress) {
  if (!Usable(key)) return false;
  if (size < kMultipartThreshold) {
    std::string data(size, '\0');
    // A short read counts as a failure, since the size is already settled. The reader is not
    // called for an empty source.
    if (size && reader(0, data.data(), size) != static_cast<int64_t>(size)) {
      SetError(2, "Source could not be read: " + key);
      return false;
    }
    return PutObject(key, data.data(), data.size(), progress);
  }
  // Parts are read one at a time: memory holds one part whatever the size of the source.
  const uint64_t partSize = std::max<uint64_t>(kUploadPartSize, (size + 9999) / 10000);
  std::string uploadId;
  if (!CreateMultipartUpload(key, uploadId)) return false;
  PercentReporter reporter(progress, size);
  std::vector<std::string> etags;
  // S3 takes at most 10000 parts, hence the larger of 8 MiB and a ten-thousandth of the size,
  // rounded up. 8 MiB parts suffice up to 80000 MiB; a source of 100 GiB gets parts of 10737419
  // bytes. Rounding down could leave a remainder for part 10001, which UploadPart refuses.
  std::string part(partSize, '\0');
  for (uint64_t offset = 0; offset < size; offset += partSize) {
    // Only the last part may be shorter: 20 MiB go as 8, 8 and 4 MiB.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(partSize, size - offset));
    std::string etag;
    if (reader(offset, part.data(), count) != static_cast<int64_t>(count)) {
      SetError(2, "Source could not be read: " + key);
    } else if (UploadPart(key, uploadId, static_cast<int>(etags.size() + 1), part.data(), count, etag,
                          [&](uint64_t sent, uint64_t) { reporter.Bytes(std::min(offset + sent, size - 1)); })) {
      // The part number sent was etags.size() + 1, so etags[i] belongs to part i + 1.
      // CompleteMultipartUpload numbers the list by the same rule.
      etags.push_back(etag);
      continue;
    }
    AbortKeepingError(key, uploadId);
    return false;
  }
  if (!CompleteMultipartUpload(key, uploadId, etags)) {
    // The parts of an upload that was not completed would stay on the store, unseen and billed.
    AbortKeepingError(key, uploadId);
    return false;
  }
  reporter.Bytes(size);
  return true;
}

bool S3Client::Get(const std::string& key, int64_t first, int64_t last, const BodySink& sink, const Progress& progress) {
  if (!Usable(key)) return false;
  // Any other pair, such as 0 and -1, asks for the whole object.
  const bool ranged = first >= 0 && last >= first;
  PercentReporter reporter(progress, ranged ? static_cast<uint64_t>(last - first + 1) : 0);
  // Counts the bytes the sink accepted over all attempts; the resume point, the progress and the
  // count of fruitless attempts derive from it.
  uint64_t delivered = 0;
  // The version the first delivered bytes belong to: every resumed answer must be of it.
  std::string etag;
  int64_t total = -1;
  uint64_t counted = 0;
  // Send must ask this exactly once after each attempt, because asking moves the mark: a second
  // call would report no progress.
  const auto progressed = [&] {
    const bool moved = delivered > counted;
    counted = delivered;
    return moved;
  };
  const Response response = Send("GET", key, [&] {
    Request request{"GET", key};
    Transfer transfer;
    // For the range 100 to 199 with 40 bytes delivered, the next attempt asks for bytes 140 to
    // 199.
    const uint64_t from = (ranged ? static_cast<uint64_t>(first) : 0) + delivered;
    if (ranged || delivered > 0)
      request.headers.emplace_back("range", "bytes=" + std::to_string(from) + "-" + (ranged ? std::to_string(last) : ""));
    if (delivered > 0) {
      transfer.resumeFrom = static_cast<int64_t>(from);
      transfer.resumeETag = etag;
      transfer.resumeTotal = total;
      // If the object was replaced meanwhile, the store answers 412 instead of sending bytes of
      // another version to be joined to the first ones.
      if (!etag.empty()) request.headers.emplace_back("if-match", etag);
    }
    // Fixed at the start of the attempt, because delivered grows while the callbacks below add
    // their own counts to it.
    const uint64_t before = delivered;
    transfer.sink = [&](const char* data, size_t size) {
      if (!sink(data, size)) return false;
      // Counted only after the sink took the bytes, so a resumed transfer does not skip a block
      // that was refused.
      delivered += size;
      return true;
    };
    // The parameter total hides the outer one: it is the length of this answer, not of the object.
    // With 40 bytes delivered before and 60 in this answer, the scale becomes 100.
    transfer.progress = [&](uint64_t got, uint64_t total) {
      if (total) reporter.Total(before + total);
      reporter.Bytes(before + got);
    };
    Response answer = SendOnce(request, transfer);
    // The version is fixed by the attempt that delivers the first bytes. As long as nothing was
    // delivered, a new successful answer may replace it; afterwards it must stay.
    if (before == 0 && answer.status >= 200 && answer.status < 300) {
      etag = answer.Header("etag");
      total = ObjectTotal(answer);
    }
    return answer;
  }, progressed);
  const bool ok = Check(response, "GET", key);
  if (ok) reporter.Bytes(delivered);
  return ok;
}

bool S3Client::CreateMultipartUpload(const std::string& key, std::string& uploadId) {
  if (!Usable(key)) return false;
  Request request{"POST", key};
  request.query = {{"uploads", ""}};
  const Response response = Send(request);
  if (!Check(response, "CreateMultipartUpload", key)) return false;
  uploadId = XmlFirst(response.body, "UploadId");
  // A 2xx answer without an id is a failure, as parts, completion and abort all need it.
  if (uploadId.empty()) {
    SetError(1, "CreateMultipartUpload " + key + ": no UploadId in the answer");
    return false;
  }
  return true;
}

bool S3Client::UploadPart(const std::string& key, const std::string& uploadId, int partNumber, const char* data,
                          size_t size, std::string& etag, const TransferProgress& progress) {
  if (!Usable(key)) return false;
  if (uploadId.empty() || partNumber < 1 || partNumber > 10000) {
    SetError(2, "Invalid upload id or part number");
    return false;
  }
  Request request{"PUT", key};
  request.query = {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}};
  request.body = data;
  request.bodySize = size;
  Transfer transfer;
  transfer.body = data;
  transfer.bodySize = size;
  transfer.progress = progress;
  const Response response = Send(request, transfer);
  if (!Check(response, "UploadPart", key)) return false;
  etag = response.Header("etag");
  return true;
}

bool S3Client::CompleteMultipartUpload(const std::string& key, const std::string& uploadId,
                                       const std::vector<std::string>& etags) {
  if (!Usable(key)) return false;
  if (uploadId.empty() || etags.empty()) {
    SetError(2, "Invalid upload id or part list");
    return false;
  }
  std::string xml = "<CompleteMultipartUpload>";
  // S3 wants the parts in ascending order, which the index gives. The ETags must come in part
  // order, as Upload collects them.
  for (size_t i = 0; i < etags.size(); ++i)
    xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + XmlEscape(etags[i]) + "</ETag></Part>";
  xml += "</CompleteMultipartUpload>";
  Request request{"POST", key};
  request.query = {{"uploadId", uploadId}};
  request.headers = {{"content-type", "application/xml"}};
  // Request and Transfer hold pointers into xml, so it must not change before Send returns.
  request.body = xml.data();
  request.bodySize = xml.size();
  Transfer transfer;
  transfer.body = xml.data();
  transfer.bodySize = xml.size();
  transfer.stallSeconds = kCompletionWindowSeconds;
  // stallSeconds limits the silence within one attempt, this moment the start of further ones. It
  // lies 20000 ms ahead, or 2000 ms with a scale factor of 10. An attempt begun just before it may
  // still run past it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledMs(kCompletionWindowSeconds * 1000));
  const Response response = Send(request.method, request.key, [&] { return SendOnce(request, transfer); }, nullptr, until);
  if (!Check(response, "CompleteMultipartUpload", key)) return false;
  // S3 may answer 200 and put the failure in the body.
  if (response.body.find("<Error>") != std::string::npos) {
    // Send took the 200 as final, so this failure is not repeated here; Upload reacts to it by
    // aborting.
    SetError(1, "CompleteMultipartUpload " + key + ": " + XmlFirst(response.body, "Code"));
    return false;
  }
  return true;
}

void S3Client::AbortKeepingError(const std::string& key, const std::string& uploadId) {
  // The failure worth reporting is the one that ended the upload, not the abort's own outcome.
  const int code = errorCode_;
  // Must be a copy: the abort's own Check rewrites errorStr_, and on success empties it.
  const std::string text = errorStr_;
  AbortMultipartUpload(key, uploadId);
  SetError(code, text);
}

bool S3Client::AbortMultipartUpload(const std::string& key, const std::string& uploadId) {
  if (!Usable(key)) return false;
  if (uploadId.empty()) {
    SetError(2, "Invalid upload id");
    return false;
  }
  Request request{"DELETE", key};
  request.query = {{"uploadId", uploadId}};
  // An upload that no longer exists is answered with a 404, which gives false and error 1.
  return Check(Send(request), "AbortMultipartUpload", key);
}

bool S3Client::ListMultipartUploads(const std::string& key, std::vector<std::string>& uploadIds) {
  if (!Usable(key)) return false;
  std::string keyMarker, idMarker;
  for (;;) {
    Request request{"GET", ""};
    request.query = {{"uploads", ""}, {"prefix", key}};
    if (!keyMarker.empty()) request.query.emplace_back("key-marker", keyMarker);
    // S3 heeds the upload id marker only together with the key marker; the pair lets a page end
    // between two uploads of the same key.
    if (!idMarker.empty()) request.query.emplace_back("upload-id-marker", idMarker);
    const Response response = Send(request);
    if (!Check(response, "ListMultipartUploads", key)) return false;
    // The prefix also finds longer keys that begin with this one.
    for (const auto& entry : XmlAll(response.body, "Upload"))
      if (XmlFirst(entry, "Key") == key) uploadIds.push_back(XmlFirst(entry, "UploadId"));
    keyMarker = XmlFirst(response.body, "NextKeyMarker");
    idMarker = XmlFirst(response.body, "NextUploadIdMarker");
    if (XmlFirst(response.body, "IsTruncated") != "true" || (keyMarker.empty() && idMarker.empty())) return true;
  }
}

std::string S3Client::PresignedUrl(const std::string& key, int seconds) {
  if (!Usable(key)) return "";
  // No request is sent, so no Check clears an earlier error; without this a good URL would come
  // back beside an old failure.
  ClearError();
  return Presign(endpoint_, credentials_, key, seconds, AmzDate(std::chrono::system_clock::now()));
}

}  // namespace tarnwell
