/*
 * Tests dicom::DataSet both as a tag-ordered store built in memory and as a reader of DICOM bytes.
 * In-memory tests fill a set through GetElement or AddElement, while the byte tests join a Part 10
 * header to a hand-built body and parse it through Loaded. FindElement answers through one proxy
 * object per set, so a returned pointer describes the latest lookup and must be used before the
 * next one. An absent tag yields an empty element instead of a null pointer, which is why results
 * are dereferenced without a null check. The closing tests compare the text that Dump sends to the
 * log, line by line.
 */
#include "DicomSet/DataSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "CapturingLogSink.h"
#include "DicomBytes.h"
#include "DicomSet/Element.h"
#include "DicomSet/UIDs.h"
#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"

using dicom::DataSet;
using namespace dicom_bytes;

namespace {

// A set read from bytes; the stream is lent to the set, so it lives beside it.
struct Loaded {
  // Must stay declared before set: members are destroyed in reverse order, so the set goes first
  // and never outlives the stream it points to.
  LMemoryStream stream;
  std::unique_ptr<DataSet> set;
  explicit Loaded(const std::string& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    set = std::make_unique<DataSet>(&stream);
  }
};

// An item header is the tag plus a 32-bit length, with no VR even in explicit syntax. The length
// counts the elements only, so 16 bytes of content make a 24-byte item.
std::string Item(const std::string& elements) { return Bytes().Tag(0xFFFEE000).U32(static_cast<uint32_t>(elements.size())).data + elements; }

// (0008,1115) SQ > item > (0008,1140) SQ > item > (0008,1155) UI.
std::string NestedBody() {
  // The NUL pads the 7-character UID to an even 8 bytes. It is appended as a char because a NUL
  // inside the literal would end the conversion to std::string.
  const std::string inner = Item(Bytes().Explicit(0x00081155, "UI", std::string("1.2.3.4") + '\0').data);
  const std::string outer = Item(Bytes().Explicit(0x00081140, "SQ", inner).data);
  return Bytes().Explicit(0x00080060, "CS", "CT").Explicit(0x00081115, "SQ", outer).Explicit(0x00100010, "PN", "Doe^John").data;
}

}  // namespace

// FindElement on an absent tag inserts nothing, so the set stays unmodified, whereas GetElement
// adds the record. Group 0009 is odd and therefore private, and its tag falls back to UN. The
// final count of 2 covers the two GetElement calls only.
TEST(DataSetModel, AbsentLookupIsEmptyAndGetElementInsertsWithDictionaryVR) {
  DataSet set;
  EXPECT_TRUE(set.FindElement(0x00100010)->IsEmpty());
  EXPECT_FALSE(set.IsModified());
  LDicomElement* e = set.GetElement(0x00100010);
  EXPECT_FALSE(e->IsEmpty());
  EXPECT_EQ(e->GetVR(), dicom::vr::PN);
  EXPECT_TRUE(set.IsModified());
  EXPECT_EQ(set.GetElement(0x00091001)->GetVR(), dicom::vr::UN);
  EXPECT_EQ(set.GetCount(), 2u);
}

// Both calls return the same pointer, so first reports 0010,0020 once the second lookup has run.
// Code that needs two elements at once must copy out what it needs from the first.
TEST(DataSetModel, EveryLookupRepointsTheOneProxy) {
  DataSet set;
  set.GetElement(0x00100010)->SetValue(LVariant("Doe^John"));
  set.GetElement(0x00100020)->SetValue(LVariant("P1"));
  LDicomElement* first = set.FindElement(0x00100010);
  LDicomElement* second = set.FindElement(0x00100020);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetTag(), 0x00100020u);
}

TEST(DataSetModel, OrdinalAccessFollowsTagOrderAndSeesAddedRecords) {
  DataSet set;
  set.AddElement(0x7FE00010);
  set.AddElement(0xFFFAFFFA);
  set.AddElement(0x00080016);
  ASSERT_EQ(set.GetCount(), 3u);
  EXPECT_EQ(set.GetElementAt(0)->GetTag(), 0x00080016u);
  EXPECT_EQ(set.GetElementAt(1)->GetTag(), 0x7FE00010u);
  EXPECT_EQ(set.GetElementAt(2)->GetTag(), 0xFFFAFFFAu);
  // An index equal to the count is one past the end and gives an empty element, not a failure.
  EXPECT_TRUE(set.GetElementAt(set.GetCount())->IsEmpty());
  // The new tag sorts between 0008,0016 and 7FE0,0010, so it takes ordinal 1 and shifts the later
  // records. Ordinals read before an insertion no longer hold after it.
  set.AddElement(0x00100010);
  EXPECT_EQ(set.GetElementAt(1)->GetTag(), 0x00100010u);
}

