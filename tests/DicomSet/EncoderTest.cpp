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
  in.implicit(0x00081115, 26).item(kUndefinedLength).implicit(0x00080018, 2).text("1 ").itemEnd();
  Decoded d;
  Decode(in, kImplicit, d);
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.records.size(), 1u);
  ASSERT_EQ(d.records.begin()->second.children.size(), 1u);
  Bytes want;
  want.implicit(0x00081115, 18).item(10).implicit(0x00080018, 2).text("1 ");
  EXPECT_EQ(Encode(d.records, &d.source, kImplicit), want.data);
}

TEST(EncoderTest, UndefinedSequencesKeepTheirDelimiter) {
  Bytes in;
  in.implicit(0x00081115, kUndefinedLength).item(10).implicit(0x00080018, 2).text("1 ").sequenceEnd();
  in.implicit(0x00081199, kUndefinedLength).sequenceEnd();
  Decoded d;
  Decode(in, kImplicit, d);
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(Encode(d.records, &d.source, kImplicit), in.data);
  // The empty one: header and 8 bytes of delimiter.
  dicom::RecordMap empty;
  empty.emplace(0x00081199, std::move(d.records.find(0x00081199)->second));
  EXPECT_EQ(Encode(empty, &d.source, kExplicit).size(), 12u + 8u);
}

TEST(EncoderTest, EncapsulatedPixelDataKeepsItsOffsetTable) {
  Bytes in;
  in.explicitHeader(0x7FE00010, "OB", kUndefinedLength).item(8).u32(0).u32(12);
  in.item(4).text("abcd").item(2).text("ef").sequenceEnd();
  Decoded d;
  Decode(in, kJpegLossless, d);
  ASSERT_EQ(d.error, "");
  const auto& pixels = d.records.begin()->second;
  ASSERT_EQ(pixels.children.size(), 2u);
  for (const auto& [tag, fragment] : pixels.children) EXPECT_EQ(fragment.vr, dicom::vr::OB);

  EXPECT_EQ(Encode(d.records, &d.source, kJpegLossless), in.data);

  dicom::Encoder encoder(d.records, &d.source, kJpegLossless, LStringList());
  EXPECT_EQ(encoder.ComputeLength(0), in.size());
  auto fragment = pixels.children.begin();
  EXPECT_EQ(fragment->second.encodedOffset, 12u + 16u);
  EXPECT_EQ((++fragment)->second.encodedOffset, 12u + 16u + 12u);
}

TEST(EncoderTest, EmptyNumbersGetOneZeroValueAndEmptyTextsStayEmpty) {
  struct Case {
    const char* vr;
    uint32_t written;
  };
  for (const Case& c : {Case{"US", 2}, Case{"SS", 2}, Case{"UL", 4}, Case{"SL", 4}, Case{"FL", 4}, Case{"AT", 4},
                        Case{"FD", 8}, Case{"LO", 0}, Case{"DA", 0}}) {
    Bytes in;
    in.explicitHeader(0x00091001, c.vr, 0);
    Decoded d;
    Decode(in, kExplicit, d);
    Bytes want;
    want.explicitHeader(0x00091001, c.vr, c.written);
    for (uint32_t i = 0; i < c.written; ++i) want.data.push_back(0);
    EXPECT_EQ(Encode(d.records, &d.source, kExplicit), want.data) << c.vr;
  }
}

TEST(EncoderTest, FileMetaGroupIsNeitherCountedNorWritten) {
  Bytes in;
  in.explicitHeader(0x00020010, "UI", 2).text("1 ").explicitHeader(0x00080060, "CS", 2).text("CT");
  Decoded d;
  Decode(in, kExplicit, d);
  dicom::Encoder encoder(d.records, &d.source, kExplicit, LStringList());
  EXPECT_EQ(encoder.ComputeLength(132), 10u);
  EXPECT_EQ(d.records.find(0x00080060)->second.encodedOffset, 132u);
  Bytes want;
  want.explicitHeader(0x00080060, "CS", 2).text("CT");
  EXPECT_EQ(Encode(d.records, &d.source, kExplicit), want.data);
}

TEST(EncoderTest, SyntaxesChangeHeadersAndByteOrder) {
  Bytes in;
  in.implicit(0x00280010, 2).u16(0x0102).implicit(0x00409999, 4).text("long");
  Decoded d;
  Decode(in, kImplicit, d);
  d.records.find(0x00409999)->second.vr = dicom::vr::UR;  // a later VR with the long header
  Bytes want;
  want.explicitHeader(0x00280010, "US", 2).u16(0x0102).explicitHeader(0x00409999, "UR", 4).text("long");
  EXPECT_EQ(Encode(d.records, &d.source, kExplicit), want.data);
  // Big endian: the numbers of the headers are reversed; value bytes are copied as they are
  // (the set re-encodes held values in the new order before it saves).
  Bytes big;
  big.big = true;
  big.explicitHeader(0x00280010, "US", 2).data.push_back(0x02);
  big.data.push_back(0x01);
  big.explicitHeader(0x00409999, "UR", 4).text("long");
  EXPECT_EQ(Encode(d.records, &d.source, kBigEndian), big.data);
}

TEST(EncoderTest, HeldValuesAreWrittenFromTheirStreams) {
  dicom::RecordMap records;
  dicom::Element e;
  auto& lo = records.emplace(0x00100020, dicom::ValueRecord(0x00100020, dicom::vr::LO))->second;
  auto& us = records.emplace(0x00280010, dicom::ValueRecord(0x00280010, dicom::vr::US))->second;
  auto& ob = records.emplace(0x00091010, dicom::ValueRecord(0x00091010, dicom::vr::OB))->second;
  e.Attach(nullptr, &lo);
  e.SetValues(LVector<LVariant>{LVariant("A B"), LVariant("C")});
  e.Attach(nullptr, &us);
  e.SetValue(LVariant(uint16_t{7}));
  LMemoryStream blob;
  blob.Write(AnsiString("xyz!"));
  e.Attach(nullptr, &ob);
  e.SetStream(&blob, dicom::vr::OB);

  Bytes want;
  want.explicitHeader(0x00091010, "OB", 4).text("xyz!");
  want.explicitHeader(0x00100020, "LO", 6).text("A^B\\C ");  // the character-set pass writes carets
  want.explicitHeader(0x00280010, "US", 2).u16(7);
  EXPECT_EQ(Encode(records, nullptr, kExplicit), want.data);
}

TEST(EncoderTest, WritingIntoAFixedBlockThatIsTooSmallFails) {
  Bytes in;
  in.explicitHeader(0x00080060, "CS", 2).text("CT");
  Decoded d;
  Decode(in, kExplicit, d);
  uint8_t block[4] = {};
  LQuoteStream small(block, 0, false);
  EXPECT_EQ(ThrownText([&] { dicom::Encoder(d.records, &d.source, kExplicit, LStringList()).Write(&small); }), dicom::kBufferOverrun);
}

TEST(EncoderTest, UnchangedValuesOutsideTheSourceAreRefused) {
  dicom::RecordMap records;
  auto& record = records.emplace(0x00080060, dicom::ValueRecord(0x00080060, dicom::vr::CS))->second;
  record.length = 2;
  record.sourceOffset = 100;
  LMemoryStream source;
  source.Write(AnsiString("CT"));
  EXPECT_EQ(ThrownText([&] { Encode(records, &source, kExplicit); }), dicom::kBufferOverrun);
  EXPECT_EQ(ThrownText([&] { Encode(records, nullptr, kExplicit); }), dicom::kBufferOverrun);
}

}  // namespace
