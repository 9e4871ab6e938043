#include "ElementsFit.h"

#include "DicomSet/Buffer.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/Stream.h"

namespace dicom {
namespace {

// Up to 12 bytes of headers at one offset, read in the data set's byte order.
class HeaderReader {
 public:
  HeaderReader(LStream& stream, bool bigEndian) : stream_(stream), size_(stream.GetSize()), bigEndian_(bigEndian) {}
  uint64_t Size() const { return size_; }
  // False when fewer than count bytes are left at offset.
  bool Load(uint64_t offset, uint32_t count) {
    if (offset > size_ || size_ - offset < count) return false;
    stream_.SetPosition(offset);
    return stream_util::ReadAll(stream_, bytes_, count) == count;
  }
  uint16_t U16(uint32_t at) const {
    return bigEndian_ ? static_cast<uint16_t>(bytes_[at] << 8 | bytes_[at + 1])
                      : static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
  }
  uint32_t U32(uint32_t at) const {
    return bigEndian_ ? static_cast<uint32_t>(U16(at)) << 16 | U16(at + 2) : U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16;
  }
  uint32_t Tag(uint32_t at) const { return static_cast<uint32_t>(U16(at)) << 16 | U16(at + 2); }
  uint16_t Letters(uint32_t at) const { return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }

 private:
  LStream& stream_;
  uint64_t size_;
  bool bigEndian_;
  uint8_t bytes_[12] = {};
};

// The items of an undefined-length value from offset to its delimiter; offset ends past it. False
// when one runs past the end; true with trusted set when an item of undefined length comes.
bool ItemsFit(HeaderReader& reader, uint64_t& offset, bool& trusted) {
  for (;;) {
    if (!reader.Load(offset, 8)) return false;
    const uint32_t tag = reader.Tag(0), length = reader.U32(4);
    offset += 8;
    if (tag == kSequenceDelimitationTag) return true;
    if (tag != kItemTag || length == kUndefinedLength) {
      trusted = true;
      return true;
    }
    if (reader.Size() - offset < length) return false;
    offset += length;
  }
}

}  // namespace

bool ElementsFit(LStream& stream, uint64_t offset, bool explicitVR, bool bigEndian) {
  HeaderReader reader(stream, bigEndian);
  while (offset < reader.Size()) {
    if (!reader.Load(offset, 8)) return false;
    uint32_t header = 8, length = reader.U32(4);
    if (explicitVR) {
      length = reader.U16(6);
      if (HasLongExplicitLength(reader.Letters(4))) {
        if (!reader.Load(offset, 12)) return false;
        header = 12;
        length = reader.U32(8);
      }
    }
    offset += header;
    if (length == kUndefinedLength) {
      bool trusted = false;
      if (!ItemsFit(reader, offset, trusted)) return false;
      if (trusted) return true;
      continue;
    }
    if (reader.Size() - offset < length) return false;
    offset += length;
  }
  return true;
}

}  // namespace dicom
