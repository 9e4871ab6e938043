// A stand-in for Tarnwell in memory, for the client's tests: objects live in a map, the part size
// of part-wise downloads is 4 bytes, and the texts the client sends are kept for the test to read
// (through the Fake_ functions, found with dlsym). Built with FAKE_TARNWELL_PARTIAL it lacks one
// entry point, IAWSS3Client_GetObjData. A "huge" object is served from untouched anonymous pages,
// so that objects of 2 GiB and more cost no memory.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Tarnwell/Tarnwell.h"

namespace {

// Data() prefers quoted over own. Quoted memory is either the caller's or a mapping made here;
// mapped tells them apart, so the destructor unmaps only the latter and leaves a caller's buffer
// alone.
struct Stream {
  std::vector<unsigned char> own;
  unsigned char* quoted = nullptr;
  size_t size = 0;
  bool mapped = false;
  unsigned char* Data() { return quoted ? quoted : own.data(); }
  ~Stream() {
    if (mapped) munmap(quoted, size);
  }
};

struct Handle {
  std::string domain, bucket, key, secret;
  // Texts handed out as const char* live here, so a pointer stays valid until the same slot of the
  // same handle is written again or the handle is closed.
  std::string out[3];
  int error = 0;
};

struct World {
  // Not recursive: Record, Store and Fetch take it themselves, so an entry point must call them
  // before it takes its own guard, or it would deadlock.
  std::mutex lock;
  std::map<std::string, std::string> objects;
  std::map<std::string, int64_t> huge;  // key to size; every byte 0 but the last, 'Z'
  std::string caFile;
  std::map<std::string, std::string> calls;  // what the client sent, by entry point
  std::string listText;
  std::string searchText;
  std::string md5Text = "\"ab12cd\"";
  bool failDownloads = false;
  int opened = 0;
};

World& TheWorld() {
  static World world;
  return world;
}

// Keeps only the latest text of an entry point; an earlier call's text is overwritten.
void Record(const char* entry, const std::string& text) {
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  TheWorld().calls[entry] = text;
}

// Takes no lock, so callers may already hold the world's. Entry points that return two texts at
// once must use two slots, or the second would invalidate the first.
const char* Out(void* h, int slot, const std::string& text) {
  auto* handle = static_cast<Handle*>(h);
  handle->out[slot] = text;
  return handle->out[slot].c_str();
}

bool Store(const char* key, const unsigned char* data, size_t size) {
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  TheWorld().objects[key] = std::string(reinterpret_cast<const char*>(data), size);
  return true;
}

// Copies the bytes out, so the caller works on them after the lock is released. Looks only in
// objects: a key known only to huge counts as missing here.
bool Fetch(const char* key, std::string& bytes) {
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  auto it = TheWorld().objects.find(key);
  if (it == TheWorld().objects.end()) return false;
  bytes = it->second;
  return true;
}

}  // namespace

