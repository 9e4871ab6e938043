// Object downloads of LOSSClient: written straight into the target as they arrive, and resumed
// where a broken transfer stopped, on the same version of the object only.
#include <curl/curl.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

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

// The headers of one answer: read while its body arrives, or once the transfer ended.
using AnswerHeader = std::function<AnsiString(const char* name)>;

// The size of the whole object the answer is part of: the total of its Content-Range, or the
// length of a whole (200) answer; -1 when it does not say.
int64_t ObjectTotal(const AnswerHeader& header, int32_t status) {
  const AnsiString range = header("Content-Range");
  const size_t slash = range.rfind('/');
  if (slash != std::string::npos && slash + 1 < range.size() && range[slash + 1] != '*')
    return std::strtoll(range.c_str() + slash + 1, nullptr, 10);
  const AnsiString length = header("Content-Length");
  return status == 200 && !length.empty() ? std::strtoll(length.c_str(), nullptr, 10) : -1;
}

bool StartsAt(const AnswerHeader& header, uint64_t offset) {
  const AnsiString range = header("Content-Range");
  const AnsiString expected = "bytes " + AnsiString(static_cast<unsigned long long>(offset)) + "-";
  return range.compare(0, expected.size(), expected) == 0;
}

// The version a download began with, which every resumed answer must continue.
struct DownloadVersion {
  uint64_t delivered = 0;
  AnsiString etag;
  int64_t total = -1;
};

// Why a successful answer to a resumed request cannot be joined to the bytes delivered before;
// nullptr when it continues them.
const char* ResumeFault(const AnswerHeader& header, int32_t status, const DownloadVersion& version) {
  if (status != 206 || !StartsAt(header, version.delivered)) return "the store did not resume the download where it stopped";
  // Stores that ignore If-Match answer with the object as it is now.
  const bool same = (version.etag.empty() || header("ETag") == version.etag) &&
                    (version.total < 0 || ObjectTotal(header, status) == version.total);
  return same ? nullptr : "the object changed on the store while it was read (another ETag or size)";
}

// Thrown by the sink at the first byte of a resumed answer that does not continue the download:
// none of its bytes is fetched or written.
struct AnswerNotJoined {};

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
  // Asked before the answer's first byte is written; false refuses the whole answer.
  void CheckFirst(std::function<bool()> check) { check_ = std::move(check); }
  uint32_t Write(const void* buffer, uint32_t count) override {
    if (check_ && !std::exchange(check_, nullptr)()) throw AnswerNotJoined{};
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
  std::function<bool()> check_;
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
  // The version the first delivered bytes belong to: every resumed answer must be of it.
  DownloadVersion version;
  uint64_t& delivered = version.delivered;
  for (int32_t fruitless = 0;;) {
    LOSSRequest request(Connection(), Account(), "GET", key);
    LHttpClient& http = request.Http();
    if (delivered > 0) {
      http.InsertAdditionalHeader(u"Range", WideString("bytes=" + AnsiString(static_cast<unsigned long long>(delivered)) + "-"));
      if (!version.etag.empty()) http.InsertAdditionalHeader(u"If-Match", WideString(version.etag));
    }
    out.SetSize(delivered);
    out.SetPosition(delivered);
    AttemptSink sink(out);
    const AnswerHeader arriving = [&http](const char* name) { return AnsiString(http.ArrivingHeader(name)); };
    const AnswerHeader received = [&http](const char* name) { return AnsiString(http.GetResponseHeader(WideString(AnsiString(name)))); };
    if (delivered > 0) {
      // Checked at the answer's first byte: a changed object is not fetched to its end first.
      sink.CheckFirst([&] {
        const int32_t status = http.AnswerStatus();
        return status < 200 || status >= 300 || !ResumeFault(arriving, status, version);
      });
    }
    bool complete = false;
    try {
      complete = http.GetStream(&sink, u"");
    } catch (const AnswerNotJoined&) {
      // Named below from the answer's headers.
    }
    const int32_t status = http.AnswerStatus();
    const bool answered = status >= 200 && status < 300;
    if (answered && delivered == 0) {
      version.etag = received("ETag");
      version.total = ObjectTotal(received, status);
    }
    if (answered && delivered > 0) {
      if (const char* fault = ResumeFault(received, status, version)) {
        // Never joined to the bytes of the version before.
        out.SetSize(delivered);
        ErrorCode_ = kObjErrorService;
        ErrorStr_ = fault;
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
