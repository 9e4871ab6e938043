// Compression, decompression and the switch between uncompressed syntaxes of whole data sets:
// the decision rules, the attribute changes, and failures that must leave the set unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "DicomSet/DataSet.h"
#include "DicomSet/PixelCodec.h"
#include "DicomSet/UIDs.h"
#include "DicomSet/VR.h"
#include "SysUtils/MappedFileStream.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/QuoteStream.h"
#include "TempFolder.h"

using dicom::DataSet;
namespace uid = dicom::uid;

namespace {

constexpr uint32_t kTS = 0x00020010, kModality = 0x00080060, kSamples = 0x00280002, kPhotometric = 0x00280004,
                   kPlanar = 0x00280006, kFrames = 0x00280008, kRows = 0x00280010, kColumns = 0x00280011,
                   kBitsAllocated = 0x00280100, kBitsStored = 0x00280101, kPixelRep = 0x00280103,
                   kLossy = 0x00282110, kPixelData = 0x7FE00010;

struct Spec {
  int rows = 4, columns = 6, samples = 1, bitsAllocated = 8, bitsStored = 8, frames = 1;
  const char* photometric = "MONOCHROME2";
  int planar = 0, pixelRepresentation = 0;
  const char* modality = "OT";
  bool framesElement = true;
};

std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// A native image set; the pixel stream it borrows lives beside it.
struct Image {
  LMemoryStream pixels;
  DataSet set;
  explicit Image(const Spec& s, const std::vector<uint8_t>& bytes) {
    pixels.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    set.GetElement(kTS)->SetValue(LVariant(uid::ExplicitVRLittleEndian));
    set.GetElement(kModality)->SetValue(LVariant(s.modality));
    set.GetElement(kSamples)->SetValue(LVariant(static_cast<uint16_t>(s.samples)));
    set.GetElement(kPhotometric)->SetValue(LVariant(s.photometric));
    if (s.samples > 1) set.GetElement(kPlanar)->SetValue(LVariant(static_cast<uint16_t>(s.planar)));
    if (s.framesElement) set.GetElement(kFrames)->SetValue(LVariant(AnsiString(std::to_string(s.frames).c_str())));
    set.GetElement(kRows)->SetValue(LVariant(static_cast<uint16_t>(s.rows)));
    set.GetElement(kColumns)->SetValue(LVariant(static_cast<uint16_t>(s.columns)));
    set.GetElement(kBitsAllocated)->SetValue(LVariant(static_cast<uint16_t>(s.bitsAllocated)));
    set.GetElement(kBitsStored)->SetValue(LVariant(static_cast<uint16_t>(s.bitsStored)));
    set.GetElement(0x00280102)->SetValue(LVariant(static_cast<uint16_t>(s.bitsStored - 1)));
    set.GetElement(kPixelRep)->SetValue(LVariant(static_cast<uint16_t>(s.pixelRepresentation)));
    set.GetElement(kPixelData)->SetStream(&pixels, s.bitsAllocated > 8 ? dicom::vr::OW : dicom::vr::OB);
  }
};

AnsiString Text(DataSet& set, uint32_t tag) { return set.FindElement(tag)->GetValue().ToAnsiString().TrimRight(); }
uint32_t Number(DataSet& set, uint32_t tag) { return set.FindElement(tag)->GetValue().ToUInt(); }
AnsiString Syntax(DataSet& set) { return Text(set, kTS); }

std::vector<uint8_t> NativeBytes(DataSet& set) {
  LDicomElement* e = set.FindElement(kPixelData);
  const uint8_t* data = e->GetData();
  return data ? std::vector<uint8_t>(data, data + e->GetDataLength()) : std::vector<uint8_t>();
}

// The fragments' bytes, concatenated; a fingerprint of the encoded pixel data.
std::vector<uint8_t> FragmentBytes(DataSet& set) {
  std::vector<uint8_t> all;
  LDicomElement* e = set.FindElement(kPixelData);
  const int32_t count = e->GetValueCount();
  e->First();
  for (int32_t i = 0; i < count; ++i, e->Next())
    if (e->GetData()) all.insert(all.end(), e->GetData(), e->GetData() + e->GetDataLength());
  e->First();
  return all;
}

}  // namespace

TEST(DataSetCompress, EcgInAnyCaseIsLeftAlone) {
  Spec s;
  s.modality = "ecg";
  Image image(s, Ramp(24));
  EXPECT_TRUE(image.set.Compress(90, 0));
  EXPECT_EQ(Syntax(image.set), uid::ExplicitVRLittleEndian);
}

