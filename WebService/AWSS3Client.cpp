/*
 * Moves objects between the system's streams or files and an S3 store through the entry points of
 * the Tarnwell library. The constructor opens one handle, and each transfer asks Usable() before
 * it touches it. Progress comes back through a static callback that knows only the handle, so a
 * registry leads from the handle to the caller's notifier. Memory is lent to the library as a
 * quoted stream, which is closed before the buffer goes. The stepwise multipart calls keep their
 * key, upload id and part number in the object, so an Initiate call has to come first.
 */
#include "WebService/AWSS3Client.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "DownloadTarget.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"

namespace {

// Leads from a handle to the notifier of its running transfer. A handle holds one notifier, and
// Set replaces an earlier one. The lock covers the map alone: Find hands out the bare pointer and
// OnProgress runs after the lock is released, so the notifier has to outlive the transfer.
class ProgressRegistry {
 public:
  void Set(void* handle, LObjProgressNotifyEvent* progress) {
    std::lock_guard<std::mutex> guard(lock_);
    map_[handle] = progress;
  }
  void Remove(void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    map_.erase(handle);
  }
  LObjProgressNotifyEvent* Find(void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = map_.find(handle);
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  std::mutex lock_;
  std::unordered_map<void*, LObjProgressNotifyEvent*> map_;
};

ProgressRegistry& Registry() {
  static ProgressRegistry registry;
  return registry;
}

AnsiString Utf8(const WideString& text) { return text.ToUtf8(); }
// A narrow GB18030 key as the UTF-8 the library takes.
AnsiString Utf8(const AnsiString& text) { return WideString(text).ToUtf8(); }

constexpr char16_t kNotLoaded[] = u"Tarnwell library not available";
// ErrorCode passes the library's number on unchanged, so both sides must agree on the value for a
// refusal; a difference stops the build.
static_assert(TARNWELL_ERROR_REFUSED == kObjErrorRefused, "the library's refusal is the system's");

// A store reached over plain http anywhere but this machine is told once per process: the keys
// sign the requests, but the objects travel readable.
void WarnPlainHttp(const AnsiString& domain) {
  static std::once_flag once;
  const AnsiString host = LHttpClient::PlainHttpRemoteHost(domain);
  if (host.empty()) return;
  std::call_once(once, [&] { Log(1, u"LAWSS3Client::LAWSS3Client", u"S3 store over plain http: " + WideString(host)); });
}

// Sources from this size on that are not in memory go up as a multipart upload, part by part.
constexpr uint64_t kMultipartFrom = 5u << 20;
// The smallest regular part, not a fixed size: PutInParts takes larger ones when the source would
// need more than 10000 parts, S3's limit for one upload. A source between 5 and 8 MiB goes up as a
// single part.
constexpr uint64_t kPartSize = 8u << 20;

}  // namespace

LAWSS3Client::LAWSS3Client(const AnsiString& domain, const AnsiString& bucket, const AnsiString& accessKey,
                           const AnsiString& accessSecret)
    : LAWSS3Client(LAWSS3DLL::Instance(), domain, bucket, accessKey, accessSecret) {}

LAWSS3Client::LAWSS3Client(LAWSS3DLL& library, const AnsiString& domain, const AnsiString& bucket,
                           const AnsiString& accessKey, const AnsiString& accessSecret)
    : library_(library), domain_(domain), accessKey_(accessKey), accessSecret_(accessSecret), bucket_(bucket) {
  if (!library_.IsUsable()) return;
  WarnPlainHttp(domain_);
  // The library trusts what the HTTP client trusts (a private CA of an on-premises store).
  library_.IAWSS3Client_SetCaFile(LHttpClient::CaFile().c_str());
  handle_ = library_.IAWSS3Client_Open(domain_.c_str(), bucket_.c_str(), accessKey_.c_str(), accessSecret_.c_str());
  // Download counts its byte ranges in this size and gives up while it is not above zero.
  if (handle_) partSize_ = library_.IAWSS3Client_BufferSize(handle_);
}

LAWSS3Client::~LAWSS3Client() {
  if (!handle_) return;
  // Unregistered before the close: a handle opened later could get the same address and would then
  // find the old notifier.
  Registry().Remove(handle_);
  library_.IAWSS3Client_Close(handle_);
}

// The library calls this, so no exception may leave it; a notifier's exception is logged and the
// transfer goes on. A handle without a registered notifier is passed over.
void LAWSS3Client::Progress(void* handle, int percent) {
  try {
    if (LObjProgressNotifyEvent* notifier = Registry().Find(handle)) notifier->OnProgress(percent);
  } catch (const std::exception& e) {
    LogException(e, "WebService/AWSS3Client", 214);
  } catch (...) {
    Log(2, u"AWSS3Progress", u"An unknown exception error!");
  }
}

// Gets its notifier as the user pointer set in WatchSent, not through the registry. The notifier's
// answer goes back to the library; when it throws, the exception is logged and true is returned in
// its place. A negative count is reported as 0.
bool LAWSS3Client::Sent(void* user, int64_t sent) {
  try {
    return static_cast<LObjProgressNotifyEvent*>(user)->OnBytesSent(sent > 0 ? static_cast<uint64_t>(sent) : 0);
  } catch (const std::exception& e) {
    LogException(e, "WebService/AWSS3Client", __LINE__);
  } catch (...) {
    Log(2, u"AWSS3Sent", u"An unknown exception error!");
  }
  return true;
}

void LAWSS3Client::WatchSent(LObjProgressNotifyEvent* watch) {
  // Without a watch the callback is null too, as Sent would otherwise call through a null pointer.
  // The watch is not tied to one transfer, so it has to live until it is replaced or cleared.
  if (Usable()) library_.IAWSS3Client_WatchSent(handle_, watch ? &Sent : nullptr, watch);
}

// The caller's notifier is reachable for the length of one transfer only: a notifier kept
// registered after its transfer would be called, once destroyed, by the next transfer of the handle.
class LAWSS3Client::ProgressScope {
 public:
  ProgressScope(void* handle, LObjProgressNotifyEvent* progress) : handle_(handle) {
    if (progress && handle_) Registry().Set(handle_, progress);
  }
  ~ProgressScope() {
    if (handle_) Registry().Remove(handle_);
  }
  // A copy's destructor would unregister the notifier while the original's transfer still runs.
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  void* handle_;
};

WideString LAWSS3Client::Why() {
  WideString text;
  const AnsiString reason = ErrorStr();
  // The fixed text for a missing library was narrowed from wide text by ErrorStr, so it is widened
  // the same way and not read as UTF-8.
  if (!Usable()) return WideString(reason);
  text.AssignUtf8(reason.data(), static_cast<int32_t>(reason.size()));  // the library's texts are UTF-8
  return text;
}

// Takes the reason from the handle through Why, so it belongs right after the failed call, while
// the handle still holds that error.
void LAWSS3Client::LogFailure(const char16_t* tag, const char16_t* what, const WideString& key, const char16_t* label) {
  const WideString why = Why();
  Log(2, tag, WideString(what) + u" Fail! " + label + key + (why.empty() ? WideString() : u" (" + why + u")"));
}

bool LAWSS3Client::PutFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) {
  bool ok = false;
  if (Usable()) {
    ProgressScope scope(handle_, progress);
    ok = library_.IAWSS3Client_MultipartUpload(handle_, Utf8(key).c_str(), AnsiString(localPath).c_str(), &Progress);
  }
  if (!ok) LogFailure(u"LAWSS3Client::PutFile", u"PutFile", key);
  return ok;
}

