/*
 * Lets the host drive HTTP clients through opaque handles, with UTF-8 arguments and replies
 * written to memory streams. A handle enters the table of live clients on creation and leaves it
 * on destruction. Calls on a client go through one gate, which checks the handle and the streams
 * before any request starts and then runs the body behind the exception barrier. Replies are
 * written at the output stream's current position, which is neither rewound nor cleared here.
 */
#include <algorithm>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>

#include "ExportBarrier.h"
#include "ExportedStreams.h"
#include "Strandel/ServiceExports.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/JSON.h"
#include "SysUtils/MemoryStream.h"
#include "WebService/HttpClient.h"

namespace {

LHttpClient* AsClient(HttpHandle h) { return static_cast<LHttpClient*>(h); }

// Null becomes an empty string, so the exports can pass optional arguments on without a check.
WideString FromUtf8(const char* text) {
  WideString wide;
  if (text) wide.AssignUtf8(text, -1);
  return wide;
}

// A UTF-8 argument re-encoded in the system code page, as the client takes URLs, paths and ANSI
// bodies.
AnsiString Utf8ToAnsi(const char* text) {
  return text ? AnsiString(codepage::Encode(codepage::kSystemAnsi, FromUtf8(text))) : AnsiString();
}

// Writes all bytes at the stream's position; a stream that takes fewer is an error.
void WriteAll(LStream* out, const std::string& bytes) {
  // Without an output stream the reply is dropped; the request has been made all the same.
  if (!out) return;
  // Pieces of at most 1 GiB keep each count within uint32_t: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
  constexpr size_t kChunk = size_t{1} << 30;
  for (size_t done = 0; done < bytes.size();) {
    const uint32_t count = static_cast<uint32_t>(std::min(kChunk, bytes.size() - done));
    // The barrier catches this, so the export returns its neutral value; the pieces written before
    // stay in the stream.
    if (out->Write(bytes.data() + done, count) != count) throw std::runtime_error("To write flow data error!");
    done += count;
  }
}

void WriteText(LStream* out, const WideString& text) { WriteAll(out, text.ToUtf8()); }

// The clients the host holds, from IHttpClient_Create until IHttpClient_Destroy.
LLiveHandles& ExportedClients() {
  // Never deleted, so the table still stands for calls that come while static objects are being
  // destroyed.
  static LLiveHandles* const clients = new LLiveHandles;
  return *clients;
}

// The barrier of every HTTP export with a client: a null, destroyed or unknown client, a stream
// argument that is not a live memory stream, or an exception gives neutral.
template <typename Result, typename Body>
Result WithClient(const char16_t* tag, HttpHandle h, std::initializer_list<const LStream*> streams, Result neutral,
                  Body&& body) {
  // The handle is looked up before it is cast and used, as the host may pass one whose client is
  // gone.
  if (!ExportedClients().Contains(h)) return neutral;
  for (const LStream* stream : streams)
    if (IsStaleStream(stream)) return neutral;
  return ExportBarrier<Result>(tag, neutral, [&] { return body(*AsClient(h)); });
}

}  // namespace

HttpHandle IHttpClient_Create(const char* url) {
  return ExportBarrier<HttpHandle>(u"IHttpClient_Create", nullptr, [&] {
    auto* client = new LHttpClient(Utf8ToAnsi(url));
    // Registered before the host gets the handle; without this every later call would be refused
    // as unknown.
    ExportedClients().Add(client);
    return client;
  });
}

void IHttpClient_Destroy(HttpHandle h) {
  // Destroyed twice, or never made here: nothing to destroy.
  if (!ExportedClients().Remove(h)) return;
  // The handle has left the table by now, so later calls find it unknown even if the destructor
  // throws.
  ExportBarrierVoid(u"IHttpClient_Destroy", [&] { delete AsClient(h); });
}

void IHttpClient_InsertAdditionalHeader(HttpHandle h, const char* name, const char* value) {
  // The 0 is a dummy: the gate needs a result type, and this export has nothing to return.
  WithClient(u"IHttpClient_InsertAdditionalHeader", h, {}, 0, [&](LHttpClient& c) {
    c.InsertAdditionalHeader(FromUtf8(name), FromUtf8(value));
    return 0;
  });
}

bool IHttpClient_ErrorStr(HttpHandle h, LStream* out) {
  return WithClient(u"IHttpClient_ErrorStr", h, {out}, false, [&](LHttpClient& c) {
    WriteText(out, WideString(c.ErrorStr()));
    return true;
  });
}

int32_t IHttpClient_StateCode(HttpHandle h) {
  // 0 also stands for a refused handle or an exception, so the host cannot tell these apart by the
  // value.
  return WithClient(u"IHttpClient_StateCode", h, {}, 0, [](LHttpClient& c) { return c.StateCode(); });
}

double IHttpClient_GetProgress(HttpHandle h) {
  return WithClient(u"IHttpClient_GetProgress", h, {}, 0.0, [](LHttpClient& c) { return c.GetProgress(); });
}

// True means that the call did not throw and the reply was written, or dropped for a null stream.
// It says nothing about the HTTP status.
bool IHttpClient_Post(HttpHandle h, const char* body, LStream* out) {
  return WithClient(u"IHttpClient_Post", h, {out}, false, [&](LHttpClient& c) {
    WriteText(out, c.Post(FromUtf8(body)));
    return true;
  });
}

