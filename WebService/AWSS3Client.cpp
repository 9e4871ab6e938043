#include "WebService/AWSS3Client.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"

namespace {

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

}  // namespace

LAWSS3Client::LAWSS3Client(const AnsiString& domain, const AnsiString& bucket, const AnsiString& accessKey,
                           const AnsiString& accessSecret)
    : LAWSS3Client(LAWSS3DLL::Instance(), domain, bucket, accessKey, accessSecret) {}

LAWSS3Client::LAWSS3Client(LAWSS3DLL& library, const AnsiString& domain, const AnsiString& bucket,
                           const AnsiString& accessKey, const AnsiString& accessSecret)
    : library_(library), domain_(domain), accessKey_(accessKey), accessSecret_(accessSecret), bucket_(bucket) {
  if (!library_.IsUsable()) return;
  handle_ = library_.IAWSS3Client_Open(domain_.c_str(), bucket_.c_str(), accessKey_.c_str(), accessSecret_.c_str());
  if (handle_) partSize_ = library_.IAWSS3Client_BufferSize(handle_);
}

LAWSS3Client::~LAWSS3Client() {
  if (!handle_) return;
  Registry().Remove(handle_);
  library_.IAWSS3Client_Close(handle_);
}

void LAWSS3Client::Progress(void* handle, int percent) {
  try {
    if (LObjProgressNotifyEvent* notifier = Registry().Find(handle)) notifier->OnProgress(percent);
  } catch (const std::exception& e) {
    LogException(e, "WebService/AWSS3Client", 214);
  } catch (...) {
    Log(2, u"AWSS3Progress", u"An unknown exception error!");
  }
}

void LAWSS3Client::Register(LObjProgressNotifyEvent* progress) {
  if (progress && handle_) Registry().Set(handle_, progress);
}

bool LAWSS3Client::PutFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) {
  bool ok = false;
  if (Usable()) {
    Register(progress);
    ok = library_.IAWSS3Client_MultipartUpload(handle_, Utf8(key).c_str(), AnsiString(localPath).c_str(), &Progress);
  }
  if (!ok) Log(2, u"LAWSS3Client::PutFile", u"PutFile Fail! S3Path:" + key);
  return ok;
}

bool LAWSS3Client::PutStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) {
  bool ok = false;
  try {
    if (Usable() && stream) {
      Register(progress);
      // A memory stream is sent from its own buffer; any other is copied whole first.
      LMemoryStream copy;
      LMemoryStream* memory = dynamic_cast<LMemoryStream*>(stream);
      if (stream->StreamType() != kMemoryStreamType || memory == nullptr) {
        const uint64_t position = stream->GetPosition();
        copy.CopyFrom(*stream, 0);  // the whole source from its start
        stream->SetPosition(position);
        memory = &copy;
      }
      if (memory->GetSize() > static_cast<uint64_t>(INT32_MAX)) throw std::length_error("stream larger than 2 GiB");
      void* quoted = library_.IMemoryStream_Quote(memory->Memory(), static_cast<int>(memory->GetSize()));
      ok = quoted && library_.IAWSS3Client_MultipartUploadData(handle_, Utf8(key).c_str(), quoted, &Progress);
      if (quoted) library_.IMemoryStream_Close(quoted);
    }
  }
  LOG_CATCH_ALL(u"LAWSS3Client::PutStream")
  if (!ok) Log(2, u"LAWSS3Client::PutStream", u"PutStream Fail! S3Path:" + key);
  return ok;
}

bool LAWSS3Client::GetFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) {
  bool ok = false;
  if (Usable()) {
    Register(progress);
    ok = library_.IAWSS3Client_MultipartDownload(handle_, Utf8(key).c_str(), AnsiString(localPath).c_str(), &Progress);
  }
  if (!ok) Log(2, u"LAWSS3Client::GetFile", u"GetFile Fail! S3Path:" + key);
  return ok;
}

bool LAWSS3Client::GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) {
  bool ok = false;
  try {
    if (Usable() && stream) {
      Register(progress);
      void* got = library_.IMemoryStream_Open();
      if (got) {
        ok = library_.IAWSS3Client_MultipartDownloadData(handle_, Utf8(key).c_str(), got, &Progress);
        if (ok) {
          // Only a complete object is handed over; what stood after the position goes.
          const uint64_t position = stream->GetPosition();
          stream->SetSize(position);
          stream->SetPosition(position);
          const int size = library_.IMemoryStream_Size(got);
          if (size > 0) stream_util::WriteAll(*stream, library_.IMemoryStream_Memory(got), static_cast<uint64_t>(size));
          stream->SetPosition(position);
        }
        library_.IMemoryStream_Close(got);
      }
    }
  }
  LOG_CATCH_ALL(u"LAWSS3Client::GetStream")
  if (!ok) Log(2, u"LAWSS3Client::GetStream", u"GetStream Fail! S3Path:" + key);
  return ok;
}