// Lends the caller's bytes to the library, so they must stay valid and unchanged until the return.
// The caller has already checked Usable().
bool LAWSS3Client::PutMemory(const AnsiString& key, const void* data, uint64_t size, LObjProgressNotifyEvent* progress) {
  ProgressScope scope(handle_, progress);
  void* quoted = library_.IMemoryStream_Quote(const_cast<void*>(data), static_cast<int64_t>(size));
  const bool ok = quoted && library_.IAWSS3Client_MultipartUploadData(handle_, key.c_str(), quoted, &Progress);
  if (quoted) library_.IMemoryStream_Close(quoted);
  return ok;
}

// Sends the source as numbered parts through one reused buffer, then completes the upload with the
// ETags gathered on the way. PutStream has already moved the source to its start. Once the upload
// is created, a failed read, part or completion aborts it.
bool LAWSS3Client::PutInParts(const AnsiString& key, LStream& source, uint64_t size, LObjProgressNotifyEvent* progress) {
  const char* id = "";
  if (!library_.IAWSS3Client_CreateMultipartUploadRequest(handle_, key.c_str(), &id)) return false;
  // Copied at once, since the pointer belongs to the library and the id is needed for the later
  // calls on the handle.
  const AnsiString uploadId = Copy(id);
  // The division rounds up, so the count stays within 10000. For 100 GiB it gives 10737419 bytes,
  // more than the 8388608 of kPartSize, and exactly 10000 parts; with kPartSize there would be
  // 12800.
  const uint64_t partSize = std::max<uint64_t>(kPartSize, (size + 9999) / 10000);
  std::vector<char> buffer(static_cast<size_t>(partSize));
  AnsiString etags;
  int32_t number = 0;
  for (uint64_t offset = 0; offset < size; offset += partSize) {
    const uint64_t count = std::min(partSize, size - offset);
    // A source that ends early fails here; otherwise bytes left from the previous part would be
    // sent as its data.
    bool ok = stream_util::ReadAll(source, buffer.data(), count) == count;
    void* quoted = ok ? library_.IMemoryStream_Quote(buffer.data(), static_cast<int64_t>(count)) : nullptr;
    const char* etag = "";
    ok = quoted && library_.IAWSS3Client_UploadPart(handle_, key.c_str(), uploadId.c_str(), quoted,
                                                   static_cast<int>(count), ++number, &etag);
    if (quoted) library_.IMemoryStream_Close(quoted);
    if (!ok) {
      // Read before the abort, which is another call on the same handle and may replace the error
      // text.
      const AnsiString why = ErrorStr();
      library_.IAWSS3Client_AbortMultipartUpload(handle_, key.c_str(), uploadId.c_str());
      Log(1, u"LAWSS3Client::PutStream", u"Part " + WideString(number) + u" failed, upload aborted: " + WideString(why));
      return false;
    }
    etags += Copy(etag) + "\r\n";
    // Held at 99 until the completion succeeds, as the parts make no object before it. A source of
    // 20 MiB reports 40, 80, 99 and, at the very end, 100.
    if (progress) progress->OnProgress(static_cast<int32_t>(std::min<uint64_t>(99, (offset + count) * 100 / size)));
  }
  if (!library_.IAWSS3Client_CompleteMultipartUpload(handle_, key.c_str(), uploadId.c_str(), etags.c_str())) {
    // Parts of an upload never completed would stay on the store.
    const AnsiString why = ErrorStr();
    library_.IAWSS3Client_AbortMultipartUpload(handle_, key.c_str(), uploadId.c_str());
    Log(1, u"LAWSS3Client::PutStream", u"Completion failed, upload aborted: " + WideString(why));
    return false;
  }
  if (progress) progress->OnProgress(100);
  return true;
}

