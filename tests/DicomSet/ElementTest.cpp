/*
 * Checks the element object that gives typed access to one decoded record. Most tests build bytes
 * by hand, decode them into records and attach an element to the first one; the element then reads
 * values from the source bytes or from whatever a setter stored in the record. An owner that
 * counts callbacks shows which operations notify. Further tests cover the cursor over several
 * values, child lookup and removal, byte order, and records being copied, replaced or attached
 * again.
 */
#include "DicomSet/Element.h"

#include <gtest/gtest.h>

#include "DataSetBytes.h"
#include "DicomSet/DataDictionary.h"

namespace {

using namespace testbytes;
using dicom::Element;
using dicom::kUndefinedLength;

// Only counts the callbacks. It computes no offsets when asked for them, so an element that needs
// one still reads 0.
struct CountingOwner : dicom::ElementNotifyEvent {
  int changed = 0;
  int offsets = 0;
  void OnElementChanged(LDicomElement*) override { ++changed; }
  void OnOffsetsNeeded(LDicomElement*) override { ++offsets; }
};

// An element attached to the first record of the decoded bytes.
struct Attached {
  // The element reads from d.source and changes a record inside d.records, so both have to stay
  // alive and in place while it is attached.
  Decoded d;
  Element e;
  CountingOwner owner;
  // The bytes must decode to at least one record, because begin() is dereferenced. Records are
  // ordered by tag, so the first is the one with the lowest tag, not necessarily the first
  // written.
  Attached(const Bytes& bytes, const char* syntax = kExplicit) {
    Decode(bytes, syntax, d);
    EXPECT_EQ(d.error, "");
    e.SetOwner(&owner);
    e.Attach(d.source.Memory(), &*d.records.begin());
  }
};

// An element attached to nothing answers with empty results instead of failing: GetChild returns
// an empty element rather than null, and Next returns -1 because there is no value to stand on.
TEST(ElementTest, FreshElementIsEmpty) {
  Element e;
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(e.GetTag(), 0u);
  EXPECT_EQ(e.GetVR(), dicom::vr::UN);
  EXPECT_EQ(e.GetValueCount(), 0);
  EXPECT_EQ(e.GetData(), nullptr);
  EXPECT_EQ(e.GetName(), "");
  EXPECT_EQ(e.Next(), -1);
  EXPECT_TRUE(e.GetValue().IsEmpty());
  EXPECT_TRUE(e.GetChild(0x00100010)->IsEmpty());
  EXPECT_EQ(e.GetChildCount(), 0);
  e.SetValue(LVariant("x"));  // setters do nothing
  EXPECT_TRUE(e.IsEmpty());
}

TEST(ElementTest, ValueCountsByVR) {
  struct Case {
    const char* vr;
    std::string bytes;
    int count;
  };
  // The length is passed explicitly because the text contains NUL bytes, at which a plain literal
  // would be cut.
  const std::string six("\x01\x00\x02\x00\x03\x00", 6), twelve(12, '\x01'), sixteen(16, '\x01');
  // US, SS, SL and FL count by value size: 6 / 2 = 3 and 12 / 4 = 3. UL, AT, FD and OB count as
  // one value however many bytes they hold. A backslash separates values in CS but not in LO, so
  // the same text gives 3 and 1.
  for (const Case& c : {Case{"US", six, 3}, Case{"SS", six, 3}, Case{"UL", twelve, 1}, Case{"SL", twelve, 3},
                        Case{"FL", twelve, 3}, Case{"AT", twelve, 1}, Case{"FD", sixteen, 1}, Case{"OB", twelve, 1},
                        Case{"CS", "A\\B\\C ", 3}, Case{"LO", "A\\B\\C ", 1}}) {
    Bytes b;
    b.ExplicitHeader(0x00091001, c.vr, static_cast<uint32_t>(c.bytes.size())).Raw(c.bytes);
    Attached a(b);
    EXPECT_EQ(a.e.GetValueCount(), c.count) << c.vr;
  }
}

TEST(ElementTest, CursorWalksTheValues) {
  Bytes b;
  b.ExplicitHeader(0x00080060, "CS", 4).Raw("A\\B ");
  Attached a(b);
  a.e.First();
  EXPECT_EQ(a.e.GetValue().ToAnsiString(), "A");
  EXPECT_EQ(a.e.Next(), 1);
  EXPECT_EQ(a.e.GetValue().ToAnsiString(), "B");
  // At the last value Next stays there and returns the same index, so a loop has to stop by the
  // value count and not wait for -1.
  EXPECT_EQ(a.e.Next(), 1);
  EXPECT_EQ(a.e.GetValue().ToAnsiString(), "B");
  a.e.First();
  EXPECT_EQ(a.e.GetValue().ToAnsiString(), "A");
}

TEST(ElementTest, ItemsShareOneChildProxy) {
  Bytes b;
  b.ExplicitHeader(0x00081115, "SQ", kUndefinedLength);
  // The item length of 10 is an 8-byte explicit header plus 2 value bytes, the digit and the NUL
  // pushed after it.
  b.Item(10).ExplicitHeader(0x00080018, "UI", 2).Raw("1").data.push_back(0);
  b.Item(10).ExplicitHeader(0x00080018, "UI", 2).Raw("2").data.push_back(0);
  b.SequenceEnd();
  Attached a(b);
  EXPECT_EQ(a.e.GetValueCount(), 2);
  EXPECT_EQ(a.e.GetChildCount(), 2);
  LDicomElement* first = a.e.GetChildAt(0);
  EXPECT_EQ(first->FindChild(0x00080018)->GetValue().ToAnsiString(), "1");
  LDicomElement* second = a.e.GetChildAt(1);
  // The second call moves the same proxy to the other item, so whatever is needed from the first
  // item must be read before asking for the next.
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->FindChild(0x00080018)->GetValue().ToAnsiString(), "2");
  // An index outside the items gives an empty element, not null.
  EXPECT_TRUE(a.e.GetChildAt(2)->IsEmpty());
  EXPECT_TRUE(a.e.GetChildAt(-1)->IsEmpty());
}

