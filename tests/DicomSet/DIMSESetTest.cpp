/*
 * Drives DIMSESet through building, decoding, skeleton copying, removal by path, syntax changes,
 * offsets and tracing. Hand-built byte strings go in through the decoding constructor, elements
 * are found or set by tag, and SaveToStream gives bytes to compare with the expected ones. The set
 * keeps its transfer syntax as element (0002,0010), which is counted, found and dumped but not
 * written by SaveToStream.
 */
#include "DicomSet/DIMSESet.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "CapturingLogSink.h"
#include "DicomBytes.h"
#include "DicomSet/Buffer.h"
#include "DicomSet/Element.h"
#include "DicomSet/UIDs.h"
#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"

using dicom::DIMSESet;
using namespace dicom_bytes;
namespace uid = dicom::uid;

namespace {

std::string Encoded(DIMSESet& set) {
  LMemoryStream s;
  set.SaveToStream(&s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

// An item is encoded like an element with tag FFFE,E000, so two of these strings joined form the
// value of a sequence.
std::string Item(const std::string& elements) { return Bytes().Implicit(0xFFFEE000, elements).data; }

// A C-FIND identifier in implicit VR: a group length, a name, and a Scheduled Procedure Step
// Sequence with two items.
std::string FindIdentifier() {
  const std::string item1 = Bytes().Implicit(0x00400001, "AE1 ").Implicit(0x00400002, "20240101").data;
  // Only this item has (0040,0003), which tells the two items apart and exposes a copy that merely
  // repeats the first.
  const std::string item2 = Bytes().Implicit(0x00400001, "AE2 ").Implicit(0x00400002, "20240102").Implicit(0x00400003, "101010").data;
  return Bytes()
      .Implicit(0x00080000, Le32(0))
      .Implicit(0x00080050, "")
      .Implicit(0x00100010, "Doe^John")
      .Implicit(0x00400100, Item(item1) + Item(item2))
      .data;
}

}  // namespace

TEST(DIMSESet, EmptySetHoldsOnlyItsSyntaxAndEncodesToNothing) {
  DIMSESet set(uid::ImplicitVRLittleEndian, "");
  ASSERT_EQ(set.GetCount(), 1u);
  EXPECT_EQ(set.GetElementAt(0)->GetTag(), 0x00020010u);
  EXPECT_EQ(Encoded(set), "");
}

TEST(DIMSESet, CharsetBecomesSpecificCharacterSet) {
  DIMSESet set(uid::ExplicitVRLittleEndian, "ISO_IR 192");
  EXPECT_EQ(set.GetCount(), 2u);
  auto* e = static_cast<dicom::Element*>(set.FindElement(0x00080005));
  EXPECT_EQ(e->GetValueCount(), 1);
  EXPECT_EQ(e->GetValue().ToAnsiString(), "ISO_IR 192");
  ASSERT_EQ(e->GetCharsets().Count(), 1u);
  EXPECT_EQ(e->GetCharsets()[0], u"ISO_IR 192");
}

TEST(DIMSESet, UnknownSyntaxFails) {
  EXPECT_THROW(DIMSESet("1.2.3", ""), std::runtime_error);
  const std::string bytes = FindIdentifier();
  EXPECT_THROW(DIMSESet(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), "1.2.3", ""),
               std::runtime_error);
}

TEST(DIMSESet, DecodedSetEncodesBackToTheSameBytes) {
  const std::string bytes = FindIdentifier();
  DIMSESet set(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), uid::ImplicitVRLittleEndian, "");
  // Reading the name turns the caret into a space, but the stored bytes stay as they were, so the
  // encoding still matches. The group length of 0 survives too: it is not recalculated on saving.
  EXPECT_EQ(set.FindElement(0x00100010)->GetValue().ToAnsiString(), "Doe John");
  EXPECT_EQ(set.FindElement(0x00020010)->GetValue().ToAnsiString(), uid::ImplicitVRLittleEndian);
  EXPECT_EQ(Encoded(set), bytes);
}