TEST(DataSetCompress, LosslessRoundTripsOfEveryWidth) {
  struct Case {
    int bitsAllocated, bitsStored, pixelRepresentation, frames;
    uint8_t isJpeg2000;
    const char* syntax;
  } cases[] = {{8, 8, 0, 1, 0, uid::JPEGLosslessSV1},   {8, 8, 0, 3, 1, uid::JPEG2000Lossless},
               {16, 12, 0, 10, 0, uid::JPEGLosslessSV1}, {16, 16, 1, 1, 0, uid::JPEGLosslessSV1},
               {16, 16, 1, 2, 1, uid::JPEG2000Lossless}};
  for (const Case& c : cases) {
    Spec s;
    s.bitsAllocated = c.bitsAllocated, s.bitsStored = c.bitsStored, s.pixelRepresentation = c.pixelRepresentation;
    s.frames = c.frames;
    std::vector<uint8_t> bytes = Ramp(static_cast<size_t>(24 * c.frames * c.bitsAllocated / 8));
    if (c.bitsStored == 12)
      for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] &= 0x0F;
    Image image(s, bytes);
    ASSERT_TRUE(image.set.Compress(100, c.isJpeg2000)) << c.syntax;
    EXPECT_EQ(Syntax(image.set), c.syntax);
    EXPECT_EQ(image.set.FindElement(kPixelData)->GetValueCount(), c.frames);
    EXPECT_TRUE(image.set.FindElement(kLossy)->IsEmpty());
    ASSERT_TRUE(image.set.Decompress());
    EXPECT_EQ(Syntax(image.set), uid::ExplicitVRLittleEndian);
    EXPECT_EQ(NativeBytes(image.set), bytes) << c.syntax << " " << c.frames << " frames";
  }
}

TEST(DataSetCompress, WhatAnEncapsulatedSourceNeeds) {
  // source kind (quality, isJpeg2000), request, whether the fragments stay, syntax after.
  struct Case {
    uint8_t sourceQuality, sourceJ2k, quality, isJpeg2000;
    bool unchanged;
    const char* syntax;
  } cases[] = {
      {100, 0, 100, 0, true, uid::JPEGLosslessSV1},   // lossless, same family, exactly 100
      {100, 0, 101, 0, false, uid::JPEGLosslessSV1},  // lossless, same family, not 100: re-encoded
      {100, 0, 90, 0, false, uid::JPEGBaseline8Bit},
      {90, 0, 100, 0, true, uid::JPEGBaseline8Bit},   // lossy stays lossy in its family
      {90, 1, 50, 1, true, uid::JPEG2000},            // JPEG 2000 "lossy" stays at any quality
      {90, 1, 90, 0, false, uid::JPEGBaseline8Bit},   // other family: re-encoded
      {100, 0, 100, 1, false, uid::JPEG2000Lossless},
  };
  for (const Case& c : cases) {
    Image image(Spec{}, Ramp(24));
    ASSERT_TRUE(image.set.Compress(c.sourceQuality, c.sourceJ2k));
    const std::vector<uint8_t> before = FragmentBytes(image.set);
    const AnsiString syntaxBefore = Syntax(image.set);
    ASSERT_TRUE(image.set.Compress(c.quality, c.isJpeg2000));
    EXPECT_EQ(Syntax(image.set), c.syntax) << syntaxBefore.c_str() << " asked " << int(c.quality);
    if (c.unchanged) {
      EXPECT_EQ(FragmentBytes(image.set), before) << syntaxBefore.c_str();
    }
    ASSERT_TRUE(image.set.Decompress());
    const bool lossless = std::string(c.syntax) != uid::JPEGBaseline8Bit && c.sourceQuality == 100;
    if (lossless) {
      EXPECT_EQ(NativeBytes(image.set), Ramp(24)) << c.syntax;
    }
  }
}

TEST(DataSetCompress, LossyJpegIsMarkedAndLabelledByItsProcess) {
  Image image(Spec{}, Ramp(24));
  ASSERT_TRUE(image.set.Compress(99, 0));
  EXPECT_EQ(Syntax(image.set), uid::JPEGBaseline8Bit);
  EXPECT_EQ(Text(image.set, kLossy), "01");
  EXPECT_EQ(Text(image.set, 0x00282114), "ISO_10918_1");
  EXPECT_GT(image.set.FindElement(0x00282112)->GetValue().ToDouble(), 0.0);
  ASSERT_TRUE(image.set.Decompress());
  EXPECT_EQ(Syntax(image.set), uid::ExplicitVRLittleEndian);
  EXPECT_EQ(NativeBytes(image.set).size(), 24u);
}