bool LAWSS3Client::PutStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) {
  bool ok = false;
  try {
    if (Usable() && stream) {
      // A memory stream is sent from its own buffer. Any other source is read from its start in
      // pieces: small ones whole, larger ones a part at a time, never the whole in memory.
      LMemoryStream* memory = dynamic_cast<LMemoryStream*>(stream);
      if (stream->StreamType() == kMemoryStreamType && memory != nullptr) {
        ok = PutMemory(Utf8(key), memory->Memory(), memory->GetSize(), progress);
      } else {
        // The whole source is sent wherever it stands, and its position is put back after the
        // transfer.
        const uint64_t position = stream->GetPosition();
        const uint64_t size = stream->GetSize();
        stream->SetPosition(0);
        if (size < kMultipartFrom) {
          LMemoryStream copy;
          copy.CopyFrom(*stream, size);
          // A copy shorter than the stream's stated size means a failed read; nothing is sent
          // then, rather than a cut object.
          ok = copy.GetSize() == size && PutMemory(Utf8(key), copy.Memory(), size, progress);
        } else {
          ok = PutInParts(Utf8(key), *stream, size, progress);
        }
        stream->SetPosition(position);
      }
    }
  }
  LOG_CATCH_ALL(u"LAWSS3Client::PutStream")
  if (!ok) LogFailure(u"LAWSS3Client::PutStream", u"PutStream", key);
  return ok;
}

bool LAWSS3Client::GetFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) {
  bool ok = false;
  if (Usable()) {
    ProgressScope scope(handle_, progress);
    ok = library_.IAWSS3Client_MultipartDownload(handle_, Utf8(key).c_str(), AnsiString(localPath).c_str(), &Progress);
  }
  if (!ok) LogFailure(u"LAWSS3Client::GetFile", u"GetFile", key);
  return ok;
}

