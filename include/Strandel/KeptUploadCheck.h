// The checks that keep an upload in parts to the bytes of its source: a kept upload is continued
// only when each kept part's bytes in the source are still those it was sent from (its digest) and,
// where the store gave the part's MD5 as its ETag (S3 and OSS do for plain uploads), those the
// store holds; and a completion whose answer did not come is taken as done only when the object
// the store shows has the source's size and, where its ETag is of the form the parts give, that
// ETag, or where it is a plain MD5, the source's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SysUtils/AnsiString.h"

struct LKeptUpload;
class LMemoryStream;
class LObjClient;
class LStream;

// The digest of a part's bytes: lower-case hexadecimal MD5 (what S3 and OSS give as its ETag).
AnsiString PartDigest(const void* data, size_t length);
// An ETag without its quotes, lower-cased.
AnsiString PlainETag(const AnsiString& etag);
// Whether every kept part of the upload reads the same from the source as when it was sent; the
// number of the first part that does not (0 when all do). buffer is reused for the reads.
bool KeptPartsMatch(const LKeptUpload& upload, LStream& source, LMemoryStream& buffer, int32_t& differing);
// The ETag S3 and OSS give an object completed from parts of these digests: the MD5 of the
// digests' bytes, "-" and their count (lower-case, without quotes).
AnsiString CompletedETag(const std::vector<AnsiString>& digests);

enum class LStoredLook { kWhole, kNotWhole, kUnknown };
// Looks at the object under key (HEAD): whole when its size is size and, where its ETag is of the
// form the parts give, the ETag of these digests, where it is a plain MD5, that of the source's
// bytes (read whole for it); not whole when it is missing or differs; unknown when the store could
// not be asked or the source not read.
LStoredLook LookAtStoredObject(LObjClient& client, const AnsiString& key, LStream& source, uint64_t size,
                               const std::vector<AnsiString>& digests);