TEST(DataSetCompress, RleStaysForALosslessJpegRequest) {
  // One 2 x 2 frame: one PackBits segment holding a literal run of four bytes.
  std::vector<uint8_t> rle(64, 0);
  rle[0] = 1;
  rle[4] = 64;
  for (uint8_t b : {3, 10, 20, 30, 40}) rle.push_back(b);
  rle.push_back(0);  // even length
  LQuoteStream fragment(rle.data(), rle.size(), false);
  Spec s;
  s.rows = s.columns = 2;
  Image image(s, {});
  image.set.GetElement(kTS)->SetValue(LVariant(uid::RLELossless));
  image.set.GetElement(kPixelData)->SetFragments(LVector<LStream*>{&fragment});
  EXPECT_TRUE(image.set.Compress(100, 0));
  EXPECT_EQ(Syntax(image.set), uid::RLELossless);
  ASSERT_TRUE(image.set.Decompress());
  EXPECT_EQ(NativeBytes(image.set), (std::vector<uint8_t>{10, 20, 30, 40}));
}

TEST(DataSetCompress, PlanarColourIsInterleavedFrameByFrame) {
  Spec s;
  s.rows = 1, s.columns = 2, s.samples = 3, s.planar = 1, s.frames = 2, s.photometric = "RGB";
  // Frame 1: R R G G B B; frame 2 likewise.
  Image image(s, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16});
  ASSERT_TRUE(image.set.Compress(100, 0));
  EXPECT_EQ(Number(image.set, kPlanar), 0u);
  ASSERT_TRUE(image.set.Decompress());
  EXPECT_EQ(NativeBytes(image.set), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6, 11, 13, 15, 12, 14, 16}));
}

TEST(DataSetCompress, PaletteColourBecomesRgb) {
  Spec s;
  s.rows = 1, s.columns = 2, s.photometric = "PALETTE COLOR";
  Image image(s, {0, 1});
  std::vector<uint8_t> red = {0x00, 0x10, 0x00, 0x20}, green = {0x00, 0x30, 0x00, 0x40}, blue = {0x00, 0x50, 0x00, 0x60};
  LQuoteStream r(red.data(), 4, false), g(green.data(), 4, false), b(blue.data(), 4, false);
  LStream* tables[] = {&r, &g, &b};
  for (uint32_t i = 0; i < 3; ++i) {
    image.set.GetElement(0x00281101 + i)->SetValues(
        LVector<LVariant>{LVariant(uint16_t{2}), LVariant(uint16_t{0}), LVariant(uint16_t{16})});
    image.set.GetElement(0x00281201 + i)->SetStream(tables[i], dicom::vr::OW);
  }
  ASSERT_TRUE(image.set.Compress(100, 0));
  EXPECT_EQ(Number(image.set, kSamples), 3u);
  EXPECT_EQ(Text(image.set, kPhotometric), "RGB");
  EXPECT_EQ(Number(image.set, kPlanar), 0u);
  ASSERT_TRUE(image.set.Decompress());
  EXPECT_EQ(NativeBytes(image.set), (std::vector<uint8_t>{0x10, 0x30, 0x50, 0x20, 0x40, 0x60}));
}

// Bits above Bits Stored are no part of a sample: lossless output keeps the stored bits exactly.
TEST(DataSetCompress, Monochrome2SamplesAreMaskedToTheirStoredBits) {
  for (int bitsStored : {12, 16}) {
    Spec s;
    s.rows = 1, s.columns = 2, s.bitsAllocated = 16, s.bitsStored = bitsStored;
    const std::vector<uint8_t> bytes = {0x88, 0x13, 0x10, 0x00};  // 5000, 16
    Image image(s, bytes);
    ASSERT_TRUE(image.set.Compress(100, 0));
    ASSERT_TRUE(image.set.Decompress());
    const std::vector<uint8_t> want = bitsStored == 12 ? std::vector<uint8_t>{0x88, 0x03, 0x10, 0x00} : bytes;
    EXPECT_EQ(NativeBytes(image.set), want) << bitsStored;
  }
}

TEST(DataSetCompress, FramesWithoutNumberOfFramesCountFromTheFragments) {
  Spec s;
  s.frames = 2;
  Image image(s, Ramp(48));
  ASSERT_TRUE(image.set.Compress(100, 0));
  image.set.RemoveElement(kFrames);
  ASSERT_TRUE(image.set.Decompress());
  EXPECT_EQ(NativeBytes(image.set), Ramp(48));

  s.framesElement = false;
  Image single(s, Ramp(48));
  ASSERT_TRUE(single.set.Compress(100, 0));
  EXPECT_EQ(single.set.FindElement(kPixelData)->GetValueCount(), 1);
}