TEST(ElementTest, GetChildAddsWithTheDictionaryVR) {
  Bytes b;
  b.ExplicitHeader(0x00081115, "SQ", kUndefinedLength).Item(0).SequenceEnd();
  Attached a(b);
  LDicomElement* item = a.e.GetChildAt(0);
  ASSERT_FALSE(item->IsEmpty());
  // GetChild creates the child when it is absent, with UN for a tag the dictionary does not know.
  // Asking again for the same tag finds the existing child, so the count stays at 2.
  LDicomElement* added = item->GetChild(0x00100010);
  EXPECT_EQ(added->GetVR(), dicom::GetTagVR(0x00100010));
  EXPECT_EQ(item->GetChild(0x00091010)->GetVR(), dicom::vr::UN);
  EXPECT_EQ(item->GetChildCount(), 2);
  item->GetChild(0x00100010);
  EXPECT_EQ(item->GetChildCount(), 2);
  EXPECT_EQ(a.owner.changed, 0);  // adding children does not notify
  item->RemoveChild(0x00100010);
  // After the removal by tag one child is left, at index 0. The removal at index 5 is out of range
  // and does nothing.
  item->RemoveChildAt(0);
  item->RemoveChildAt(5);
  EXPECT_EQ(item->GetChildCount(), 0);
}

TEST(ElementTest, EmptyValueChangesNothing) {
  Bytes b;
  b.ExplicitHeader(0x00100020, "LO", 2).Raw("ID");
  Attached a(b);
  // An empty text or an empty list leaves the old value in place and notifies nobody, so neither
  // can be used to clear an element.
  a.e.SetValue(LVariant(""));
  a.e.SetValues(LVector<LVariant>{});
  EXPECT_EQ(a.owner.changed, 0);
  EXPECT_EQ(a.e.GetValue().ToAnsiString(), "ID");
  a.e.SetValue(LVariant("NEW"));
  EXPECT_EQ(a.owner.changed, 1);
  EXPECT_EQ(a.e.GetValue().ToAnsiString(), "NEW");
  EXPECT_EQ(a.e.GetData(), nullptr);  // held texts have no bytes to show
}

