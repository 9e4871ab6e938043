/*
 * Turns element records into the bytes of a DICOM data set under one transfer syntax, appended
 * after what the output stream already holds. Construction converts held text to its character
 * set, a layout pass then stores offsets and lengths in the records, and a writing pass relies on
 * those numbers. Memory streams are sized once and filled in place, while other streams get their
 * bytes in order through a staging block. Sequence items are handled by nested encoders over the
 * same source bytes. A change to the size of an element has to be made in the layout and in both
 * writers alike.
 */
#include "DicomSet/Encoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "BasicOffsetTable.h"
#include "DicomSet/CharacterSet.h"
#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"
#include "UncheckedSyntax.h"

namespace dicom {
namespace {

// Numeric elements without a value are written with one zero value.
uint32_t ZeroValueSize(uint32_t code) {
  // An empty US under explicit VR therefore takes 8 + 2 = 10 bytes. VRs not listed stay empty,
  // with length 0.
  switch (code) {
    case vr::SS: case vr::US: return 2;
    case vr::AT: case vr::UL: case vr::SL: case vr::FL: return 4;
    case vr::FD: return 8;
    default: return 0;
  }
}

// Values are written with an even length: an odd one read as it came gets one pad byte.
uint64_t Even(uint32_t length) { return uint64_t{length} + (length & 1); }

// The pad of a text value is a space, of a UID (and every binary value) a NUL.
uint8_t PadByte(uint32_t code) {
  switch (code) {
    case vr::AE: case vr::AS: case vr::CS: case vr::DA: case vr::DS: case vr::DT: case vr::IS: case vr::LO:
    case vr::LT: case vr::PN: case vr::SH: case vr::ST: case vr::TM: case vr::UC: case vr::UR: case vr::UT:
      return ' ';
    default:
      return 0;
  }
}

// Items under a record are never dropped: a record of any VR but OB and OW that has items is
// written as a sequence (SQ; a UN sequence of undefined length stays UN, its items in implicit VR).
bool IsSequence(const ValueRecord& record) {
  // OB and OW are left out below because their children are fragments, which carry raw bytes and
  // not elements.
  if (record.vr == vr::SQ || (record.vr == vr::UN && record.IsUndefinedLength())) return true;
  return record.ChildCount() != 0 && record.vr != vr::OB && record.vr != vr::OW;
}

// Header size, item syntax and the header itself all take the VR from here, so a record turned
// into SQ is measured and written with the same header form.
uint32_t WrittenVR(const ValueRecord& record) {
  if (record.vr == vr::UN && record.IsUndefinedLength()) return vr::UN;
  return IsSequence(record) ? static_cast<uint32_t>(vr::SQ) : record.vr;
}

// Group 0002 is skipped in the layout and in both writing loops; skipping it in only one would
// shift everything after it.
bool IsFileMeta(uint32_t tag) { return (tag >> 16) == 0x0002; }

// Sizes are added up in 64 bits and narrowed here, so a sum that is too large throws instead of
// wrapping: 0xFFFFFFFF passes, 0x100000000 does not.
uint32_t Checked32(uint64_t n) {
  if (n > 0xFFFFFFFFu) throw std::length_error(kEncodedTooLarge);
  return static_cast<uint32_t>(n);
}

// Serves Buffer and StagedOutput alike. Long runs go out in blocks: 10000 zeros as 4096, 4096 and
// 1808.
template <class Out>
void WriteZeros(Out& out, uint64_t n) {
  static const uint8_t zeros[4096] = {};
  while (n) {
    const auto k = static_cast<uint32_t>(std::min<uint64_t>(n, sizeof zeros));
    out.WriteBytes(zeros, k);
    n -= k;
  }
}

}  // namespace

// Bytes on their way to a stream that is not memory: small pieces (headers, short values) gather
// in a staging block written in one call; pieces as large as the block go straight through, so a
// value is never copied whole into memory on the way.
class Encoder::StagedOutput {
 public:
  explicit StagedOutput(LStream& out) : out_(out) { stage_.reserve(kStageSize); }
  // Destruction does not write what is still staged: Flush has to be called after the last piece.
  ~StagedOutput() = default;
  void WriteBytes(const void* data, uint32_t n) {
    // Flushing first keeps the order: a piece of 64 KiB or more overflows any non-empty stage, so
    // earlier bytes are out before it goes directly. With 65000 bytes staged, a piece of 600
    // flushes them (65600 > 65536) and is then staged alone.
    if (stage_.size() + n > kStageSize) Flush();
    if (n >= kStageSize) {
      stream_util::WriteAll(out_, data, n);
      return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    stage_.insert(stage_.end(), bytes, bytes + n);
  }
  void Flush() {
    if (!stage_.empty()) stream_util::WriteAll(out_, stage_.data(), stage_.size());
    stage_.clear();
  }

 private:
  static constexpr size_t kStageSize = 64 * 1024;
  LStream& out_;
  std::vector<uint8_t> stage_;
};

// Takes the length before padding: a CS value of 5 bytes goes out as 6, the last a space. The
// header must carry the even length, which callers work out themselves.
template <class Out>
void Encoder::WritePadded(Out& out, const ValueRecord& record, uint32_t length) {
  WriteValue(out, record, length);
  if (length & 1) {
    const uint8_t pad = PadByte(record.vr);
    out.WriteBytes(&pad, 1);
  }
}

// Writes exactly length bytes or throws, because the header and all later offsets already count on
// them. A value that is not held comes from the source block; a held one from its encoded stream
// if there is one, else from the borrowed stream.
template <class Out>
void Encoder::WriteValue(Out& out, const ValueRecord& record, uint32_t length) {
  if (length == 0) return;
  if (!record.held) {
    // The sum is taken in 64 bits, so it cannot wrap and slip under the size.
    if (!source_.memory || uint64_t{record.sourceOffset} + length > source_.size) throw std::out_of_range(kBufferOverrun);
    out.WriteBytes(source_.memory + record.sourceOffset, length);
    return;
  }
  LStream* stream = record.EncodedStream() ? record.EncodedStream() : record.BorrowedStream();
  uint64_t written = 0;
  if (auto* memory = dynamic_cast<LMemoryStream*>(stream)) {
    written = std::min<uint64_t>(memory->GetSize(), length);
    if (written) out.WriteBytes(memory->Memory(), static_cast<uint32_t>(written));
  } else if (stream) {
    // The stream is read from its start and then put back where it stood.
    const uint64_t position = stream->GetPosition();
    stream->SetPosition(0);
    std::vector<uint8_t> chunk(64 * 1024);
    while (written < length) {
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), length - written));
      const uint32_t got = stream->Read(chunk.data(), want);
      if (got == 0) break;
      out.WriteBytes(chunk.data(), got);
      written += got;
    }
    stream->SetPosition(position);
  }
  // A stream that shrank since it was set leaves zeros, so the layout computed before holds.
  WriteZeros(out, length - written);
}