bool LAWSS3Client::DeleteFile(const WideString& key) {
  const bool ok = Usable() && library_.IAWSS3Client_Remove(handle_, Utf8(key).c_str());
  if (!ok) Log(2, u"LAWSS3Client::DeleteFile", u"DeleteFile Fail! S3Path:" + key);
  return ok;
}

bool LAWSS3Client::FileExists(const WideString& key) {
  return Usable() && library_.IAWSS3Client_FileExists(handle_, Utf8(key).c_str());
}

bool LAWSS3Client::GetMD5(const WideString& key, WideString& md5) {
  if (!Usable()) return false;
  const char* text = "";
  const bool ok = library_.IAWSS3Client_GetMD5(handle_, Utf8(key).c_str(), &text);
  md5 = WideString(Copy(text)).UpperCase().Replace(u"\"", u"");
  return ok;
}

bool LAWSS3Client::GetFileInfo(const WideString& key, WideString& md5, uint64_t&, WideString&) {
  return GetMD5(key, md5);
}

void LAWSS3Client::InitiateMultipartUpload(const AnsiString& key, const AnsiString& uploadId) {
  multipartKey_ = Utf8(key);
  uploadId_ = uploadId;
}

AnsiString LAWSS3Client::InitiateMultipartUpload(const AnsiString& key) {
  multipartKey_ = Utf8(key);
  uploadId_.clear();
  const char* id = "";
  if (Usable() && library_.IAWSS3Client_CreateMultipartUploadRequest(handle_, multipartKey_.c_str(), &id))
    uploadId_ = Copy(id);
  else
    Log(2, u"LAWSS3Client::InitiateMultipartUpload", u"InitiateMultipartUpload Fail! S3Path:" + WideString(key));
  return uploadId_;
}

AnsiString LAWSS3Client::UploadPart(int32_t partNumber, LStream* stream) {
  auto* memory = dynamic_cast<LMemoryStream*>(stream);
  if (!Usable() || memory == nullptr || memory->GetSize() > static_cast<uint64_t>(INT32_MAX)) return {};
  const int size = static_cast<int>(memory->GetSize());
  void* quoted = library_.IMemoryStream_Quote(memory->Memory(), size);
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
  for (uint32_t i = 0; i < etags.Count(); ++i) text += etags.Strings(i) + "\r\n";
  const bool ok = Usable() && library_.IAWSS3Client_CompleteMultipartUpload(handle_, multipartKey_.c_str(),
                                                                            uploadId_.c_str(), text.c_str());
  if (!ok)
    Log(2, u"LAWSS3Client::CompleteMultipartUpload", u"CompleteMultipartUpload Fail! S3Path:" + WideString(multipartKey_));
  return ok;
}

bool LAWSS3Client::AbortMultipartUpload() {
  return Usable() && library_.IAWSS3Client_AbortMultipartUpload(handle_, multipartKey_.c_str(), uploadId_.c_str());
}

void LAWSS3Client::InitiateMultipartDownload(const AnsiString& key, int32_t size, int32_t firstPart) {
  partCount_ = 0;
  multipartKey_ = Utf8(key);
  objectSize_ = size;
  if (size != 0 && partSize_ > 0) partCount_ = static_cast<int32_t>((static_cast<int64_t>(size) + partSize_ - 1) / partSize_);
  nextPart_ = firstPart == 0 ? 1 : firstPart;
}

int32_t LAWSS3Client::Download(LStream* target) {
  if (!Usable() || target == nullptr || partSize_ <= 0 || nextPart_ < 1) return -1;
  const int32_t n = nextPart_;
  if (n == 1) {
    int64_t size = 0;
    if (!library_.IAWSS3Client_GetFileSize(handle_, multipartKey_.c_str(), &size)) return -1;
    objectSize_ = size;
    partCount_ = static_cast<int32_t>((size + partSize_ - 1) / partSize_);
  }
  if (n > partCount_) return 0;  // nothing left to fetch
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
  if (path.empty() || path.back() != '/') path += "/";
  const char* keys = "";
  const char* entries = "";
  const bool ok = Usable() && library_.IAWSS3Client_List(handle_, path.c_str(), &keys, &entries);
  if (Usable()) ParseListing(WideString(Copy(entries)), names, sizes, times);
  if (!ok) Log(2, u"LAWSS3Client::GetFiletList", u"List Fail! Path:" + prefix);
  return ok;
}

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
  if (!ok) Log(2, u"LAWSS3Client::SearchDir", u"SearchDir Fail! Path:" + folder);
}

WideString LAWSS3Client::GetWebUrl(const WideString& domain, const WideString& key, int32_t seconds) {
  if (!library_.IsUsable()) return {};
  void* other = library_.IAWSS3Client_Open(AnsiString(domain).c_str(), bucket_.c_str(), accessKey_.c_str(),
                                           accessSecret_.c_str());
  if (!other) return {};
  const AnsiString url = Copy(library_.IAWSS3Client_GetHttpUrl(other, Utf8(key).c_str(), seconds));
  library_.IAWSS3Client_Close(other);
  return WideString(url);
}
