#include "DicomSet/Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "CapturingLogSink.h"
#include "DataSetBytes.h"
#include "DicomSet/DataDictionary.h"
#include "DicomSet/Element.h"

namespace {

using namespace testbytes;
using dicom::kItemTag;
using dicom::kUndefinedLength;

// Odd value lengths are read as they are, with a log record naming the element, and written back
// padded to even: text with a space, UIDs and binary values with a NUL, in items and fragments too.
TEST(DecoderTest, OddLengthsAreReadAndWrittenPaddedToEven) {
  struct Case {
    const char* name;
    Bytes in;
    const char* syntax;
    Bytes out;
  };
  std::vector<Case> cases;
  {
    Case c{"text", {}, kImplicit, {}};
    c.in.ImplicitHeader(0x00100010, 5).Raw("Smith").ImplicitHeader(0x00100020, 2).Raw("ID");
    c.out.ImplicitHeader(0x00100010, 6).Raw("Smith ").ImplicitHeader(0x00100020, 2).Raw("ID");
    cases.push_back(c);
  }
  {
    Case c{"uid and binary", {}, kExplicit, {}};
    c.in.ExplicitHeader(0x00080018, "UI", 5).Raw("1.2.3").ExplicitHeader(0x7FE00010, "OB", 9).Raw("123456789");
    c.out.ExplicitHeader(0x00080018, "UI", 6).Raw(std::string("1.2.3\0", 6)).ExplicitHeader(0x7FE00010, "OB", 10).Raw(std::string("123456789\0", 10));
    cases.push_back(c);
  }
  {
    Case c{"inside a defined-length sequence", {}, kExplicit, {}};
    c.in.ExplicitHeader(0x00081115, "SQ", 8 + 11).Item(11).ExplicitHeader(0x00081150, "UI", 3).Raw("1.2");
    c.out.ExplicitHeader(0x00081115, "SQ", 8 + 12).Item(12).ExplicitHeader(0x00081150, "UI", 4).Raw(std::string("1.2\0", 4));
    cases.push_back(c);
  }
  {
    Case c{"fragment", {}, kJpegLossless, {}};
    c.in.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Item(0).Item(3).Raw("abc").SequenceEnd();
    // The (empty) offset table read with the value is kept.
    c.out.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Item(0).Item(4).Raw(std::string("abc\0", 4)).SequenceEnd();
    cases.push_back(c);
  }
  for (auto& c : cases) {
    CapturingLogSink sink;
    Decoded d;
    Decode(c.in, c.syntax, d);
    EXPECT_EQ(d.error, "") << c.name;
    EXPECT_TRUE(sink.Contains(u" Byte length not even.")) << c.name;
    EXPECT_EQ(Encode(d.records, &d.source, c.syntax), c.out.data) << c.name;
  }
  // The log record names the element as the refusal used to.
  CapturingLogSink sink;
  Bytes b;
  b.ImplicitHeader(0x00100010, 5).Raw("Smith");
  Decoded d;
  Decode(b, kImplicit, d);
  EXPECT_TRUE(sink.Contains(WideString("0010,0010(" + dicom::GetTagName(0x00100010) + ")PN:5 Byte length not even.")));
  dicom::Element e;
  e.Attach(d.source.Memory(), &*d.records.begin());
  EXPECT_EQ(e.GetValue().ToAnsiString(), "Smith");
}

TEST(DecoderTest, TruncatedInputs) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* syntax;
    const char* error;
  };
  std::vector<Case> cases;
  {
    Bytes b;  // the value runs past the end
    b.ImplicitHeader(0x00100020, 10).Raw("ABCD");
    cases.push_back({"value", b, kImplicit, dicom::kBufferSkipOverrun});
  }
  {
    Bytes b;  // the header is cut
    b.Tag(0x00100020).Raw("LO");
    cases.push_back({"header", b, kExplicit, dicom::kBufferOverrun});
  }
  {
    Bytes b;  // a sequence without its delimiter
    b.ImplicitHeader(0x00081115, kUndefinedLength).Item(kUndefinedLength).ImplicitHeader(0x00080018, 2).Raw("1 ");
    cases.push_back({"sequence", b, kImplicit, dicom::kBufferOverrun});
  }
  {
    Bytes b;  // fragments without their delimiter
    b.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Item(0).Item(4).Raw("abcd");
    cases.push_back({"fragments", b, kJpegLossless, dicom::kBufferOverrun});
  }
  for (auto& c : cases) {
    Decoded d;
    Decode(c.bytes, c.syntax, d);
    EXPECT_EQ(d.error, c.error) << c.name;
  }
}

