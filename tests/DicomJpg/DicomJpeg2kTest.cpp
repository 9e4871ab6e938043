/*
 * Checks the JPEG 2000 encode and decode functions with round trips that must be exact, and with
 * bad input that must be refused. Generated pixels go through the encoder into a Fragments list of
 * pointer and length pairs, and the decoder reads that list back into a buffer sized by the
 * caller. The failure tests read the reason from a CapturingLogSink, because the functions
 * themselves answer only true or false.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "DicomJpg/DicomJpeg2k.h"
#include "JpegTestUtil.h"

using jpgtest::Fragments;

namespace {

// Samples take one byte up to 8 bits and two bytes above that. For 33x17, 12 bits, 1 sample and 3
// frames that is 1683 samples in 3366 bytes. The size_t cast comes first so that the whole product
// is computed in that type.
std::vector<uint8_t> Frames(int rows, int columns, int bits, int samples, int frames) {
  const auto pixels = jpgtest::Pattern(size_t(rows) * columns * samples * frames, bits, rows + columns);
  return bits > 8 ? jpgtest::Words(pixels) : jpgtest::Bytes(pixels);
}

// Level and tag must match exactly, but the text only has to be contained, so messages with a
// variable part such as a time can still be found.
bool Has(const CapturingLogSink& sink, int level, const WideString& tag, const WideString& text) {
  for (const auto& r : sink.Records())
    if (r.level == level && r.tag == tag && r.text.Contains(text)) return true;
  return false;
}

struct Geometry {
  int rows, columns, bits, samples, frames;
};

// Readable in test names and in the printed parameter.
std::string Name(const Geometry& g) {
  // GoogleTest accepts only letters, digits and underscores here, and each name must be unique in
  // its suite. Geometry{3, 5, 8, 3, 2} becomes 3x5_8bit_3samples_2frames.
  return std::to_string(g.rows) + "x" + std::to_string(g.columns) + "_" + std::to_string(g.bits) + "bit_" +
         std::to_string(g.samples) + "samples_" + std::to_string(g.frames) + "frames";
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Geometry.
void PrintTo(const Geometry& g, std::ostream* out) { *out << Name(g); }

class Jpeg2kRoundTrip : public ::testing::TestWithParam<Geometry> {};

TEST_P(Jpeg2kRoundTrip, EveryFrameComesBackExactly) {
  const Geometry g = GetParam();
  const std::vector<uint8_t> image = Frames(g.rows, g.columns, g.bits, g.samples, g.frames);
  // The comparison below is exact for both values, so a quality of 90 must not make the coding
  // lossy.
  for (uint8_t quality : {100, 90}) {
    Fragments out;
    ASSERT_TRUE(DicomJpeg2kEncode(out.list, image.data(), static_cast<uint32_t>(image.size()), g.rows, g.columns,
                                  g.bits, g.samples, g.frames, quality));
    ASSERT_EQ(out.list.size(), size_t(g.frames));
    // Each fragment must be a bare code-stream that opens with the SOC marker (FF 4F) followed by
    // SIZ (FF 51), with no file format boxes in front. The length is asserted first because the
    // four reads depend on it.
    for (const auto& [data, length] : out.list) {
      ASSERT_GE(length, 4u);
      EXPECT_EQ(data[0], 0xFF);
      EXPECT_EQ(data[1], 0x4F);
      EXPECT_EQ(data[2], 0xFF);
      EXPECT_EQ(data[3], 0x51);
    }
    // The 0xEE fill makes bytes the decoder leaves unwritten show up as differences.
    std::vector<uint8_t> back(image.size(), 0xEE);
    ASSERT_TRUE(DicomJpeg2kDecode(back.data(), static_cast<uint32_t>(back.size()), out.list, g.rows, g.columns, g.bits,
                                  g.samples, g.frames));
    EXPECT_EQ(back, image);
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, Jpeg2kRoundTrip,
                         ::testing::Values(Geometry{1, 1, 8, 1, 1},  // code-stream far larger than the frame
                                           Geometry{3, 5, 8, 3, 2}, Geometry{64, 64, 8, 1, 1},
                                           Geometry{33, 17, 12, 1, 3}, Geometry{70, 130, 16, 1, 1},
                                           Geometry{20, 11, 16, 3, 1}),
                         [](const ::testing::TestParamInfo<Geometry>& info) { return Name(info.param); });

TEST(Jpeg2k, SamplesAreMaskedToThePrecision) {
  // Bits above the 12-bit precision are dropped, not clamped: 0x1000 comes back as 0x0000 and
  // 0xF123 as 0x0123.
  const std::vector<uint16_t> samples = {0xFFFF, 0x1000, 0x0FFF, 0xF123};
  const std::vector<uint8_t> image = jpgtest::Words(samples);
  Fragments out;
  ASSERT_TRUE(DicomJpeg2kEncode(out.list, image.data(), 8, 2, 2, 12, 1, 1, 100));
  std::vector<uint8_t> back(8);
  ASSERT_TRUE(DicomJpeg2kDecode(back.data(), 8, out.list, 2, 2, 12, 1, 1));
  EXPECT_EQ(back, jpgtest::Words({0x0FFF, 0x0000, 0x0FFF, 0x0123}));
}

TEST(Jpeg2k, FramesThatDoNotFitAreRefused) {
  CapturingLogSink sink;
  const std::vector<uint8_t> image = Frames(4, 4, 8, 1, 2);
  Fragments out;
  // Two 4x4 frames of 8 bits need 32 bytes, so 31 is one short. The list must stay empty, with no
  // first frame left behind.
  EXPECT_FALSE(DicomJpeg2kEncode(out.list, image.data(), 31, 4, 4, 8, 1, 2, 100));
  EXPECT_TRUE(out.list.empty());
  EXPECT_TRUE(Has(sink, 2, u"DicomJpeg2kEncode", u"ERROR! Image size don't fit to the Size in Param."));
  std::vector<uint8_t> back(31);
  // The list holds no fragments at this point, yet the expected complaint is still the one about
  // the size.
  EXPECT_FALSE(DicomJpeg2kDecode(back.data(), 31, out.list, 4, 4, 8, 1, 2));
  EXPECT_TRUE(Has(sink, 2, u"DicomJpeg2kDecode", u"ERROR! Image size don't fit to the Size in Param."));
}

TEST(Jpeg2k, MissingFragmentIsASubscriptError) {
  const std::vector<uint8_t> image = Frames(8, 8, 8, 1, 3);
  Fragments out;
  // Only two of the three frames are encoded. The 192 bytes exceed the 128 needed, which is
  // accepted. The decoder is then asked for three frames with a buffer that fits, so the failure
  // comes from the absent third fragment and not from the size check.
  ASSERT_TRUE(DicomJpeg2kEncode(out.list, image.data(), 192, 8, 8, 8, 1, 2, 100));
  ASSERT_EQ(out.list.size(), 2u);
  CapturingLogSink sink;
  std::vector<uint8_t> back(192);
  EXPECT_FALSE(DicomJpeg2kDecode(back.data(), 192, out.list, 8, 8, 8, 1, 3));
  EXPECT_TRUE(Has(sink, 2, u"Exception", u"invalid LVector<T> subscript"));
}

TEST(Jpeg2k, EncodeKeepsEarlierEntriesOfTheList) {
  const std::vector<uint8_t> image = Frames(8, 8, 8, 1, 1);
  Fragments out;
  // The encoder appends: this 3-byte entry must remain at index 0 and the new frame goes to index
  // 1.
  out.list.emplace_back(new uint8_t[3], 3);
  ASSERT_TRUE(DicomJpeg2kEncode(out.list, image.data(), 64, 8, 8, 8, 1, 1, 100));
  EXPECT_EQ(out.list.size(), 2u);
  EXPECT_EQ(out.list[0].second, 3u);
}

TEST(Jpeg2k, FrameEncoderNeverWritesPastItsCapacity) {
  const std::vector<uint8_t> frame = Frames(16, 16, 8, 1, 1);
  std::vector<uint8_t> output(64, 0x5A);
  // The length is the capacity on entry and the written size on return, which is 0 after a
  // failure.
  uint32_t length = 20;  // far too small for the headers
  EXPECT_FALSE(DicomJpeg2kEncodeFrame(frame.data(), 256, 16, 16, 8, 1, output.data(), length, 100));
  EXPECT_EQ(length, 0u);
  // The buffer really has 64 bytes, so a write past the stated 20 lands in memory the test owns
  // and changes a 0x5A.
  for (size_t i = 20; i < output.size(); ++i) ASSERT_EQ(output[i], 0x5A) << i;
}

TEST(Jpeg2k, CorruptTruncatedOrMismatchedStreamsFail) {
  const std::vector<uint8_t> image = Frames(32, 32, 8, 1, 1);
  Fragments out;
  ASSERT_TRUE(DicomJpeg2kEncode(out.list, image.data(), 1024, 32, 32, 8, 1, 1, 100));
  std::vector<uint8_t> back(1024);
  {
    CapturingLogSink sink;
    // Borrows the pointer of the first fragment and gives half its length; the data still belongs
    // to the original list.
    DicomFragmentList cut = {{out.list[0].first, out.list[0].second / 2}};
    EXPECT_FALSE(DicomJpeg2kDecode(back.data(), 1024, cut, 32, 32, 8, 1, 1));
    EXPECT_TRUE(Has(sink, 2, u"Exception", u"JPEG 2000 codec error"));
  }
  {
    CapturingLogSink sink;
    std::vector<uint8_t> garbage(200, 0x33);
    DicomFragmentList bad = {{garbage.data(), 200}};
    EXPECT_FALSE(DicomJpeg2kDecode(back.data(), 1024, bad, 32, 32, 8, 1, 1));
    EXPECT_TRUE(Has(sink, 2, u"Exception", u"JPEG 2000 codec error"));
  }
  {
    CapturingLogSink sink;  // a 32x32 code-stream read as 16x64
    // Both shapes need 1024 bytes, so the size check passes and only the comparison with the
    // dimensions in the code-stream can catch this.
    EXPECT_FALSE(DicomJpeg2kDecode(back.data(), 1024, out.list, 16, 64, 8, 1, 1));
    EXPECT_TRUE(Has(sink, 2, u"DicomJpeg2kDecode", u"does not match"));
  }
}

TEST(Jpeg2k, DecodeTimeIsLoggedOnlyWhenDetailIsWanted) {
  const std::vector<uint8_t> image = Frames(8, 8, 8, 1, 1);
  Fragments out;
  ASSERT_TRUE(DicomJpeg2kEncode(out.list, image.data(), 64, 8, 8, 8, 1, 1, 100));
  std::vector<uint8_t> back(64);
  CapturingLogSink sink;
  ASSERT_TRUE(DicomJpeg2kDecode(back.data(), 64, out.list, 8, 8, 8, 1, 1));
  // A successful decode logs nothing at the sink's initial verbosity; the timing record appears
  // only after it is raised to 2.
  EXPECT_TRUE(sink.Records().empty());
  sink.SetVerbosity(2);
  ASSERT_TRUE(DicomJpeg2kDecode(back.data(), 64, out.list, 8, 8, 8, 1, 1));
  EXPECT_TRUE(Has(sink, 0, u"DicomJpeg2kDecode", u"Data decoding time (ms):"));
  EXPECT_TRUE(Has(sink, 0, u"DicomJpeg2kDecode", u", size (bytes):64"));
}

}  // namespace

// Signed samples (two's complement within the precision, sign-extended in their words) are coded
// as signed components: the SIZ segment says so, negative values come back exactly, and a ramp
// through zero does not turn into a jump across the whole unsigned range.
TEST(DicomJpeg2kEncode, SignedSamplesAreSignedComponents) {
  const int rows = 16, columns = 24;
  for (int bits : {8, 12, 16}) {
    SCOPED_TRACE(bits);
    std::vector<uint8_t> image;
    // For 8 bits low is -128 and range 256, so i = 4 gives -128 + 148 = 20 and i = 7 gives -128 +
    // 3 = -125.
    const int low = -(1 << (bits - 1)), range = 1 << bits;
    for (int i = 0; i < rows * columns; ++i) {
      const int value = low + (i * 37) % range;  // wraps through negative and positive values
      if (bits == 8)
        image.push_back(static_cast<uint8_t>(value));
      else
        image.insert(image.end(), {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
    }
    for (bool isSigned : {false, true}) {
      Fragments out;
      ASSERT_TRUE(DicomJpeg2kEncode(out.list, image.data(), static_cast<uint32_t>(image.size()), rows, columns, bits,
                                    1, 1, 100, isSigned));
      ASSERT_EQ(out.list.size(), 1u);
      // The fields before Ssiz take 2 + 2 + 2 + 2 + 32 + 2 = 42 bytes, so index 42 must exist.
      // Ssiz holds the precision minus one, with the top bit set for signed samples: signed 12
      // bits gives 0x8B.
      ASSERT_GT(out.list[0].second, 42u);
      // SOC, SIZ marker, Lsiz, Rsiz, eight 32-bit sizes, Csiz: then Ssiz of the first component.
      EXPECT_EQ(out.list[0].first[42], (isSigned ? 0x80 : 0x00) | (bits - 1));
      std::vector<uint8_t> back(image.size());
      ASSERT_TRUE(DicomJpeg2kDecode(back.data(), static_cast<uint32_t>(back.size()), out.list, rows, columns, bits, 1,
                                    1));
      // Coded as unsigned, a 12-bit -1 stored as 0xFFFF loses its sign extension and returns as
      // 0x0FFF, so that case cannot equal the input. At 16 bits there are no spare bits to lose.
      if (isSigned || bits == 16) {
        EXPECT_EQ(back, image);
      }
    }
  }
}