TEST(ElementTest, FragmentsFromStreams) {
  Bytes b;
  b.ExplicitHeader(0x7FE00010, "OW", 0);
  Attached a(b);
  LMemoryStream first, second;
  first.SetSize(100);
  second.SetSize(51);
  // The call turns OW into OB, makes each stream one value and notifies once for the whole list.
  // GetData returns the streams' own memory, so they are lent, not copied, and must live as long
  // as the element is read.
  a.e.SetFragments(LVector<LStream*>{&first, &second});
  EXPECT_EQ(a.owner.changed, 1);
  EXPECT_EQ(a.e.GetVR(), dicom::vr::OB);
  EXPECT_EQ(a.e.GetValueCount(), 2);
  EXPECT_EQ(a.e.GetDataLength(), 100u);
  EXPECT_EQ(a.e.GetData(), first.Memory());
  EXPECT_EQ(a.e.Next(), 1);
  // The odd length is reported as it is, without padding.
  EXPECT_EQ(a.e.GetDataLength(), 51u);
  EXPECT_EQ(a.e.GetData(), second.Memory());
  EXPECT_TRUE(a.e.GetValue().ToInt() != 0);
}

TEST(ElementTest, DecodedFragmentsPointIntoTheSource) {
  Bytes b;
  b.ExplicitHeader(0x7FE00010, "OB", kUndefinedLength).Item(0).Item(4).Raw("abcd").Item(2).Raw("ef").SequenceEnd();
  Attached a(b, kJpegLossless);
  // The empty first item is the offset table and is not counted; only the two items after it are
  // values.
  EXPECT_EQ(a.e.GetValueCount(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.e.GetData()), a.e.GetDataLength()), "abcd");
  a.e.Next();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.e.GetData()), a.e.GetDataLength()), "ef");
}

// Data and length describe the same bytes for every value of undefined length: a reader that
// takes GetDataLength bytes from GetData never runs past the value.
TEST(ElementTest, UndefinedLengthValuesGiveTheExtentOfWhatGetDataShows) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t length;
  };
  // In the first case 16 is the item's content, two implicit headers of 8 bytes with empty values,
  // without the item's own header. An item of undefined length, or no item at all, gives 0 instead
  // of the undefined-length marker.
  Case cases[] = {
      {"UN holding an item of defined length",
       Bytes().ExplicitHeader(0x00091010, "UN", kUndefinedLength).Item(16).ImplicitHeader(0x00100010, 0).ImplicitHeader(0x00100020, 0).SequenceEnd(), 16},
      {"UN holding an item of undefined length",
       Bytes().ExplicitHeader(0x00091010, "UN", kUndefinedLength).Item(kUndefinedLength).ImplicitHeader(0x00100010, 0).ItemEnd().SequenceEnd(), 0},
      {"UN holding no item", Bytes().ExplicitHeader(0x00091010, "UN", kUndefinedLength).SequenceEnd(), 0},
  };
  for (Case& c : cases) {
    Attached a(c.bytes);
    EXPECT_EQ(a.e.GetDataLength(), c.length) << c.name;
    const uint8_t* data = a.e.GetData();
    if (data) {
      EXPECT_LE(data + a.e.GetDataLength(), a.d.source.Memory() + a.d.source.GetSize()) << c.name;
    }
  }
  // A sequence keeps the marker its dump shows, and has no bytes of its own.
  Attached sequence(Bytes().ExplicitHeader(0x00081140, "SQ", kUndefinedLength).Item(0).SequenceEnd());
  // The marker is not a byte count, so a caller must check GetData for null before using the
  // length.
  EXPECT_EQ(sequence.e.GetDataLength(), kUndefinedLength);
  EXPECT_EQ(sequence.e.GetData(), nullptr);
}

TEST(ElementTest, NullStreamKeepsTheVR) {
  Bytes b;
  b.ExplicitHeader(0x00280010, "US", 2).U16(5);
  Attached a(b);
  // With no stream the requested OB is ignored. The value becomes empty, yet it still counts as
  // one value, which reads as 0.
  a.e.SetStream(nullptr, dicom::vr::OB);
  EXPECT_EQ(a.e.GetVR(), dicom::vr::US);
  EXPECT_EQ(a.e.GetDataLength(), 0u);
  EXPECT_EQ(a.e.GetValueCount(), 1);
  EXPECT_EQ(a.e.GetValue().ToInt(), 0);
}

