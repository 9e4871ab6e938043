/*
 * Streams raw deflate data through zlib in either direction, one 256 KiB output chunk at a time.
 * Both functions hand zlib the input in bounded pieces, write whatever it produced at the target's
 * current position, and repeat until zlib reports the end of the stream. Inflating also grows the
 * target ahead of each write and enforces a byte limit. A failure inside the loop frees the zlib
 * state and rethrows, but chunks already written stay in the target.
 */
#include "Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "SysUtils/MemoryStream.h"

namespace dicom {
namespace {

constexpr uInt kChunk = 256 * 1024;
// A negative window size makes zlib expect and emit bare deflate blocks, so there is no header or
// checksum to verify.
constexpr int kRawWindowBits = -MAX_WBITS;

// zlib counts input in 32 bits while sizes here have 64, so 2.5 GiB goes in as pieces of 1, 1 and
// 0.5 GiB.
uInt Piece(uint64_t left) { return static_cast<uInt>(std::min<uint64_t>(left, 0x40000000u)); }

// Room for n more bytes after the position: the allocation doubles (never beyond the limit, but
// always enough for the bytes), so a large body costs a handful of reallocations, not one per
// chunk.
void Reserve(LMemoryStream& out, uint64_t n, uint64_t limit) {
  const uint64_t needed = out.GetPosition() + n;
  if (needed <= out.Capacity()) return;
  // With 4 MiB allocated, a limit at 5 MiB and 4.25 MiB needed, doubling would give 8 MiB, so the
  // limit wins and 5 MiB is allocated.
  out.SetCapacity(std::max(needed, std::min(limit, std::max<uint64_t>(out.Capacity() * 2, kChunk))));
}

}  // namespace

void InflateAppend(const uint8_t* data, uint64_t size, LMemoryStream& out, uint64_t limit) {
  z_stream z{};
  if (inflateInit2(&z, kRawWindowBits) != Z_OK) throw std::runtime_error("Inflate: zlib initialisation failed");
  std::vector<uint8_t> chunk(kChunk);
  uint64_t consumed = 0, produced = 0;
  const uint64_t start = out.GetPosition();
  // Shrinking never happens here, and growth keeps the allocation it made.
  out.SetDelta(out.Delta());
  int rc = Z_OK;
  try {
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (consumed == size) throw std::runtime_error("Inflate: deflated data set ends early");
        z.next_in = const_cast<Bytef*>(data + consumed);
        z.avail_in = Piece(size - consumed);
        consumed += z.avail_in;
      }
      z.next_out = chunk.data();
      z.avail_out = kChunk;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        throw std::runtime_error(std::string("Inflate: corrupt deflated data set: ") + (z.msg ? z.msg : "zlib error"));
      const uint32_t got = kChunk - z.avail_out;
      produced += got;
      // Checked before the chunk is written, so the excess never reaches out. The limit counts
      // only bytes from this call, which is why Reserve gets start + limit.
      if (produced > limit) throw std::runtime_error("Inflate: inflated data set too large");
      Reserve(out, got, start + limit);
      out.WriteBuffer(chunk.data(), got);
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed == size) throw std::runtime_error("Inflate: deflated data set ends early");
    }
  } catch (...) {
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
}

void DeflateAppend(const uint8_t* data, uint64_t size, LStream& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("Deflate: zlib initialisation failed");
  std::vector<uint8_t> chunk(kChunk);
  uint64_t consumed = 0, produced = 0;
  int rc = Z_OK;
  try {
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0 && consumed < size) {
        z.next_in = const_cast<Bytef*>(data + consumed);
        z.avail_in = Piece(size - consumed);
        consumed += z.avail_in;
      }
      z.next_out = chunk.data();
      z.avail_out = kChunk;
      // Z_FINISH may only be given once zlib has taken all the input, and is then repeated until
      // the remaining output is drained. A size of 0 starts with it and still yields a valid empty
      // stream.
      rc = deflate(&z, consumed == size && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("Deflate: zlib failed");
      const uint32_t got = kChunk - z.avail_out;
      produced += got;
      out.WriteBuffer(chunk.data(), got);
    }
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
  // Parity is that of the bytes produced here, not of the stream position: 7 bytes get an eighth.
  if (produced & 1) {
    const uint8_t pad = 0;
    out.WriteBuffer(&pad, 1);
  }
}

}  // namespace dicom