// Only a memory stream serves as source: any other leaves source_ empty, and writing a non-empty
// value that is not held then throws. Setting source_ after the delegated constructor works
// because EncodeText does not use it.
Encoder::Encoder(RecordMap& records, LStream* source, const AnsiString& syntaxUid, const LStringList& charsets)
    : Encoder(records, Source{}, syntaxUid, charsets, false) {
  if (auto* memory = dynamic_cast<LMemoryStream*>(source)) source_ = Source{memory->Memory(), memory->GetSize()};
}

// Also builds the nested encoders for sequence items. explicitVR_ and byteOrder_ are computed from
// ts_, so ts_ must stay declared before them in the class. The unnamed bool is not read.
Encoder::Encoder(RecordMap& records, Source source, const AnsiString& syntaxUid, const LStringList& charsets, bool)
    : charsets_(charsets),
      records_(records),
      source_(source),
      ts_(UncheckedSyntax(syntaxUid)),
      explicitVR_(ts_.IsExplicitVR()),
      byteOrder_(ts_.IsBigEndian() ? kBigEndian : kLittleEndian) {
  for (ValueRecord& record : records_) EncodeText(record);
}

// The length becomes the number of encoded bytes, so this must run before the layout is computed.
// Text that is not held keeps its source bytes and length.
void Encoder::EncodeText(ValueRecord& record) {
  if (!record.held || !IsCharsetVR(record.vr) || !record.HasValues()) return;
  LMemoryStream* stream = EncodeCharsetValues(charsets_, record.Values());
  record.SetEncodedStream(stream);
  record.length = Checked32(stream->GetSize());
}

