// The checks that keep an upload in parts to the bytes of its source: a kept upload is continued
// only when each kept part's bytes in the source are still those it was sent from (its digest) and,
// where the store gave the part's MD5 as its ETag when it took it (S3 and OSS do for plain
// uploads), those the store holds; a store whose part ETags are something else (an encrypted
// bucket's) is judged by the digests alone. A completion whose answer did not come is taken as done only when the object the
// store shows is the source's (LookAtStoredObject).
#pragma once

#include <cstdint>

#include "WebService/StoredObjectLook.h"

struct LKeptUpload;
class LMemoryStream;
class LStream;

// Whether every kept part of the upload reads the same from the source as when it was sent; the
// number of the first part that does not (0 when all do). buffer is reused for the reads.
bool KeptPartsMatch(const LKeptUpload& upload, LStream& source, LMemoryStream& buffer, int32_t& differing);
