/*
 * Checks a cursor that reads and writes DICOM numbers, tags, texts and whole elements within a
 * window over memory the caller owns. The usual path is to write through one window, compare the
 * raw bytes, then read them back through a second window, which starts again at position 0.
 * Failures are compared by exception text, and the position is checked afterwards, since a refused
 * read or write must normally leave it alone. Skips and VR reads are the exceptions: they move the
 * position even when they throw.
 */
#include "DicomSet/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Vector.h"
#include "ThrownText.h"

namespace {

using dicom::Buffer;
using ByteVector = std::vector<uint8_t>;

// The window points into the vector's own storage, so the vector must outlive it and must not be
// resized while it is in use. Offset 0 with length and size both n makes the whole vector usable.
Buffer Over(ByteVector& bytes, uint32_t byteOrder = dicom::kLittleEndian) {
  const auto n = static_cast<uint32_t>(bytes.size());
  return Buffer(bytes.data(), 0, n, n, byteOrder);
}

// A tag is stored as two 16-bit halves, group first, each in the byte order. Little endian
// therefore gives 08 00 16 00, not the 16 00 08 00 that the same value would give as a 32-bit
// number.
struct OrderCase {
  uint32_t byteOrder;
  ByteVector u16, u32, tag;  // stored forms of 0x0102, 0x01020304 and tag 0x00080016
};

TEST(BufferTest, NumbersAndTagsInBothByteOrders) {
  const OrderCase cases[] = {
      {1234, {0x02, 0x01}, {0x04, 0x03, 0x02, 0x01}, {0x08, 0x00, 0x16, 0x00}},
      {4321, {0x01, 0x02}, {0x01, 0x02, 0x03, 0x04}, {0x00, 0x08, 0x00, 0x16}},
      {0, {0x01, 0x02}, {0x01, 0x02, 0x03, 0x04}, {0x00, 0x08, 0x00, 0x16}},  // any other order reverses
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byteOrder);
    // Exactly 2 + 4 + 4 bytes, so the three writes fill the window to its end.
    ByteVector mem(10);
    Buffer w = Over(mem, c.byteOrder);
    w.WriteU16(0x0102);
    w.WriteU32(0x01020304);
    w.WriteTag(0x00080016);
    EXPECT_EQ(w.GetPosition(), 10u);
    ByteVector expected = c.u16;
    expected.insert(expected.end(), c.u32.begin(), c.u32.end());
    expected.insert(expected.end(), c.tag.begin(), c.tag.end());
    EXPECT_EQ(mem, expected);

    Buffer r = Over(mem, c.byteOrder);
    uint16_t u16 = 0;
    uint32_t u32 = 0, tag = 0;
    r.ReadU16(u16);
    r.ReadU32(u32);
    r.ReadTag(tag);
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(tag, 0x00080016u);
  }
}

TEST(BufferTest, VRLettersAndTextsAreNeverReversed) {
  ByteVector mem(6);
  // Big endian is the telling order here: written as a number, the code 0x424F would come out as
  // "BO".
  Buffer w = Over(mem, dicom::kBigEndian);
  w.WriteVR(dicom::vr::OB);
  w.WriteString("AB");
  w.WriteVR(dicom::vr::UI);
  EXPECT_EQ(mem, (ByteVector{'O', 'B', 'A', 'B', 'U', 'I'}));
  Buffer r = Over(mem, dicom::kBigEndian);
  // Starts with all bits set, to show that the read replaces the upper half too and not just the
  // two letters.
  uint32_t code = 0xFFFFFFFF;
  r.ReadVR(code);
  // The first letter is the low byte: 'O' is 0x4F and 'B' is 0x42.
  EXPECT_EQ(code, 0x424Fu);
}