// AddElement does not replace a record with the same tag, so both values remain, and the second is
// reached here by ordinal.
TEST(DataSetModel, EqualTagsStayInInsertionOrderAndLookupFindsTheFirst) {
  DataSet set;
  set.AddElement(0x00100020)->SetValue(LVariant("first"));
  set.AddElement(0x00100020)->SetValue(LVariant("second"));
  EXPECT_EQ(set.GetCount(), 2u);
  EXPECT_EQ(set.FindElement(0x00100020)->GetValue().ToAnsiString(), "first");
  EXPECT_EQ(set.GetElementAt(1)->GetValue().ToAnsiString(), "second");
}

TEST(DataSetModel, RemoveElement) {
  Loaded loaded(Part10Header(dicom::uid::ExplicitVRLittleEndian) + NestedBody());
  DataSet& set = *loaded.set;
  ASSERT_FALSE(set.IsModified());
  // Removing an absent tag is a no-op that must not mark the set as modified.
  set.RemoveElement(0x00200010);
  EXPECT_FALSE(set.IsModified());
  const uint32_t count = set.GetCount();
  set.RemoveElement(0x00080060);
  EXPECT_TRUE(set.IsModified());
  EXPECT_EQ(set.GetCount(), count - 1);
  EXPECT_TRUE(set.FindElement(0x00080060)->IsEmpty());
}

TEST(DataSetModel, FindElementDeepReachesTwoSequenceLevels) {
  Loaded loaded(Part10Header(dicom::uid::ExplicitVRLittleEndian) + NestedBody());
  DataSet& set = *loaded.set;
  LDicomElement* found = set.FindElementDeep(0x00081155);
  ASSERT_FALSE(found->IsEmpty());
  // The value comes back without the NUL that padded it in the stream.
  EXPECT_EQ(found->GetValue().ToAnsiString(), "1.2.3.4");
  LDicomElement* missing = set.FindElementDeep(0x00200013);
  EXPECT_TRUE(missing->IsEmpty());
  // A failed deep lookup returns an object other than the set's own proxy, so a later FindElement
  // does not repoint it.
  EXPECT_NE(missing, set.FindElement(0x00080060));
}

// The empty element of an absent deep lookup is shared by every set of the process: reaching
// children through it must neither change it nor race between threads (run under TSan).
TEST(DataSetModel, SharedEmptyElementNeverChanges) {
  // Each pass builds its own DataSet, leaving the shared empty element as the object both threads
  // touch. Even GetChild and AddChild, which would normally insert, must hand back something
  // empty.
  auto probe = [] {
    for (int i = 0; i < 2000; ++i) {
      DataSet set;
      LDicomElement* missing = set.FindElementDeep(0x00200013);
      EXPECT_TRUE(missing->FindChild(0x00100010)->IsEmpty());
      EXPECT_TRUE(missing->GetChild(0x00100010)->IsEmpty());
      EXPECT_TRUE(missing->AddChild(0x00100010)->IsEmpty());
      EXPECT_TRUE(missing->GetChildAt(0)->FindChildDeep(0x00100010)->IsEmpty());
      missing->First();
      EXPECT_EQ(missing->Next(), -1);
    }
  };
  std::thread a(probe), b(probe);
  a.join();
  b.join();
  auto* shared = dicom::Element::SharedEmpty();
  EXPECT_TRUE(shared->IsEmpty());
  EXPECT_EQ(shared->GetChildCount(), 0);
  EXPECT_EQ(shared->GetChildAt(0), shared);  // no child proxy was ever grown on it
}

TEST(DataSetModel, CharacterSetsSkipEmptyTermsAndDecodeText) {
  DataSet set;
  // The empty first term is dropped, so ISO_IR 192 ends up at index 0 and the count is 1.
  set.GetElement(0x00080005)->SetValues(LVector<LVariant>{LVariant(""), LVariant("ISO_IR 192")});
  set.LoadCharacterSets();
  auto* proxy = static_cast<dicom::Element*>(set.FindElement(0x00080005));
  ASSERT_EQ(proxy->GetCharsets().Count(), 1u);
  EXPECT_EQ(proxy->GetCharsets()[0], u"ISO_IR 192");
}

