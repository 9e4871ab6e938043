// DICOM RLE fragments back to whole images. Segment k of a fragment carries byte k mod B (most
// significant first) of sample plane k div B; planes follow one another within a frame, so the
// decoded frames are colour-by-plane.
#include "DicomJpg/DicomRLE.h"

#include <cstring>
#include <vector>

#include "SysUtils/Log.h"
#include "front/FrameGeometry.h"

namespace {

constexpr const char16_t* kRleTag = u"DicomRLEDecode";
constexpr uint32_t kHeaderSize = 64;
// The 64-byte header is sixteen 32-bit words: the segment count and then 15 offsets (4 + 4 * 15 =
// 64).
constexpr uint32_t kMaxSegments = 15;

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool Fail(int32_t frame, const char16_t* why) {
  Log(2, kRleTag, WideString().Format("Frame %d: ", frame) + WideString(why));
  return false;
}

// Shape shared by all frames of one call; frameSize equals plane * bytes * samples.
struct Geometry {
  uint32_t plane;  // pixels of one frame
  uint32_t bytes;  // bytes per sample
  int32_t samples;
  uint64_t frameSize;
};

// Decodes one fragment into frame (frameSize bytes, already zeroed). scratch holds one plane.
bool DecodeFrame(const DicomFragment& fragment, int32_t index, const Geometry& g, uint8_t* frame,
                 std::vector<uint8_t>& scratch) {
  const uint8_t* data = fragment.first;
  const uint32_t length = fragment.second;
  if (!data || length < kHeaderSize) return Fail(index, u"the fragment is shorter than its header.");
  const uint32_t segments = Le32(data);
  const uint64_t expected = static_cast<uint64_t>(g.samples) * g.bytes;
  // Three samples of 16 bits need 3 * 2 = 6 segments. Four samples of 32 bits would need 16, more
  // than the header has offsets for, and are refused even if the count agrees.
  if (segments != expected || segments > kMaxSegments)
    return Fail(index, WideString().Format("%u segments where %u were expected.", segments,
                                           static_cast<uint32_t>(expected)).c_str());
  for (uint32_t k = 0; k < segments; ++k) {
    const uint32_t start = Le32(data + 4 + 4 * k);
    // A segment ends where the next one starts, and the last one at the end of the fragment. With
    // at most 15 segments both reads stay inside the header.
    const uint32_t end = k + 1 < segments ? Le32(data + 8 + 4 * k) : length;
    // Offsets must rise strictly and stay between header and fragment end. This also keeps end -
    // start, passed to the decoder below, from wrapping around.
    if (start < kHeaderSize || start >= end || end > length)
      return Fail(index, WideString().Format("segment %u is missing or out of place.", k).c_str());
    const uint32_t sample = k / g.bytes;
    // Segments come most significant byte first, samples are stored little-endian. With 16-bit
    // colour, segment 2 is the high byte (offset 1) of sample plane 1 and segment 3 its low byte
    // (offset 0).
    const uint32_t byteInSample = g.bytes - 1 - k % g.bytes;
    uint8_t* planeStart = frame + static_cast<uint64_t>(sample) * g.plane * g.bytes;
    RLESegmentDecoder decoder;
    decoder.capacity = g.plane;
    if (g.bytes == 1) {
      decoder.output = planeStart;
    } else {
      std::memset(scratch.data(), 0, scratch.size());
      decoder.output = scratch.data();
    }
    if (!decoder.Decode(data + start, end - start))
      return Fail(index, WideString().Format("segment %u decodes to more than a plane.", k).c_str());
    if (g.bytes > 1) {
      uint8_t* dst = planeStart + byteInSample;
      // Copies only what was decoded, so after a short segment the remaining samples keep the zero
      // that DicomRLEDecode wrote for this byte.
      for (uint32_t i = 0; i < decoder.position; ++i, dst += g.bytes) *dst = scratch[i];
    }
  }
  return true;
}

}  // namespace

bool DicomRLEDecode(uint8_t* out, uint32_t outSize, const DicomFragmentList& fragments, int32_t rows, int32_t columns,
                    int32_t bits, int32_t samples, int32_t frames) {
  if (!out) {
    Log(2, kRleTag, u"Error:ImageData = NULL");
    return false;
  }
  if (outSize == 0) {
    Log(2, kRleTag, u"Error:imageDataSize = 0");
    return false;
  }
  if (fragments.empty()) {
    Log(2, kRleTag, u"Error:RLEDataSize = 0");
    return false;
  }
  std::memset(out, 0, outSize);
  try {
    if (bits <= 0 || bits > 32 || frames <= 0) return Fail(0, u"unusable frame geometry.");
    Geometry g;
    // Rounds up to whole bytes: 12 bits take 2, 24 bits take 3. codec::BytesPerSample stops at 2
    // and would not do here.
    g.bytes = static_cast<uint32_t>(bits + 7) / 8;
    g.samples = samples;
    g.frameSize = codec::FrameBytes(rows, columns, g.bytes, samples);
    const uint64_t plane = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
    if (g.frameSize == 0 || plane > UINT32_MAX || g.frameSize * static_cast<uint64_t>(frames) > outSize)
      return Fail(0, u"the frames do not fit the output.");
    g.plane = static_cast<uint32_t>(plane);
    // Reports the first frame without a fragment: with 7 fragments for 10 frames that is frame 7,
    // counted from 0.
    if (fragments.size() < static_cast<size_t>(frames)) return Fail(static_cast<int32_t>(fragments.size()), u"missing.");
    // Allocated once and reused by every frame; one-byte samples are decoded straight into the
    // output and need none.
    std::vector<uint8_t> scratch(g.bytes > 1 ? g.plane : 0);
    for (int32_t f = 0; f < frames; ++f)
      if (!DecodeFrame(fragments[f], f, g, out + static_cast<uint64_t>(f) * g.frameSize, scratch)) return false;
    return true;
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
  } catch (...) {
    Log(2, kRleTag, u"Memory operation error!");
  }
  return false;
}
