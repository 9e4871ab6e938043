// Raw deflate (no zlib or gzip wrapper) of data-set bodies in the Deflated Explicit VR Little
// Endian syntax.
#pragma once

#include <cstdint>

class LMemoryStream;
class LStream;

namespace dicom {

// Appends the inflated form of the bytes to out. Bytes after the end of the deflate stream (the
// pad byte of an odd length) are ignored. Throws std::runtime_error for corrupt input or when
// out would grow beyond limit bytes.
void InflateAppend(const uint8_t* data, uint64_t size, LMemoryStream& out, uint64_t limit);
// Appends the deflated form of the bytes to out at its position, padded with one NUL byte to even
// length.
void DeflateAppend(const uint8_t* data, uint64_t size, LStream& out);

}  // namespace dicom
