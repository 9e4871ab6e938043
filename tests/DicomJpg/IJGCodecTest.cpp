/*
 * Tests the IJG-based JPEG encoders and decoders of 8, 12 and 16 bits, mostly by encoding
 * generated samples in memory and decoding them again. Factory helpers pick the class from the bit
 * depth, the Encode helper hands the output buffer to a Stream that owns it, and the Decode helper
 * runs Init before decoding. Besides the pixels, the tests inspect marker bytes in the stream and
 * the colour model the decoder reports. Failure tests look at captured log records, the decoder's
 * stage and whether the outputs stayed untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "DicomJpg/DJCompressIJG.h"
#include "DicomJpg/DJDecompressIJG.h"
#include "DicomJpg/PhotometricModel.h"
#include "JpegTestUtil.h"

namespace {

using jpgtest::FindMarker;

// Owns the encoder's output and releases it with delete[]. The pointer from begin() is borrowed
// and valid only while this object keeps its data.
struct Stream {
  std::unique_ptr<uint8_t[]> data;
  uint32_t length = 0;
  const uint8_t* begin() const { return data.get(); }
};

// The depth is rounded up to the next class, so 10 bits uses the 12-bit encoder. Mind the argument
// order: the constructors take optimise before subsampling, while this helper takes subsampling
// first.
std::unique_ptr<LDJCodecEncoder> MakeEncoder(int bits, int conversion, int mode, int quality, int subsampling = 0,
                                             uint8_t optimise = 0) {
  if (bits <= 8) return std::make_unique<LDJCompressIJG8Bit>(conversion, mode, quality, optimise, 0, subsampling);
  if (bits <= 12) return std::make_unique<LDJCompressIJG12Bit>(conversion, mode, quality, optimise, 0, subsampling);
  return std::make_unique<LDJCompressIJG16Bit>(conversion, mode, quality, optimise, 0, subsampling);
}

// Uses the same thresholds as MakeEncoder, because a decoder has to match the precision written in
// the stream. In these tests conversion 3 leaves the components as stored, 2 converts to RGB, and
// 0 converts if isYBR is set.
std::unique_ptr<LDJCodecDecoder> MakeDecoder(int bits, int conversion, uint8_t isYBR = 0) {
  if (bits <= 8) return std::make_unique<LDJDecompressIJG8Bit>(conversion, isYBR);
  if (bits <= 12) return std::make_unique<LDJDecompressIJG12Bit>(conversion, isYBR);
  return std::make_unique<LDJDecompressIJG16Bit>(conversion, isYBR);
}

// Encodes samples (bytes for up to 8 bits, else 16-bit words).
bool Encode(LDJCodecEncoder& encoder, int bits, uint16_t columns, uint16_t rows, int interpretation, uint16_t samples,
            const std::vector<uint16_t>& pixels, Stream& out) {
  // Starts as null so that an encoder failing before it assigns the pointer leaves the Stream
  // empty.
  uint8_t* output = nullptr;
  bool ok;
  if (bits <= 8) {
    // The pointer type selects the overload: uint8_t samples here, uint16_t samples in the other
    // branch. The temporary bytes have to live until Encode returns.
    const std::vector<uint8_t> bytes = jpgtest::Bytes(pixels);
    ok = encoder.Encode(columns, rows, interpretation, samples, bytes.data(), output, out.length);
  } else {
    ok = encoder.Encode(columns, rows, interpretation, samples, pixels.data(), output, out.length);
  }
  // Ownership is taken whatever the result, so a buffer handed out by a failing encoder is
  // released too.
  out.data.reset(output);
  return ok;
}

// The caller sizes the frame beforehand, since its size is passed as the capacity. If Init fails,
// Decode is not attempted.
bool Decode(LDJCodecDecoder& decoder, const Stream& in, std::vector<uint8_t>& frame) {
  return decoder.Init() && decoder.Decode(in.begin(), in.length, frame.data(), static_cast<uint32_t>(frame.size()));
}

// Gives the layout the decoder writes: 10-bit samples already take two bytes each.
std::vector<uint8_t> Expected(int bits, const std::vector<uint16_t>& pixels) {
  return bits <= 8 ? jpgtest::Bytes(pixels) : jpgtest::Words(pixels);
}

// Precondition: a is not empty and b is at least as long, since a alone sets the loop count and
// the divisor.
double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / a.size();
}

struct LosslessCase {
  int bits;
  uint16_t columns, rows, samples;
  int interpretation;
};

// Readable and stable in test names and in the printed parameter (the struct has padding bytes).
std::string Name(const LosslessCase& c) {
  return std::to_string(c.bits) + "bit_" + std::to_string(c.columns) + "x" + std::to_string(c.rows) + "_" +
         std::to_string(c.samples) + "samples_photometric" + std::to_string(c.interpretation);
}
// Has to be in the namespace of LosslessCase, where GoogleTest looks it up by argument type.
void PrintTo(const LosslessCase& c, std::ostream* out) { *out << Name(c); }

class LosslessRoundTrip : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessRoundTrip, DecodesToTheInputExactly) {
  const LosslessCase c = GetParam();
  const auto pixels = jpgtest::Pattern(size_t(c.columns) * c.rows * c.samples, c.bits, c.columns);
  auto encoder = MakeEncoder(c.bits, 1, kJpegModeLossless, 100);
  Stream stream;
  ASSERT_TRUE(Encode(*encoder, c.bits, c.columns, c.rows, c.interpretation, c.samples, pixels, stream));
  ASSERT_GE(stream.length, 4u);
  // DICOM fragments have an even length, so the encoder pads an odd stream.
  EXPECT_EQ(stream.length % 2, 0u);
  EXPECT_EQ(stream.data[0], 0xFF);
  EXPECT_EQ(stream.data[1], 0xD8);
  // Offsets count from the FF byte of the marker: the segment length is at 2, precision at 4,
  // height at 5, width at 7 and the component count at 9. A negative result means the marker was
  // not found.
  const long sof = FindMarker(stream.begin(), stream.length, 0xC3);
  ASSERT_GE(sof, 0) << "no lossless SOF";
  EXPECT_EQ(stream.data[sof + 4], c.bits <= 8 ? 8 : c.bits <= 12 ? 12 : 16);  // the build's precision
  EXPECT_EQ(stream.data[sof + 9], c.samples);

  std::vector<uint8_t> frame(pixels.size() * (c.bits > 8 ? 2 : 1));
  auto decoder = MakeDecoder(c.bits, 3);
  ASSERT_TRUE(Decode(*decoder, stream, frame));
  EXPECT_EQ(frame, Expected(c.bits, pixels));
  // Single-sample streams are reported as kPhotometricMonochrome2 even in the case encoded with
  // interpretation 1, because the decoder gets only the stream.
  EXPECT_EQ(decoder->GetDecompressedColorModel(), c.samples == 3 ? kPhotometricRGB : kPhotometricMonochrome2);
}

// The 300x211 case has 63300 samples, and the 10-bit case runs through the 12-bit classes, so its
// stream must state a precision of 12.
INSTANTIATE_TEST_SUITE_P(Widths, LosslessRoundTrip,
                         ::testing::Values(LosslessCase{8, 1, 1, 1, 2}, LosslessCase{8, 13, 7, 1, 2},
                                           LosslessCase{8, 300, 211, 1, 2},  // several output blocks
                                           LosslessCase{8, 33, 17, 3, 4}, LosslessCase{12, 61, 67, 1, 2},
                                           LosslessCase{12, 5, 3, 3, 4}, LosslessCase{16, 40, 50, 1, 2},
                                           LosslessCase{16, 257, 129, 1, 1}, LosslessCase{10, 9, 9, 1, 2}),
                         [](const ::testing::TestParamInfo<LosslessCase>& info) { return Name(info.param); });

TEST(IJGCodec, LosslessRgbKeepsRgbComponents) {
  const auto pixels = jpgtest::Pattern(20 * 10 * 3, 8);
  LDJCompressIJG8Bit encoder(1, kJpegModeLossless, 100, 0, 0, 0);
  Stream stream;
  ASSERT_TRUE(Encode(encoder, 8, 20, 10, kPhotometricRGB, 3, pixels, stream));
  const long sof = FindMarker(stream.begin(), stream.length, 0xC3);
  ASSERT_GE(sof, 0);
  EXPECT_EQ(stream.data[sof + 9], 3);
  // Component identifiers R, G, B and an Adobe marker with transform 0: no YCbCr transform.
  EXPECT_EQ(stream.data[sof + 10], 'R');
  // Each component entry takes three bytes (identifier, sampling factors, table), which puts the
  // identifiers at 10, 13 and 16.
  EXPECT_EQ(stream.data[sof + 13], 'G');
  EXPECT_EQ(stream.data[sof + 16], 'B');
  const long adobe = FindMarker(stream.begin(), stream.length, 0xEE);
  ASSERT_GE(adobe, 0);
  // The transform flag follows the marker (2 bytes), length (2), the text Adobe (5), version (2)
  // and two flag words (4), which makes offset 15.
  EXPECT_EQ(stream.data[adobe + 15], 0);
}

TEST(IJGCodec, ProgressiveRgbWithoutConversionKeepsRgb) {
  const auto pixels = jpgtest::Pattern(64 * 48 * 3, 8);
  LDJCompressIJG8Bit encoder(1, kJpegModeProgressive, 90, 0, 0, 0);
  Stream stream;
  ASSERT_TRUE(Encode(encoder, 8, 64, 48, kPhotometricRGB, 3, pixels, stream));
  EXPECT_GE(FindMarker(stream.begin(), stream.length, 0xC2), 0);
  EXPECT_GE(FindMarker(stream.begin(), stream.length, 0xEE), 0);
  std::vector<uint8_t> frame(pixels.size());
  auto decoder = MakeDecoder(8, 3);
  ASSERT_TRUE(Decode(*decoder, stream, frame));
  EXPECT_EQ(decoder->GetDecompressedColorModel(), kPhotometricRGB);
  // Progressive mode is lossy, so the test bounds the average error and does not ask for equality.
  EXPECT_LT(MeanAbsDiff(frame, jpgtest::Bytes(pixels)), 4.0);
}

TEST(IJGCodec, YbrBaselineDecodesAsYbrOrRgbByConversion) {
  // A flat colour: the YCbCr form is far from the RGB form.
  std::vector<uint16_t> pixels;
  for (int i = 0; i < 32 * 16; ++i) pixels.insert(pixels.end(), {200, 40, 90});
  // Conversion 0 makes this encoder store YCbCr, unlike the encoders above that are built with 1
  // and keep RGB.
  LDJCompressIJG8Bit encoder(0, kJpegModeBaseline, 95, 0, 0, 0);
  Stream stream;
  ASSERT_TRUE(Encode(encoder, 8, 32, 16, kPhotometricRGB, 3, pixels, stream));
  EXPECT_GE(FindMarker(stream.begin(), stream.length, 0xC0), 0);

  std::vector<uint8_t> never(pixels.size()), always(pixels.size());
  auto ybr = MakeDecoder(8, 3);
  ASSERT_TRUE(Decode(*ybr, stream, never));
  EXPECT_EQ(ybr->GetDecompressedColorModel(), kPhotometricYBRFull);
  // This is 59.8 + 23.48 + 10.26 = 93.54, far from the red value 200, so the first byte shows
  // clearly whether a conversion took place.
  const double y = 0.299 * 200 + 0.587 * 40 + 0.114 * 90;
  EXPECT_NEAR(never[0], y, 2.0);
  auto rgb = MakeDecoder(8, 2);
  ASSERT_TRUE(Decode(*rgb, stream, always));
  EXPECT_EQ(rgb->GetDecompressedColorModel(), kPhotometricRGB);
  EXPECT_LT(MeanAbsDiff(always, jpgtest::Bytes(pixels)), 2.0);
  // Conversion 0 converts only when the data set declares YCbCr.
  auto declared = MakeDecoder(8, 0, 1);
  std::vector<uint8_t> frame(pixels.size());
  ASSERT_TRUE(Decode(*declared, stream, frame));
  EXPECT_EQ(frame, always);
}

TEST(IJGCodec, SubsamplingSetsTheFirstComponentsFactors) {
  const auto pixels = jpgtest::Pattern(32 * 32 * 3, 8);
  // The high half of the byte is the horizontal factor and the low half the vertical one: 0x21
  // means twice the samples across and the same number down. The second component stays at 0x11,
  // so subsampling shows up as larger factors on the first.
  for (const auto& [subsampling, factors] : std::vector<std::pair<int, uint8_t>>{{0, 0x11}, {1, 0x21}, {2, 0x22}}) {
    LDJCompressIJG8Bit encoder(0, kJpegModeBaseline, 90, 0, 0, subsampling);
    Stream stream;
    ASSERT_TRUE(Encode(encoder, 8, 32, 32, kPhotometricRGB, 3, pixels, stream));
    const long sof = FindMarker(stream.begin(), stream.length, 0xC0);
    ASSERT_GE(sof, 0);
    EXPECT_EQ(stream.data[sof + 11], factors) << subsampling;
    EXPECT_EQ(stream.data[sof + 14], 0x11);
  }
}

TEST(IJGCodec, SpectralSelectionAndExtendedModesDecode) {
  struct Case {
    int bits, mode, samples, interpretation;
    uint8_t sof;
  };
  // Spectral selection is written with the progressive marker C2. Baseline JPEG allows only 8-bit
  // samples, so the 12-bit case that asks for baseline must come out as extended sequential, C1.
  for (const Case c : {Case{8, kJpegModeSpectralSelection, 1, 2, 0xC2}, Case{8, kJpegModeSpectralSelection, 3, 4, 0xC2},
                       Case{12, kJpegModeExtended, 1, 2, 0xC1}, Case{12, kJpegModeBaseline, 3, 4, 0xC1}}) {
    const auto pixels = jpgtest::Pattern(40 * 24 * c.samples, c.bits);
    // The standard Huffman tables cannot code every 12-bit DCT coefficient: 12-bit DCT needs
    // optimised tables.
    auto encoder = MakeEncoder(c.bits, 0, c.mode, 95, 0, c.bits > 8 ? 1 : 0);
    Stream stream;
    ASSERT_TRUE(Encode(*encoder, c.bits, 40, 24, c.interpretation, c.samples, pixels, stream));
    const long sof = FindMarker(stream.begin(), stream.length, c.sof);
    ASSERT_GE(sof, 0) << c.mode;
    EXPECT_EQ(stream.data[sof + 4], c.bits);
    std::vector<uint8_t> frame(pixels.size() * (c.bits > 8 ? 2 : 1));
    auto decoder = MakeDecoder(c.bits, 2);
    ASSERT_TRUE(Decode(*decoder, stream, frame));
    if (c.bits > 8) {
      for (size_t i = 0; i < pixels.size(); ++i) {
        // Words are stored low byte first: 0x23 followed by 0x01 is 0x0123.
        const int v = frame[2 * i] | frame[2 * i + 1] << 8;
        ASSERT_LE(v, 4095);
        // DCT coding is lossy, so each 12-bit sample may be off by up to 200 out of a range of
        // 4096.
        ASSERT_NEAR(v, pixels[i], 200);
      }
    } else {
      EXPECT_LT(MeanAbsDiff(frame, jpgtest::Bytes(pixels)), 6.0);
    }
  }
}

TEST(IJGCodec, TwelveBitEncoderHoldsSamplesToTwelveBits) {
  const std::vector<uint16_t> pixels(16 * 16, 0xFFFF);
  // Lossless mode lets the decoded values show exactly what the encoder took in: 0xFFFF must come
  // back as 0x0FFF.
  LDJCompressIJG12Bit encoder(1, kJpegModeLossless, 100, 0, 0, 0);
  Stream stream;
  ASSERT_TRUE(Encode(encoder, 12, 16, 16, kPhotometricMonochrome2, 1, pixels, stream));
  std::vector<uint8_t> frame(pixels.size() * 2);
  LDJDecompressIJG12Bit decoder(3, 0);
  ASSERT_TRUE(Decode(decoder, stream, frame));
  EXPECT_EQ(frame, jpgtest::Words(std::vector<uint16_t>(pixels.size(), 0x0FFF)));
}

TEST(IJGCodec, LosslessWithFiveComponentsIsALibraryError) {
  CapturingLogSink sink;
  const auto pixels = jpgtest::Pattern(8 * 8 * 5, 8);
  LDJCompressIJG8Bit encoder(1, kJpegModeLossless, 100, 0, 0, 0);
  Stream stream;
  // An arbitrary value set beforehand, so that any write to the length by the failing encoder
  // would be noticed.
  stream.length = 77;
  EXPECT_FALSE(Encode(encoder, 8, 8, 8, 0, 5, pixels, stream));
  EXPECT_EQ(stream.length, 77u);  // output untouched
  EXPECT_FALSE(stream.data);
  bool found = false;
  for (const auto& r : sink.Records())
    found |= r.level == 2 && r.tag == u"DJCompressIJG8Bit" && r.text == u"Too many color components: 5, max 4";
  EXPECT_TRUE(found);
}

// Makes TakeOutput callable from a test, so the joining of blocks can be checked with hand-filled
// blocks and no compression.
class BlockProbe : public LDJCompressIJG {
 public:
  BlockProbe() : LDJCompressIJG(0, 0, 90, 0, 0, 0) {}
  bool Take(uint8_t*& out, uint32_t& length) { return TakeOutput(u"Probe", out, length); }
};

TEST(IJGCodec, OutputJoinsBlocksAndPadsOddLengths) {
  BlockProbe probe;
  uint8_t* first = probe.AddBlock();
  std::memset(first, 0xAB, LDJCompressIJG::kBlockSize);
  uint8_t* second = probe.AddBlock();
  second[0] = 0xCD;
  // Only the last block carries a byte count; blocks before it count as full. That gives 16384 + 1
  // = 16385 bytes, padded with one zero to 16386.
  probe.SetBytesInLastBlock(1);  // 16385 bytes written
  uint8_t* out = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(probe.Take(out, length));
  // The joined buffer now belongs to the caller, and the probe must have dropped its blocks, as
  // the count of 0 below checks.
  std::unique_ptr<uint8_t[]> owned(out);
  ASSERT_EQ(length, 16386u);
  EXPECT_EQ(out[16383], 0xAB);
  EXPECT_EQ(out[16384], 0xCD);
  EXPECT_EQ(out[16385], 0);
  EXPECT_EQ(probe.BlockCount(), 0u);
}

// A stream of three frames whose last frame is cut short.
TEST(IJGCodec, TruncatedStreamIsASuspension) {
  const auto pixels = jpgtest::Pattern(64 * 64, 8);
  LDJCompressIJG8Bit encoder(1, kJpegModeLossless, 100, 0, 0, 0);
  Stream stream;
  ASSERT_TRUE(Encode(encoder, 8, 64, 64, 2, 1, pixels, stream));
  LDJDecompressIJG8Bit decoder(3, 0);
  std::vector<uint8_t> frames(3 * pixels.size());
  // A progressive stream is read whole while decompression starts.
  LDJCompressIJG8Bit progressiveEncoder(1, kJpegModeProgressive, 90, 0, 0, 0);
  Stream progressive;
  ASSERT_TRUE(Encode(progressiveEncoder, 8, 64, 64, 2, 1, pixels, progressive));
  // Two complete frames are decoded first with the same decoder, so the cuts below also test its
  // reuse after success. Each frame needs its own Init.
  for (int f = 0; f < 2; ++f)
    ASSERT_TRUE(decoder.Init() && decoder.Decode(stream.begin(), stream.length, &frames[f * pixels.size()],
                                                 static_cast<uint32_t>(pixels.size())));
  struct Cut {
    const Stream* stream;
    uint32_t length;
    int32_t stage;
  };
  // The stage tells how far decoding got: 10 bytes end inside the header, and half of the lossless
  // stream ends among the rows. Dropping 4 bytes removes the two-byte end marker, a possible pad
  // byte and at least one byte of coded data. The halved progressive stream already stops at the
  // start of decompression.
  for (const Cut cut : {Cut{&stream, 10, LDJDecompressIJG::kInHeader},
                        Cut{&stream, stream.length / 2, LDJDecompressIJG::kReadingRows},
                        Cut{&stream, stream.length - 4, LDJDecompressIJG::kReadingRows},
                        Cut{&progressive, progressive.length / 2, LDJDecompressIJG::kStarting}}) {
    CapturingLogSink sink;
    // Init must also succeed after the previous cut was given up, which shows that a suspended
    // decoder can be used again.
    ASSERT_TRUE(decoder.Init());
    EXPECT_FALSE(decoder.Decode(cut.stream->begin(), cut.length, &frames[2 * pixels.size()],
                                static_cast<uint32_t>(pixels.size())));
    EXPECT_EQ(decoder.GetStage(), cut.stage) << cut.length;
    const auto records = sink.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, 2);
    EXPECT_EQ(records.back().tag, u"DJDecompressIJG8Bit");
    EXPECT_EQ(records.back().text, u"IJG codec suspension return");
  }
}

TEST(IJGCodec, FrameBufferOneRowShortFailsSilently) {
  const auto pixels = jpgtest::Pattern(30 * 20, 16);
  LDJCompressIJG16Bit encoder(1, kJpegModeLossless, 100, 0, 0, 0);
  Stream stream;
  ASSERT_TRUE(Encode(encoder, 16, 30, 20, 2, 1, pixels, stream));
  CapturingLogSink sink;
  LDJDecompressIJG16Bit decoder(3, 0);
  // The full frame is 30 * 20 * 2 = 1200 bytes; leaving out one row of 60 gives 1140.
  std::vector<uint8_t> frame(pixels.size() * 2 - 30 * 2);
  EXPECT_FALSE(Decode(decoder, stream, frame));
  // The false result is the only signal here: no level 2 record may appear, unlike with the
  // truncated and corrupt streams.
  for (const auto& r : sink.Records()) EXPECT_NE(r.level, 2) << std::string(r.text.begin(), r.text.end());
}

TEST(IJGCodec, CorruptOrMismatchedStreamsAreLibraryErrors) {
  const auto pixels = jpgtest::Pattern(16 * 16, 8);
  LDJCompressIJG8Bit encoder(1, kJpegModeBaseline, 90, 0, 0, 0);
  Stream stream;
  ASSERT_TRUE(Encode(encoder, 8, 16, 16, 2, 1, pixels, stream));
  // Room for 256 samples of two bytes, which suits both the 8-bit and the 12-bit decoder, so no
  // failure below is due to a short buffer.
  std::vector<uint8_t> frame(16 * 16 * 2);
  {
    CapturingLogSink sink;
    LDJDecompressIJG12Bit wrongBuild(3, 0);  // an 8-bit DCT stream
    EXPECT_FALSE(Decode(wrongBuild, stream, frame));
    EXPECT_TRUE(sink.Contains(u"Unsupported JPEG data precision 8"));
    // After a library error the decoder needs a new Init.
    EXPECT_FALSE(wrongBuild.Decode(stream.begin(), stream.length, frame.data(), 512));
  }
  {
    CapturingLogSink sink;
    // Begins with the same FF D8 and FF C3 bytes the lossless tests look for, so the decoder gets
    // past the first marker before it fails. Only the level and tag of the record are checked, not
    // the text.
    std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x02, 0x12, 0x34, 0x56};
    LDJDecompressIJG8Bit decoder(3, 0);
    ASSERT_TRUE(decoder.Init());
    EXPECT_FALSE(decoder.Decode(garbage.data(), static_cast<uint32_t>(garbage.size()), frame.data(), 512));
    const auto records = sink.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, 2);
    EXPECT_EQ(records.back().tag, u"DJDecompressIJG8Bit");
  }
  LDJDecompressIJG8Bit decoder(3, 0);
  // Decode has to refuse a decoder that was never initialised, and after a proper Init it has to
  // refuse a null source or a null destination.
  EXPECT_FALSE(decoder.Decode(stream.begin(), stream.length, frame.data(), 512));  // no Init
  ASSERT_TRUE(decoder.Init());
  EXPECT_FALSE(decoder.Decode(nullptr, stream.length, frame.data(), 512));
  EXPECT_FALSE(decoder.Decode(stream.begin(), stream.length, nullptr, 512));
}

TEST(IJGCodec, BaseEncodeOfTheOtherWidthAnswersFalse) {
  LDJCompressIJG8Bit encoder(1, kJpegModeLossless, 100, 0, 0, 0);
  const std::vector<uint16_t> words(4, 1);
  uint8_t* output = nullptr;
  uint32_t length = 0;
  // The call goes through the base class, where the uint16_t overload answers false for an encoder
  // of 8-bit samples. The output stays null, so the caller has nothing to release.
  LDJCodecEncoder& base = encoder;
  EXPECT_FALSE(base.Encode(2, 2, 2, 1, words.data(), output, length));
  EXPECT_EQ(output, nullptr);
}

}  // namespace