TEST(DataSetCompress, BigEndianSourceEndsLittleEndian) {
  Spec s;
  s.rows = 1, s.columns = 2, s.bitsAllocated = 16, s.bitsStored = 16;
  Image image(s, {0x01, 0x02, 0x03, 0x04});
  image.set.ChangeTransferSyntax(uid::ExplicitVRBigEndian);
  ASSERT_TRUE(image.set.Compress(100, 0));
  LMemoryStream saved;
  image.set.SaveToStream(&saved);
  DataSet reread(&saved);
  EXPECT_EQ(Number(reread, kRows), 1u);
  EXPECT_EQ(Number(reread, kColumns), 2u);
  ASSERT_TRUE(reread.Decompress());
  EXPECT_EQ(NativeBytes(reread), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
}

TEST(DataSetCompress, EncapsulatedWithoutFragmentsTakesTheTargetSyntax) {
  Spec s;
  s.samples = 3, s.planar = 1, s.photometric = "RGB";
  Image image(s, {});
  image.set.GetElement(kTS)->SetValue(LVariant(uid::JPEGLosslessSV1));
  image.set.GetElement(kPixelData)->SetFragments(LVector<LStream*>{});
  ASSERT_TRUE(image.set.Compress(100, 1));
  EXPECT_EQ(Syntax(image.set), uid::JPEG2000Lossless);
  EXPECT_EQ(Number(image.set, kPlanar), 0u);
  EXPECT_EQ(image.set.FindElement(kPixelData)->GetValueCount(), 0);
}

TEST(DataSetCompress, FailuresLeaveTheSetAsItWas) {
  CapturingLogSink log;
  std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x00, 0x04, 0x00, 0x06, 0x01, 0x01, 0x11};
  LQuoteStream fragment(garbage.data(), garbage.size(), false);
  Image image(Spec{}, {});
  image.set.GetElement(kTS)->SetValue(LVariant(uid::JPEGLosslessSV1));
  image.set.GetElement(kPixelData)->SetFragments(LVector<LStream*>{&fragment});
  EXPECT_FALSE(image.set.Decompress());
  EXPECT_FALSE(image.set.Compress(90, 1));
  image.set.ChangeTransferSyntax(uid::ExplicitVRLittleEndian);
  EXPECT_EQ(Syntax(image.set), uid::JPEGLosslessSV1);
  EXPECT_EQ(FragmentBytes(image.set), garbage);
  EXPECT_TRUE(log.Contains(u"Decompression failed."));

  // Native data shorter than its attributes say is not encoded.
  Image shortImage(Spec{}, Ramp(23));
  EXPECT_FALSE(shortImage.set.Compress(100, 0));
  EXPECT_EQ(Syntax(shortImage.set), uid::ExplicitVRLittleEndian);
  EXPECT_EQ(NativeBytes(shortImage.set), Ramp(23));
}

TEST(DataSetChangeTransferSyntax, ByteOrderSwitchAndIgnoredTargets) {
  Spec s;
  s.rows = 1, s.columns = 2, s.bitsAllocated = 16, s.bitsStored = 16;
  const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04};
  Image image(s, bytes);
  image.set.ChangeTransferSyntax(uid::JPEGLosslessSV1);
  EXPECT_EQ(Syntax(image.set), uid::ExplicitVRLittleEndian);

  image.set.ChangeTransferSyntax(uid::ExplicitVRBigEndian);
  EXPECT_EQ(Syntax(image.set), uid::ExplicitVRBigEndian);
  EXPECT_EQ(NativeBytes(image.set), (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03}));
  EXPECT_EQ(Number(image.set, kRows), 1u);
  // The borrowed pixel stream is never written to.
  EXPECT_EQ(std::vector<uint8_t>(image.pixels.Memory(), image.pixels.Memory() + 4), bytes);
  image.set.ChangeTransferSyntax(uid::ExplicitVRBigEndian);
  EXPECT_EQ(NativeBytes(image.set), (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03}));

  LMemoryStream saved;
  image.set.SaveToStream(&saved);
  DataSet big(&saved);
  EXPECT_EQ(Number(big, kColumns), 2u);
  big.ChangeTransferSyntax(uid::ImplicitVRLittleEndian);
  EXPECT_EQ(NativeBytes(big), bytes);
}

