// The library's C entry points over S3Client handles and MemoryStream streams. No exception leaves
// an entry point: each is caught and reported as a failure of the handle.
#include <algorithm>
#include <cctype>
#include <exception>
#include <string>

#include "LocalFile.h"
#include "LocalText.h"
#include "S3Client.h"
#include "TarnwellLog.h"
#include "Tarnwell/Tarnwell.h"

using tarnwell::MemoryStream;
using tarnwell::S3Client;

namespace {

// The cast checks nothing: the handle must come from IAWSS3Client_Open and must not have been
// closed.
S3Client* Client(void* handle) { return static_cast<S3Client*>(handle); }
MemoryStream* Stream(void* stream) { return static_cast<MemoryStream*>(stream); }
// Building a std::string from null is undefined, so null is turned into an empty text here; the
// client cannot tell the two apart.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Runs the body; an exception becomes a failure of the handle.
template <class Body>
bool Guard(void* handle, Body body) {
  // Without a handle there is nowhere to store an error; IAWSS3Client_ErrorCode answers 2 for a
  // null handle by itself.
  if (!handle) return false;
  try {
    return body(*Client(handle));
  } catch (const std::exception& e) {
    // In this file code 1 marks failures met while the work runs, and code 2 marks arguments or
    // local targets refused before it starts.
    Client(handle)->SetError(1, std::string("Exception: ") + e.what());
  } catch (...) {
    Client(handle)->SetError(1, "Unknown exception");
  }
  return false;
}

// Hands a text back through an output argument; it lives in the handle's slot.
void Output(S3Client& client, int slot, const char** out, const std::string& text) {
  // The caller gets a pointer into the slot's string. The next call that writes the same slot, or
  // closing the handle, makes it invalid, so the text has to be copied before then.
  client.Slot(slot) = text;
  if (out) *out = client.Slot(slot).c_str();
}

// A null callback gives an empty Progress, the same as the entry points without a progress
// argument pass.
S3Client::Progress ProgressOf(void* handle, TarnwellProgress progress) {
  if (!progress) return nullptr;
  return [handle, progress](int percent) { progress(handle, percent); };
}

bool UploadFile(S3Client& client, const char* key, const char* localPath, const S3Client::Progress& progress) {
  const std::string path = tarnwell::Gb18030ToUtf8(localPath);
  tarnwell::InputFile file(path);
  if (!file.IsOpen()) {
    client.SetError(2, "Local file cannot be opened: " + path);
    return false;
  }
  // Upload pulls the bytes by offset through the callback, so the file is not loaded whole here.
  // The callback holds file by reference and may only run while this call lasts.
  return client.Upload(Text(key), file.Size(),
                       [&](uint64_t offset, char* buffer, size_t count) { return file.ReadAt(offset, buffer, count); },
                       progress);
}

bool UploadStream(S3Client& client, const char* key, void* stream, const S3Client::Progress& progress) {
  if (!stream) {
    client.SetError(2, "No stream");
    return false;
  }
  MemoryStream& s = *Stream(stream);
  return client.Upload(Text(key), s.Size(),
                       [&](uint64_t offset, char* buffer, size_t count) {
                         // Nothing is checked here: offset and count must stay within the size
                         // passed to Upload above, and the stream must not be resized while the
                         // upload runs.
                         std::copy_n(s.Data() + offset, count, buffer);
                         return static_cast<int64_t>(count);
                       },
                       progress);
}

bool DownloadFile(S3Client& client, const char* key, const char* localPath, const S3Client::Progress& progress) {
  const std::string path = tarnwell::Gb18030ToUtf8(localPath);
  tarnwell::OutputFile file(path);
  if (!file.IsOpen()) {
    client.SetError(2, "Local file cannot be created: " + path);
    return false;
  }
  // The range -1, -1 asks for the whole object. A failed Get returns before Commit, so Commit is
  // reached only once all pieces have been written.
  if (!client.Get(Text(key), -1, -1, [&](const char* data, size_t size) { return file.Write(data, size); }, progress))
    return false;
  if (!file.Commit()) {
    client.SetError(1, "Local file cannot be written: " + path);
    return false;
  }
  return true;
}

bool DownloadStream(S3Client& client, const char* key, void* stream, const S3Client::Progress& progress) {
  if (!stream) {
    client.SetError(2, "No stream");
    return false;
  }
  // Written straight into the target (one copy of the object in memory); a failed download
  // leaves it empty, never partly filled.
  MemoryStream& target = *Stream(stream);
  if (!target.SetSize(0)) {
    client.SetError(2, "Stream cannot be emptied");
    return false;
  }
  // Each piece is written at the stream's current size, which appends it. This relies on the
  // stream having been emptied above and on the pieces arriving in order.
  const bool ok = client.Get(Text(key), -1, -1,
                             [&](const char* data, size_t size) { return target.Write(target.Size(), data, size); },
                             progress);
  if (!ok) target.SetSize(0);
  return ok;
}

std::string LowerExtension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/file" has no extension, while
  // "dir/Photo.JPG" gives "jpg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

extern "C" {

void* IAWSS3Client_Open(const char* domain, const char* bucket, const char* accessKey, const char* accessSecret) {
  // An exception here has no handle to be recorded in, so null is the only sign of failure.
  try {
    return new S3Client(Text(domain), Text(bucket), Text(accessKey), Text(accessSecret));
  } catch (...) {
    return nullptr;
  }
}

// Texts handed out from the handle's slots become invalid here. Closing null does nothing.
void IAWSS3Client_Close(void* handle) { delete Client(handle); }

int IAWSS3Client_BufferSize(void* handle) { return handle ? S3Client::kDownloadPartSize : 0; }

bool IAWSS3Client_List(void* handle, const char* prefix, const char** keys, const char** entries) {
  // Set before Guard runs, so a null handle or an exception still leaves the caller with readable
  // empty texts.
  if (keys) *keys = "";
  if (entries) *entries = "";
  return Guard(handle, [&](S3Client& c) {
    std::vector<tarnwell::ObjectInfo> objects;
    const bool ok = c.List(Text(prefix), objects);
    std::string keyLines, entryLines;
    for (const auto& o : objects) {
      const std::string key = tarnwell::Utf8ToGb18030(o.key);
      keyLines += key + "\n";
      // An object "a/b.txt" of 12 bytes gives "a/b.txt=12," followed by its time. A key may itself
      // contain "=", so the first one in a line need not be the separator.
      entryLines += key + "=" + std::to_string(o.size) + "," + o.lastModified + "\n";
    }
    // The texts are handed out even when List fails, with the objects gathered by then; only the
    // return value tells whether the listing succeeded.
    Output(c, 0, keys, keyLines);
    Output(c, 1, entries, entryLines);
    return ok;
  });
}

bool IAWSS3Client_SearchDir(void* handle, const char* folder, const char* extension, const char** keys) {
  if (keys) *keys = "";
  return Guard(handle, [&](S3Client& c) {
    std::vector<tarnwell::ObjectInfo> objects;
    const bool ok = c.List(Text(folder), objects);
    // The filter is brought into the form LowerExtension returns, so ".JPG" and "jpg" both select
    // "Photo.Jpg". An empty filter lets every key through.
    std::string filter = tarnwell::Gb18030ToUtf8(extension);
    if (!filter.empty() && filter.front() == '.') filter.erase(0, 1);
    for (char& ch : filter) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string lines;
    for (const auto& o : objects) {
      if (!filter.empty() && LowerExtension(o.key) != filter) continue;
      // The line feed goes between keys, with none after the last, unlike the lists of
      // IAWSS3Client_List.
      if (!lines.empty()) lines += "\n";
      lines += tarnwell::Utf8ToGb18030(o.key);
    }
    Output(c, 0, keys, lines);
    return ok;
  });
}

bool IAWSS3Client_GetFileSize(void* handle, const char* key, int64_t* size) {
  return Guard(handle, [&](S3Client& c) {
    int64_t value = 0;
    if (!c.GetFileSize(Text(key), value)) return false;
    // Written only on success; after a failure the caller's variable keeps its old value.
    if (size) *size = value;
    return true;
  });
}

bool IAWSS3Client_FileExists(void* handle, const char* key) {
  return Guard(handle, [&](S3Client& c) { return c.FileExists(Text(key)); });
}

bool IAWSS3Client_GetMD5(void* handle, const char* key, const char** md5) {
  if (md5) *md5 = "";
  return Guard(handle, [&](S3Client& c) {
    std::string etag;
    // The text returned is the object's ETag. For an object uploaded in parts, S3 does not form it
    // as the plain MD5 of the content.
    const bool ok = c.GetETag(Text(key), etag);
    Output(c, 0, md5, etag);
    return ok;
  });
}

bool IAWSS3Client_GetFileInfo(void* handle, const char* key, const char** md5, int64_t* size) {
  if (md5) *md5 = "";
  return Guard(handle, [&](S3Client& c) {
    std::string etag;
    int64_t length = 0;
    const bool ok = c.GetETagAndSize(Text(key), etag, length);
    Output(c, 0, md5, etag);
    // The size is left alone on failure, whereas md5 is set in either case.
    if (ok && size) *size = length;
    return ok;
  });
}

int IAWSS3Client_ErrorCode(void* handle) { return handle ? Client(handle)->ErrorCode() : 2; }

const char* IAWSS3Client_ErrorStr(void* handle) { return handle ? Client(handle)->ErrorStr().c_str() : nullptr; }

// Does not go through Guard, because the result is a text: an exception gives an empty URL and
// records no error, and only a null handle gives null.
const char* IAWSS3Client_GetHttpUrl(void* handle, const char* key, int seconds) {
  if (!handle) return nullptr;
  S3Client& c = *Client(handle);
  try {
    // Slot 2 is used by this function alone here, so the URL outlasts later calls that fill slots
    // 0 and 1.
    c.Slot(2) = c.PresignedUrl(Text(key), seconds);
  } catch (...) {
    c.Slot(2).clear();
  }
  return c.Slot(2).c_str();
}

bool IAWSS3Client_Remove(void* handle, const char* key) {
  return Guard(handle, [&](S3Client& c) { return c.Remove(Text(key)); });
}

bool IAWSS3Client_RemoveDir(void* handle, const char* folder) {
  return Guard(handle, [&](S3Client& c) { return c.RemoveDir(Text(folder)); });
}

bool IAWSS3Client_Upload(void* handle, const char* key, const char* localPath) {
  return Guard(handle, [&](S3Client& c) { return UploadFile(c, key, localPath, nullptr); });
}

bool IAWSS3Client_UploadData(void* handle, const char* key, void* stream) {
  return Guard(handle, [&](S3Client& c) { return UploadStream(c, key, stream, nullptr); });
}

bool IAWSS3Client_Download(void* handle, const char* key, const char* localPath) {
  return Guard(handle, [&](S3Client& c) { return DownloadFile(c, key, localPath, nullptr); });
}

bool IAWSS3Client_DownloadData(void* handle, const char* key, void* stream) {
  return Guard(handle, [&](S3Client& c) { return DownloadStream(c, key, stream, nullptr); });
}

// Runs the same upload as IAWSS3Client_Upload; the only difference is the progress callback, which
// receives the handle and a percentage.
bool IAWSS3Client_MultipartUpload(void* handle, const char* key, const char* localPath, TarnwellProgress progress) {
  return Guard(handle, [&](S3Client& c) { return UploadFile(c, key, localPath, ProgressOf(handle, progress)); });
}

bool IAWSS3Client_MultipartUploadData(void* handle, const char* key, void* stream, TarnwellProgress progress) {
  return Guard(handle, [&](S3Client& c) { return UploadStream(c, key, stream, ProgressOf(handle, progress)); });
}

bool IAWSS3Client_MultipartDownload(void* handle, const char* key, const char* localPath, TarnwellProgress progress) {
  return Guard(handle, [&](S3Client& c) { return DownloadFile(c, key, localPath, ProgressOf(handle, progress)); });
}

bool IAWSS3Client_MultipartDownloadData(void* handle, const char* key, void* stream, TarnwellProgress progress) {
  return Guard(handle, [&](S3Client& c) { return DownloadStream(c, key, stream, ProgressOf(handle, progress)); });
}

bool IAWSS3Client_MultipartDownloadToSink(void* handle, const char* key, TarnwellSink sink, void* user,
                                          TarnwellProgress progress) {
  return Guard(handle, [&](S3Client& c) {
    if (!sink) {
      c.SetError(2, "No sink");
      return false;
    }
    // What the sink returns is passed back to Get as the result of writing that piece, and user
    // reaches the sink unchanged.
    return c.Get(Text(key), -1, -1,
                 [&](const char* data, size_t size) { return sink(user, data, static_cast<int64_t>(size)); },
                 ProgressOf(handle, progress));
  });
}

bool IAWSS3Client_CreateMultipartUploadRequest(void* handle, const char* key, const char** uploadId) {
  if (uploadId) *uploadId = "";
  return Guard(handle, [&](S3Client& c) {
    std::string id;
    const bool ok = c.CreateMultipartUpload(Text(key), id);
    // The id lies in slot 0, which IAWSS3Client_UploadPart overwrites with the part's ETag. The
    // caller has to copy it before sending the first part, since the later calls for this upload
    // need it again.
    Output(c, 0, uploadId, id);
    return ok;
  });
}

bool IAWSS3Client_UploadPart(void* handle, const char* key, const char* uploadId, void* stream, int size,
                             int partNumber, const char** etag) {
  if (etag) *etag = "";
  return Guard(handle, [&](S3Client& c) {
    // The stream may be longer than size: only its first size bytes are sent. A negative size is
    // refused before the cast, which would turn it into a huge number.
    if (!stream || size < 0 || static_cast<size_t>(size) > Stream(stream)->Size()) {
      c.SetError(2, "Part stream missing or shorter than its size");
      return false;
    }
    std::string tag;
    const bool ok = c.UploadPart(Text(key), Text(uploadId), partNumber,
                                 reinterpret_cast<const char*>(Stream(stream)->Data()), static_cast<size_t>(size), tag);
    Output(c, 0, etag, tag);
    return ok;
  });
}

bool IAWSS3Client_AbortMultipartUpload(void* handle, const char* key, const char* uploadId) {
  return Guard(handle, [&](S3Client& c) { return c.AbortMultipartUpload(Text(key), Text(uploadId)); });
}

bool IAWSS3Client_ListMultipartUploads(void* handle, const char* key, const char** uploadIds) {
  if (uploadIds) *uploadIds = "";
  return Guard(handle, [&](S3Client& c) {
    std::vector<std::string> ids;
    const bool ok = c.ListMultipartUploads(Text(key), ids);
    std::string lines;
    // Each id is followed by a line feed, the last one included.
    for (const std::string& id : ids) lines += id + "\n";
    Output(c, 0, uploadIds, lines);
    return ok;
  });
}

bool IAWSS3Client_CompleteMultipartUpload(void* handle, const char* key, const char* uploadId, const char* etags) {
  return Guard(handle, [&](S3Client& c) {
    std::vector<std::string> list;
    const std::string text = Text(etags);
    size_t start = 0;
    // Takes one ETag per line, ended by LF or CR LF, and drops empty lines: "a\r\n\nb" gives "a"
    // and "b". The end of the text closes the last line, and start then moves past it and ends the
    // loop. No part numbers are passed on, so the order of the lines matters.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) list.push_back(line);
      start = end + 1;
    }
    return c.CompleteMultipartUpload(Text(key), Text(uploadId), list);
  });
}

bool IAWSS3Client_GetObjData(void* handle, const char* key, int64_t first, int64_t last, void* stream) {
  return Guard(handle, [&](S3Client& c) {
    // Both ends are inclusive: first 0 and last 99 ask for 100 bytes, and equal values ask for
    // one.
    if (!stream || first < 0 || last < first) {
      c.SetError(2, "Invalid range or stream");
      return false;
    }
    MemoryStream& target = *Stream(stream);
    // The stream is not emptied first, so this count, and not the stream's size, gives the place
    // of the next piece.
    size_t written = 0;
    const bool ok = c.Get(Text(key), first, last,
                          [&](const char* data, size_t size) {
                            if (!target.Write(written, data, size)) return false;
                            written += size;
                            return true;
                          },
                          nullptr);
    // A server may cut a range at the object's end. Bytes 90 to 109 of a 100-byte object bring 10
    // instead of 20, which is reported as a failure although those 10 are already in the stream.
    if (ok && written != static_cast<size_t>(last - first + 1)) {
      c.SetError(1, "GET " + Text(key) + ": short range");
      return false;
    }
    return ok;
  });
}

void IAWSS3Client_WatchSent(void* handle, TarnwellSent watch, void* user) {
  if (!handle) return;
  try {
    // A null callback removes the current watcher.
    if (!watch) return Client(handle)->WatchSent(nullptr);
    Client(handle)->WatchSent([watch, user](uint64_t sent) { return watch(user, static_cast<int64_t>(sent)); });
  } catch (...) {
    // If the new watcher cannot be set, none stays in place rather than the earlier one.
    Client(handle)->WatchSent(nullptr);
  }
}

// The nothrow form gives null when memory for the object runs out, which a C caller can test.
void* IMemoryStream_Open(void) { return new (std::nothrow) MemoryStream(); }

void* IMemoryStream_Quote(void* data, int64_t size) {
  // Null data is accepted only with size 0, and a negative size is refused before it is cast to an
  // unsigned type.
  if (size < 0 || (!data && size > 0)) return nullptr;
  return new (std::nothrow) MemoryStream(data, static_cast<size_t>(size));
}

void IMemoryStream_Close(void* stream) { delete Stream(stream); }

int64_t IMemoryStream_Size(void* stream) { return stream ? static_cast<int64_t>(Stream(stream)->Size()) : 0; }

void* IMemoryStream_Memory(void* stream) { return stream ? Stream(stream)->Data() : nullptr; }

bool IMemoryStream_SetSize(void* stream, int64_t size) {
  if (!stream || size < 0) return false;
  // Growing the stream may throw when memory runs out; a stream has no error slot here, so the
  // caller just gets false.
  try {
    return Stream(stream)->SetSize(static_cast<size_t>(size));
  } catch (...) {
    return false;
  }
}

void IAWSS3Client_SetCaFile(const char* path) {
  try {
    // Set on the session class and not on a handle, so it takes no handle, and an exception is
    // dropped because there is nowhere to report it.
    tarnwell::HttpSession::SetCaFile(tarnwell::Gb18030ToUtf8(path));
  } catch (...) {
  }
}

void ILogger_SetParam(const char* basePath, int level) {
  try {
    // The base path is converted from GB18030 like the other local paths; an exception leaves the
    // caller without a sign.
    tarnwell::SetLogParam(tarnwell::Gb18030ToUtf8(basePath), level);
  } catch (...) {
  }
}

}  // extern "C"