bool LAWSS3Client::GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) {
  bool ok = false;
  try {
    if (Usable() && stream) {
      ProgressScope scope(handle_, progress);
      // The object goes straight into the target as it arrives (sizes are 64-bit end to end, so
      // an object of 2 GiB or more arrives whole); what stood after the position goes.
      LDownloadTarget target(*stream, stream->GetPosition());
      ok = library_.IAWSS3Client_MultipartDownloadToSink(handle_, Utf8(key).c_str(), &LDownloadTarget::Take, &target, &Progress);
      // Comes before RethrowWriteError, since an exception thrown there would skip it.
      if (!ok) target.Restore();
      target.RethrowWriteError();
      stream->SetPosition(target.Position());
    }
  }
  LOG_CATCH_ALL(u"LAWSS3Client::GetStream")
  if (!ok) LogFailure(u"LAWSS3Client::GetStream", u"GetStream", key);
  return ok;
}

bool LAWSS3Client::DeleteFile(const WideString& key) {
  const bool ok = Usable() && library_.IAWSS3Client_Remove(handle_, Utf8(key).c_str());
  if (!ok) LogFailure(u"LAWSS3Client::DeleteFile", u"DeleteFile", key);
  return ok;
}

bool LAWSS3Client::FileExists(const WideString& key) {
  // Logs nothing, as false is an ordinary answer here; it is also the answer when Usable() is
  // false.
  return Usable() && library_.IAWSS3Client_FileExists(handle_, Utf8(key).c_str());
}

bool LAWSS3Client::GetMD5(const WideString& key, WideString& md5) {
  if (!Usable()) return false;
  const char* text = "";
  const bool ok = library_.IAWSS3Client_GetMD5(handle_, Utf8(key).c_str(), &text);
  // Quotes are stripped and letters put in upper case, so "ab12" in quotes becomes AB12. This is
  // set on failure too, so callers must go by the result.
  md5 = WideString(Copy(text)).UpperCase().Replace(u"\"", u"");
  return ok;
}

// The size too, from the same HEAD: a caller that could not learn whether an upload's completion
// took looks at the object's size.
bool LAWSS3Client::GetFileInfo(const WideString& key, WideString& md5, uint64_t& size, WideString&) {
  if (!Usable()) return false;
  const char* text = "";
  int64_t length = -1;
  const bool ok = library_.IAWSS3Client_GetFileInfo(handle_, Utf8(key).c_str(), &text, &length);
  md5 = WideString(Copy(text)).UpperCase().Replace(u"\"", u"");
  // length starts at -1, so a success that reported no size counts as a failure. size is written
  // only when true is returned.
  if (!ok || length < 0) return false;
  size = static_cast<uint64_t>(length);
  return true;
}

// Sends nothing: it points later part, completion and abort calls at an upload that already has an
// id.
void LAWSS3Client::InitiateMultipartUpload(const AnsiString& key, const AnsiString& uploadId) {
  multipartKey_ = Utf8(key);
  uploadId_ = uploadId;
}

AnsiString LAWSS3Client::InitiateMultipartUpload(const AnsiString& key) {
  multipartKey_ = Utf8(key);
  // Cleared first, so that a failed start returns an empty id and later parts cannot go to the
  // previous upload.
  uploadId_.clear();
  const char* id = "";
  if (Usable() && library_.IAWSS3Client_CreateMultipartUploadRequest(handle_, multipartKey_.c_str(), &id))
    uploadId_ = Copy(id);
  else
    LogFailure(u"LAWSS3Client::InitiateMultipartUpload", u"InitiateMultipartUpload", WideString(key));
  return uploadId_;
}