// The bytes reversed by a change of byte order are those of the unit DCMTK and pydicom read:
// 32-bit samples as 4-byte units, 16-bit samples and any data held as OW as words; 8-bit data
// held as OB as it is. Back in little endian (and through a compression from big endian) the
// bytes are the original ones.
TEST(DataSetChangeTransferSyntax, SwapUnitFollowsSampleWidthAndVR) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    int bitsAllocated;
    uint32_t vr;
    std::vector<uint8_t> big;
  } cases[] = {
      {32, dicom::vr::OW, {4, 3, 2, 1, 8, 7, 6, 5}},
      {16, dicom::vr::OW, {2, 1, 4, 3, 6, 5, 8, 7}},
      {8, dicom::vr::OW, {2, 1, 4, 3, 6, 5, 8, 7}},
      {8, dicom::vr::OB, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitsAllocated << " bits, OW " << (c.vr == dicom::vr::OW));
    Spec s;
    s.rows = 1, s.columns = 64 / c.bitsAllocated, s.bitsAllocated = s.bitsStored = c.bitsAllocated;
    Image image(s, bytes);
    image.set.GetElement(kPixelData)->SetStream(&image.pixels, c.vr);
    image.set.ChangeTransferSyntax(uid::ExplicitVRBigEndian);
    EXPECT_EQ(NativeBytes(image.set), c.big);

    LMemoryStream saved;
    image.set.SaveToStream(&saved);
    DataSet big(&saved);
    big.ChangeTransferSyntax(uid::ExplicitVRLittleEndian);
    EXPECT_EQ(NativeBytes(big), bytes);

    if (c.bitsAllocated <= 16) {
      ASSERT_TRUE(image.set.Compress(100, 0));
      ASSERT_TRUE(image.set.Decompress());
      EXPECT_EQ(NativeBytes(image.set), bytes);
    }
  }
}

TEST(DataSetChangeTransferSyntax, EncapsulatedSetWithoutPixelDataIsRelabelled) {
  for (const char* target : {uid::ImplicitVRLittleEndian, uid::ExplicitVRLittleEndian, uid::ExplicitVRBigEndian}) {
    DataSet set;
    set.GetElement(kTS)->SetValue(LVariant(uid::JPEGLosslessSV1));
    set.GetElement(kRows)->SetValue(LVariant(uint16_t{4}));
    set.ChangeTransferSyntax(target);
    EXPECT_EQ(Syntax(set), target);
    EXPECT_EQ(Number(set, kRows), 4u);
  }
  DataSet set;
  set.GetElement(kTS)->SetValue(LVariant(uid::JPEG2000Lossless));
  EXPECT_TRUE(set.Decompress());
  EXPECT_EQ(Syntax(set), uid::ExplicitVRLittleEndian);
}

// Streams of 8-bit samples under Bits Allocated 16 (valid for lossless JPEG) fill 16-bit words;
// a stream deeper than the image's samples fails and leaves the set as it was.
TEST(DataSetDecompress, StreamPrecisionMeetsBitsAllocated) {
  std::vector<uint8_t> widened;
  for (uint8_t b : Ramp(48)) widened.insert(widened.end(), {b, 0});
  for (uint8_t isJpeg2000 : {0, 1}) {
    SCOPED_TRACE(int(isJpeg2000));
    Spec s;
    s.frames = 2;
    Image image(s, Ramp(48));
    ASSERT_TRUE(image.set.Compress(100, isJpeg2000));
    image.set.GetElement(kBitsAllocated)->SetValue(LVariant(uint16_t{16}));
    ASSERT_TRUE(image.set.Decompress());
    EXPECT_EQ(NativeBytes(image.set), widened);
    EXPECT_EQ(image.set.FindElement(kPixelData)->GetVR(), dicom::vr::OW);

    Spec deep;
    deep.bitsAllocated = 16, deep.bitsStored = 12;
    std::vector<uint8_t> words = Ramp(48);
    for (size_t i = 1; i < words.size(); i += 2) words[i] &= 0x0F;
    Image twelve(deep, words);
    ASSERT_TRUE(twelve.set.Compress(100, isJpeg2000));
    const std::vector<uint8_t> fragments = FragmentBytes(twelve.set);
    twelve.set.GetElement(kBitsAllocated)->SetValue(LVariant(uint16_t{8}));
    EXPECT_FALSE(twelve.set.Decompress());
    EXPECT_EQ(FragmentBytes(twelve.set), fragments);
  }
}

