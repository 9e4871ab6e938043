// The DICOM RLE decoder: PackBits segments, the header and the byte planes of wider samples.
#include <gtest/gtest.h>

#include <vector>

#include "CapturingLogSink.h"
#include "DicomJpg/DicomRLE.h"

namespace {

// A fragment of the given segments (each already PackBits-coded).
std::vector<uint8_t> Fragment(const std::vector<std::vector<uint8_t>>& segments) {
  std::vector<uint8_t> out(64, 0);
  auto put = [&out](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, static_cast<uint32_t>(segments.size()));
  for (size_t k = 0; k < segments.size(); ++k) {
    put(4 + 4 * k, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), segments[k].begin(), segments[k].end());
  }
  return out;
}

DicomFragmentList ListOf(std::vector<std::vector<uint8_t>>& fragments) {
  DicomFragmentList list;
  for (auto& f : fragments) list.emplace_back(f.data(), static_cast<uint32_t>(f.size()));
  return list;
}

TEST(RLESegmentDecoder, PackBitsRuns) {
  struct Case {
    std::vector<uint8_t> coded;
    std::vector<uint8_t> expected;
    bool ok;
  } cases[] = {
      {{0x02, 1, 2, 3}, {1, 2, 3, 0, 0, 0}, true},                   // literal, short plane stays
      {{0xFE, 9}, {9, 9, 9, 0, 0, 0}, true},                         // replicate 3
      {{0x00, 1, 0x80, 0xFF, 7}, {1, 7, 7, 0, 0, 0}, true},         // -128 writes nothing
      {{0x01, 1}, {1, 0, 0, 0, 0, 0}, true},                         // literal cut by the segment end
      {{0x00, 4, 0xFE}, {4, 0, 0, 0, 0, 0}, true},                   // last byte a replicate control
      {{0xF9, 5}, {5, 5, 5, 5, 5, 5}, false},                        // run of 8 into a plane of 6
      {{0x06, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6}, false},      // literal of 7 into 6
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> plane(6, 0);
    RLESegmentDecoder d;
    d.capacity = 6;
    d.output = plane.data();
    EXPECT_EQ(d.Decode(c.coded.data(), static_cast<uint32_t>(c.coded.size())), c.ok);
    EXPECT_EQ(plane, c.expected);
  }
  RLESegmentDecoder d;
  uint8_t byte = 0;
  d.capacity = 1;
  d.output = &byte;
  EXPECT_FALSE(d.Decode(nullptr, 3));
  EXPECT_FALSE(d.Decode(&byte, 0));
}

TEST(DicomRLEDecode, EightBitColourFramesAreByPlane) {
  // Two frames of 2 x 2 RGB: three segments each.
  std::vector<std::vector<uint8_t>> fragments = {
      Fragment({{0xFD, 1}, {0x03, 2, 3, 4, 5}, {0xFD, 6}}),
      Fragment({{0xFD, 7}, {0xFD, 8}, {0x01, 9, 10, 0xFF, 11}}),
  };
  std::vector<uint8_t> out(24, 0xEE);
  ASSERT_TRUE(DicomRLEDecode(out.data(), 24, ListOf(fragments), 2, 2, 8, 3, 2));
  const std::vector<uint8_t> expected = {1, 1, 1, 1, 2, 3, 4, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 9, 10, 11, 11};
  EXPECT_EQ(out, expected);
}

// 16-bit samples: the first segment carries the high bytes, the second the low ones.
TEST(DicomRLEDecode, SixteenBitFrameIsLittleEndianWords) {
  std::vector<std::vector<uint8_t>> fragments = {Fragment({{0x01, 0x12, 0xAB}, {0x01, 0x34, 0xCD}})};
  std::vector<uint8_t> out(4);
  ASSERT_TRUE(DicomRLEDecode(out.data(), 4, ListOf(fragments), 1, 2, 16, 1, 1));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
}

TEST(DicomRLEDecode, BrokenHeadersAndSegmentsFail) {
  CapturingLogSink log;
  std::vector<uint8_t> out(4, 0x77);
  auto decode = [&out](std::vector<uint8_t> fragment, int bits = 8, int frames = 1) {
    std::vector<std::vector<uint8_t>> fragments = {fragment};
    return DicomRLEDecode(out.data(), static_cast<uint32_t>(out.size()), ListOf(fragments), 2, 2, bits, 1, frames);
  };
  EXPECT_TRUE(decode(Fragment({{0xFD, 1}})));
  auto good = Fragment({{0xFD, 1}});
  // Missing segment (16 bits need two), too many segments, more than 15 segments.
  EXPECT_FALSE(decode(good, 16));
  EXPECT_FALSE(decode(Fragment({{0xFD, 1}, {0xFD, 2}})));
  auto many = good;
  many[0] = 16;
  EXPECT_FALSE(decode(many));
  // Offset inside the header, offset beyond the fragment, empty segment, header cut short.
  auto inside = good;
  inside[4] = 10;
  EXPECT_FALSE(decode(inside));
  auto beyond = good;
  beyond[4] = 200;
  EXPECT_FALSE(decode(beyond));
  EXPECT_FALSE(decode(Fragment({{}})));
  EXPECT_FALSE(decode(std::vector<uint8_t>(good.begin(), good.begin() + 40)));
  // A segment decoding to more than a plane; fewer fragments than frames; output too small.
  EXPECT_FALSE(decode(Fragment({{0xFB, 1}})));
  EXPECT_FALSE(decode(good, 8, 2));
  EXPECT_FALSE(DicomRLEDecode(out.data(), 3, DicomFragmentList{{good.data(), 66}}, 2, 2, 8, 1, 1));
  EXPECT_FALSE(DicomRLEDecode(out.data(), 4, DicomFragmentList{}, 2, 2, 8, 1, 1));
  EXPECT_TRUE(log.Contains(u"Error:RLEDataSize = 0"));
  EXPECT_FALSE(DicomRLEDecode(nullptr, 4, DicomFragmentList{{good.data(), 66}}, 2, 2, 8, 1, 1));
  EXPECT_TRUE(log.Contains(u"Error:ImageData = NULL"));
  // A failed decode leaves no stale bytes of earlier contents behind.
  std::fill(out.begin(), out.end(), 0x77);
  EXPECT_FALSE(decode(good, 16));
  EXPECT_EQ(out, std::vector<uint8_t>(4, 0));
}

}  // namespace
