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
  switch (code) {
    case vr::SS: case vr::US: return 2;
    case vr::AT: case vr::UL: case vr::SL: case vr::FL: return 4;
    case vr::FD: return 8;
    default: return 0;
  }
}

bool IsFileMeta(uint32_t tag) { return (tag >> 16) == 0x0002; }

uint32_t Checked32(uint64_t n) {
  if (n > 0xFFFFFFFFu) throw std::length_error(kEncodedTooLarge);
  return static_cast<uint32_t>(n);
}

void WriteZeros(Buffer& out, uint64_t n) {
  static const uint8_t zeros[4096] = {};
  while (n) {
    const auto k = static_cast<uint32_t>(std::min<uint64_t>(n, sizeof zeros));
    out.WriteBytes(zeros, k);
    n -= k;
  }
}

}  // namespace

Encoder::Encoder(RecordMap& records, LStream* source, const AnsiString& syntaxUid, const LStringList& charsets)
    : Encoder(records, Source{}, syntaxUid, charsets, false) {
  if (auto* memory = dynamic_cast<LMemoryStream*>(source)) source_ = Source{memory->Memory(), memory->GetSize()};
}

Encoder::Encoder(RecordMap& records, Source source, const AnsiString& syntaxUid, const LStringList& charsets, bool)
    : charsets_(charsets),
      records_(records),
      source_(source),
      ts_(UncheckedSyntax(syntaxUid)),
      byteOrder_(ts_.IsBigEndian() ? kBigEndian : kLittleEndian) {
  for (auto& [tag, record] : records_) EncodeText(record);
}

void Encoder::EncodeText(ValueRecord& record) {
  if (!record.held || !IsCharsetVR(static_cast<uint16_t>(record.vr)) || record.values.empty()) return;
  LMemoryStream* stream = EncodeCharsetValues(charsets_, record.values);
  record.SetEncodedStream(stream);
  record.length = Checked32(stream->GetSize());
}

uint32_t Encoder::HeaderSize(uint32_t code) const {
  if (!ts_.IsExplicitVR()) return 8;
  return HasLongExplicitLength(static_cast<uint16_t>(code)) ? 12 : 8;
}

AnsiString Encoder::ItemSyntax(const ValueRecord& sequence) const {
  return sequence.vr == vr::UN ? AnsiString(uid::ImplicitVRLittleEndian) : ts_.GetUID();
}

uint32_t Encoder::ComputeLength(uint32_t start) {
  uint64_t total = 0;
  for (auto& [tag, record] : records_) {
    if (IsFileMeta(tag)) continue;
    record.encodedOffset = Checked32(start + total);
    total += ElementLength(record, start + total);
  }
  Checked32(start + total);
  return Checked32(total);
}

uint64_t Encoder::ElementLength(ValueRecord& record, uint64_t at) {
  const uint32_t header = HeaderSize(record.vr);
  const uint32_t valueStart = Checked32(at + header);
  if (record.vr == vr::SQ || (record.vr == vr::UN && record.IsUndefinedLength()))
    return header + uint64_t{ComputeSequenceLength(record, valueStart)};
  if (record.vr == vr::OB || record.vr == vr::OW) return header + uint64_t{ComputeFragmentsLength(record, valueStart)};
  return header + uint64_t{record.length ? record.length : ZeroValueSize(record.vr)};
}

uint32_t Encoder::ComputeFragmentsLength(ValueRecord& record, uint32_t start) {
  if (!record.IsUndefinedLength()) return record.length;
  uint64_t total = 8 + uint64_t{BasicOffsetTableValue(record, source_.memory, source_.size).size()};
  for (auto& [tag, fragment] : record.children) {
    fragment.encodedOffset = Checked32(start + total);
    total += 8 + uint64_t{fragment.length};
  }
  return Checked32(total + 8);
}

uint32_t Encoder::ComputeSequenceLength(ValueRecord& record, uint32_t start) {
  const AnsiString itemSyntax = ItemSyntax(record);
  uint64_t total = 0;
  for (auto& [tag, item] : record.children) {
    item.encodedOffset = Checked32(start + total);
    Encoder nested(item.children, source_, itemSyntax, charsets_, true);
    item.length = nested.ComputeLength(Checked32(start + total + 8));
    total += 8 + uint64_t{item.length};
  }
  if (record.IsUndefinedLength())
    total += 8;
  else if (record.vr == vr::SQ)
    record.length = Checked32(total);
  return Checked32(total);
}