TEST(DecoderTest, OverrunningValueIsCutToTheBytesThatExist) {
  Bytes b;
  b.ImplicitHeader(0x00100020, 10).Raw("ABCD");
  Decoded d;
  Decode(b, kImplicit, d);
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.records.begin()->length, 4u);
  dicom::Element e;
  e.Attach(d.source.Memory(), &*d.records.begin());
  EXPECT_EQ(e.GetValue().ToAnsiString(), "ABCD");
}

// Items and sequences whose lengths claim more than their container holds are refused before
// anything is read through them.
TEST(DecoderTest, CraftedLengthsAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    Bytes b;  // item longer than its defined-length sequence, though the bytes exist
    b.ImplicitHeader(0x00081115, 16).Item(40).ImplicitHeader(0x00080018, 32).Raw(std::string(32, '1'));
    cases.push_back({"item beyond sequence", b});
  }
  {
    Bytes b;  // item longer than the buffer
    b.ImplicitHeader(0x00081115, kUndefinedLength).Item(0x7FFFFFF0).ImplicitHeader(0x00080018, 2).Raw("1 ");
    cases.push_back({"item beyond buffer", b});
  }
  {
    Bytes b;  // sequence longer than the buffer
    b.ImplicitHeader(0x00081115, 0x7FFFFFF0).Item(10).ImplicitHeader(0x00080018, 2).Raw("1 ");
    cases.push_back({"sequence beyond buffer", b});
  }
  {
    Bytes b;  // undefined-length item that runs past its defined-length sequence
    b.ImplicitHeader(0x00081115, 12).Item(kUndefinedLength).ImplicitHeader(0x00080018, 2).Raw("1 ").ItemEnd();
    cases.push_back({"open item beyond sequence", b});
  }
  {
    Bytes b;  // offset table longer than the buffer
    b.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Item(0xFFFFFF00);
    cases.push_back({"offset table", b});
  }
  {
    Bytes b;  // fragment longer than the buffer
    b.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Item(0).Item(0x10000000).Raw("abcd").SequenceEnd();
    cases.push_back({"fragment", b});
  }
  for (auto& c : cases) {
    Decoded d;
    Decode(c.bytes, c.bytes.data[4] == 'O' ? kJpegLossless : kImplicit, d);
    EXPECT_EQ(d.error, dicom::kBufferOverrun) << c.name;
  }
}

TEST(DecoderTest, DeepSequencesAreRefused) {
  Bytes b;
  for (int i = 0; i < 100000; ++i) b.ImplicitHeader(0x00081115, kUndefinedLength).Item(kUndefinedLength);
  Decoded d;
  Decode(b, kImplicit, d);
  EXPECT_EQ(d.error, dicom::kSequencesTooDeep);

  Bytes ok;  // nesting up to the bound decodes
  for (uint32_t i = 0; i < dicom::kMaxSequenceDepth; ++i) ok.ImplicitHeader(0x00081115, kUndefinedLength).Item(kUndefinedLength);
  for (uint32_t i = 0; i < dicom::kMaxSequenceDepth; ++i) ok.ItemEnd().SequenceEnd();
  Decoded fine;
  Decode(ok, kImplicit, fine);
  EXPECT_EQ(fine.error, "");
}

TEST(DecoderTest, FailureTextsOfSequencesAndFragments) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* syntax;
    std::string error;
  };
  std::vector<Case> cases;
  {
    Bytes b;
    b.ImplicitHeader(0x00081115, kUndefinedLength).ImplicitHeader(0x00080010, 0);
    cases.push_back({"tag in sequence", b, kImplicit, "some funny tag in DecodeSequence() :0008,0010"});
  }
  {
    Bytes b;
    b.ExplicitHeader(0x00091010, "OB", kUndefinedLength).Item(0).SequenceEnd();
    cases.push_back({"not pixel data", b, kJpegLossless, dicom::kOnlyPixelDataEncoded});
  }
  {
    Bytes b;
    b.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Item(0).SequenceEnd();
    cases.push_back({"native syntax", b, kExplicit, dicom::kUndefinedLengthNotEncapsulated});
  }
  {
    Bytes b;
    b.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Tag(0x00080010).U32(0);
    cases.push_back({"no offset table", b, kJpegLossless, dicom::kOffsetTableMissing});
  }
  {
    Bytes b;
    b.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Item(0).Tag(0x00080010).U32(0);
    cases.push_back({"tag among fragments", b, kJpegLossless, dicom::kTagMustBeItem});
  }
  for (auto& c : cases) {
    Decoded d;
    Decode(c.bytes, c.syntax, d);
    EXPECT_EQ(d.error, c.error) << c.name;
  }
}