// Implicit VR has tag 4 and length 4; the short explicit form tag 4, VR 2 and length 2; the long
// one tag 4, VR 2, two zero bytes and length 4. EncodeHeader must write the same, less the tag.
uint32_t Encoder::HeaderSize(uint32_t code) const {
  if (!explicitVR_) return 8;
  return HasLongExplicitLength(static_cast<uint16_t>(code)) ? 12 : 8;
}

AnsiString Encoder::ItemSyntax(const ValueRecord& sequence) const {
  return WrittenVR(sequence) == vr::UN ? AnsiString(uid::ImplicitVRLittleEndian) : ts_.GetUID();
}

// The start is where the first element will stand in the output. With start 100 and elements of 10
// and 20 bytes, the offsets are 100 and 110 and the result is 30.
uint32_t Encoder::ComputeLength(uint32_t start) {
  uint64_t total = 0;
  for (ValueRecord& record : records_) {
    if (IsFileMeta(record.tag)) continue;
    record.encodedOffset = Checked32(start + total);
    total += ElementLength(record, start + total);
  }
  // The loop checks where elements begin; this also catches a last one that ends past 32 bits.
  Checked32(start + total);
  return Checked32(total);
}

uint64_t Encoder::ElementLength(ValueRecord& record, uint64_t at) {
  const uint32_t header = HeaderSize(WrittenVR(record));
  const uint32_t valueStart = Checked32(at + header);
  if (IsSequence(record))
    return header + uint64_t{ComputeSequenceLength(record, valueStart)};
  if (record.vr == vr::OB || record.vr == vr::OW) return header + uint64_t{ComputeFragmentsLength(record, valueStart)};
  return header + (record.length ? Even(record.length) : ZeroValueSize(record.vr));
}

// Counts the offset table item, the fragments and the delimiter. With an empty table and fragments
// of 101 and 50 bytes that is 8 + (8 + 102) + (8 + 50) + 8 = 184, the fragments standing at start
// + 8 and start + 118.
uint32_t Encoder::ComputeFragmentsLength(ValueRecord& record, uint32_t start) {
  if (!record.IsUndefinedLength()) return Checked32(Even(record.length));
  uint64_t total = 8 + uint64_t{BasicOffsetTableValue(record, source_.memory, source_.size).size()};
  for (ValueRecord& fragment : record.ExistingChildren()) {
    fragment.encodedOffset = Checked32(start + total);
    total += 8 + Even(fragment.length);
  }
  return Checked32(total + 8);
}

// Items of 20 and 30 bytes give 28 + 38 = 66, or 74 with the delimiter of an undefined-length
// sequence. Each item's length is stored for EncodeItems to write.
uint32_t Encoder::ComputeSequenceLength(ValueRecord& record, uint32_t start) {
  const AnsiString itemSyntax = ItemSyntax(record);
  uint64_t total = 0;
  for (ValueRecord& item : record.ExistingChildren()) {
    item.encodedOffset = Checked32(start + total);
    Encoder nested(item.ExistingChildren(), source_, itemSyntax, charsets_, true);
    item.length = nested.ComputeLength(Checked32(start + total + 8));
    total += 8 + uint64_t{item.length};
  }
  // Items are written with a defined length, so only the sequence itself may need a delimiter. A
  // defined sequence length is replaced, since the items may not take the size they were read
  // with.
  if (record.IsUndefinedLength())
    total += 8;
  else if (WrittenVR(record) == vr::SQ)
    record.length = Checked32(total);
  return Checked32(total);
}

void Encoder::Write(LStream* out) { Write(out, nullptr, 0); }

