#include "DicomSet/Encoder.h"

#include <gtest/gtest.h>

#include "DataSetBytes.h"
#include "DicomSet/Element.h"
#include "SysUtils/QuoteStream.h"

namespace {

using namespace testbytes;
using dicom::kUndefinedLength;

TEST(EncoderTest, DefinedSequenceWithOpenItemIsWrittenWithComputedLengths) {
  Bytes in;
  in.ImplicitHeader(0x00081115, 26).Item(kUndefinedLength).ImplicitHeader(0x00080018, 2).Raw("1 ").ItemEnd();
  Decoded d;
  Decode(in, kImplicit, d);
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.records.size(), 1u);
  ASSERT_EQ(d.records.begin()->ExistingChildren().size(), 1u);
  Bytes want;
  want.ImplicitHeader(0x00081115, 18).Item(10).ImplicitHeader(0x00080018, 2).Raw("1 ");
  EXPECT_EQ(Encode(d.records, &d.source, kImplicit), want.data);
}

TEST(EncoderTest, UndefinedSequencesKeepTheirDelimiter) {
  Bytes in;
  in.ImplicitHeader(0x00081115, kUndefinedLength).Item(10).ImplicitHeader(0x00080018, 2).Raw("1 ").SequenceEnd();
  in.ImplicitHeader(0x00081199, kUndefinedLength).SequenceEnd();
  Decoded d;
  Decode(in, kImplicit, d);
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(Encode(d.records, &d.source, kImplicit), in.data);
  // The empty one: header and 8 bytes of delimiter.
  dicom::RecordMap empty;
  empty.emplace(0x00081199, std::move(*d.records.find(0x00081199)));
  EXPECT_EQ(Encode(empty, &d.source, kExplicit).size(), 12u + 8u);
}

TEST(EncoderTest, EncapsulatedPixelDataKeepsItsOffsetTable) {
  Bytes in;
  in.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Item(8).U32(0).U32(12);
  in.Item(4).Raw("abcd").Item(2).Raw("ef").SequenceEnd();
  Decoded d;
  Decode(in, kJpegLossless, d);
  ASSERT_EQ(d.error, "");
  const auto& pixels = *d.records.begin();
  ASSERT_EQ(pixels.ChildCount(), 2u);
  for (const dicom::ValueRecord& fragment : pixels.ExistingChildren()) EXPECT_EQ(fragment.vr, dicom::vr::OB);

  EXPECT_EQ(Encode(d.records, &d.source, kJpegLossless), in.data);

  dicom::Encoder encoder(d.records, &d.source, kJpegLossless, LStringList());
  EXPECT_EQ(encoder.ComputeLength(0), in.size());
  auto fragment = pixels.ExistingChildren().begin();
  EXPECT_EQ(fragment->encodedOffset, 12u + 16u);
  EXPECT_EQ((++fragment)->encodedOffset, 12u + 16u + 12u);
}

TEST(EncoderTest, EmptyNumbersGetOneZeroValueAndEmptyTextsStayEmpty) {
  struct Case {
    const char* vr;
    uint32_t written;
  };
  for (const Case& c : {Case{"US", 2}, Case{"SS", 2}, Case{"UL", 4}, Case{"SL", 4}, Case{"FL", 4}, Case{"AT", 4},
                        Case{"FD", 8}, Case{"LO", 0}, Case{"DA", 0}}) {
    Bytes in;
    in.ExplicitHeader(0x00091001, c.vr, 0);
    Decoded d;
    Decode(in, kExplicit, d);
    Bytes want;
    want.ExplicitHeader(0x00091001, c.vr, c.written);
    for (uint32_t i = 0; i < c.written; ++i) want.data.push_back(0);
    EXPECT_EQ(Encode(d.records, &d.source, kExplicit), want.data) << c.vr;
  }
}

TEST(EncoderTest, FileMetaGroupIsNeitherCountedNorWritten) {
  Bytes in;
  in.ExplicitHeader(0x00020010, "UI", 2).Raw("1 ").ExplicitHeader(0x00080060, "CS", 2).Raw("CT");
  Decoded d;
  Decode(in, kExplicit, d);
  dicom::Encoder encoder(d.records, &d.source, kExplicit, LStringList());
  EXPECT_EQ(encoder.ComputeLength(132), 10u);
  EXPECT_EQ(d.records.find(0x00080060)->encodedOffset, 132u);
  Bytes want;
  want.ExplicitHeader(0x00080060, "CS", 2).Raw("CT");
  EXPECT_EQ(Encode(d.records, &d.source, kExplicit), want.data);
}