TEST(BufferTest, ShortagesThrowAndLeaveThePosition) {
  const std::string overrun = dicom::kBufferOverrun;
  EXPECT_EQ(overrun, "Attempting to read beyond end of buffer");
  ByteVector empty;
  Buffer none = Over(empty);
  uint8_t b;
  EXPECT_EQ(ThrownText([&] { none.ReadU8(b); }), overrun);

  // Three bytes of room: WriteU32 copies nothing.
  ByteVector mem{0xAA, 0xBB, 0xCC, 0xDD};
  Buffer w = Over(mem);
  // Leaves three of the four bytes, one too few for a 32-bit number.
  w.Increment(1);
  EXPECT_EQ(ThrownText([&] { w.WriteU32(0x11223344); }), overrun);
  EXPECT_EQ(w.GetPosition(), 1u);
  EXPECT_EQ(mem, (ByteVector{0xAA, 0xBB, 0xCC, 0xDD}));

  struct Op {
    const char* name;
    std::function<void(Buffer&)> run;
  };
  // Each operation needs at least two bytes and the window has one. ReadString takes its count
  // from the length of the string passed in, here two, and an element with an empty value still
  // needs its 8-byte header.
  const Op ops[] = {
      {"ReadU16", [](Buffer& x) { uint16_t v; x.ReadU16(v); }},
      {"ReadU32", [](Buffer& x) { uint32_t v; x.ReadU32(v); }},
      {"ReadTag", [](Buffer& x) { uint32_t v; x.ReadTag(v); }},
      {"WriteU16", [](Buffer& x) { x.WriteU16(1); }},
      {"WriteTag", [](Buffer& x) { x.WriteTag(1); }},
      {"ReadBytes", [](Buffer& x) { uint8_t d[2]; x.ReadBytes(d, 2); }},
      {"WriteBytes", [](Buffer& x) { x.WriteBytes("ab", 2); }},
      {"WriteString", [](Buffer& x) { x.WriteString("ab"); }},
      {"ReadString", [](Buffer& x) { AnsiString s("  "); x.ReadString(s); }},
      {"WriteStringElement", [](Buffer& x) { x.WriteStringElement(1, ""); }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    ByteVector one{0x5A};
    Buffer x = Over(one);
    EXPECT_EQ(ThrownText([&] { op.run(x); }), overrun);
    EXPECT_EQ(x.GetPosition(), 0u);
    EXPECT_EQ(one[0], 0x5A);
  }
}

// A VR is read as two single bytes, so a window that ends after the first letter fails half way,
// unlike ReadU16, which checks both bytes before it moves.
TEST(BufferTest, VRChecksEachByte) {
  ByteVector one{'O'};
  Buffer r = Over(one);
  uint32_t code = 0xFFFF;
  EXPECT_FALSE(ThrownText([&] { r.ReadVR(code); }).empty());
  EXPECT_EQ(r.GetPosition(), 1u);  // the first letter was consumed
}

TEST(BufferTest, SkipsToTheSizeAndNotBeyond) {
  const std::string skip = dicom::kBufferSkipOverrun;
  EXPECT_EQ(skip, "incremented beyond end of buffer");
  ByteVector mem(4);
  Buffer b = Over(mem);
  b.Increment(4);
  EXPECT_EQ(b.GetPosition(), 4u);
  EXPECT_EQ(ThrownText([&] { b.Increment(1); }), skip);
  // The position moves before the check, so it stands at 5 in a window of 4 and later reads fail
  // as well.
  EXPECT_EQ(b.GetPosition(), 5u);  // the skip stays taken
  // Once past the size nothing more can be read or written.
  uint8_t v;
  EXPECT_EQ(ThrownText([&] { b.ReadU8(v); }), dicom::kBufferOverrun);

  Buffer wrap = Over(mem);
  wrap.Increment(2);
  // In 32 bits, 2 + 0xFFFFFFFF wraps round to 1, which would look like a position inside the
  // window; the skip must still be refused.
  EXPECT_EQ(ThrownText([&] { wrap.Increment(0xFFFFFFFFu); }), skip);
  Buffer nullSource = Over(mem);
  // A null source writes nothing and skips the count instead. That is why the second call, 3 + 2
  // in a window of 4, fails with the skip text and not the overrun text.
  nullSource.WriteBytes(nullptr, 3);
  EXPECT_EQ(nullSource.GetPosition(), 3u);
  EXPECT_EQ(ThrownText([&] { nullSource.WriteBytes(nullptr, 2); }), skip);
}

TEST(BufferTest, FixedWidthTextFields) {
  struct Case {
    std::string field;
    std::string expected;
  };
  // The value ends at the first NUL, then loses its trailing spaces; leading spaces belong to it.
  // In "AB\0C" the C is dropped, though the position still passes the whole field.
  const Case cases[] = {
      {"ABCDEFGH        ", "ABCDEFGH"},
      {std::string("AB\0C", 4), "AB"},
      {std::string("AB  \0\0", 6), "AB"},
      {"  lead", "  lead"},
  };
  for (const auto& c : cases) {
    ByteVector mem(c.field.begin(), c.field.end());
    // A byte beyond the field, which must be neither taken into the text nor passed over.
    mem.push_back('Z');
    Buffer b = Over(mem);
    // The string's length on entry is the width of the field to read.
    AnsiString s(std::string(c.field.size(), ' ').c_str());
    b.ReadString(s);
    EXPECT_EQ(std::string(s), c.expected);
    EXPECT_EQ(b.GetPosition(), c.field.size());
  }
  ByteVector none;
  Buffer empty = Over(none);
  AnsiString s;
  empty.ReadString(s);  // nothing to read, no exception
  EXPECT_TRUE(s.empty());
}

TEST(BufferTest, WholeElements) {
  ByteVector mem(64, 0xEE);
  Buffer b = Over(mem);
  b.WriteStringElement(0x00000902, "OK");
  // The implicit header is 8 bytes, a tag and a 32-bit length, so two characters end at position
  // 10.
  EXPECT_EQ(ByteVector(mem.begin(), mem.begin() + 10), (ByteVector{0x00, 0x00, 0x02, 0x09, 2, 0, 0, 0, 'O', 'K'}));
  EXPECT_EQ(b.GetPosition(), dicom::ImplicitElementLength(2));

  ByteVector list(32, 0xEE);
  Buffer l = Over(list);
  l.WriteTagListElement(0x00001005, LVector<uint32_t>{0x00100010, 0x7FE00010});
  // 8 bytes of header and 4 for each tag: 16 for two.
  EXPECT_EQ(l.GetPosition(), dicom::TagListElementLength(2));
  EXPECT_EQ(ByteVector(list.begin(), list.begin() + 16),
            (ByteVector{0x00, 0x00, 0x05, 0x10, 8, 0, 0, 0, 0x10, 0x00, 0x10, 0x00, 0xE0, 0x7F, 0x10, 0x00}));

  const std::string uid(20, '1');
  ByteVector ex(64, 0xEE);
  Buffer e = Over(ex);
  e.WriteExplicitStringElement(0x00020010, dicom::vr::UI, uid.c_str());
  // The short explicit header is also 8 bytes: tag 4, VR 2 and a 16-bit length, followed by 20
  // characters.
  EXPECT_EQ(e.GetPosition(), 28u);
  EXPECT_EQ(ByteVector(ex.begin(), ex.begin() + 8), (ByteVector{0x02, 0x00, 0x10, 0x00, 'U', 'I', 20, 0}));
  EXPECT_EQ(dicom::ExplicitElementLength(0x00020010, dicom::vr::UI, 20), 28u);

  ByteVector ob(64, 0xEE);
  Buffer o = Over(ob);
  o.WriteExplicitStringElement(0x00020001, dicom::vr::OB, AnsiString("\x01", 1));
  // OB takes the long header: tag 4, VR 2, two zero bytes and a 32-bit length, 12 in all. The
  // single value byte is written without padding, giving 13.
  EXPECT_EQ(o.GetPosition(), 13u);
  EXPECT_EQ(ByteVector(ob.begin(), ob.begin() + 13), (ByteVector{0x02, 0x00, 0x01, 0x00, 'O', 'B', 0, 0, 1, 0, 0, 0, 1}));
  // These VRs take the 12-byte header, so 4 bytes of value make 16; the ones in the next loop take
  // 8 and make 12.
  for (uint16_t code : {dicom::vr::OB, dicom::vr::OW, dicom::vr::SQ, dicom::vr::UN, dicom::vr::UT, dicom::vr::UC,
                        dicom::vr::UR, dicom::vr::OD, dicom::vr::OF, dicom::vr::OL, dicom::vr::OV, dicom::vr::SV,
                        dicom::vr::UV})
    EXPECT_EQ(dicom::ExplicitElementLength(code, 4), 16u) << code;
  for (uint16_t code : {dicom::vr::UI, dicom::vr::US, dicom::vr::LO, dicom::vr::AE})
    EXPECT_EQ(dicom::ExplicitElementLength(code, 4), 12u);

  // A whole element that does not fit writes nothing.
  ByteVector small(9, 0xEE);
  // The element needs 10 bytes. Its header alone would fit in 9, so the untouched bytes show that
  // the whole length is checked before anything is written.
  Buffer s = Over(small);
  EXPECT_EQ(ThrownText([&] { s.WriteStringElement(0x00000902, "OK"); }), dicom::kBufferOverrun);
  EXPECT_EQ(s.GetPosition(), 0u);
  EXPECT_EQ(small, ByteVector(9, 0xEE));

  // A short header cannot carry a length above 65535.
  ByteVector big(70000);
  Buffer g = Over(big);
  // 65536 is one more than 16 bits can hold. The window of 70000 has room for the element, so it
  // is the length field that refuses it.
  EXPECT_EQ(ThrownText([&] { g.WriteExplicitStringElement(0x00081030, dicom::vr::LO, std::string(65536, 'x').c_str()); }),
            dicom::kShortLengthOverflow);
  EXPECT_EQ(g.GetPosition(), 0u);
}

TEST(BufferTest, WindowInsideABlock) {
  ByteVector mem{9, 9, 0x34, 0x12, 7};
  // Offset 2 and size 2 select only the bytes 0x34 and 0x12 of the five-byte block; positions
  // count from the start of the window.
  Buffer b(mem.data(), 2, 5, 2, dicom::kLittleEndian);
  EXPECT_EQ(b.GetBase(), mem.data());
  EXPECT_EQ(b.GetOffset(), 2u);
  EXPECT_EQ(b.GetLength(), 5u);
  EXPECT_EQ(b.GetSize(), 2u);
  EXPECT_EQ(b.GetByteOrder(), 1234u);
  uint16_t v;
  b.ReadU16(v);
  EXPECT_EQ(v, 0x1234);
  EXPECT_FALSE(ThrownText([&] { b.ReadU16(v); }).empty());  // the byte after the window is not the buffer's
}

TEST(BufferTest, StreamsInAndOut) {
  ByteVector mem{1, 2, 3, 4, 5, 6};
  Buffer b = Over(mem);
  LMemoryStream out;
  // The stream's size sets how many bytes are read. They fill it from its start, although its
  // position was left at 3.
  out.SetSize(4);
  out.SetPosition(3);
  b.ReadToStream(&out);
  EXPECT_EQ(b.GetPosition(), 4u);
  EXPECT_EQ(ByteVector(out.Memory(), out.Memory() + 4), (ByteVector{1, 2, 3, 4}));
  b.ReadToStream(nullptr);
  EXPECT_EQ(b.GetPosition(), 4u);
  // The stream still has size 4, so it asks for four bytes again.
  EXPECT_EQ(ThrownText([&] { b.ReadToStream(&out); }), dicom::kBufferOverrun);  // 4 bytes, 2 left
  EXPECT_EQ(b.GetPosition(), 4u);

  LMemoryStream in;
  const uint8_t src[] = {0xA, 0xB};
  in.Write(src, 2);
  // The whole source is copied even though its position stands at its end after the write.
  b.WriteFromStream(&in);
  EXPECT_EQ(b.GetPosition(), 6u);
  EXPECT_EQ(mem, (ByteVector{1, 2, 3, 4, 0xA, 0xB}));
  b.WriteFromStream(nullptr);

  uint8_t dst[2] = {0, 0};
  Buffer r = Over(mem);
  r.ReadBytes(nullptr, 4);  // a null destination does nothing
  EXPECT_EQ(r.GetPosition(), 0u);
  r.ReadBytes(dst, 2);
  EXPECT_EQ(dst[1], 2);
}

}  // namespace