// Frame counts and geometry come from outside: they are checked against the fragments before the
// decoded image is allocated (here 16000 frames of 256 x 256 words, 2 GB, from one fragment).
TEST(DataSetDecompress, FramesAreCheckedBeforeTheImageIsAllocated) {
  CapturingLogSink log;
  Spec s;
  s.rows = s.columns = 256, s.bitsAllocated = s.bitsStored = 16, s.frames = 16000;
  Image image(s, {});
  std::vector<uint8_t> tiny = {0xFF, 0xD8, 0xFF, 0xD9};
  LQuoteStream fragment(tiny.data(), tiny.size(), false);
  image.set.GetElement(kTS)->SetValue(LVariant(uid::JPEGLosslessSV1));
  image.set.GetElement(kPixelData)->SetFragments(LVector<LStream*>{&fragment});
  EXPECT_FALSE(image.set.Decompress());
  EXPECT_TRUE(log.Contains(u"16000 frames but only 1 fragments."));
  EXPECT_EQ(Syntax(image.set), uid::JPEGLosslessSV1);

  // Every frame's header must describe the attributes' image.
  for (uint8_t isJpeg2000 : {0, 1}) {
    Spec two;
    two.frames = 2;
    Image other(two, Ramp(48));
    ASSERT_TRUE(other.set.Compress(100, isJpeg2000));
    other.set.GetElement(kRows)->SetValue(LVariant(uint16_t{8}));
    EXPECT_FALSE(other.set.Decompress());
    EXPECT_TRUE(log.Contains(u"Frame 0 does not hold 8 x 6 x 1 samples of 8 bits."));
  }
}

namespace {

uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Offset of the first item after the encapsulated Pixel Data header in explicit VR bytes.
size_t OffsetTableItem(const std::vector<uint8_t>& b) {
  const uint8_t header[] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  auto it = std::search(b.begin(), b.end(), std::begin(header), std::end(header));
  return it == b.end() ? 0 : static_cast<size_t>(it - b.begin()) + sizeof header;
}

}  // namespace

// Re-encoded frames get one Basic Offset Table entry each, pointing at their items; a value read
// from a file is written back with its table and fragments byte for byte.
TEST(DataSetCompress, OffsetTableHasOneEntryPerFrameAndSurvivesResave) {
  Spec s;
  s.frames = 3;
  Image image(s, Ramp(72));
  ASSERT_TRUE(image.set.Compress(100, 1));
  LMemoryStream saved;
  image.set.SaveToStream(&saved);
  const std::vector<uint8_t> bytes(saved.Memory(), saved.Memory() + saved.GetSize());
  const size_t table = OffsetTableItem(bytes);
  ASSERT_NE(table, 0u);
  ASSERT_EQ(Le32At(bytes, table), 0xE000FFFEu);
  ASSERT_EQ(Le32At(bytes, table + 4), 12u);
  const size_t first = table + 8 + 12;
  for (size_t f = 0, expected = 0; f < 3; ++f) {
    const uint32_t offset = Le32At(bytes, table + 8 + 4 * f);
    EXPECT_EQ(offset, expected) << f;
    ASSERT_EQ(Le32At(bytes, first + offset), 0xE000FFFEu) << f;
    expected = offset + 8 + Le32At(bytes, first + offset + 4);
  }

  DataSet reread(&saved);
  LMemoryStream again;
  reread.SaveToStream(&again);
  const std::vector<uint8_t> resaved(again.Memory(), again.Memory() + again.GetSize());
  const size_t tableAgain = OffsetTableItem(resaved);
  ASSERT_NE(tableAgain, 0u);
  EXPECT_TRUE(std::equal(bytes.begin() + table, bytes.end(), resaved.begin() + tableAgain, resaved.end()));
}

namespace {

// A multi-frame image of 16-bit words with 12 bits stored (or bytes), each frame different.
std::vector<uint8_t> Frames(const Spec& s) {
  const size_t frameBytes = static_cast<size_t>(s.rows * s.columns * s.samples * (s.bitsAllocated / 8));
  std::vector<uint8_t> v(frameBytes * s.frames);
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t f = i / frameBytes, at = i % frameBytes;
    v[i] = static_cast<uint8_t>((at * 7 + f * 131 + (at / 64) * f) & 0xFF);
    if (s.bitsStored == 12 && i % 2 == 1) v[i] &= 0x0F;
  }
  return v;
}

std::vector<uint8_t> Saved(DataSet& set) {
  LMemoryStream saved;
  set.SaveToStream(&saved);
  return std::vector<uint8_t>(saved.Memory(), saved.Memory() + saved.GetSize());
}

// The set saved as a file and read back through a mapping of it, as the intake reads a stored
// object: the frames' pages are given back as they are copied out.
struct MappedImage {
  TempFolder folder;
  std::vector<uint8_t> bytes;  // the file
  std::unique_ptr<LMappedFileStream> file;
  std::unique_ptr<DataSet> set;
  explicit MappedImage(DataSet& from) : bytes(Saved(from)) {
    TempFolder::WriteBytes(folder.Path("object.dcm"), std::string(bytes.begin(), bytes.end()));
    file = std::make_unique<LMappedFileStream>(folder.Wide("object.dcm"));
    set = std::make_unique<DataSet>(file.get());
  }
};