// The lead goes directly before the data set. With 100 bytes present and a lead of 50, elements
// start at 150 either way: memory has grown to 150 by then, while a file is still positioned at
// 100 and gets the lead through the stage.
void Encoder::Write(LStream* out, const uint8_t* lead, uint32_t leadLength) {
  if (!out) return;
  auto* memory = dynamic_cast<LMemoryStream*>(out);
  if (memory && leadLength) {
    out->Seek(0, 2);
    out->WriteBuffer(lead, leadLength);
    leadLength = 0;
  }
  const uint64_t end = out->GetSize();
  const uint32_t start = Checked32(end + leadLength);
  const uint32_t length = ComputeLength(start);
  // The body goes after the stream's end, in order: a file grows to its length by the writes,
  // without being resized first; a block of memory is sized first and encoded into.
  if (memory) out->SetSize(uint64_t{start} + length);
  out->SetPosition(memory ? start : end);
  if (length == 0 && leadLength == 0) return;
  if (memory) {
    // A stream over a fixed block may not have grown: never write past what it holds.
    if (memory->GetSize() < uint64_t{start} + length || !memory->Memory()) throw std::out_of_range(kBufferOverrun);
    Buffer buffer(memory->Memory(), start, start + length, length, byteOrder_);
    EncodeElements(buffer);
    return;
  }
  StagedOutput staged(*out);
  if (leadLength) staged.WriteBytes(lead, leadLength);
  for (ValueRecord& record : records_) {
    if (IsFileMeta(record.tag)) continue;
    EncodeElementThrough(staged, record);
  }
  staged.Flush();
}

// Needs the offsets and lengths left by ComputeLength, and must produce the same bytes as
// EncodeElement.
void Encoder::EncodeElementThrough(StagedOutput& out, ValueRecord& record) {
  if (IsSequence(record)) {
    // Sequences are encoded whole: items are small beside pixel data.
    const uint32_t length = Checked32(ElementLength(record, record.encodedOffset));
    std::vector<uint8_t> bytes(length);
    Buffer buffer(bytes.data(), 0, length, length, byteOrder_);
    EncodeElement(buffer, record);
    out.WriteBytes(bytes.data(), length);
    return;
  }
  // At most 20 bytes are used: a 12-byte explicit header and the 8-byte item header of the offset
  // table.
  uint8_t header[32];
  Buffer head(header, 0, sizeof header, sizeof header, byteOrder_);
  head.WriteTag(record.tag);
  const bool fragments = (record.vr == vr::OB || record.vr == vr::OW) && record.IsUndefinedLength();
  if (!fragments) {
    if (record.length == 0) {
      // An empty value: a numeric one is written as one zero value.
      const uint32_t zero = ZeroValueSize(record.vr);
      EncodeHeader(head, zero, record.vr);
      WriteZeros(head, zero);
      out.WriteBytes(header, head.GetPosition());
      return;
    }
    EncodeHeader(head, static_cast<uint32_t>(Even(record.length)), record.vr);
    out.WriteBytes(header, head.GetPosition());
    WritePadded(out, record, record.length);
    return;
  }
  EncodeHeader(head, kUndefinedLength, record.vr);
  const std::vector<uint8_t> table = BasicOffsetTableValue(record, source_.memory, source_.size);
  head.WriteTag(kItemTag);
  head.WriteU32(static_cast<uint32_t>(table.size()));
  out.WriteBytes(header, head.GetPosition());
  if (!table.empty()) out.WriteBytes(table.data(), static_cast<uint32_t>(table.size()));
  for (ValueRecord& fragment : record.ExistingChildren()) {
    // The header array can be reused for each item because WriteBytes has copied or written its
    // bytes by the time it returns.
    Buffer item(header, 0, sizeof header, sizeof header, byteOrder_);
    item.WriteTag(kItemTag);
    item.WriteU32(static_cast<uint32_t>(Even(fragment.length)));
    out.WriteBytes(header, item.GetPosition());
    WritePadded(out, fragment, fragment.length);
  }
  Buffer end(header, 0, sizeof header, sizeof header, byteOrder_);
  end.WriteTag(kSequenceDelimitationTag);
  end.WriteU32(0);
  out.WriteBytes(header, end.GetPosition());
}