extern "C" {

// Puts the default MD5 text back and clears the recorded calls; open handles and streams are not
// touched.
TARNWELL_API void Fake_Reset() {
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  World& w = TheWorld();
  w.objects.clear();
  w.huge.clear();
  w.calls.clear();
  w.listText.clear();
  w.searchText.clear();
  w.md5Text = "\"ab12cd\"";
  w.failDownloads = false;
}
TARNWELL_API void Fake_Put(const char* key, const char* data, int size) {
  Store(key, reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(size));
}
// Only the two multipart downloads that fill a stream or a sink look at this map, and there a size
// above 0 takes precedence over an ordinary object of the same key.
TARNWELL_API void Fake_PutHuge(const char* key, int64_t size) {
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  TheWorld().huge[key] = size;
}
TARNWELL_API const char* Fake_Call(const char* entry) {
  // The copy outlives the guard, so the returned pointer holds until the same thread asks again,
  // whatever other threads record meanwhile. An entry point that was not called gives an empty
  // text.
  static thread_local std::string copy;
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  copy = TheWorld().calls[entry];
  return copy.c_str();
}
TARNWELL_API void Fake_SetTexts(const char* list, const char* search, const char* md5) {
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  TheWorld().listText = list;
  TheWorld().searchText = search;
  TheWorld().md5Text = md5;
}
// Affects only the result of a download: the bytes are still delivered first. Huge objects return
// before the flag is read.
TARNWELL_API void Fake_FailDownloads(bool fail) {
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  TheWorld().failDownloads = fail;
}

void* IAWSS3Client_Open(const char* domain, const char* bucket, const char* accessKey, const char* accessSecret) {
  // The secret is kept in the handle but left out of the recorded text.
  Record("Open", std::string(domain) + "|" + bucket + "|" + accessKey);
  return new Handle{domain, bucket, accessKey, accessSecret, {}, 0};
}
void IAWSS3Client_Close(void* handle) { delete static_cast<Handle*>(handle); }
int IAWSS3Client_BufferSize(void*) { return 4; }
// Keys and entries use slots 0 and 1, so both stay readable together. Only the exact prefix
// "fail/" gives false, and the texts are set even then.
bool IAWSS3Client_List(void* h, const char* prefix, const char** keys, const char** entries) {
  Record("List", prefix);
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  *keys = Out(h, 0, "");
  *entries = Out(h, 1, TheWorld().listText);
  return std::strcmp(prefix, "fail/") != 0;
}
bool IAWSS3Client_SearchDir(void* h, const char* folder, const char* extension, const char** keys) {
  Record("SearchDir", std::string(folder) + "|" + extension);
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  *keys = Out(h, 0, TheWorld().searchText);
  return true;
}
bool IAWSS3Client_GetFileSize(void*, const char* key, int64_t* size) {
  Record("GetFileSize", key);
  std::string bytes;
  if (!Fetch(key, bytes)) return false;
  *size = static_cast<int64_t>(bytes.size());
  return true;
}
bool IAWSS3Client_FileExists(void*, const char* key) {
  std::string bytes;
  return Fetch(key, bytes);
}
// The same text answers for every key, whether or not an object is stored under it.
bool IAWSS3Client_GetMD5(void* h, const char* key, const char** md5) {
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  *md5 = Out(h, 0, TheWorld().md5Text);
  return true;
}
bool IAWSS3Client_GetFileInfo(void* h, const char* key, const char** md5, int64_t* size) {
  Record("GetFileInfo", key);
  std::string bytes;
  // Must come before the guard below, as Fetch locks the same mutex. A missing object still gets
  // the MD5 text, but size is left as the caller had it.
  const bool found = Fetch(key, bytes);
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  *md5 = Out(h, 0, TheWorld().md5Text);
  if (found) *size = static_cast<int64_t>(bytes.size());
  return found;
}
int IAWSS3Client_ErrorCode(void* h) { return static_cast<Handle*>(h)->error; }
const char* IAWSS3Client_ErrorStr(void*) { return nullptr; }
// Domain "d", bucket "b", key "k" and 60 seconds give "d/b/k?expires=60". Slot 2 is used only
// here, so later listings or MD5 queries do not overwrite the URL.
const char* IAWSS3Client_GetHttpUrl(void* h, const char* key, int seconds) {
  auto* handle = static_cast<Handle*>(h);
  return Out(h, 2, handle->domain + "/" + handle->bucket + "/" + key + "?expires=" + std::to_string(seconds));
}
bool IAWSS3Client_Remove(void*, const char* key) {
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  return TheWorld().objects.erase(key) == 1;
}
bool IAWSS3Client_RemoveDir(void*, const char*) { return false; }
bool IAWSS3Client_Upload(void*, const char*, const char*) { return false; }
bool IAWSS3Client_UploadData(void*, const char*, void*) { return false; }
bool IAWSS3Client_Download(void*, const char*, const char*) { return false; }
bool IAWSS3Client_DownloadData(void*, const char*, void*) { return false; }
// Records the two names only: the local file is not read and no object appears in the map.
bool IAWSS3Client_MultipartUpload(void* h, const char* key, const char* localPath, TarnwellProgress progress) {
  Record("MultipartUpload", std::string(key) + "|" + localPath);
  if (progress) progress(h, 100);
  return true;
}
// Store copies the bytes, so the stream may be closed afterwards. Progress is reported with no
// lock held, so the callback may itself call into this library.
bool IAWSS3Client_MultipartUploadData(void* h, const char* key, void* stream, TarnwellProgress progress) {
  auto* s = static_cast<Stream*>(stream);
  if (progress) progress(h, 50);
  Store(key, s->Data(), s->size);
  if (progress) progress(h, 100);
  return true;
}
bool IAWSS3Client_MultipartDownload(void*, const char*, const char*, TarnwellProgress) { return false; }
bool IAWSS3Client_MultipartDownloadData(void* h, const char* key, void* stream, TarnwellProgress progress) {
  auto* s = static_cast<Stream*>(stream);
  int64_t hugeSize = 0;
  {
    std::lock_guard<std::mutex> guard(TheWorld().lock);
    auto it = TheWorld().huge.find(key);
    if (it != TheWorld().huge.end()) hugeSize = it->second;
  }
  if (hugeSize > 0) {
    // Anonymous pages read as zeros and take memory only once touched, and MAP_NORESERVE asks for
    // no swap to be set aside for them.
    void* pages = mmap(nullptr, static_cast<size_t>(hugeSize), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) return false;
    s->quoted = static_cast<unsigned char*>(pages);
    s->size = static_cast<size_t>(hugeSize);
    s->mapped = true;
    // The one write makes only the last page resident; it lets a test see that the very end of the
    // object arrived.
    s->quoted[hugeSize - 1] = 'Z';
    return true;
  }
  std::string bytes;
  const bool found = Fetch(key, bytes);
  // A failed download still leaves bytes in the stream, as a broken transfer would.
  if (!found) bytes = "partial";
  s->own.assign(bytes.begin(), bytes.end());
  s->size = bytes.size();
  if (progress) progress(h, 100);
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  return found && !TheWorld().failDownloads;
}
bool IAWSS3Client_MultipartDownloadToSink(void* h, const char* key, TarnwellSink sink, void* user, TarnwellProgress progress) {
  int64_t hugeSize = 0;
  {
    std::lock_guard<std::mutex> guard(TheWorld().lock);
    auto it = TheWorld().huge.find(key);
    if (it != TheWorld().huge.end()) hugeSize = it->second;
  }
  if (hugeSize > 0) {
    const std::string zeros(1 << 20, '\0');
    // Sends zeros in blocks of at most 1 MiB and stops one byte short, leaving room for the final
    // 'Z'. A size of 1500000 gives blocks of 1048576 and 451423 bytes, then 1. A sink that returns
    // false ends the download at once.
    for (int64_t done = 0; done < hugeSize - 1;) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(zeros.size()), hugeSize - 1 - done);
      if (!sink(user, zeros.data(), n)) return false;
      done += n;
    }
    return sink(user, "Z", 1);
  }
  std::string bytes;
  const bool found = Fetch(key, bytes);
  // A failed download still hands over bytes, as a broken transfer would.
  if (!found) bytes = "partial";
  // An ordinary object goes over in a single call, whatever its size; an empty one still calls the
  // sink, with length 0.
  if (!sink(user, bytes.data(), static_cast<int64_t>(bytes.size()))) return false;
  if (progress) progress(h, 100);
  std::lock_guard<std::mutex> guard(TheWorld().lock);
  return found && !TheWorld().failDownloads;
}
bool IAWSS3Client_CreateMultipartUploadRequest(void* h, const char* key, const char** uploadId) {
  Record("CreateMultipartUploadRequest", key);
  *uploadId = Out(h, 0, "upload-1");
  return true;
}
// Takes size bytes from the start of the stream, which must hold that many. Part 3 with "abcd" for
// key "k" is recorded as "k|upload-1|3|abcd" and answered with "etag-3", the quotes included. The
// next part replaces the record, and no part is stored as an object.
bool IAWSS3Client_UploadPart(void* h, const char* key, const char* uploadId, void* stream, int size, int partNumber,
                             const char** etag) {
  auto* s = static_cast<Stream*>(stream);
  Record("UploadPart", std::string(key) + "|" + uploadId + "|" + std::to_string(partNumber) + "|" +
                           std::string(reinterpret_cast<char*>(s->Data()), static_cast<size_t>(size)));
  *etag = Out(h, 0, "\"etag-" + std::to_string(partNumber) + "\"");
  return true;
}
bool IAWSS3Client_AbortMultipartUpload(void*, const char* key, const char* uploadId) {
  Record("AbortMultipartUpload", std::string(key) + "|" + uploadId);
  return true;
}
// Records the joined texts for the test to compare; the parts are not assembled, so the key does
// not come into being.
bool IAWSS3Client_CompleteMultipartUpload(void*, const char* key, const char* uploadId, const char* etags) {
  Record("CompleteMultipartUpload", std::string(key) + "|" + uploadId + "|" + etags);
  return true;
}
#ifndef FAKE_TARNWELL_PARTIAL
// Both ends of the range are inclusive: 0 to 3 is 4 bytes. The bytes land at the start of the
// stream, which must already be large enough, since it is not grown; a range past the object's end
// is refused whole.
bool IAWSS3Client_GetObjData(void*, const char* key, int64_t first, int64_t last, void* stream) {
  {
    std::lock_guard<std::mutex> guard(TheWorld().lock);
    std::string& log = TheWorld().calls["GetObjData"];
    // Appends instead of replacing, so a test sees every range in order: 10 bytes read by fours
    // leave "0-3;4-7;8-9;". Refused ranges are logged too, as this runs before the checks.
    log += std::to_string(first) + "-" + std::to_string(last) + ";";
  }
  auto* s = static_cast<Stream*>(stream);
  std::string bytes;
  if (!Fetch(key, bytes) || last >= static_cast<int64_t>(bytes.size()) || static_cast<size_t>(last - first + 1) > s->size)
    return false;
  std::memcpy(s->Data(), bytes.data() + first, static_cast<size_t>(last - first + 1));
  return true;
}
#endif
void* IMemoryStream_Open(void) { return new Stream(); }
void IAWSS3Client_SetCaFile(const char* path) { Record("SetCaFile", path); }
// Notes only whether a callback was given; the callback is never called.
void IAWSS3Client_WatchSent(void*, TarnwellSent watch, void*) { Record("WatchSent", watch ? "on" : "off"); }
// Borrows the caller's buffer, which must outlive the stream. GetObjData then writes straight into
// it, and closing the stream does not free it.
void* IMemoryStream_Quote(void* data, int64_t size) {
  auto* s = new Stream();
  s->quoted = static_cast<unsigned char*>(data);
  s->size = static_cast<size_t>(size);
  return s;
}
void IMemoryStream_Close(void* stream) { delete static_cast<Stream*>(stream); }
int64_t IMemoryStream_Size(void* stream) { return static_cast<int64_t>(static_cast<Stream*>(stream)->size); }
void* IMemoryStream_Memory(void* stream) { return static_cast<Stream*>(stream)->Data(); }
bool IMemoryStream_SetSize(void*, int64_t) { return false; }
void ILogger_SetParam(const char* basePath, int level) { Record("ILogger_SetParam", std::to_string(level)); }

}  // extern "C"