// The frame content that the failing encoder below refuses: words within 12 bits, so they come
// through the masking to the stored bits unchanged.
constexpr uint8_t kRefusedFrame[] = {0xBA, 0x0D, 0xF0, 0x0D, 0xAD, 0x0B, 0x1E, 0x0C};
std::atomic<bool> refuseMarkedFrames{false};

// The linked encoder, except that while refuseMarkedFrames is set it fails on a frame that starts
// with kRefusedFrame. It stays registered (registrations are for the program's life) and passes
// everything else on.
class FrameRefusingEncoder : public dicom::PixelEncoder {
 public:
  explicit FrameRefusingEncoder(const dicom::PixelEncoder& real) : real_(real) {}
  const char* EncodedSyntax(int32_t bits, uint8_t isJpeg2000, uint8_t quality) const override {
    return real_.EncodedSyntax(bits, isJpeg2000, quality);
  }
  bool IsLossy(int32_t bits, uint8_t isJpeg2000, uint8_t quality) const override {
    return real_.IsLossy(bits, isJpeg2000, quality);
  }
  bool Encode(DicomFragmentList& out, const uint8_t* image, uint32_t imageSize, int32_t rows, int32_t columns,
              int32_t bits, int32_t samples, int32_t frames, uint8_t isJpeg2000, uint8_t quality,
              uint8_t isSigned) const override {
    const uint32_t frameBytes = imageSize / static_cast<uint32_t>(std::max(frames, 1));
    for (int32_t f = 0; refuseMarkedFrames && f < frames; ++f)
      if (std::equal(std::begin(kRefusedFrame), std::end(kRefusedFrame), image + f * frameBytes)) return false;
    return real_.Encode(out, image, imageSize, rows, columns, bits, samples, frames, isJpeg2000, quality, isSigned);
  }
  void ConvertYbrToRgb(uint8_t* pixels, int32_t columns, int32_t rows, int32_t frames, int32_t bitsAllocated,
                       int32_t bitsStored) const override {
    real_.ConvertYbrToRgb(pixels, columns, rows, frames, bitsAllocated, bitsStored);
  }

 private:
  const dicom::PixelEncoder& real_;
};

void InstallFrameRefusingEncoder() {
  static const FrameRefusingEncoder encoder(*dicom::FindPixelEncoder());
  static const bool registered = (dicom::RegisterPixelEncoder(encoder), true);
  (void)registered;
}

// Sets the compression threads for a scope.
struct CompressThreadsFor {
  explicit CompressThreadsFor(size_t threads) { dicom::SetCompressThreads(threads); }
  ~CompressThreadsFor() { dicom::SetCompressThreads(0); }
};

}  // namespace