// The body of a stored object is held to what every reader can read: a VR code that is no VR, an
// item or delimiter where an element belongs, a tag where an item belongs and a value past the end
// of its item are refused. The same sequence, well formed, decodes.
TEST(DecoderTest, StructureNoReaderCanOpenIsRefusedInADataSet) {
  const auto sequence = [](Bytes& b) -> Bytes& { return b.ExplicitHeader(0x00081140, "SQ", kUndefinedLength); };
  const auto uid = [](Bytes& b) -> Bytes& { return b.ExplicitHeader(0x00081155, "UI", 4).Raw(std::string("1.2\0", 4)); };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;  // empty: decodes
  };
  std::vector<Case> cases;
  {
    Case c{"well formed", {}, ""};
    uid(sequence(c.bytes).Item(kUndefinedLength)).ItemEnd().SequenceEnd();
    uid(sequence(c.bytes).Item(12)).SequenceEnd();
    c.bytes.ExplicitHeader(0x00100010, "PN", 4).Raw("A^B ");
    cases.push_back(c);
  }
  {
    Case c{"VR code that is no VR", {}, dicom::kNoVRCode + std::string("0010,0010")};
    c.bytes.ExplicitHeader(0x00080060, "CS", 2).Raw("CT").Tag(0x00100010).Raw("QZ").U16(4).Raw("A^B ");
    cases.push_back(c);
  }
  {
    Case c{"item delimiter written as a sequence delimiter", {}, dicom::kDelimiterOutOfPlace + std::string("FFFE,E0DD")};
    uid(sequence(c.bytes).Item(kUndefinedLength)).SequenceEnd().SequenceEnd();
    cases.push_back(c);
  }
  {
    Case c{"tag where an item belongs", {}, dicom::kFunnyTagInSequence + std::string("0008,0050")};
    uid(sequence(c.bytes).Tag(0x00080050).U32(kUndefinedLength)).ItemEnd().SequenceEnd();
    cases.push_back(c);
  }
  {
    Case c{"swapped delimiters", {}, dicom::kDelimiterOutOfPlace + std::string("FFFE,E0DD")};
    uid(sequence(c.bytes).Item(kUndefinedLength)).SequenceEnd().ItemEnd();
    cases.push_back(c);
  }
  {
    Case c{"value past the end of its item of defined length", {}, dicom::kValuePastItem};
    sequence(c.bytes).Item(12).ExplicitHeader(0x00081155, "UI", 8).Raw("1.2.").SequenceEnd();
    c.bytes.ExplicitHeader(0x00100010, "PN", 4).Raw("A^B ");
    cases.push_back(c);
  }
  {
    Case c{"item delimiter outside any item", {}, dicom::kDelimiterOutOfPlace + std::string("FFFE,E00D")};
    c.bytes.ExplicitHeader(0x00080060, "CS", 2).Raw("CT").ItemEnd().ExplicitHeader(0x00100010, "PN", 4).Raw("A^B ");
    cases.push_back(c);
  }
  for (auto& c : cases) {
    Decoded d;
    Decode(c.bytes, kExplicit, d, true);
    EXPECT_EQ(d.error, c.error) << c.name;
  }
}

TEST(DecoderTest, RecordsBeforeAFailureStay) {
  Bytes b;
  b.ImplicitHeader(0x00080060, 2).Raw("CT").ImplicitHeader(0x00081115, 0xFFFFFFFF).ImplicitHeader(0x00100010, 4).Raw("ABCD");
  Decoded d;
  Decode(b, kImplicit, d);
  EXPECT_NE(d.error, "");
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.records.begin()->tag, 0x00080060u);
}

TEST(DecoderTest, TrailingPaddingEndsDecodingAndIsNotKept) {
  Bytes b;
  b.ExplicitHeader(0x00080060, "CS", 2).Raw("CT").ExplicitHeader(0xFFFCFFFC, "OB", 4).U32(0).ExplicitHeader(0xFFFEFFFE, "CS", 2).Raw("XX");
  Decoded d;
  Decode(b, kExplicit, d);
  EXPECT_EQ(d.error, "");
  ASSERT_EQ(d.records.size(), 1u);
}

