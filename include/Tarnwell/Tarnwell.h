/* Tarnwell: the S3 access library that Strandel loads at run time ("libTarnwell.so" beside it).
 * Plain C entry points, bound by name. A client handle is one connection to one bucket, used by
 * one thread at a time; any number of handles may work at once.
 *
 * Texts are NUL-terminated: keys, prefixes and folders of the store in UTF-8, the domain,
 * credentials, bucket, local paths and extension filters in GB18030. A text returned through an
 * output argument or as a result belongs to the handle and stays valid until the next call on
 * that handle. Results are true on success; ErrorCode/ErrorStr tell the last failure (1 service or
 * network, 2 bad argument, TARNWELL_ERROR_REFUSED when the store refused the account: 401, 403, no
 * such bucket, any other 4xx but 404, 408 and 429 that is not about one object or upload, or its
 * certificate was refused; the same account will be refused again). Secrets
 * and signed URLs are never logged or put into error texts.
 *
 * The domain is an endpoint host, optionally with a scheme ("http://127.0.0.1:4568"; https when
 * none is given) and port. Requests are signed with AWS Signature Version 4. Loopback, IP and
 * "localhost" endpoints are addressed path-style (/bucket/key), others virtual-hosted.
 *
 * Every request that meets a 5xx, a 408, a 429 or a network failure is sent again after a growing pause
 * (a part of a multipart upload alone, a download from the byte where it broke off); a transfer
 * fails when no byte moves for two minutes, never for its length. A key with a "." or ".."
 * component is refused. FileExists is false with error code 0 only when the store answered 404.
 */
#ifndef TARNWELL_TARNWELL_H
#define TARNWELL_TARNWELL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARNWELL_API __attribute__((visibility("default")))

/* ErrorCode of a permanent refusal of the account (see above). */
#define TARNWELL_ERROR_REFUSED 3

/* Progress of a transfer: the client handle and a percentage (0 to 100). */
typedef void (*TarnwellProgress)(void* handle, int percent);
/* The bytes of the request body under way sent so far (0 again when a request starts or waits
 * between attempts); false ends the request at once, as a failure that is not tried again. */
typedef bool (*TarnwellSent)(void* user, int64_t sent);
/* Receives the bytes of a download in their order; false stops the download (a failure). */
typedef bool (*TarnwellSink)(void* user, const void* data, int64_t size);

TARNWELL_API void* IAWSS3Client_Open(const char* domain, const char* bucket, const char* accessKey, const char* accessSecret);
TARNWELL_API void IAWSS3Client_Close(void* handle);
/* Part size in bytes for part-wise downloads (GetObjData). */
TARNWELL_API int IAWSS3Client_BufferSize(void* handle);
/* Objects under the prefix, all levels. Keys handed back are GB18030. keys: one key per line; entries: "key=size,YYYY-MM-DD HH:MM:SS"
 * per line (modification time in UTC). Lines end with "\n". */
TARNWELL_API bool IAWSS3Client_List(void* handle, const char* prefix, const char** keys, const char** entries);
/* Keys under the folder whose extension equals the filter without regard to case (empty: all), one per line. */
TARNWELL_API bool IAWSS3Client_SearchDir(void* handle, const char* folder, const char* extension, const char** keys);
TARNWELL_API bool IAWSS3Client_GetFileSize(void* handle, const char* key, int64_t* size);
TARNWELL_API bool IAWSS3Client_FileExists(void* handle, const char* key);
/* The object's ETag as the store reports it (quotes included). */
TARNWELL_API bool IAWSS3Client_GetMD5(void* handle, const char* key, const char** md5);
/* The object's ETag (as GetMD5 gives it) and size, from one HEAD request. */
TARNWELL_API bool IAWSS3Client_GetFileInfo(void* handle, const char* key, const char** md5, int64_t* size);
TARNWELL_API int IAWSS3Client_ErrorCode(void* handle);
TARNWELL_API const char* IAWSS3Client_ErrorStr(void* handle);
/* A presigned GET URL valid for the given seconds (1 to 604800). */
TARNWELL_API const char* IAWSS3Client_GetHttpUrl(void* handle, const char* key, int seconds);
TARNWELL_API bool IAWSS3Client_Remove(void* handle, const char* key);
/* Removes every object under the folder. */
TARNWELL_API bool IAWSS3Client_RemoveDir(void* handle, const char* folder);
/* Single-request transfers, without progress. */
TARNWELL_API bool IAWSS3Client_Upload(void* handle, const char* key, const char* localPath);
TARNWELL_API bool IAWSS3Client_UploadData(void* handle, const char* key, void* stream);
TARNWELL_API bool IAWSS3Client_Download(void* handle, const char* key, const char* localPath);
TARNWELL_API bool IAWSS3Client_DownloadData(void* handle, const char* key, void* stream);
/* Transfers with progress: uploads below 5 MiB go in one PUT, larger ones as a multipart upload
 * in parts of at least 5 MiB. A downloaded file replaces the local file only when complete. */