TEST(DIMSESet, SkeletonCopyKeepsStructureWithoutValuesOrGroupLengths) {
  const std::string bytes = FindIdentifier();
  DIMSESet request(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), uid::ImplicitVRLittleEndian, "");
  DIMSESet response(request, "ISO_IR 100");
  // IsEmpty and a value count of 0 are different states: the group length left out of the copy is
  // empty, while the name below is present without a value.
  EXPECT_TRUE(response.FindElement(0x00080000)->IsEmpty());
  LDicomElement* name = response.FindElement(0x00100010);
  ASSERT_FALSE(name->IsEmpty());
  EXPECT_EQ(name->GetValueCount(), 0);
  LDicomElement* sequence = response.FindElement(0x00400100);
  // For a sequence the value count is the number of items, and it survives the copy although plain
  // values do not.
  ASSERT_EQ(sequence->GetValueCount(), 2);
  LDicomElement* item = sequence->GetChildAt(1);
  ASSERT_EQ(item->GetChildCount(), 3);
  EXPECT_EQ(item->GetChildAt(2)->GetTag(), 0x00400003u);
  EXPECT_EQ(item->GetChildAt(2)->GetValueCount(), 0);
  EXPECT_EQ(response.FindElement(0x00080005)->GetValue().ToAnsiString(), "ISO_IR 100");
  EXPECT_EQ(response.FindElement(0x00020010)->GetValue().ToAnsiString(), uid::ImplicitVRLittleEndian);
  EXPECT_EQ(response.GetTransferSyntaxUID(), uid::ImplicitVRLittleEndian);
}

TEST(DIMSESet, RemoveElementByPathRemovesFromEveryItem) {
  const std::string bytes = FindIdentifier();
  DIMSESet set(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), uid::ImplicitVRLittleEndian, "");
  // The path runs from the sequence tag to the tag inside its items. The first item drops from 2
  // children to 1, the second from 3 to 2.
  set.RemoveElementByPath(LVector<uint32_t>{0x00400100, 0x00400002});
  EXPECT_TRUE(set.IsModified());
  LDicomElement* sequence = set.FindElement(0x00400100);
  ASSERT_EQ(sequence->GetValueCount(), 2);
  LDicomElement* first = sequence->GetChildAt(0);
  ASSERT_EQ(first->GetChildCount(), 1);
  EXPECT_EQ(first->GetChildAt(0)->GetTag(), 0x00400001u);
  LDicomElement* second = sequence->GetChildAt(1);
  ASSERT_EQ(second->GetChildCount(), 2);
  EXPECT_EQ(second->GetChildAt(0)->GetTag(), 0x00400001u);
  EXPECT_EQ(second->GetChildAt(1)->GetTag(), 0x00400003u);
  // The sequence is written with its new length.
  const std::string encoded = Encoded(set);
  // Decoding again would go wrong if the sequence or item lengths still counted the removed
  // elements.
  DIMSESet reread(reinterpret_cast<const uint8_t*>(encoded.data()), static_cast<uint32_t>(encoded.size()), uid::ImplicitVRLittleEndian, "");
  EXPECT_EQ(reread.FindElement(0x00400100)->GetChildAt(1)->GetChildCount(), 2);
}

TEST(DIMSESet, OneTagPathOverItemsRunsOffThePath) {
  const std::string bytes = FindIdentifier();
  DIMSESet set(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), uid::ImplicitVRLittleEndian, "");
  // The path ends at a sequence that has items, leaving no tag for the level below, so the call
  // throws instead of removing the sequence.
  EXPECT_THROW(set.RemoveElementByPath(LVector<uint32_t>{0x00400100}), std::out_of_range);
}

TEST(DIMSESet, ChangeToBigEndianReencodesNumbers) {
  DIMSESet set(uid::ExplicitVRLittleEndian, "");
  set.GetElement(0x00280010)->SetValue(LVariant(uint16_t{0x0102}));
  EXPECT_EQ(Encoded(set), Bytes().Explicit(0x00280010, "US", Le16(0x0102)).data);
  set.ChangeTransferSyntax(uid::ExplicitVRBigEndian);
  Bytes big;
  big.bigEndian = true;
  big.Explicit(0x00280010, "US", std::string("\x01\x02", 2));
  EXPECT_EQ(Encoded(set), big.data);
  EXPECT_EQ(set.FindElement(0x00020010)->GetValue().ToAnsiString(), uid::ExplicitVRBigEndian);
  // Changing to the syntax already in use must not swap again, or 01 02 would fall back to 02 01.
  set.ChangeTransferSyntax(uid::ExplicitVRBigEndian);
  EXPECT_EQ(Encoded(set), big.data);
  // The compressed syntax is not taken up here: the call returns normally and the set stays big
  // endian.
  set.ChangeTransferSyntax(uid::JPEGBaseline8Bit);
  EXPECT_EQ(set.GetTransferSyntaxUID(), uid::ExplicitVRBigEndian);
}