TEST(DecoderTest, RecordsKeepWhereTheirValuesLie) {
  Bytes b;
  b.ExplicitHeader(0x00100010, "PN", 4).Raw("A^B ").ExplicitHeader(0x00080060, "CS", 2).Raw("CT");
  b.ExplicitHeader(0x00189999, "UC", 4).Raw("long");
  Decoded d;
  Decode(b, kExplicit, d);
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.records.size(), 3u);
  auto it = d.records.begin();
  EXPECT_EQ(it->tag, 0x00080060u);
  EXPECT_EQ(it->sourceOffset, 20u);
  ++it;
  EXPECT_EQ(it->sourceOffset, 8u);
  EXPECT_EQ(it->vr, dicom::vr::PN);
  ++it;
  // A later VR with the long header form.
  EXPECT_EQ(it->vr, dicom::vr::UC);
  EXPECT_EQ(it->sourceOffset, 34u);
  EXPECT_EQ(it->length, 4u);
}

TEST(DecoderTest, BigEndianNumbersKeepTheirByteOrder) {
  Bytes b;
  b.bigEndian = true;
  b.ExplicitHeader(0x00280010, "US", 2).U16(512);
  Decoded d;
  Decode(b, kBigEndian, d);
  ASSERT_EQ(d.error, "");
  dicom::Element e;
  e.Attach(d.source.Memory(), &*d.records.begin());
  EXPECT_EQ(e.GetValue().ToInt(), 512);
}

// Items of a UN sequence are implicit VR little endian whatever the data set's syntax.
TEST(DecoderTest, UnknownSequenceItemsAreImplicitLittleEndian) {
  Bytes b;
  b.ExplicitHeader(0x00091010, "UN", kUndefinedLength).Item(kUndefinedLength).ImplicitHeader(0x00080018, 4).Raw("1.2 ");
  b.ItemEnd().SequenceEnd().ExplicitHeader(0x00100020, "LO", 2).Raw("ID");
  Decoded d;
  Decode(b, kExplicit, d);
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.records.size(), 2u);
  const auto& un = *d.records.find(0x00091010);
  ASSERT_EQ(un.ChildCount(), 1u);
  const auto& item = *un.ExistingChildren().begin();
  ASSERT_EQ(item.ChildCount(), 1u);
  EXPECT_EQ(item.ExistingChildren().begin()->vr, dicom::vr::UI);

  // Written back in the same form: explicit outside, implicit inside.
  const auto out = Encode(d.records, &d.source, kExplicit);
  Bytes want;
  want.ExplicitHeader(0x00091010, "UN", kUndefinedLength).Item(12).ImplicitHeader(0x00080018, 4).Raw("1.2 ").SequenceEnd();
  want.ExplicitHeader(0x00100020, "LO", 2).Raw("ID");
  EXPECT_EQ(out, want.data);
}

