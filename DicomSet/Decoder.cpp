#include "DicomSet/Decoder.h"

#include <algorithm>
#include <stdexcept>

#include "DicomSet/DataDictionary.h"
#include "DicomSet/UIDs.h"
#include "DicomSet/VR.h"
#include "PixelSignVRs.h"
#include "SysUtils/Log.h"
#include "UncheckedSyntax.h"

namespace dicom {
namespace {

[[noreturn]] void ThrowOverrun() { throw std::out_of_range(kBufferOverrun); }

}  // namespace

// A reading in implicit VR gives the elements that take the pixels' sign their VR once it ends,
// also when it ends on an exception: the records decoded before it stay.
struct Decoder::SettleOnExit {
  explicit SettleOnExit(Decoder& decoder) : decoder(decoder) {}
  SettleOnExit(const SettleOnExit&) = delete;
  SettleOnExit& operator=(const SettleOnExit&) = delete;
  ~SettleOnExit() { decoder.SettlePixelSigns(); }
  Decoder& decoder;
};

void Decoder::DecodeAll(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid) {
  Decoder decoder(buffer, records, syntaxUid);
  const SettleOnExit settle(decoder);
  decoder.DecodeAll();
}

void Decoder::DecodeOne(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid) {
  Decoder decoder(buffer, records, syntaxUid);
  const SettleOnExit settle(decoder);
  decoder.DecodeElement();
}

void Decoder::DecodeDataSet(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid) {
  Decoder decoder(buffer, records, syntaxUid, 0, true);
  const SettleOnExit settle(decoder);
  decoder.DecodeAll();
}

bool Decoder::DecodeDataSetBefore(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid, uint32_t stopTag) {
  Decoder decoder(buffer, records, syntaxUid, 0, true);
  const SettleOnExit settle(decoder);
  return decoder.DecodeAllBefore(stopTag);
}

Decoder::Decoder(Buffer& buffer, RecordMap& records, const AnsiString& syntaxUid, uint32_t depth, bool dataSet)
    : buffer_(buffer), records_(records), ts_(UncheckedSyntax(syntaxUid)), explicitVR_(ts_.IsExplicitVR()), depth_(depth), dataSet_(dataSet) {
  if (depth_ > kMaxSequenceDepth) throw std::runtime_error(kSequencesTooDeep);
}

Decoder::Decoder(Buffer& buffer, RecordMap& records, const Decoder& parent)
    : Decoder(buffer, records, parent.ts_.GetUID(), parent.depth_ + 1, parent.dataSet_) {
  rootPixelSignTaken_ = parent.rootPixelSignTaken_;
}

void Decoder::SettlePixelSigns() {
  if (explicitVR_ || !pixelSignTaken_) return;
  SettlePixelSignVRs(records_, buffer_.GetBase(), false);
  pixelSignTaken_ = false;
}

void Decoder::DecodeAll() {
  while (buffer_.GetPosition() < buffer_.GetSize())
    if (!DecodeElement()) break;
}

bool Decoder::DecodeAllBefore(uint32_t stopTag) {
  while (Room() >= 4) {
    // The next tag is looked at through a window of its own, so that the position stays on it.
    Buffer next(buffer_.GetBase(), buffer_.GetOffset() + buffer_.GetPosition(), buffer_.GetLength(), 4,
                buffer_.GetByteOrder());
    uint32_t tag;
    next.ReadTag(tag);
    if (tag >= stopTag) return true;
    if (!DecodeElement()) return false;
  }
  while (buffer_.GetPosition() < buffer_.GetSize())
    if (!DecodeElement()) return false;
  return false;
}

void Decoder::ReadHeader(uint32_t tag, uint32_t& vr, uint32_t& length) {
  if (explicitVR_) {
    buffer_.ReadVR(vr);
    if (HasLongExplicitLength(static_cast<uint16_t>(vr))) {
      uint16_t reserved;
      buffer_.ReadU16(reserved);
      buffer_.ReadU32(length);
    } else {
      uint16_t shortLength;
      buffer_.ReadU16(shortLength);
      length = shortLength;
    }
    return;
  }
  vr = GetTagVR(tag);
  if (TakesPixelSign(tag)) *rootPixelSignTaken_ = true;
  buffer_.ReadU32(length);
}

bool Decoder::DecodeElement() {
  uint32_t tag;
  buffer_.ReadTag(tag);
  // In a data set an item delimiter ends an item of undefined length and nothing else.
  if (tag == kItemDelimitationTag && !(dataSet_ && depth_ == 0)) {
    uint32_t ignored;
    buffer_.ReadU32(ignored);
    return false;
  }
  if (dataSet_ && ((tag >> 16) == 0x0000 || (tag >> 16) == 0xFFFF))
    throw std::runtime_error(kImpossibleInDataSet + TagToString(tag));
  if (dataSet_ && (tag >> 16) == 0xFFFE) throw std::runtime_error(kDelimiterOutOfPlace + TagToString(tag));
  uint32_t vr, length;
  ReadHeader(tag, vr, length);
  if (dataSet_ && explicitVR_ && !IsKnownVR(static_cast<uint16_t>(vr)))
    throw std::runtime_error(kNoVRCode + TagToString(tag));
  if (vr == vr::SQ || (vr == vr::UN && length == kUndefinedLength)) {
    DecodeSequence(tag, vr, length);
    return true;
  }
  if (tag == kTrailingPaddingTag) {
    buffer_.Increment(Room());
    return true;
  }
  if (vr == vr::OB || vr == vr::OW)
    DecodeBinary(tag, vr, length);
  else
    AddValue(records_, tag, vr, length);
  return true;
}

void Decoder::AddValue(RecordMap& into, uint32_t tag, uint32_t vr, uint32_t length) {
  if (length != kUndefinedLength && (length & 1)) {
    // Devices in the field send such values and other readers take them: the value is read as it
    // is, noted, and written back padded to even. Lengths running past their container are still
    // refused.
    AnsiString text = TagToString(tag) + "(" + GetTagName(tag) + ")" + VRToString(static_cast<uint16_t>(vr)) + ":";
    text += AnsiString(std::to_string(length)) + kOddLengthSuffix;
    Log(1, u"Decoder", WideString(text));
  }
  ValueRecord record(tag, vr);
  record.length = length;
  record.sourceOffset = buffer_.GetOffset() + buffer_.GetPosition();
  record.byteOrder = buffer_.GetByteOrder();
  if (length != kUndefinedLength) {
    // A value that overruns keeps only the bytes that exist, both in the caller's memory and in
    // the enclosing window, so that nothing ever reads past them.
    const uint64_t windowEnd = uint64_t{buffer_.GetOffset()} + buffer_.GetSize();
    const uint64_t end = std::min<uint64_t>(buffer_.GetLength(), windowEnd);
    if (uint64_t{record.sourceOffset} + length > end) {
      // A window that ends before the data is an item of defined length: its length is wrong.
      if (dataSet_ && depth_ > 0 && windowEnd < buffer_.GetLength()) throw std::runtime_error(kValuePastItem);
      record.length = end > record.sourceOffset ? static_cast<uint32_t>(end - record.sourceOffset) : 0;
    }
  }
  into.emplace(tag, std::move(record));
  buffer_.Increment(length);
}

void Decoder::DecodeBinary(uint32_t tag, uint32_t vr, uint32_t length) {
  if (length != kUndefinedLength) {
    AddValue(records_, tag, vr, length);
    return;
  }
  if (tag != kPixelDataTag) throw std::runtime_error(kOnlyPixelDataEncoded);
  if (!ts_.IsEncapsulated()) throw std::runtime_error(kUndefinedLengthNotEncapsulated);
  // The record's source offset is the offset table item's: an unchanged value is written back
  // with the table it came with.
  const uint32_t tableAt = buffer_.GetOffset() + buffer_.GetPosition();
  uint32_t itemTag, itemLength;
  buffer_.ReadTag(itemTag);
  if (itemTag != kItemTag) throw std::runtime_error(kOffsetTableMissing);
  buffer_.ReadU32(itemLength);
  if (itemLength > Room()) ThrowOverrun();
  buffer_.Increment(itemLength);

  ValueRecord parent(tag, vr);
  parent.length = kUndefinedLength;
  parent.sourceOffset = tableAt;
  parent.byteOrder = buffer_.GetByteOrder();
  for (;;) {
    buffer_.ReadTag(itemTag);
    buffer_.ReadU32(itemLength);
    if (itemTag == kSequenceDelimitationTag) break;
    if (itemTag != kItemTag) throw std::runtime_error(kTagMustBeItem);
    if (itemLength > Room()) ThrowOverrun();
    AddValue(parent.Children(), kItemTag, vr::OB, itemLength);
  }
  records_.emplace(tag, std::move(parent));
}

RecordMap::iterator Decoder::DecodeSequence(uint32_t tag, uint32_t vr, uint32_t length) {
  if (vr == vr::UN && ts_.GetUID() != uid::ImplicitVRLittleEndian) {
    // A sequence whose VR is unknown to the writer is always held in implicit VR little endian,
    // whatever the syntax around it: decode it through a window of that byte order.
    Buffer window(buffer_.GetBase(), buffer_.GetOffset() + buffer_.GetPosition(), buffer_.GetLength(), Room(), kLittleEndian);
    Decoder implicit(window, records_, uid::ImplicitVRLittleEndian, depth_, dataSet_);
    const auto sequence = implicit.DecodeSequence(tag, vr, length);
    buffer_.Increment(window.GetPosition());
    // Only the sequence's items had their VRs from the dictionary; this level's own Pixel
    // Representation, when read by now, holds for them.
    if (implicit.pixelSignTaken_) {
      const bool isSigned = PixelsSignedAt(records_, buffer_.GetBase(), false);
      for (ValueRecord& item : sequence->ExistingChildren())
        SettlePixelSignVRs(item.ExistingChildren(), buffer_.GetBase(), isSigned);
    }
    return sequence;
  }
  ValueRecord sequence(tag, vr);
  sequence.length = length;
  sequence.sourceOffset = buffer_.GetOffset() + buffer_.GetPosition();
  if (length != 0) {
    if (length != kUndefinedLength && length > Room()) ThrowOverrun();
    DecodeSequenceItems(sequence);
  }
  return records_.emplace(tag, std::move(sequence));
}

void Decoder::DecodeSequenceItems(ValueRecord& sequence) {
  const bool defined = sequence.length != kUndefinedLength;
  uint32_t remaining = sequence.length;
  // Takes n bytes off what a defined-length sequence has left; an item that does not fit in its
  // sequence is refused.
  auto consume = [&](uint32_t n) {
    if (!defined) return;
    if (n > remaining) ThrowOverrun();
    remaining -= n;
  };
  for (;;) {
    uint32_t itemTag, itemLength;
    buffer_.ReadTag(itemTag);
    buffer_.ReadU32(itemLength);
    consume(8);
    if (itemTag == kSequenceDelimitationTag) return;
    if (itemTag != kItemTag) throw std::runtime_error(kFunnyTagInSequence + TagToString(itemTag));

    ValueRecord item(kItemTag, vr::OB);
    item.length = itemLength;
    // Where the item's elements start: a directory's record offsets point 8 bytes before.
    item.sourceOffset = buffer_.GetOffset() + buffer_.GetPosition();
    if (itemLength == kUndefinedLength) {
      const uint32_t start = buffer_.GetPosition();
      Decoder(buffer_, item.Children(), *this).DecodeAll();
      consume(buffer_.GetPosition() - start);
    } else {
      if (itemLength > Room()) ThrowOverrun();
      consume(itemLength);
      Buffer inner(buffer_.GetBase(), buffer_.GetOffset() + buffer_.GetPosition(), buffer_.GetLength(), itemLength,
                   buffer_.GetByteOrder());
      Decoder(inner, item.Children(), *this).DecodeAll();
      buffer_.Increment(itemLength);
    }
    sequence.Children().emplace(kItemTag, std::move(item));
    if (defined && remaining == 0) return;
  }
}

}  // namespace dicom
