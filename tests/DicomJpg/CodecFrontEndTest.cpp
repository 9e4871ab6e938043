// The codec front ends: whole multi-frame images through JPEG, JPEG-LS, JPEG 2000 and RLE.
#include <gtest/gtest.h>

#include <charls/charls.h>

#include <cstring>
#include <vector>

#include "CapturingLogSink.h"
#include "DicomJpg/DicomJpegCodec.h"
#include "DicomJpg/DicomJpegLs.h"
#include "DicomJpg/JpegMarkers.h"
#include "DicomJpg/PhotometricModel.h"
#include "DicomSet/UIDs.h"
#include "JpegTestUtil.h"

namespace {

using jpgtest::FindMarker;
using jpgtest::Fragments;

std::vector<uint8_t> Image(size_t samples, int bits, uint32_t seed = 3) {
  const auto pattern = jpgtest::Pattern(samples, bits, seed);
  return bits <= 8 ? jpgtest::Bytes(pattern) : jpgtest::Words(pattern);
}

TEST(DicomJpegEncode, LosslessOneFrameIsOneLosslessStream) {
  const auto image = Image(20 * 30, 8);
  Fragments out;
  ASSERT_TRUE(DicomJpegEncode(out.list, image.data(), image.size(), 20, 30, 8, 1, 1, 0, 100));
  ASSERT_EQ(out.list.size(), 1u);
  ASSERT_GE(out.list[0].second, 4u);
  EXPECT_EQ(out.list[0].first[0], 0xFF);
  EXPECT_EQ(out.list[0].first[1], 0xD8);
  EXPECT_GE(FindMarker(out.list[0].first, out.list[0].second, 0xC3), 0);
}

// Lossy JPEG is written as baseline (8 bits) or extended (12 bits) under its own UID; lossy JPEG
// cannot carry more, so deeper images are kept lossless.
TEST(DicomJpegEncode, QualityAndBitsChooseTheProcessAndItsSyntax) {
  struct Case {
    int bits;
    uint8_t quality;
    uint8_t sof;
    const char* uid;
  } cases[] = {
      {8, 99, 0xC0, dicom::uid::JPEGBaseline8Bit},   {8, 100, 0xC3, dicom::uid::JPEGLosslessSV1},
      {8, 255, 0xC3, dicom::uid::JPEGLosslessSV1},   {12, 90, 0xC1, dicom::uid::JPEGExtended12Bit},
      {10, 50, 0xC1, dicom::uid::JPEGExtended12Bit}, {12, 100, 0xC3, dicom::uid::JPEGLosslessSV1},
      {16, 90, 0xC3, dicom::uid::JPEGLosslessSV1},   {16, 100, 0xC3, dicom::uid::JPEGLosslessSV1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, quality " << int(c.quality));
    const auto image = Image(33 * 17, c.bits);
    Fragments out;
    ASSERT_TRUE(DicomJpegEncode(out.list, image.data(), image.size(), 33, 17, c.bits, 1, 1, 0, c.quality));
    ASSERT_EQ(out.list.size(), 1u);
    JpegFrameHeader header;
    ASSERT_TRUE(GetJpegFrameHeader(out.list[0].first, out.list[0].second, header));
    EXPECT_EQ(header.marker, c.sof);
    EXPECT_EQ(header.precision, c.bits <= 8 ? 8 : c.bits <= 12 ? 12 : 16);
    EXPECT_STREQ(DicomJpegEncodedSyntax(c.bits, 0, c.quality), c.uid);
    EXPECT_EQ(DicomJpegEncodeIsLossy(c.bits, 0, c.quality), c.sof != 0xC3);
  }
  EXPECT_STREQ(DicomJpegEncodedSyntax(8, 1, 100), dicom::uid::JPEG2000Lossless);
  EXPECT_STREQ(DicomJpegEncodedSyntax(8, 1, 80), dicom::uid::JPEG2000);
  EXPECT_FALSE(DicomJpegEncodeIsLossy(8, 1, 80));
}

TEST(DicomJpegEncode, ArgumentFailuresAddNothing) {
  CapturingLogSink log;
  const auto image = Image(2 * 8 * 8, 8);
  Fragments out;
  EXPECT_FALSE(DicomJpegEncode(out.list, nullptr, 10, 8, 8, 8, 1, 1, 0, 100));
  EXPECT_TRUE(log.Contains(u"Error:ImageData = NULL"));
  EXPECT_FALSE(DicomJpegEncode(out.list, image.data(), 0, 8, 8, 8, 1, 1, 0, 100));
  EXPECT_TRUE(log.Contains(u"Error:imageDataSize = 0"));
  EXPECT_FALSE(DicomJpegEncode(out.list, image.data(), image.size() - 1, 8, 8, 8, 1, 2, 0, 100));
  EXPECT_TRUE(log.Contains(u"ERROR! Image size don't fit to the Size in Param."));
  EXPECT_FALSE(DicomJpegEncode(out.list, image.data(), image.size(), 8, 8, 17, 1, 1, 0, 100));
  EXPECT_FALSE(DicomJpegEncode(out.list, image.data(), image.size(), 0, 8, 8, 1, 1, 0, 100));
  EXPECT_FALSE(DicomJpegEncode(out.list, image.data(), image.size(), 8, 8, 8, 1, -1, 0, 100));
  EXPECT_TRUE(out.list.empty());
}

// Round trips of whole multi-frame images: lossless ones exact, lossy ones close.
TEST(DicomJpegCodec, MultiFrameRoundTrips) {
  struct Case {
    int rows, columns, bits, samples, frames;
    uint8_t isJpeg2000, quality;
  } cases[] = {
      {17, 23, 8, 1, 3, 0, 100}, {9, 11, 12, 1, 2, 0, 100}, {31, 7, 16, 1, 3, 0, 100}, {12, 13, 8, 3, 2, 0, 100},
      {16, 24, 8, 1, 10, 1, 100}, {21, 19, 12, 3, 2, 1, 100}, {40, 48, 8, 1, 3, 0, 90}, {40, 48, 12, 1, 2, 0, 90},
      {40, 48, 8, 3, 2, 0, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns << " bits " << c.bits << " samples " << c.samples
                                    << " frames " << c.frames << " j2k " << int(c.isJpeg2000) << " q "
                                    << int(c.quality));
    const size_t count = size_t(c.rows) * c.columns * c.samples * c.frames;
    const auto image = Image(count, c.bits);
    Fragments out;
    ASSERT_TRUE(DicomJpegEncode(out.list, image.data(), image.size(), c.rows, c.columns, c.bits, c.samples, c.frames,
                                c.isJpeg2000, c.quality));
    ASSERT_EQ(out.list.size(), size_t(c.frames));
    std::vector<uint8_t> decoded(image.size(), 0xAA);
    ASSERT_TRUE(DicomJpegDecode(decoded.data(), decoded.size(), out.list, c.rows, c.columns, c.bits, c.samples,
                                c.frames, c.isJpeg2000));
    if (c.quality >= 100) {
      EXPECT_EQ(decoded, image);
    } else {
      const size_t bytes = c.bits > 8 ? 2 : 1;
      double sum = 0;
      for (size_t i = 0; i < count; ++i) {
        const int a = bytes == 1 ? image[i] : image[2 * i] | image[2 * i + 1] << 8;
        const int b = bytes == 1 ? decoded[i] : decoded[2 * i] | decoded[2 * i + 1] << 8;
        sum += std::abs(a - b);
      }
      EXPECT_LT(sum / count, (1 << c.bits) / 64.0);
    }
  }
}

TEST(DicomJpegDecode, FailuresAndTheOutputIsZeroedFirst) {
  CapturingLogSink log;
  const auto image = Image(2 * 10 * 10, 8);
  Fragments out;
  ASSERT_TRUE(DicomJpegEncode(out.list, image.data(), image.size(), 10, 10, 8, 1, 2, 0, 100));
  std::vector<uint8_t> frame(200, 0x55);
  EXPECT_FALSE(DicomJpegDecode(nullptr, 200, out.list, 10, 10, 8, 1, 2, 0));
  EXPECT_TRUE(log.Contains(u"Error:ImageData = NULL"));
  EXPECT_FALSE(DicomJpegDecode(frame.data(), 0, out.list, 10, 10, 8, 1, 2, 0));
  EXPECT_TRUE(log.Contains(u"Error:imageDataSize = 0"));
  EXPECT_FALSE(DicomJpegDecode(frame.data(), 200, DicomFragmentList{}, 10, 10, 8, 1, 2, 0));
  EXPECT_TRUE(log.Contains(u"Error:jpegDataSize = 0"));
  // Output one byte too small.
  EXPECT_FALSE(DicomJpegDecode(frame.data(), 199, out.list, 10, 10, 8, 1, 2, 0));
  // Fewer fragments than frames.
  DicomFragmentList one = {out.list[0]};
  EXPECT_FALSE(DicomJpegDecode(frame.data(), 200, one, 10, 10, 8, 1, 2, 0));
  // Geometry that does not match the code-stream.
  EXPECT_FALSE(DicomJpegDecode(frame.data(), 200, out.list, 10, 9, 8, 1, 2, 0));
  EXPECT_TRUE(log.Contains(u"does not match"));
  // A broken second frame fails the whole decode; the first frame is decoded, the rest zero.
  std::vector<uint8_t> broken(out.list[1].first, out.list[1].first + out.list[1].second);
  broken.resize(broken.size() / 2);
  DicomFragmentList mixed = {out.list[0], {broken.data(), static_cast<uint32_t>(broken.size())}};
  std::fill(frame.begin(), frame.end(), 0x55);
  EXPECT_FALSE(DicomJpegDecode(frame.data(), 200, mixed, 10, 10, 8, 1, 2, 0));
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 100, image.begin()));
  // Not a JPEG stream at all.
  std::vector<uint8_t> junk(64, 0x12);
  DicomFragmentList bad = {{junk.data(), 64}};
  EXPECT_FALSE(DicomJpegDecode(frame.data(), 100, bad, 10, 10, 8, 1, 1, 0));
}