// Values that take the pixels' sign get SS or US by the Pixel Representation in force once a
// reading without VRs ends (pydicom's view of whole files is peer_pixel_sign_vrs): an item before
// the set's own representation follows it, a UN sequence's implicit items follow their level, an
// element whose VR the stream gave keeps it, and what was read before a failure is settled too.
TEST(DecoderTest, PixelSignElementsFollowThePixelRepresentation) {
  using dicom::vr::SS;
  using dicom::vr::US;
  struct Case {
    const char* name;
    Bytes in;
    const char* syntax;
    // Tag of the top level, then the tag inside the first item of that sequence (0: none).
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> want;
    bool fails = false;
  };
  std::vector<Case> cases;
  {
    Case c{"item before the set's representation", {}, kImplicit, {{0x00081140, 0x00280120, SS}, {0x00280120, 0, SS}}};
    c.in.ImplicitHeader(0x00081140, kUndefinedLength).Item(kUndefinedLength).ImplicitHeader(0x00280120, 2).U16(0xF830);
    c.in.ItemEnd().SequenceEnd().ImplicitHeader(0x00280103, 2).U16(1).ImplicitHeader(0x00280120, 2).U16(0xF830);
    cases.push_back(c);
  }
  {
    Case c{"an item's own representation", {}, kImplicit, {{0x00280106, 0, US}, {0x00880200, 0x00280106, SS}}};
    c.in.ImplicitHeader(0x00280103, 2).U16(0).ImplicitHeader(0x00280106, 2).U16(0xF830);
    c.in.ImplicitHeader(0x00880200, 28).Item(20).ImplicitHeader(0x00280103, 2).U16(1).ImplicitHeader(0x00280106, 2).U16(0xF830);
    cases.push_back(c);
  }
  {
    Case c{"no representation", {}, kImplicit, {{0x00280121, 0, US}}};
    c.in.ImplicitHeader(0x00280121, 2).U16(0xF830);
    cases.push_back(c);
  }
  {
    // The stream's own US stays; the UN sequence's items follow the representation read before it.
    Case c{"UN sequence in an explicit set", {}, kExplicit, {{0x00280120, 0, US}, {0x00291010, 0x00280107, SS}}};
    c.in.ExplicitHeader(0x00280103, "US", 2).U16(1).ExplicitHeader(0x00280120, "US", 2).U16(0xF830);
    c.in.ExplicitHeader(0x00291010, "UN", kUndefinedLength).Item(kUndefinedLength).ImplicitHeader(0x00280107, 2).U16(0xF830);
    c.in.ItemEnd().SequenceEnd();
    cases.push_back(c);
  }
  {
    Case c{"records before a failure", {}, kImplicit, {{0x00280120, 0, SS}}, true};
    c.in.ImplicitHeader(0x00280103, 2).U16(1).ImplicitHeader(0x00280120, 2).U16(0xF830);
    c.in.ImplicitHeader(0x00400275, kUndefinedLength).ImplicitHeader(0x00100010, 4).Raw("ABCD");
    cases.push_back(c);
  }
  for (auto& c : cases) {
    Decoded d;
    Decode(c.in, c.syntax, d);
    EXPECT_EQ(d.error.empty(), !c.fails) << c.name << ": " << d.error;
    for (const auto& [tag, inner, expected] : c.want) {
      auto found = d.records.find(tag);
      ASSERT_NE(found, d.records.end()) << c.name;
      const dicom::ValueRecord* record = &*found;
      if (inner) {
        ASSERT_EQ(record->ChildCount(), 1u) << c.name;
        const auto& item = *record->ExistingChildren().begin();
        auto at = std::find_if(item.ExistingChildren().begin(), item.ExistingChildren().end(),
                               [inner = inner](const dicom::ValueRecord& r) { return r.tag == inner; });
        ASSERT_NE(at, item.ExistingChildren().end()) << c.name;
        record = &*at;
      }
      EXPECT_EQ(record->vr, expected) << c.name << " " << std::hex << (inner ? inner : tag);
      // Only the VR: the value's bytes are where they were.
      EXPECT_EQ(record->length, 2u) << c.name;
    }
  }
}

// A UID element a writer sent as UN reads as the UI its dictionary says and is written back as
// it came until a value is set, which makes it UI; UN elements the dictionary knows otherwise, or
// not at all, stay opaque bytes.
TEST(DecoderTest, UidsSentAsUnknownReadAsUids) {
  Bytes b;
  b.ExplicitHeader(0x00080018, "UN", 6).Raw(std::string("1.2.3\0", 6));
  b.ExplicitHeader(0x00091010, "UN", 4).Raw("1.23").ExplicitHeader(0x00100020, "UN", 2).Raw("ID");
  Decoded d;
  Decode(b, kExplicit, d);
  ASSERT_EQ(d.error, "");
  dicom::Element uid, other;
  uid.Attach(d.source.Memory(), &*d.records.find(0x00080018));
  other.Attach(d.source.Memory(), &*d.records.find(0x00100020));
  EXPECT_EQ(uid.GetValue().ToAnsiString(), "1.2.3");
  EXPECT_EQ(uid.GetValueCount(), 1);
  EXPECT_NE(other.GetValue().ToAnsiString(), "ID");  // opaque: read through GetData
  EXPECT_EQ(Encode(d.records, &d.source, kExplicit), b.data);

  uid.SetValue(LVariant("1.2.3.4"));
  Bytes want;
  want.ExplicitHeader(0x00080018, "UI", 8).Raw(std::string("1.2.3.4\0", 8));
  want.ExplicitHeader(0x00091010, "UN", 4).Raw("1.23").ExplicitHeader(0x00100020, "UN", 2).Raw("ID");
  EXPECT_EQ(Encode(d.records, &d.source, kExplicit), want.data);
}

TEST(DecoderTest, DecodeOneReadsOneElement) {
  Bytes b;
  b.ExplicitHeader(0x00020000, "UL", 4).U32(10).ExplicitHeader(0x00020001, "OB", 2).U16(0x0100);
  LMemoryStream source;
  stream_util::WriteAll(source, b.data.data(), b.size());
  dicom::Buffer buffer(source.Memory(), 0, b.size(), b.size(), dicom::kLittleEndian);
  dicom::RecordMap records;
  dicom::Decoder::DecodeOne(buffer, records, kExplicit);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(buffer.GetPosition(), 12u);
}

}  // namespace