// A set read from a file hands its (0008,0005) terms to the text elements: a Japanese name behind
// an explicit ASCII term decodes through its escape sequences, 0x5E bytes of two-byte cells
// included.
TEST(DataSetModel, JapaneseNameBehindExplicitAsciiTerm) {
  // ESC $ B switches to two-byte cells and ESC ( B returns to ASCII. In the first run the cell
  // "$^" is one kana whose second byte is 0x5E, while the caret after ESC ( B is the real name
  // separator, which reads back as a space. Splitting on 0x5E before decoding would break the
  // name.
  const std::string body = Bytes()
                               .Explicit(0x00080005, "CS", "ISO 2022 IR 6\\ISO 2022 IR 87 ")
                               .Explicit(0x00100010, "PN", "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B ")
                               .data;
  Loaded loaded(Part10Header(dicom::uid::ExplicitVRLittleEndian) + body);
  EXPECT_EQ(loaded.set->FindElement(0x00100010)->GetValue().ToWideString().TrimRight(), WideString(u"やまだ たろう"));
}

TEST(DataSetModel, GetTransferSyntaxNeedsAKnownSyntax) {
  DataSet set;
  EXPECT_THROW(set.GetTransferSyntax(), std::runtime_error);
  set.GetElement(0x00020010)->SetValue(LVariant(dicom::uid::ExplicitVRBigEndian));
  EXPECT_TRUE(set.GetTransferSyntax()->IsBigEndian());
}

TEST(DataSetModel, DumpWithoutTransferSyntaxFails) {
  DataSet set;
  set.GetElement(0x00100010)->SetValue(LVariant("Doe^John"));
  try {
    set.Dump();
    FAIL() << "Dump without (0002,0010) must fail";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 can match only at the start, so this checks the prefix and lets the
    // message carry further detail.
    EXPECT_EQ(std::string(e.what()).rfind("Syntax not recognised.", 0), 0u);
  }
}

TEST(DataSetModel, DumpLines) {
  const std::string body = Bytes()
                               .Explicit(0x00080005, "CS", "ISO_IR 100")
                               .Explicit(0x00080016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0')
                               .Explicit(0x00080020, "DA", "20240131")
                               .Explicit(0x00080030, "TM", "101530")
                               .Explicit(0x00081115, "SQ", Item(Bytes().Explicit(0x00081155, "UI", std::string("1.2.3.4") + '\0').data))
                               .Explicit(0x00100010, "PN", "Doe^John")
                               .Explicit(0x00280010, "US", Le16(512))
                               .Explicit(0x60023000, "OW", std::string(4, '\0'))
                               .Explicit(0x7FE00010, "OW", std::string(8, '\0'))
                               .data;
  Loaded loaded(Part10Header(dicom::uid::ExplicitVRLittleEndian) + body);
  // Created after the load, so the records compared below come from Dump and not from parsing.
  CapturingLogSink sink;
  loaded.set->Dump();
  std::vector<std::string> lines;
  for (const auto& r : sink.Records()) {
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.tag, u"DataSet");
    lines.push_back(AnsiString(r.text));
  }
  // The group length 76 is 14 + 34 + 28 bytes for the three elements after it, headers and padding
  // included. The sequence shows 24 bytes because its item has an 8-byte header before 16 bytes of
  // content. Each nesting level adds one bar to the indent. Dates, times and names are
  // reformatted, known UIDs gain their name in brackets, and binary values show only their size.
  const std::vector<std::string> expected = {
      "0002,0000(GroupLength)UL:76;",
      "0002,0001(FileMetaInformationVersion)OB:Bates<2>",
      "0002,0002(MediaStorageSOPClassUID)UI:1.2.840.10008.5.1.4.1.1.7(Secondary Capture Image Storage);",
      "0002,0010(TransferSyntaxUID)UI:1.2.840.10008.1.2.1(Explicit VR Little Endian);",
      "0008,0005(SpecificCharacterSet)CS:ISO_IR 100(Latin alphabet No. 1);",
      "0008,0016(SOPClassUID)UI:1.2.840.10008.5.1.4.1.1.7(Secondary Capture Image Storage);",
      "0008,0020(StudyDate)DA:2024-01-31;",
      "0008,0030(StudyTime)TM:10:15:30;",
      "0008,1115(ReferencedSeriesSequence)SQ:Bates<24>",
      "   |FFFE,E000(Item)OB:Bates<16>",
      "   |   |0008,1155(ReferencedSOPInstanceUID)UI:1.2.3.4;",
      "0010,0010(Patient'sName)PN:Doe John;",
      "0028,0010(Rows)US:512;",
      "6002,3000(OverlayData)OW:Bates<4>",
      "7FE0,0010(PixelData)OW:Bates<8>",
  };
  EXPECT_EQ(lines, expected);
}