// A 511 x 511 one-sample 8-bit frame fills a buffer of exactly 261121 bytes.
TEST(DicomJpegDecode, OddFrameFillsAnExactBuffer) {
  const auto image = Image(511 * 511, 8);
  Fragments out;
  ASSERT_TRUE(DicomJpegEncode(out.list, image.data(), image.size(), 511, 511, 8, 1, 1, 0, 100));
  std::vector<uint8_t> decoded(261121);
  ASSERT_TRUE(DicomJpegDecode(decoded.data(), decoded.size(), out.list, 511, 511, 8, 1, 1, 0));
  EXPECT_EQ(decoded, image);
}

std::vector<uint8_t> JpegLsStream(const std::vector<uint8_t>& frame, int rows, int columns, int bits, int samples,
                                  charls::interleave_mode mode, int nearLossless = 0) {
  charls::jpegls_encoder encoder;
  encoder.frame_info({static_cast<uint32_t>(columns), static_cast<uint32_t>(rows), bits, samples})
      .interleave_mode(mode)
      .near_lossless(nearLossless);
  std::vector<uint8_t> out(encoder.estimated_destination_size());
  encoder.destination(out);
  std::vector<uint8_t> source = frame;
  if (samples > 1 && mode == charls::interleave_mode::none) {
    // The encoder takes planes for a non-interleaved stream.
    const size_t bytes = bits > 8 ? 2 : 1, pixels = size_t(rows) * columns;
    for (size_t i = 0; i < pixels; ++i)
      for (int s = 0; s < samples; ++s)
        std::memcpy(&source[(s * pixels + i) * bytes], &frame[(i * samples + s) * bytes], bytes);
  }
  out.resize(encoder.encode(source));
  return out;
}

