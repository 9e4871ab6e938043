// The object-key layout of the stores. Objects already stored were given keys by exactly this
// arithmetic, so writers and readers must compute them the same way.
//
// A path "study/series/sop.dcm" becomes "d1/d2/b1/b2/study/series/sop.dcm", where d1 and d2 come
// from a CRC-32 over the first half of the name's UTF-16LE bytes (the name being the first path
// component) and b1, b2 are its hash buckets (GetHashBucketW). All files of one study therefore
// share one four-level prefix. The debug store takes the path as it is, and "OSS_TEMP_DIR/..." is
// kept without prefix.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SysUtils/Strings.h"

// Standard CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF, final complement) over the bytes.
uint32_t CloudPathCrc32(const void* bytes, size_t length);

// The object key of the path for a store of the given type (compared upper-cased).
WideString GetCloudPath(const WideString& path, const WideString& objType);