// Sends one part of the upload chosen by InitiateMultipartUpload and returns its ETag, which the
// caller collects for CompleteMultipartUpload; an empty text means failure. Only memory streams
// are taken, and only up to INT32_MAX bytes, because the library's size argument is an int.
AnsiString LAWSS3Client::UploadPart(int32_t partNumber, LStream* stream) {
  auto* memory = dynamic_cast<LMemoryStream*>(stream);
  if (!Usable() || memory == nullptr || memory->GetSize() > static_cast<uint64_t>(INT32_MAX)) return {};
  const int size = static_cast<int>(memory->GetSize());
  void* quoted = library_.IMemoryStream_Quote(memory->Memory(), static_cast<int64_t>(size));
  if (!quoted) return {};
  const char* etag = "";
  const bool ok = library_.IAWSS3Client_UploadPart(handle_, multipartKey_.c_str(), uploadId_.c_str(), quoted, size,
                                                   partNumber, &etag);
  const AnsiString result = ok ? Copy(etag) : AnsiString();
  library_.IMemoryStream_Close(quoted);
  return result;
}

bool LAWSS3Client::CompleteMultipartUpload(const LStringListA& etags) {
  AnsiString text;
  // The text carries no part numbers, just one ETag a line, so the list has to be in part order,
  // as PutInParts builds its own.
  for (uint32_t i = 0; i < etags.Count(); ++i) text += etags.Strings(i) + "\r\n";
  const bool ok = Usable() && library_.IAWSS3Client_CompleteMultipartUpload(handle_, multipartKey_.c_str(),
                                                                            uploadId_.c_str(), text.c_str());
  if (!ok)
    LogFailure(u"LAWSS3Client::CompleteMultipartUpload", u"CompleteMultipartUpload", WideString(multipartKey_));
  return ok;
}

bool LAWSS3Client::AbortMultipartUpload() {
  return Usable() && library_.IAWSS3Client_AbortMultipartUpload(handle_, multipartKey_.c_str(), uploadId_.c_str());
}

bool LAWSS3Client::ListMultipartUploads(const AnsiString& key, std::vector<AnsiString>& ids) {
  // A library without the entry point lists nothing.
  const char* lines = "";
  if (!Usable() || !library_.IAWSS3Client_ListMultipartUploads ||
      !library_.IAWSS3Client_ListMultipartUploads(handle_, Utf8(key).c_str(), &lines))
    return false;
  std::vector<AnsiString> listed;
  AnsiString(Copy(lines)).Split(listed, '\n');
  // Ids are added behind those the caller's vector already holds; the empty piece after a final
  // line break is dropped.
  for (const AnsiString& id : listed)
    if (!id.empty()) ids.push_back(id);
  return true;
}

// Prepares Download without a request. A start at part 1, or 0 which means the same, lets Download
// replace the size and count with the store's; only a start at a later part relies on the size
// given here.
void LAWSS3Client::InitiateMultipartDownload(const AnsiString& key, int32_t size, int32_t firstPart) {
  partCount_ = 0;
  multipartKey_ = Utf8(key);
  objectSize_ = size;
  // Rounds up: 20 bytes in parts of 8 give (20 + 7) / 8 = 3. The sum is done in 64 bits, as a size
  // near INT32_MAX would overflow.
  if (size != 0 && partSize_ > 0) partCount_ = static_cast<int32_t>((static_cast<int64_t>(size) + partSize_ - 1) / partSize_);
  nextPart_ = firstPart == 0 ? 1 : firstPart;
}

// Appends the next part to the target and returns how many are still to come: 0 after the last, 0
// also when none was left, -1 on failure. nextPart_ moves on only after the write, so a call after
// a failure fetches the same part again.
int32_t LAWSS3Client::Download(LStream* target) {
  if (!Usable() || target == nullptr || partSize_ <= 0 || nextPart_ < 1) return -1;
  const int32_t n = nextPart_;
  if (n == 1) {
    int64_t size = 0;
    if (!library_.IAWSS3Client_GetFileSize(handle_, multipartKey_.c_str(), &size)) return -1;
    objectSize_ = size;
    partCount_ = static_cast<int32_t>((size + partSize_ - 1) / partSize_);
  }
  // An empty object has a part count of 0 and ends here at its first call, before a range is asked
  // for.
  if (n > partCount_) return 0;  // nothing left to fetch
  // Both ends are inclusive, and the last part stops at the object's end: 20 bytes in parts of 8
  // give 0-7, 8-15 and 16-19.
  const int64_t first = static_cast<int64_t>(n - 1) * partSize_;
  const int64_t last = n == partCount_ ? objectSize_ - 1 : first + partSize_ - 1;
  std::vector<char> buffer(static_cast<size_t>(partSize_));
  void* quoted = library_.IMemoryStream_Quote(buffer.data(), partSize_);
  if (!quoted) return -1;
  const bool ok = library_.IAWSS3Client_GetObjData(handle_, multipartKey_.c_str(), first, last, quoted);
  library_.IMemoryStream_Close(quoted);
  if (!ok) return -1;
  stream_util::WriteAll(*target, buffer.data(), static_cast<uint64_t>(last - first + 1));
  ++nextPart_;
  return partCount_ - n;
}