// JPEG-LS frames land in consecutive slots, whichever interleave mode and sample width, through
// both the JPEG-LS front end and the JPEG one (which picks the decoder by the SOF marker).
TEST(DicomJpegLsDecode, FramesLandInTheirSlots) {
  struct Case {
    int bits, samples;
    charls::interleave_mode mode;
  } cases[] = {
      {8, 1, charls::interleave_mode::none},
      {12, 1, charls::interleave_mode::none},
      {16, 1, charls::interleave_mode::none},
      {8, 3, charls::interleave_mode::none},
      {8, 3, charls::interleave_mode::line},
      {8, 3, charls::interleave_mode::sample},
  };
  const int rows = 13, columns = 11, frames = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.samples << " samples, mode " << int(c.mode));
    const size_t frameSize = size_t(rows) * columns * c.samples * (c.bits > 8 ? 2 : 1);
    const auto image = Image(size_t(rows) * columns * c.samples * frames, c.bits, 9);
    std::vector<std::vector<uint8_t>> streams;
    DicomFragmentList list;
    for (int f = 0; f < frames; ++f) {
      std::vector<uint8_t> frame(image.begin() + f * frameSize, image.begin() + (f + 1) * frameSize);
      streams.push_back(JpegLsStream(frame, rows, columns, c.bits, c.samples, c.mode));
    }
    for (auto& s : streams) list.emplace_back(s.data(), static_cast<uint32_t>(s.size()));
    std::vector<uint8_t> decoded(image.size());
    ASSERT_TRUE(DicomJpegLsDecode(decoded.data(), decoded.size(), list, rows, columns, c.bits, c.samples, frames));
    EXPECT_EQ(decoded, image);
    std::vector<uint8_t> viaJpeg(image.size());
    ASSERT_TRUE(DicomJpegDecode(viaJpeg.data(), viaJpeg.size(), list, rows, columns, c.bits, c.samples, frames, 0));
    EXPECT_EQ(viaJpeg, image);
  }
}