// A record whose value was set holds no source bytes: re-attaching it reads nothing from the
// source, however long the lent stream is.
TEST(ElementTest, HeldRecordsAreNotDecodedFromTheSource) {
  Bytes b;
  b.ExplicitHeader(0x00280010, "US", 2).U16(5);
  Attached a(b);
  LMemoryStream big;
  // The source is only 10 bytes long, an 8-byte header and a 2-byte value. Decoding 1,048,576
  // bytes from the record's old place would run far past its end.
  big.SetSize(1 << 20);
  a.e.SetStream(&big, dicom::vr::US);
  a.e.Detach();
  a.e.Attach(a.d.source.Memory(), &*a.d.records.begin());
  EXPECT_EQ(a.e.GetValueCount(), 0);
}

TEST(ElementTest, SettersEncodeAndNotify) {
  Bytes b;
  b.ExplicitHeader(0x00280010, "US", 2).U16(5);
  Attached a(b);
  a.e.SetValues(LVector<LVariant>{LVariant(uint16_t{1}), LVariant(uint16_t{2})});
  const auto& record = *a.d.records.begin();
  // The held mark says that the value now lives with the record and no longer in the source. Two
  // US values of 2 bytes make the length 4.
  EXPECT_EQ(record.held, 1);
  EXPECT_EQ(record.length, 4u);
  EXPECT_EQ(a.e.GetValueCount(), 2);
  a.e.SetValues(LVector<LVariant>{LVariant("1.5")}, dicom::vr::DS);
  EXPECT_EQ(a.e.GetVR(), dicom::vr::DS);
  EXPECT_EQ(a.owner.changed, 2);
  // Asking for the offset makes the element call its owner first.
  EXPECT_EQ(a.e.GetEncodedOffset(), 0u);
  EXPECT_EQ(a.owner.offsets, 1);
}

TEST(ElementTest, FindChildDeepSearchesNestedItems) {
  Bytes b;
  b.ExplicitHeader(0x00081115, "SQ", kUndefinedLength).Item(kUndefinedLength);
  b.ExplicitHeader(0x00081199, "SQ", kUndefinedLength).Item(kUndefinedLength);
  b.ExplicitHeader(0x00081155, "UI", 4).Raw("1.23").ItemEnd().SequenceEnd();
  b.ItemEnd().SequenceEnd();
  Decoded d;
  Decode(b, kExplicit, d);
  dicom::ValueRecord root(0, dicom::vr::SQ);
  // The decoded records become children of a hand-made root, so the search starts above the top
  // level and has to go down through two sequences. The values still lie in d.source.
  root.Children() = std::move(d.records);
  Element top;
  top.Attach(d.source.Memory(), &root);
  LDicomElement* found = top.FindChildDeep(0x00081155);
  EXPECT_EQ(found->GetValue().ToAnsiString(), "1.23");
  LDicomElement* none = top.FindChildDeep(0x00100010);
  EXPECT_TRUE(none->IsEmpty());
  // A failed search returns the one shared empty element, so callers test IsEmpty and never null.
  EXPECT_EQ(none, Element::SharedEmpty());
}

TEST(ElementTest, ByteOrderReachesNumbersInItems) {
  Bytes b;
  b.ExplicitHeader(0x00081115, "SQ", kUndefinedLength).Item(kUndefinedLength);
  b.ExplicitHeader(0x00280010, "US", 2).U16(0x0102).ExplicitHeader(0x00280011, "OW", 2).U16(0x0304);
  b.ItemEnd().SequenceEnd();
  Attached a(b);
  // The call on the sequence reaches the elements within its items. The US value 0x0102 lay in the
  // source as 02 01; its swapped copy goes to the record's own stream, starting with 01. The OW
  // element only has its byte order marked.
  a.e.SetByteOrder(dicom::kBigEndian);
  auto& item = *a.d.records.begin()->ExistingChildren().begin();
  const auto& us = *item.ExistingChildren().find(0x00280010);
  ASSERT_TRUE(us.EncodedStream());
  EXPECT_EQ(us.EncodedStream()->Memory()[0], 0x01);
  EXPECT_EQ(us.byteOrder, dicom::kBigEndian);
  const auto& ow = *item.ExistingChildren().find(0x00280011);
  EXPECT_EQ(ow.byteOrder, dicom::kBigEndian);
  EXPECT_EQ(ow.held, 0);  // OW keeps its bytes
}