void Encoder::Write(LStream* out) {
  if (!out) return;
  const uint32_t start = Checked32(out->GetSize());
  const uint32_t length = ComputeLength(start);
  out->SetSize(uint64_t{start} + length);
  out->SetPosition(start);
  if (length == 0) return;
  if (auto* memory = dynamic_cast<LMemoryStream*>(out)) {
    // A stream over a fixed block may not have grown: never write past what it holds.
    if (memory->GetSize() < uint64_t{start} + length || !memory->Memory()) throw std::out_of_range(kBufferOverrun);
    Buffer buffer(memory->Memory(), start, start + length, length, byteOrder_);
    EncodeElements(buffer);
    return;
  }
  LMemoryStream temporary(8192);
  temporary.SetSize(length);
  Buffer buffer(temporary.Memory(), 0, length, length, byteOrder_);
  EncodeElements(buffer);
  stream_util::WriteAll(*out, temporary.Memory(), length);
}

void Encoder::EncodeHeader(Buffer& out, uint32_t length, uint32_t code) {
  if (!ts_.IsExplicitVR()) {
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
  for (auto& [tag, record] : records_) {
    if (IsFileMeta(tag)) continue;
    out.WriteTag(tag);
    if (record.vr == vr::SQ || (record.vr == vr::UN && record.IsUndefinedLength())) {
      EncodeHeader(out, record.length, record.vr);
      EncodeItems(out, record);
    } else if (record.vr == vr::OB || record.vr == vr::OW) {
      EncodeHeader(out, record.length, record.vr);
      EncodeBinary(out, record);
    } else if (record.length != 0) {
      EncodeHeader(out, record.length, record.vr);
      WriteValue(out, record, record.length);
    } else {
      const uint32_t zero = ZeroValueSize(record.vr);
      EncodeHeader(out, zero, record.vr);
      WriteZeros(out, zero);
    }
  }
}

void Encoder::EncodeItems(Buffer& out, ValueRecord& sequence) {
  const AnsiString itemSyntax = ItemSyntax(sequence);
  const uint32_t itemOrder = UncheckedSyntax(itemSyntax).IsBigEndian() ? kBigEndian : kLittleEndian;
  // The items of a UN sequence keep little endian even inside a big-endian data set.
  Buffer window(out.GetBase(), out.GetOffset() + out.GetPosition(), out.GetLength(), out.GetSize() - out.GetPosition(), itemOrder);
  for (auto& [tag, item] : sequence.children) {
    window.WriteTag(kItemTag);
    window.WriteU32(item.length);
    Encoder(item.children, source_, itemSyntax, charsets_, true).EncodeElements(window);
  }
  if (sequence.IsUndefinedLength()) {
    window.WriteTag(kSequenceDelimitationTag);
    window.WriteU32(0);
  }
  out.Increment(window.GetPosition());
}

void Encoder::EncodeBinary(Buffer& out, ValueRecord& record) {
  if (!record.IsUndefinedLength()) {
    WriteValue(out, record, record.length);
    return;
  }
  const std::vector<uint8_t> table = BasicOffsetTableValue(record, source_.memory, source_.size);
  out.WriteTag(kItemTag);
  out.WriteU32(static_cast<uint32_t>(table.size()));
  if (!table.empty()) out.WriteBytes(table.data(), static_cast<uint32_t>(table.size()));
  for (auto& [tag, fragment] : record.children) {
    out.WriteTag(kItemTag);
    out.WriteU32(fragment.length);
    WriteValue(out, fragment, fragment.length);
  }
  out.WriteTag(kSequenceDelimitationTag);
  out.WriteU32(0);
}

void Encoder::WriteValue(Buffer& out, const ValueRecord& record, uint32_t length) {
  if (length == 0) return;
  if (!record.held) {
    if (!source_.memory || uint64_t{record.sourceOffset} + length > source_.size) throw std::out_of_range(kBufferOverrun);
    out.WriteBytes(source_.memory + record.sourceOffset, length);
    return;
  }
  LStream* stream = record.encodedStream ? record.encodedStream.get() : record.borrowedStream;
  uint64_t written = 0;
  if (auto* memory = dynamic_cast<LMemoryStream*>(stream)) {
    written = std::min<uint64_t>(memory->GetSize(), length);
    if (written) out.WriteBytes(memory->Memory(), static_cast<uint32_t>(written));
  } else if (stream) {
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

}  // namespace dicom