TEST(DicomJpegLsDecode, NearLosslessAndFailures) {
  CapturingLogSink log;
  const int rows = 20, columns = 30;
  const auto image = Image(size_t(rows) * columns, 8);
  auto stream = JpegLsStream(image, rows, columns, 8, 1, charls::interleave_mode::none, 2);
  DicomFragmentList list = {{stream.data(), static_cast<uint32_t>(stream.size())}};
  std::vector<uint8_t> decoded(image.size());
  ASSERT_TRUE(DicomJpegLsDecode(decoded.data(), decoded.size(), list, rows, columns, 8, 1, 1));
  for (size_t i = 0; i < image.size(); ++i) ASSERT_LE(std::abs(int(decoded[i]) - int(image[i])), 2);

  EXPECT_FALSE(DicomJpegLsDecode(decoded.data(), decoded.size(), DicomFragmentList{}, rows, columns, 8, 1, 1));
  EXPECT_TRUE(log.Contains(u"Error:jpegDataSize = 0"));
  EXPECT_FALSE(DicomJpegLsDecode(decoded.data(), decoded.size(), list, rows, columns + 1, 8, 1, 1));
  EXPECT_FALSE(DicomJpegLsDecode(decoded.data(), decoded.size(), list, rows, columns, 16, 1, 1));
  EXPECT_FALSE(DicomJpegLsDecode(decoded.data(), decoded.size(), list, rows, columns, 8, 1, 2));
  std::vector<uint8_t> cut(stream.begin(), stream.begin() + stream.size() / 2);
  DicomFragmentList broken = {{cut.data(), static_cast<uint32_t>(cut.size())}};
  EXPECT_FALSE(DicomJpegLsDecode(decoded.data(), decoded.size(), broken, rows, columns, 8, 1, 1));
  EXPECT_TRUE(log.Contains(u"end-of-image"));
  // A marker in the middle of the scan: the library's error, logged with its source name.
  std::vector<uint8_t> marked = stream;
  marked[marked.size() / 2] = 0xFF;
  marked[marked.size() / 2 + 1] = 0xC4;
  DicomFragmentList corrupt = {{marked.data(), static_cast<uint32_t>(marked.size())}};
  EXPECT_FALSE(DicomJpegLsDecode(decoded.data(), decoded.size(), corrupt, rows, columns, 8, 1, 1));
  EXPECT_TRUE(log.Contains(u"dcmjpls"));
}

TEST(JpegMarkers, WalksToTheFirstFrameHeader) {
  // SOI, APP0 (length 4), TEM, a reserved marker, SOF0 of 12-bit precision, 2 x 3, 1 component.
  const uint8_t stream[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0x01, 0xFF, 0x05,
                            0xFF, 0xC0, 0x00, 0x0B, 0x0C, 0x00, 0x02, 0x00, 0x03, 0x01, 0x01, 0x11, 0x00};
  EXPECT_EQ(GetJpegPrecision(stream, sizeof stream), 12);
  JpegFrameHeader header;
  ASSERT_TRUE(GetJpegFrameHeader(stream, sizeof stream, header));
  EXPECT_EQ(header.marker, 0xC0);
  EXPECT_EQ(header.rows, 2);
  EXPECT_EQ(header.columns, 3);
  EXPECT_EQ(header.components, 1);
  // A byte that is no marker, a cut stream and FF 00 end the walk.
  const uint8_t notMarker[] = {0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xC0, 0x00, 0x0B, 0x08};
  EXPECT_EQ(GetJpegPrecision(notMarker, sizeof notMarker), 0);
  EXPECT_EQ(GetJpegPrecision(stream, 14), 0);
  const uint8_t stuffed[] = {0xFF, 0xD8, 0xFF, 0x00, 0xFF, 0xC0, 0x00, 0x0B, 0x08};
  EXPECT_EQ(GetJpegPrecision(stuffed, sizeof stuffed), 0);
  EXPECT_EQ(GetJpegPrecision(nullptr, 100), 0);
  // A segment length pointing far beyond the end.
  const uint8_t far[] = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0xFF, 0xC0, 0x00, 0x0B, 0x08};
  EXPECT_EQ(GetJpegPrecision(far, sizeof far), 0);
}