// The caller has already written the tag. The short form holds 16 bits, so a value of 65535 bytes,
// padded to 65536, throws.
void Encoder::EncodeHeader(Buffer& out, uint32_t length, uint32_t code) {
  if (!explicitVR_) {
    out.WriteU32(length);
    return;
  }
  out.WriteVR(static_cast<uint16_t>(code));
  if (HasLongExplicitLength(static_cast<uint16_t>(code))) {
    out.WriteU16(0);
    out.WriteU32(length);
    return;
  }
  if (length > 0xFFFF) throw std::out_of_range(kShortLengthOverflow);
  out.WriteU16(static_cast<uint16_t>(length));
}

void Encoder::EncodeElements(Buffer& out) {
  for (ValueRecord& record : records_) {
    if (IsFileMeta(record.tag)) continue;
    EncodeElement(out, record);
  }
}

// The cases come in the same order as in ElementLength, so each record is written the way it was
// measured.
void Encoder::EncodeElement(Buffer& out, ValueRecord& record) {
  out.WriteTag(record.tag);
  if (IsSequence(record)) {
    // The length is either the undefined mark or the total that ComputeSequenceLength stored.
    EncodeHeader(out, record.length, WrittenVR(record));
    EncodeItems(out, record);
  } else if (record.vr == vr::OB || record.vr == vr::OW) {
    EncodeHeader(out, record.IsUndefinedLength() ? kUndefinedLength : static_cast<uint32_t>(Even(record.length)), record.vr);
    EncodeBinary(out, record);
  } else if (record.length != 0) {
    EncodeHeader(out, static_cast<uint32_t>(Even(record.length)), record.vr);
    WritePadded(out, record, record.length);
  } else {
    const uint32_t zero = ZeroValueSize(record.vr);
    EncodeHeader(out, zero, record.vr);
    WriteZeros(out, zero);
  }
}

void Encoder::EncodeItems(Buffer& out, ValueRecord& sequence) {
  const AnsiString itemSyntax = ItemSyntax(sequence);
  const uint32_t itemOrder = UncheckedSyntax(itemSyntax).IsBigEndian() ? kBigEndian : kLittleEndian;
  // The items of a UN sequence keep little endian even inside a big-endian data set.
  Buffer window(out.GetBase(), out.GetOffset() + out.GetPosition(), out.GetLength(), out.GetSize() - out.GetPosition(), itemOrder);
  for (ValueRecord& item : sequence.ExistingChildren()) {
    window.WriteTag(kItemTag);
    window.WriteU32(item.length);
    // The nested encoder converts the item's text again but computes no layout: it uses the
    // lengths stored by the layout pass.
    Encoder(item.ExistingChildren(), source_, itemSyntax, charsets_, true).EncodeElements(window);
  }
  if (sequence.IsUndefinedLength()) {
    window.WriteTag(kSequenceDelimitationTag);
    window.WriteU32(0);
  }
  // The window has its own position over the same bytes; without this step the next element would
  // overwrite the items.
  out.Increment(window.GetPosition());
}

// The offset table item comes first even when the table is empty, as the layout counts its 8 bytes
// in any case.
void Encoder::EncodeBinary(Buffer& out, ValueRecord& record) {
  if (!record.IsUndefinedLength()) {
    WritePadded(out, record, record.length);
    return;
  }
  const std::vector<uint8_t> table = BasicOffsetTableValue(record, source_.memory, source_.size);
  out.WriteTag(kItemTag);
  out.WriteU32(static_cast<uint32_t>(table.size()));
  if (!table.empty()) out.WriteBytes(table.data(), static_cast<uint32_t>(table.size()));
  for (ValueRecord& fragment : record.ExistingChildren()) {
    out.WriteTag(kItemTag);
    out.WriteU32(static_cast<uint32_t>(Even(fragment.length)));
    WritePadded(out, fragment, fragment.length);
  }
  out.WriteTag(kSequenceDelimitationTag);
  out.WriteU32(0);
}

}  // namespace dicom
