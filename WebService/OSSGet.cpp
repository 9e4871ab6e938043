// Object downloads of LOSSClient: written straight into the target as they arrive, and resumed
// where a broken transfer stopped, on the same version of the object only.
#include <curl/curl.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "DownloadTarget.h"
#include "OSSRequest.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/Log.h"
#include "SysUtils/TimeScale.h"
#include "WebService/OSSClient.h"

namespace {

constexpr char16_t kGetTag[] = u"LOSSClient::GetStream";
constexpr int64_t kGetPauseMs = 500;
constexpr int64_t kGetPauseCeilingMs = 8000;
// An error document is read back from the target up to this length.
constexpr uint64_t kErrorDocumentLimit = 65536;

// The size of the whole object the answer is part of: the total of its Content-Range, or the
// length of a whole (200) answer; -1 when it does not say.
int64_t ObjectTotal(const LHttpClient& http, int32_t status) {
  const AnsiString range(http.GetResponseHeader(u"Content-Range"));
  const size_t slash = range.rfind('/');
  if (slash != std::string::npos && slash + 1 < range.size() && range[slash + 1] != '*')
    return std::strtoll(range.c_str() + slash + 1, nullptr, 10);
  const AnsiString length(http.GetResponseHeader(u"Content-Length"));
  return status == 200 && !length.empty() ? std::strtoll(length.c_str(), nullptr, 10) : -1;
}

bool StartsAt(const LHttpClient& http, uint64_t offset) {
  const AnsiString range(http.GetResponseHeader(u"Content-Range"));
  const AnsiString expected = "bytes " + AnsiString(static_cast<unsigned long long>(offset)) + "-";
  return range.compare(0, expected.size(), expected) == 0;
}

// The target as one attempt writes into it, with the attempt's first bytes kept aside: an error
// answer's document is read from them (the target itself may be write-only).
class AttemptSink : public LStream {
 public:
  explicit AttemptSink(LStream& target) : target_(target) {}
  uint64_t GetPosition() override { return target_.GetPosition(); }
  void SetPosition(uint64_t position) override { target_.SetPosition(position); }
  uint64_t GetSize() override { return target_.GetSize(); }
  void SetSize(uint64_t size) override {
    // Cut back for a repeated request (a followed redirect): what the earlier answer wrote is gone.
    if (size < target_.GetSize()) first_.clear();
    target_.SetSize(size);
  }
  uint32_t Read(void* buffer, uint32_t count) override { return target_.Read(buffer, count); }
  uint32_t Write(const void* buffer, uint32_t count) override {
    if (first_.size() < kErrorDocumentLimit)
      first_.append(static_cast<const char*>(buffer), std::min<size_t>(count, kErrorDocumentLimit - first_.size()));
    return target_.Write(buffer, count);
  }
  int32_t StreamType() override { return target_.StreamType(); }
  // The first bytes of the answer: its document when it was an error answer.
  AnsiString Document() const { return AnsiString(first_); }

 private:
  LStream& target_;
  std::string first_;
};

}  // namespace

bool LOSSClient::GetStream(const WideString& cloudPath, LStream* out, LObjProgressNotifyEvent*) {
  Open();
  // The object replaces what the target held; a failed download leaves the target as it was.
  LDownloadTarget target(*out, 0);
  bool ok = false;
  try {
    ok = DownloadInto(*out, cloudPath.ToUtf8());
  } catch (...) {
    target.Restore();
    throw;
  }
  if (!ok) {
    target.Restore();
    return false;
  }
  Log(0, kGetTag, u"getObjectToBuffer success, Content-Length:" + WideString(static_cast<unsigned long long>(out->GetSize())));
  return true;
}

bool LOSSClient::DownloadInto(LStream& out, const AnsiString& key) {
  uint64_t delivered = 0;
  // The version the first delivered bytes belong to: every resumed answer must be of it.
  AnsiString etag;
  int64_t total = -1;
  for (int32_t fruitless = 0;;) {
    LOSSRequest request(Connection(), Account(), "GET", key);
    LHttpClient& http = request.Http();
    if (delivered > 0) {
      http.InsertAdditionalHeader(u"Range", WideString("bytes=" + AnsiString(static_cast<unsigned long long>(delivered)) + "-"));
      if (!etag.empty()) http.InsertAdditionalHeader(u"If-Match", WideString(etag));
    }
    out.SetSize(delivered);
    out.SetPosition(delivered);
    AttemptSink sink(out);
    const bool complete = http.GetStream(&sink, u"");
    const int32_t status = http.AnswerStatus();
    const bool answered = status >= 200 && status < 300;
    if (answered && delivered == 0) {
      etag = AnsiString(http.GetResponseHeader(u"ETag"));
      total = ObjectTotal(http, status);
    }
    if (answered && delivered > 0) {
      const bool resumed = status == 206 && StartsAt(http, delivered);
      const bool same = (etag.empty() || AnsiString(http.GetResponseHeader(u"ETag")) == etag) &&
                        (total < 0 || ObjectTotal(http, status) == total);
      if (!resumed || !same) {
        // Stores that ignore If-Match answer with the object as it is now: never joined to the
        // bytes of the version before.
        out.SetSize(delivered);
        ErrorCode_ = kObjErrorService;
        ErrorStr_ = resumed ? "the object changed on the store while it was downloaded (another ETag or size)"
                            : "the store did not resume the download where it stopped";
        Log(1, kGetTag, WideString(ErrorStr_) + u": " + WideString(key));
        return false;
      }
    }
    if (answered && complete) return true;
    if (answered) {
      // Broken off: what arrived stays, the next request asks for the rest.
      const uint64_t now = out.GetSize();
      fruitless = now > delivered ? 0 : fruitless + 1;
      delivered = now;
    } else {
      const AnsiString document = status >= 300 ? sink.Document() : AnsiString();
      out.SetSize(delivered);
      const OSSServiceError error = request.ServiceError(document);
      const bool transient = (status == 0 || status == 429 || status >= 500) && request.ErrorClass(error) != kObjErrorRefused;
      ++fruitless;
      if (!transient || fruitless >= kGetAttempts) {
        RecordServiceError(request, document, u"GetStream fail,code:", kGetTag);
        return false;
      }
    }
    if (fruitless >= kGetAttempts) {
      RecordServiceError(request, AnsiString(), u"GetStream fail,code:", kGetTag);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(GrowingPauseMs(kGetPauseMs, kGetPauseCeilingMs, fruitless - 1))));
  }
}
