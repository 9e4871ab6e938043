// Whether the object a store shows under a key is the bytes of a local source: what an upload in
// parts whose completion got no answer (or that is continued after a stop) checks before it counts
// the object as stored. The size must be the source's; an ETag of the form a completion from parts
// gives must be that of the parts' digests, and a plain MD5 must be that of the source's bytes; an
// ETag of neither form (an encrypted object's, a store's own) says nothing, and the bytes are read
// back. An object of the same size with other bytes (an older copy, another writer) is never the
// source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "SysUtils/Strings.h"

class LObjClient;
class LStream;

// The digest of a part's bytes: lower-case hexadecimal MD5 (what S3 and OSS give as its ETag).
AnsiString PartDigest(const void* data, size_t length);
// An ETag without its quotes, lower-cased.
AnsiString PlainETag(const AnsiString& etag);
// An ETag (plain, see PlainETag) that is an MD5 of 32 hexadecimal digits: a part's, or that of an
// object sent whole.
bool IsDigestETag(const AnsiString& etag);
// The ETag S3 and OSS give an object completed from parts of these digests: the MD5 of the
// digests' bytes, "-" and their count (lower-case, without quotes).
AnsiString CompletedETag(const std::vector<AnsiString>& digests);

enum class LStoredLook { kWhole, kNotWhole, kUnknown };
// Looks at the object under name (HEAD): whole when its size is size and, where its ETag is of the
// form the parts give, the ETag of these digests (the source's parts in order), where it is a plain
// MD5, that of the source's bytes (read whole for it), where it is of neither form, the object's
// bytes read back (GET, compared as they arrive, never held) are the source's; not whole when it is
// missing or differs (another size is never read back); unknown when the store could not be
// asked or did not give the bytes, the source not read, or stopped (asked while the bytes arrive)
// told the look to end. The client's ErrorCode and ErrorStr are those of the look afterwards.
LStoredLook LookAtStoredObject(LObjClient& client, const WideString& name, LStream& source, uint64_t size,
                               const std::vector<AnsiString>& digests, const std::function<bool()>& stopped = nullptr);