TEST(DIMSESet, TruncatedBytesFail) {
  // The first element takes 8 + 8 = 16 bytes and the second 8 + 4 = 12, 28 in all. A cut at 22
  // leaves 6 of the second header's 8 bytes; a cut at 26 leaves that header whole but only 2 of
  // its 4 value bytes.
  const std::string bytes = Bytes().Implicit(0x00100010, "Doe^John").Implicit(0x00100020, "ID01").data;
  struct Case {
    size_t cut;
    const char* error;
  };
  // Cut inside the second element's header, then inside its value.
  for (const Case& c : {Case{bytes.size() - 6, dicom::kBufferOverrun}, Case{bytes.size() - 2, dicom::kBufferSkipOverrun}}) {
    // Caught by hand rather than with EXPECT_THROW because the message is what tells the two
    // failures apart.
    try {
      DIMSESet set(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(c.cut), uid::ImplicitVRLittleEndian, "");
      ADD_FAILURE() << "cut at " << c.cut << " must fail";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error) << "cut at " << c.cut;
    }
  }
}

TEST(DIMSESet, EncodedOffsetsCountFromTheSetsStart) {
  DIMSESet set(uid::ImplicitVRLittleEndian, "");
  set.GetElement(0x00100010)->SetValue(LVariant("Doe^John"));
  set.GetElement(0x00100020)->SetValue(LVariant("ID01"));
  // The name is an 8-byte header plus 8 bytes of value, so the next element starts at 16;
  // (0002,0010) does not count.
  EXPECT_EQ(set.FindElement(0x00100020)->GetEncodedOffset(), 16u);
  // Although added last, this element goes first by tag, and its 8 + 2 bytes move the offset from
  // 16 to 26.
  set.GetElement(0x00080050)->SetValue(LVariant("A1"));
  EXPECT_EQ(set.FindElement(0x00100020)->GetEncodedOffset(), 26u);
}

TEST(DIMSESet, NumbersSetOnABigEndianSetAreWrittenBigEndian) {
  DIMSESet set(uid::ExplicitVRBigEndian, "");
  set.GetElement(0x00280010)->SetValue(LVariant(uint16_t{0x0102}));
  set.GetElement(0x00280011)->SetValues(LVector<LVariant>{LVariant(uint16_t{3})}, dicom::vr::US);
  Bytes big;
  big.bigEndian = true;
  // The explicit length matters for the second value: its first byte is zero, and a plain C string
  // would end there.
  big.Explicit(0x00280010, "US", std::string("\x01\x02", 2)).Explicit(0x00280011, "US", std::string("\x00\x03", 2));
  EXPECT_EQ(Encoded(set), big.data);
}

TEST(DIMSESet, DumpIsTheTraceOfTheSet) {
  DIMSESet set(uid::ImplicitVRLittleEndian, "ISO_IR 100");
  set.GetElement(0x00080016)->SetValue(LVariant("1.2.840.10008.5.1.4.31"));
  set.GetElement(0x00100010)->SetValue(LVariant("Doe^John"));
  CapturingLogSink sink;
  set.Dump();
  std::vector<std::string> lines;
  for (const auto& r : sink.Records()) {
    EXPECT_EQ(r.tag, u"DIMSESet");
    lines.push_back(AnsiString(r.text));
  }
  // Lines come in tag order, one per element, with a UID's name in brackets after it. The patient
  // name keeps its caret here, whereas GetValue gives a space.
  const std::vector<std::string> expected = {
      "0002,0010(TransferSyntaxUID)UI:1.2.840.10008.1.2(Implicit VR Little Endian);",
      "0008,0005(SpecificCharacterSet)CS:ISO_IR 100;",
      "0008,0016(SOPClassUID)UI:1.2.840.10008.5.1.4.31(Modality Worklist Information Model - FIND);",
      "0010,0010(Patient'sName)PN:Doe^John;",
  };
  EXPECT_EQ(lines, expected);
}