bool IHttpClient_PostAnsi(HttpHandle h, const char* body, LStream* out) {
  return WithClient(u"IHttpClient_PostAnsi", h, {out}, false, [&](LHttpClient& c) {
    // The reply is passed on byte for byte, while the wide-text exports write theirs as UTF-8.
    WriteAll(out, c.PostAnsi(Utf8ToAnsi(body)));
    return true;
  });
}

bool IHttpClient_Get(HttpHandle h, const char* query, LStream* out) {
  return WithClient(u"IHttpClient_Get", h, {out}, false, [&](LHttpClient& c) {
    WriteText(out, c.Get(FromUtf8(query)));
    return true;
  });
}

bool IHttpClient_GetFile(HttpHandle h, const char* query, const char* path) {
  return WithClient(u"IHttpClient_GetFile", h, {}, false,
                    [&](LHttpClient& c) { return c.GetFile(FromUtf8(query), FromUtf8(path)); });
}

bool IHttpClient_GetStream(HttpHandle h, const char* query, LStream* out) {
  // A null stream passes the gate as "none given", but a download needs a target, so it is refused
  // here before a request is made.
  return WithClient(u"IHttpClient_GetStream", h, {out}, false, [&](LHttpClient& c) { return out && c.GetStream(out, FromUtf8(query)); });
}

bool IHttpClient_GetStreamRange(HttpHandle h, const char* query, LStream* out, uint32_t first, uint32_t last) {
  // The client's range overload takes the stream last, unlike the plain one above. Both bounds are
  // handed on unchanged.
  return WithClient(u"IHttpClient_GetStreamRange", h, {out}, false,
                    [&](LHttpClient& c) { return out && c.GetStream(FromUtf8(query), first, last, out); });
}

bool IHttpClient_PutStream(HttpHandle h, LStream* data, const char* query) {
  // Null is refused here as well: an upload needs a source stream.
  return WithClient(u"IHttpClient_PutStream", h, {data}, false, [&](LHttpClient& c) { return data && c.PutStream(data, FromUtf8(query)); });
}

bool IHttpClient_Put(HttpHandle h, const char* query, const char* data) {
  return WithClient(u"IHttpClient_Put", h, {}, false, [&](LHttpClient& c) {
    LMemoryStream body;
    // Null data becomes an empty body, since a std::string must not be built from a null pointer.
    // The text ends at its first zero byte, so binary data has to go through the stream export.
    const std::string bytes = data ? data : "";
    body.Write(bytes.data(), bytes.size());
    return c.PutStream(&body, FromUtf8(query));
  });
}

bool IHttpClient_Head(HttpHandle h, LStream* out) {
  return WithClient(u"IHttpClient_Head", h, {out}, false, [&](LHttpClient& c) {
    LHttpClient::HeaderMap headers;
    // The result is kept until the headers are written: the host gets the JSON object even when
    // the answer is false.
    const bool found = c.Head(&headers);
    LJSON object;
    for (const auto& [name, value] : headers) object.Set(name).SetString(value);
    (void)object.Get(u"");  // makes the document an object, also when there are no headers
    WriteAll(out, object.ToStringUTF8());
    return found;
  });
}

bool IHttpClient_PostStream(HttpHandle h, const char* query, LStream* body, LStream* out) {
  return WithClient(u"IHttpClient_PostStream", h, {body, out}, false, [&](LHttpClient& c) {
    LMemoryStream copy;
    // The client takes a memory stream, while the export's type is the base stream. A null body
    // stays null through the cast.
    auto* memory = dynamic_cast<LMemoryStream*>(body);
    if (!memory && body) {
      copy.CopyFrom(*body, 0);
      memory = &copy;
    }
    // With no body given, the empty local stream is posted in its place.
    WriteAll(out, c.PostStream(FromUtf8(query), memory ? memory : &copy));
    return true;
  });
}

bool IHttpClient_PostFile(HttpHandle h, const char* query, const char* path, LStream* out) {
  return WithClient(u"IHttpClient_PostFile", h, {out}, false, [&](LHttpClient& c) {
    // The path goes to the client in the system code page here, whereas the file download passes
    // it as wide text.
    WriteAll(out, c.PostFile(FromUtf8(query), Utf8ToAnsi(path)));
    return true;
  });
}

bool IHttpClient_Delete(HttpHandle h, const char* query, LStream* out) {
  return WithClient(u"IHttpClient_Delete", h, {out}, false, [&](LHttpClient& c) {
    WriteText(out, c.Delete(FromUtf8(query)));
    return true;
  });
}

bool IHttpClient_Exists(HttpHandle h) {
  // Asks by a HEAD request without collecting headers; false also covers a refused handle and an
  // exception.
  return WithClient(u"IHttpClient_Exists", h, {}, false, [](LHttpClient& c) { return c.Head(); });
}

bool IHttpClient_Ping(HttpHandle h) {
  return WithClient(u"IHttpClient_Ping", h, {}, false, [](LHttpClient& c) { return c.Ping(); });
}