TEST(EncoderTest, SyntaxesChangeHeadersAndByteOrder) {
  Bytes in;
  in.ImplicitHeader(0x00280010, 2).U16(0x0102).ImplicitHeader(0x00409999, 4).Raw("long");
  Decoded d;
  Decode(in, kImplicit, d);
  d.records.find(0x00409999)->vr = dicom::vr::UR;  // a later VR with the long header
  Bytes want;
  want.ExplicitHeader(0x00280010, "US", 2).U16(0x0102).ExplicitHeader(0x00409999, "UR", 4).Raw("long");
  EXPECT_EQ(Encode(d.records, &d.source, kExplicit), want.data);
  // Big endian: the numbers of the headers are reversed; value bytes are copied as they are
  // (the set re-encodes held values in the new order before it saves).
  Bytes big;
  big.bigEndian = true;
  big.ExplicitHeader(0x00280010, "US", 2).data.push_back(0x02);
  big.data.push_back(0x01);
  big.ExplicitHeader(0x00409999, "UR", 4).Raw("long");
  EXPECT_EQ(Encode(d.records, &d.source, kBigEndian), big.data);
}

TEST(EncoderTest, HeldValuesAreWrittenFromTheirStreams) {
  dicom::RecordMap records;
  dicom::Element e;
  // Records sit in one array: take their addresses once they are all in.
  records.emplace(0x00100020, dicom::ValueRecord(0x00100020, dicom::vr::LO));
  records.emplace(0x00280010, dicom::ValueRecord(0x00280010, dicom::vr::US));
  records.emplace(0x00091010, dicom::ValueRecord(0x00091010, dicom::vr::OB));
  auto& lo = *records.find(0x00100020);
  auto& us = *records.find(0x00280010);
  auto& ob = *records.find(0x00091010);
  e.Attach(nullptr, &lo);
  e.SetValues(LVector<LVariant>{LVariant("A B"), LVariant("C")});
  e.Attach(nullptr, &us);
  e.SetValue(LVariant(uint16_t{7}));
  LMemoryStream blob;
  blob.Write(AnsiString("xyz!"));
  e.Attach(nullptr, &ob);
  e.SetStream(&blob, dicom::vr::OB);

  Bytes want;
  want.ExplicitHeader(0x00091010, "OB", 4).Raw("xyz!");
  want.ExplicitHeader(0x00100020, "LO", 6).Raw("A^B\\C ");  // the character-set pass writes carets
  want.ExplicitHeader(0x00280010, "US", 2).U16(7);
  EXPECT_EQ(Encode(records, nullptr, kExplicit), want.data);
}

TEST(EncoderTest, WritingIntoAFixedBlockThatIsTooSmallFails) {
  Bytes in;
  in.ExplicitHeader(0x00080060, "CS", 2).Raw("CT");
  Decoded d;
  Decode(in, kExplicit, d);
  uint8_t block[4] = {};
  LQuoteStream small(block, 0, false);
  EXPECT_EQ(ThrownText([&] { dicom::Encoder(d.records, &d.source, kExplicit, LStringList()).Write(&small); }), dicom::kBufferOverrun);
}

TEST(EncoderTest, UnchangedValuesOutsideTheSourceAreRefused) {
  dicom::RecordMap records;
  auto& record = *records.emplace(0x00080060, dicom::ValueRecord(0x00080060, dicom::vr::CS));
  record.length = 2;
  record.sourceOffset = 100;
  LMemoryStream source;
  source.Write(AnsiString("CT"));
  EXPECT_EQ(ThrownText([&] { Encode(records, &source, kExplicit); }), dicom::kBufferOverrun);
  EXPECT_EQ(ThrownText([&] { Encode(records, nullptr, kExplicit); }), dicom::kBufferOverrun);
}

// Items added under a record whose VR is not SQ (an element the writer did not know, read as UN
// with a defined length) are written as a sequence, never dropped.
TEST(EncoderTest, ItemsUnderAnyVRAreWrittenAsASequence) {
  for (uint32_t code : {dicom::vr::UN, dicom::vr::LO}) {
    dicom::RecordMap records;
    dicom::Element e;
    auto& un = *records.emplace(0x00091110, dicom::ValueRecord(0x00091110, code));
    e.Attach(nullptr, &un);
    e.AddChild(dicom::kItemTag)->AddChild(0x00081150)->SetValue(LVariant("1.2"));
    Bytes item;
    item.ExplicitHeader(0x00081150, "UI", 4).Raw(std::string("1.2\0", 4));
    Bytes want;
    want.ExplicitHeader(0x00091110, "SQ", 8 + item.size()).Item(item.size()).Raw(std::string(item.data.begin(), item.data.end()));
    EXPECT_EQ(Encode(records, nullptr, kExplicit), want.data) << code;
  }
}

}  // namespace