int32_t LAWSS3Client::ErrorCode() { return Usable() ? library_.IAWSS3Client_ErrorCode(handle_) : 2; }

AnsiString LAWSS3Client::ErrorStr() {
  return Usable() ? Copy(library_.IAWSS3Client_ErrorStr(handle_)) : AnsiString(WideString(kNotLoaded));
}

// Reads one "key=size,time" entry a line: "a=b.txt=12,T" gives the name a=b.txt, the size 12 and T
// as the time. Without a comma the size is 0 and the whole rest is the time. The three lists grow
// together, so one index fits them all.
void LAWSS3Client::ParseListing(const WideString& text, LStringList& names, LVector<uint64_t>& sizes,
                                LVector<LDateTime>& times) {
  LStringList lines;
  lines.SetText(text);
  for (uint32_t i = 0; i < lines.Count(); ++i) {
    const WideString line = lines[i];
    const size_t equals = line.rfind(u'=');  // keys may hold '=', the size and time never do
    if (equals == WideString::npos) continue;
    const WideString rest = line.substr(equals + 1);
    const size_t comma = rest.find(u',');
    names.Add(line.substr(0, equals));
    sizes.push_back(comma == WideString::npos ? 0 : WideString(rest.substr(0, comma)).ToUInt64());
    times.push_back(LDateTime(comma == WideString::npos ? rest : WideString(rest.substr(comma + 1)), 2));
  }
}

bool LAWSS3Client::GetFiletList(const WideString& prefix, LStringList& names, LVector<uint64_t>& sizes,
                                LVector<LDateTime>& times, LStringList&, bool) {
  AnsiString path = Utf8(prefix);
  // S3 prefixes match plain text, so "docs" without the slash would also match "docs2/x". An empty
  // prefix becomes "/", while SearchDir leaves an empty folder empty.
  if (path.empty() || path.back() != '/') path += "/";
  const char* keys = "";
  const char* entries = "";
  const bool ok = Usable() && library_.IAWSS3Client_List(handle_, path.c_str(), &keys, &entries);
  // Parsed even after a failed call, so the lists may have grown although false is returned.
  if (Usable()) ParseListing(WideString(Copy(entries)), names, sizes, times);
  if (!ok) LogFailure(u"LAWSS3Client::GetFiletList", u"List", prefix, u"Path:");
  return ok;
}

// Returns no result, so a failure shows only in the log; names then gains whatever keys the
// library still handed over.
void LAWSS3Client::SearchDir(const WideString& folder, const WideString& extension, LStringList& names) {
  AnsiString path = Utf8(folder);
  if (!path.empty() && path.back() != '/') path += "/";
  const char* keys = "";
  const bool ok = Usable() && library_.IAWSS3Client_SearchDir(handle_, path.c_str(), AnsiString(extension).c_str(), &keys);
  if (Usable()) {
    LStringListA lines;
    lines.SetText(Copy(keys));
    for (uint32_t i = 0; i < lines.Count(); ++i)
      if (!lines.Strings(i).empty()) names.Add(WideString(lines.Strings(i)));
  }
  if (!ok) LogFailure(u"LAWSS3Client::SearchDir", u"SearchDir", folder, u"Path:");
}

WideString LAWSS3Client::GetWebUrl(const WideString& domain, const WideString& key, int32_t seconds) {
  if (!library_.IsUsable()) return {};
  // A presigned URL signs the host, so one for another domain cannot come from the client's own
  // handle; a second one is opened with the same bucket and account.
  void* other = library_.IAWSS3Client_Open(AnsiString(domain).c_str(), bucket_.c_str(), accessKey_.c_str(),
                                           accessSecret_.c_str());
  if (!other) return {};
  // Copied before the close, which may free the text.
  const AnsiString url = Copy(library_.IAWSS3Client_GetHttpUrl(other, Utf8(key).c_str(), seconds));
  library_.IAWSS3Client_Close(other);
  return WideString(url);
}