TEST(ElementTest, TextsWithoutCharacterSetReadAsGB18030) {
  // "Wang^Xiaodong" in Chinese, GB18030 bytes, with a caret between the names.
  const std::string name("\xCD\xF5^\xD0\xA1\xB6\xAB", 7);
  Bytes b;
  b.ExplicitHeader(0x00100010, "PN", 8).Raw(name + " ");
  Attached a(b);
  // The caret reads as a space, and the padding space at the end is kept.
  EXPECT_EQ(a.e.GetValue().ToWideString(), WideString(u"\u738b \u5c0f\u4e1c "));
  EXPECT_EQ(a.e.GetCharsets().Count(), 1u);
}

// Records stay compact: reading millions of short elements costs this per element beside the
// bytes read (children, values and streams live in a block made when first needed).
TEST(ElementTest, RecordsAreCompact) {
  EXPECT_LE(sizeof(dicom::ValueRecord), 32u);
  dicom::ValueRecord record(0x00100020, dicom::vr::LO);
  EXPECT_EQ(record.ChildCount(), 0u);
  EXPECT_TRUE(record.ExistingChildren().empty());
  EXPECT_FALSE(record.HasValues());
  EXPECT_EQ(record.EncodedStream(), nullptr);
  // Children() makes the block on first use, whereas ExistingChildren() only looks. Code that just
  // reads should use the latter, or each record it visits grows.
  record.Children().emplace(dicom::kItemTag, dicom::ValueRecord(dicom::kItemTag, dicom::vr::OB));
  EXPECT_EQ(record.ChildCount(), 1u);
  EXPECT_TRUE(dicom::ValueRecord(0, dicom::vr::SQ).ExistingChildren().empty());  // the shared empty map stays empty
}

// Another record may come to sit where the attached one was: attaching there decodes its values
// and a cursor left beyond them reads nothing.
TEST(ElementTest, ReattachingWhereAnotherRecordNowSitsDecodesIt) {
  Bytes b;
  b.ExplicitHeader(0x00080008, "CS", 4).Raw("A\\B ").ExplicitHeader(0x00100020, "LO", 2).Raw("ID");
  Attached a(b);
  ASSERT_EQ(a.e.GetValueCount(), 2);
  EXPECT_EQ(a.e.Next(), 1);
  dicom::ValueRecord second = *a.d.records.find(0x00100020);
  *a.d.records.begin() = std::move(second);
  a.e.Attach(a.d.source.Memory(), &*a.d.records.begin());
  EXPECT_EQ(a.e.GetValueCount(), 1);
  // The cursor still stands at index 1 while the new record has one value, at index 0; First
  // brings it back.
  EXPECT_TRUE(a.e.GetValue().IsEmpty());
  a.e.First();
  EXPECT_EQ(a.e.GetValue().ToAnsiString(), "ID");
}

TEST(ElementTest, RecordCopiesOwnTheirStreams) {
  dicom::ValueRecord record(0x00100020, dicom::vr::LO);
  Element e;
  // No source bytes are needed, since the value is set before anything is read.
  e.Attach(nullptr, &record);
  e.SetValue(LVariant("ABC"));
  dicom::ValueRecord copy(record);
  ASSERT_TRUE(copy.EncodedStream());
  EXPECT_NE(copy.EncodedStream(), record.EncodedStream());
  EXPECT_EQ(copy.EncodedStream()->GetSize(), record.EncodedStream()->GetSize());
  record.Clear();
  EXPECT_FALSE(record.EncodedStream());
  // The three characters were padded to an even 4, and clearing the original leaves the copy's
  // length and stream alone.
  EXPECT_EQ(copy.length, 4u);
}

}  // namespace