// The frames of one image are encoded on several threads at once; the object is byte for byte the
// one a single thread makes, for every codec, from native frames (copied a few at a time, from
// memory or from a mapped file) and from frames decoded out of an encapsulated source.
TEST(DataSetCompress, FramesEncodedOnSeveralThreadsMakeTheObjectOneThreadMakes) {
  struct Case {
    const char* name;
    int bitsAllocated, bitsStored, samples;
    const char* photometric;
    uint8_t quality, isJpeg2000;
    bool lossless;
    uint8_t sourceJ2k = 2;  // 0 or 1: the source is encapsulated (lossless JPEG or JPEG 2000) first
  } cases[] = {
      {"JPEG 2000 of 12 bits, as the intake asks", 16, 12, 1, "MONOCHROME2", 70, 1, true},
      {"JPEG 2000 lossless", 16, 12, 1, "MONOCHROME2", 100, 1, true},
      {"lossless JPEG of colour", 8, 8, 3, "RGB", 100, 0, true},
      {"lossy JPEG", 8, 8, 1, "MONOCHROME2", 90, 0, false},
      {"JPEG 2000 from lossless JPEG", 16, 12, 1, "MONOCHROME2", 70, 1, true, 0},
      {"lossless JPEG from JPEG 2000", 16, 12, 1, "MONOCHROME2", 100, 0, true, 1},
  };
  for (const Case& c : cases) {
    Spec s;
    s.rows = 40, s.columns = 72, s.frames = 13;  // not a multiple of any thread count tried
    s.bitsAllocated = c.bitsAllocated, s.bitsStored = c.bitsStored, s.samples = c.samples;
    s.photometric = c.photometric;
    const std::vector<uint8_t> pixels = Frames(s);
    std::vector<uint8_t> single;
    for (size_t threads : {1, 4, 3, 8}) {
      CompressThreadsFor using_(threads);
      Image image(s, pixels);
      if (c.sourceJ2k != 2) { ASSERT_TRUE(image.set.Compress(101, c.sourceJ2k)) << c.name; }
      ASSERT_TRUE(image.set.Compress(c.quality, c.isJpeg2000)) << c.name << ", " << threads << " threads";
      EXPECT_EQ(image.set.FindElement(kPixelData)->GetValueCount(), s.frames) << c.name;
      const std::vector<uint8_t> bytes = Saved(image.set);
      if (threads == 1)
        single = bytes;
      else
        EXPECT_TRUE(bytes == single) << c.name << ": " << threads << " threads wrote another object";
      if (c.sourceJ2k == 2 && threads > 1) {
        // The same file, once read into memory on one thread and once mapped.
        Image native(s, pixels);
        MappedImage mapped(native.set);
        LMemoryStream loaded;
        loaded.WriteBuffer(mapped.bytes.data(), static_cast<uint32_t>(mapped.bytes.size()));
        ASSERT_TRUE(mapped.set->Compress(c.quality, c.isJpeg2000)) << c.name << ", mapped";
        CompressThreadsFor one(1);
        DataSet read(&loaded);
        ASSERT_TRUE(read.Compress(c.quality, c.isJpeg2000)) << c.name;
        EXPECT_TRUE(Saved(*mapped.set) == Saved(read)) << c.name << ": " << threads << " threads, mapped source";
      }
      if (c.lossless) {
        ASSERT_TRUE(image.set.Decompress()) << c.name;
        EXPECT_TRUE(NativeBytes(image.set) == pixels) << c.name << ", " << threads << " threads";
      }
    }
  }
}

// A frame that cannot be encoded fails the object, whichever thread meets it: the set keeps its
// pixel data and syntax (read from a mapped file too), and no fragment of the other frames is left
// behind.
TEST(DataSetCompress, OneFrameThatFailsFailsTheObject) {
  InstallFrameRefusingEncoder();
  CapturingLogSink log;
  Spec s;
  s.rows = 40, s.columns = 72, s.frames = 13, s.bitsAllocated = 16, s.bitsStored = 12;
  std::vector<uint8_t> pixels = Frames(s);
  const size_t frameBytes = pixels.size() / s.frames;
  for (int marked : {9, 0, 12}) {
    std::vector<uint8_t> bytes = pixels;
    std::copy(std::begin(kRefusedFrame), std::end(kRefusedFrame), bytes.begin() + marked * frameBytes);
    for (size_t threads : {1, 4}) {
      CompressThreadsFor using_(threads);
      // Native frames.
      Image image(s, bytes);
      const std::vector<uint8_t> before = Saved(image.set);
      refuseMarkedFrames = true;
      EXPECT_FALSE(image.set.Compress(70, 1)) << "frame " << marked << ", " << threads << " threads";
      refuseMarkedFrames = false;
      EXPECT_EQ(Syntax(image.set), uid::ExplicitVRLittleEndian);
      EXPECT_TRUE(Saved(image.set) == before) << "frame " << marked;

      // Native frames of a mapped file: the pages of the frames copied before the failure were
      // given back, and they read back as the file holds them.
      MappedImage mapped(image.set);
      refuseMarkedFrames = true;
      EXPECT_FALSE(mapped.set->Compress(70, 1)) << "frame " << marked << ", " << threads << " threads, mapped";
      refuseMarkedFrames = false;
      EXPECT_EQ(Syntax(*mapped.set), uid::ExplicitVRLittleEndian);
      EXPECT_TRUE(Saved(*mapped.set) == before) << "frame " << marked << ", mapped";

      // Frames decoded from an encapsulated source.
      Image encapsulated(s, bytes);
      ASSERT_TRUE(encapsulated.set.Compress(100, 0));
      const std::vector<uint8_t> fragments = FragmentBytes(encapsulated.set);
      refuseMarkedFrames = true;
      EXPECT_FALSE(encapsulated.set.Compress(70, 1)) << "frame " << marked << ", " << threads << " threads";
      refuseMarkedFrames = false;
      EXPECT_EQ(Syntax(encapsulated.set), uid::JPEGLosslessSV1);
      EXPECT_TRUE(FragmentBytes(encapsulated.set) == fragments) << "frame " << marked;
    }
  }
  EXPECT_TRUE(log.Contains(u"Compression failure."));
}
