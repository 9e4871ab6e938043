// The small services the host reaches through exported functions: an HTTP client bound to one URL,
// growable memory streams that carry bodies and raw bytes across the boundary, the library's
// string cipher, and the local application-data folder. HTTP texts arrive as UTF-8; the cipher and
// folder texts are UTF-16, and a text result stays valid until the next call of the same export
// on the same thread. Every export catches every exception and returns its neutral result.
#pragma once

#include <cstdint>

#define STRANDEL_EXPORT extern "C" __attribute__((visibility("default")))

class LStream;

using HttpHandle = void*;
using StreamHandle = void*;

STRANDEL_EXPORT HttpHandle IHttpClient_Create(const char* url);
STRANDEL_EXPORT void IHttpClient_Destroy(HttpHandle h);
STRANDEL_EXPORT void IHttpClient_InsertAdditionalHeader(HttpHandle h, const char* name, const char* value);
STRANDEL_EXPORT bool IHttpClient_ErrorStr(HttpHandle h, LStream* out);
STRANDEL_EXPORT int32_t IHttpClient_StateCode(HttpHandle h);
STRANDEL_EXPORT double IHttpClient_GetProgress(HttpHandle h);
STRANDEL_EXPORT bool IHttpClient_Post(HttpHandle h, const char* body, LStream* out);
STRANDEL_EXPORT bool IHttpClient_PostAnsi(HttpHandle h, const char* body, LStream* out);
STRANDEL_EXPORT bool IHttpClient_Get(HttpHandle h, const char* query, LStream* out);
STRANDEL_EXPORT bool IHttpClient_GetFile(HttpHandle h, const char* query, const char* path);
STRANDEL_EXPORT bool IHttpClient_GetStream(HttpHandle h, const char* query, LStream* out);
STRANDEL_EXPORT bool IHttpClient_GetStreamRange(HttpHandle h, const char* query, LStream* out, uint32_t first, uint32_t last);
STRANDEL_EXPORT bool IHttpClient_PutStream(HttpHandle h, LStream* data, const char* query);
STRANDEL_EXPORT bool IHttpClient_Put(HttpHandle h, const char* query, const char* data);
STRANDEL_EXPORT bool IHttpClient_Head(HttpHandle h, LStream* out);
STRANDEL_EXPORT bool IHttpClient_PostStream(HttpHandle h, const char* query, LStream* body, LStream* out);
STRANDEL_EXPORT bool IHttpClient_PostFile(HttpHandle h, const char* query, const char* path, LStream* out);
STRANDEL_EXPORT bool IHttpClient_Delete(HttpHandle h, const char* query, LStream* out);
STRANDEL_EXPORT bool IHttpClient_Exists(HttpHandle h);
STRANDEL_EXPORT bool IHttpClient_Ping(HttpHandle h);

STRANDEL_EXPORT StreamHandle IMemoryStream_Open();
STRANDEL_EXPORT uint8_t* IMemoryStream_Memory(StreamHandle s);
STRANDEL_EXPORT uint64_t IMemoryStream_Size(StreamHandle s);
STRANDEL_EXPORT void IMemoryStream_SetSize(StreamHandle s, uint64_t size);
STRANDEL_EXPORT uint64_t IMemoryStream_Position(StreamHandle s);
STRANDEL_EXPORT void IMemoryStream_SetPosition(StreamHandle s, uint64_t position);
STRANDEL_EXPORT void IMemoryStream_Close(StreamHandle s);

STRANDEL_EXPORT const char16_t* ICipherKey_StringEncrypt(const char16_t* key, const char16_t* text);
STRANDEL_EXPORT const char16_t* ICipherKey_StringDecrypt(const char16_t* key, const char16_t* text);
// The user's local application-data folder ($XDG_DATA_HOME, else ~/.local/share), ending in "/".
STRANDEL_EXPORT const char16_t* IGetLocalAppdataPath();