TARNWELL_API bool IAWSS3Client_MultipartUpload(void* handle, const char* key, const char* localPath, TarnwellProgress progress);
TARNWELL_API bool IAWSS3Client_MultipartUploadData(void* handle, const char* key, void* stream, TarnwellProgress progress);
TARNWELL_API bool IAWSS3Client_MultipartDownload(void* handle, const char* key, const char* localPath, TarnwellProgress progress);
TARNWELL_API bool IAWSS3Client_MultipartDownloadData(void* handle, const char* key, void* stream, TarnwellProgress progress);
/* The object's bytes handed to the sink as they arrive (nothing of the object held in memory),
 * with progress; a download broken off resumes where it stopped, as above. On failure the sink may
 * have received part of the object. */
TARNWELL_API bool IAWSS3Client_MultipartDownloadToSink(void* handle, const char* key, TarnwellSink sink, void* user,
                                                       TarnwellProgress progress);
/* The multipart steps. */
TARNWELL_API bool IAWSS3Client_CreateMultipartUploadRequest(void* handle, const char* key, const char** uploadId);
TARNWELL_API bool IAWSS3Client_UploadPart(void* handle, const char* key, const char* uploadId, void* stream, int size,
                                          int partNumber, const char** etag);
TARNWELL_API bool IAWSS3Client_AbortMultipartUpload(void* handle, const char* key, const char* uploadId);
/* The ids of the uploads of exactly this key begun on the store and neither completed nor aborted,
 * each followed by "\n". */
TARNWELL_API bool IAWSS3Client_ListMultipartUploads(void* handle, const char* key, const char** uploadIds);
/* etags: one ETag per part in part order, each followed by "\r\n". */
TARNWELL_API bool IAWSS3Client_CompleteMultipartUpload(void* handle, const char* key, const char* uploadId, const char* etags);
/* Bytes first..last (inclusive) of the object, written into the stream from its start. */
TARNWELL_API bool IAWSS3Client_GetObjData(void* handle, const char* key, int64_t first, int64_t last, void* stream);

/* Memory streams: an own growable one, or one over the caller's bytes (never copied, never grown).
 * Sizes are 64-bit: objects of 2 GiB and more pass whole. */
TARNWELL_API void* IMemoryStream_Open(void);
TARNWELL_API void* IMemoryStream_Quote(void* data, int64_t size);
TARNWELL_API void IMemoryStream_Close(void* stream);
TARNWELL_API int64_t IMemoryStream_Size(void* stream);
TARNWELL_API void* IMemoryStream_Memory(void* stream);
TARNWELL_API bool IMemoryStream_SetSize(void* stream, int64_t size);

/* Every request of the handle from now on (uploads, parts, completions, ...) reports to watch with
 * user, which may end it (see TarnwellSent); a null watch reports nothing. */
TARNWELL_API void IAWSS3Client_WatchSent(void* handle, TarnwellSent watch, void* user);

/* Process-wide: a file of trusted CA certificates used in place of the system's bundle (GB18030
 * path; empty restores the bundle), for stores whose certificate a private CA issued. */
TARNWELL_API void IAWSS3Client_SetCaFile(const char* path);

/* Log file base path (GB18030; "<base>.Tarnwell.log" is written) and level (0 nothing, 1 to 3 more detail). */
TARNWELL_API void ILogger_SetParam(const char* basePath, int level);

#ifdef __cplusplus
}
#endif

#endif