TEST(PhotometricModel, NamesWithoutSpacesOrUnderscores) {
  EXPECT_EQ(PhotometricModelFromName("monochrome2"), kPhotometricMonochrome2);
  EXPECT_EQ(PhotometricModelFromName("PALETTECOLOR"), kPhotometricPaletteColor);
  EXPECT_EQ(PhotometricModelFromName("YBRFULL422"), kPhotometricYBRFull422);
  EXPECT_EQ(PhotometricModelFromName("YBR_FULL_422"), kPhotometricUnknown);
  EXPECT_EQ(PhotometricModelFromName(""), kPhotometricUnknown);
  EXPECT_EQ(PhotometricModelFromName(nullptr), kPhotometricUnknown);
}

// Full-range YCbCr as JPEG stores it: grey stays grey, the primaries come back.
TEST(ConvertYBRToRGB, FullRangeConversion) {
  // Y, Cb, Cr of black, white, mid grey, and pure red / blue in JFIF full range.
  uint8_t pixels[] = {0, 128, 128, 255, 128, 128, 128, 128, 128, 76, 85, 255, 29, 255, 107};
  ConvertYBRToRGB(pixels, 5, 1, 1);
  const uint8_t expected[] = {0, 0, 0, 255, 255, 255, 128, 128, 128, 254, 0, 0, 0, 0, 255};
  for (int i = 0; i < 15; ++i) EXPECT_NEAR(pixels[i], expected[i], 1) << i;
  uint8_t words[] = {0x00, 0x08, 0x00, 0x08, 0x00, 0x08};  // 12-bit mid grey
  ConvertYBRToRGB16(words, 1, 1, 1, 12);
  EXPECT_EQ(words[0] | words[1] << 8, 2048);
  EXPECT_EQ(words[4] | words[5] << 8, 2048);
}

}  // namespace

// Frames take the width of Bits Allocated: 8-bit code-streams in an image of 16-bit samples
// (allowed for lossless JPEG) are widened into their words, whatever the codec; a stream deeper
// than the image is refused instead of written over two slots.
TEST(DicomJpegDecode, EightBitStreamsWidenIntoSixteenBitSamples) {
  const int rows = 9, columns = 7, frames = 2;
  const auto image = Image(size_t(rows) * columns * frames, 8);
  std::vector<uint8_t> widened;
  for (uint8_t b : image) widened.insert(widened.end(), {b, 0});
  const size_t frameBytes = size_t(rows) * columns;

  struct Case {
    const char* codec;
    uint8_t isJpeg2000;
    bool jpegLs;
  } cases[] = {{"JPEG", 0, false}, {"JPEG 2000", 1, false}, {"JPEG-LS", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    Fragments out;
    std::vector<std::vector<uint8_t>> lsStreams;
    DicomFragmentList list;
    if (c.jpegLs) {
      for (int f = 0; f < frames; ++f) {
        const std::vector<uint8_t> frame(image.begin() + f * frameBytes, image.begin() + (f + 1) * frameBytes);
        lsStreams.push_back(JpegLsStream(frame, rows, columns, 8, 1, charls::interleave_mode::none));
      }
      for (auto& s : lsStreams) list.emplace_back(s.data(), static_cast<uint32_t>(s.size()));
    } else {
      ASSERT_TRUE(
          DicomJpegEncode(out.list, image.data(), image.size(), rows, columns, 8, 1, frames, c.isJpeg2000, 100));
      list = out.list;
    }
    std::vector<uint8_t> decoded(widened.size(), 0xEE);
    ASSERT_TRUE(DicomJpegDecode(decoded.data(), decoded.size(), list, rows, columns, 16, 1, frames, c.isJpeg2000));
    EXPECT_EQ(decoded, widened);
    if (c.jpegLs) {
      std::fill(decoded.begin(), decoded.end(), 0xEE);
      ASSERT_TRUE(DicomJpegLsDecode(decoded.data(), decoded.size(), list, rows, columns, 16, 1, frames));
      EXPECT_EQ(decoded, widened);
    }
  }

  // 12-bit streams do not fit an image of 8-bit samples.
  const auto deep = Image(size_t(rows) * columns, 12);
  for (uint8_t isJpeg2000 : {0, 1}) {
    Fragments out;
    ASSERT_TRUE(DicomJpegEncode(out.list, deep.data(), deep.size(), rows, columns, 12, 1, 1, isJpeg2000, 100));
    std::vector<uint8_t> decoded(deep.size());
    EXPECT_FALSE(DicomJpegDecode(decoded.data(), decoded.size(), out.list, rows, columns, 8, 1, 1, isJpeg2000))
        << int(isJpeg2000);
  }
}
