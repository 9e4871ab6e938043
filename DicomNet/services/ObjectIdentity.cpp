#include "ObjectIdentity.h"

#include <memory>
#include <stdexcept>

#include "DicomNet/UIDText.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/DataDictionary.h"
#include "DicomSet/Decoder.h"
#include "DicomSet/Buffer.h"
#include "DicomSet/DicomElement.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Stream.h"
#include "WireText.h"

namespace scp {

namespace {

constexpr uint32_t kSOPClassTag = 0x00080016;
constexpr uint32_t kSOPInstanceTag = 0x00080018;
constexpr uint32_t kStudyTag = 0x0020000D;
constexpr uint32_t kSeriesTag = 0x0020000E;
constexpr uint32_t kItemTag = 0xFFFEE000;
constexpr uint32_t kItemEndTag = 0xFFFEE00D;
constexpr uint32_t kSequenceEndTag = 0xFFFEE0DD;
constexpr uint32_t kUndefined = 0xFFFFFFFF;
// A UID value is at most 64 characters; anything longer is kept only as far as needed to refuse it.
constexpr uint32_t kLongestKept = 66;
// Items inside sequences are followed as deep as the data layer's decoder follows them.
constexpr int kMaxDepth = static_cast<int>(dicom::kMaxSequenceDepth);

constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";

// Walks the elements of a data set in a stream, from its position on, without loading values. It
// holds the data set to the rules of the data layer's decoder, so that what passes here is what
// the system and other readers can open: every VR code is a VR, items stand only in sequences and
// each ends with its own delimiter (or its length), and no value runs past its item.
class ElementWalker {
 public:
  ElementWalker(LStream& data, bool explicitVR, bool bigEndian, bool encapsulated)
      : data_(data), explicit_(explicitVR), big_(bigEndian), encapsulated_(encapsulated) {}

  // Reads the wanted UIDs and walks the remaining elements to the end of the data, which must
  // fall between two elements: a data set cut short inside an element throws.
  void Read(LObjectIdentity& identity) {
    for (;;) {
      uint32_t tag = 0;
      if (!ReadTag(tag)) return;
      const Header header = ReadHeader(tag, explicit_);
      if (tag == dicom::kTrailingPaddingTag) {
        // Padding runs to the end of the data, as the decoder reads it; a length that reaches past
        // the end says the data set was cut short.
        if (data_.GetPosition() + header.length > data_.GetSize())
          throw std::runtime_error("The trailing padding runs past the end of the data set");
        return;
      }
      AnsiString* wanted = tag == kSOPClassTag      ? &identity.sopClass
                           : tag == kSOPInstanceTag ? &identity.sopInstance
                           : tag == kStudyTag     ? &identity.study
                           : tag == kSeriesTag    ? &identity.series
                                                  : nullptr;
      if (wanted && header.length != kUndefined && header.vr != dicom::vr::SQ)
        *wanted = ReadText(header.length);
      else
        SkipValue(tag, header, explicit_, 0, kNoEnd);
    }
  }

 private:
  static constexpr uint64_t kNoEnd = UINT64_MAX;
  struct Header {
    uint16_t vr = 0;
    uint32_t length = 0;
  };

  uint16_t U16(const uint8_t* b) const { return big_ ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]); }
  uint32_t U32(const uint8_t* b) const {
    return big_ ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  }
  static std::runtime_error Fault(const char* text, uint32_t tag) {
    // The data layer's texts end with or without their separator: the tag is set apart either way.
    const std::string what = text;
    const char* separator = what.ends_with(' ') ? "" : what.ends_with(':') ? " " : ": ";
    return std::runtime_error(what + separator + dicom::TagToString(tag).c_str());
  }
  void Exactly(void* buffer, uint32_t count) {
    if (stream_util::ReadAll(data_, buffer, count) != count) throw std::runtime_error("The data set ends inside an element");
  }
  // False at the end of the data.
  bool ReadTag(uint32_t& tag) {
    uint8_t b[4];
    const uint64_t got = stream_util::ReadAll(data_, b, 4);
    if (got == 0) return false;
    if (got != 4) throw std::runtime_error("The data set ends inside an element");
    tag = uint32_t(U16(b)) << 16 | U16(b + 2);
    return true;
  }
  // The header of an element (not an item or delimiter) after its tag.
  Header ReadHeader(uint32_t tag, bool explicitVR) {
    if ((tag >> 16) == 0xFFFE) throw Fault(dicom::kDelimiterOutOfPlace, tag);
    uint8_t b[4];
    Header header;
    if (!explicitVR) {
      header.vr = dicom::GetTagVR(tag);
      Exactly(b, 4);
      header.length = U32(b);
      return header;
    }
    Exactly(b, 2);
    header.vr = dicom::MakeVR(char(b[0]), char(b[1]));
    if (!dicom::IsKnownVR(header.vr)) throw Fault(dicom::kNoVRCode, tag);
    if (dicom::HasLongExplicitLength(header.vr)) {
      Exactly(b, 2);
      Exactly(b, 4);
      header.length = U32(b);
    } else {
      Exactly(b, 2);
      header.length = U16(b);
    }
    return header;
  }
  // The tag and length of an item or delimiter, which carry no VR in any syntax.
  uint32_t ReadItemLength() {
    uint8_t b[4];
    Exactly(b, 4);
    return U32(b);
  }
  void Skip(uint64_t count, uint64_t end) {
    const uint64_t to = data_.GetPosition() + count;
    if (to > end) throw std::runtime_error(dicom::kValuePastItem);
    if (to > data_.GetSize()) throw std::runtime_error("An element runs past the end of the data set");
    data_.SetPosition(to);
  }
  AnsiString ReadText(uint32_t length) {
    const uint32_t kept = length < kLongestKept ? length : kLongestKept;
    std::string text(kept, '\0');
    Exactly(text.data(), kept);
    Skip(length - kept, kNoEnd);
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return AnsiString(text.c_str(), text.size());
  }
  // The value of an element whose header was read; end is where the enclosing item of defined
  // length ends (kNoEnd: none).
  void SkipValue(uint32_t tag, const Header& header, bool explicitVR, int depth, uint64_t end) {
    if (depth > kMaxDepth) throw std::runtime_error("Sequences nested too deep");
    const bool undefined = header.length == kUndefined;
    if (header.vr == dicom::vr::SQ) {
      WalkItems(explicitVR, undefined ? kNoEnd : Within(header.length, end), depth, end);
    } else if (header.vr == dicom::vr::UN && undefined) {
      // A sequence whose VR the writer did not know is held in implicit VR.
      WalkItems(false, kNoEnd, depth, end);
    } else if (undefined) {
      if (tag != dicom::kPixelDataTag || !encapsulated_ || (header.vr != dicom::vr::OB && header.vr != dicom::vr::OW))
        throw Fault(dicom::kOnlyPixelDataEncoded, tag);
      WalkFragments(end);
    } else {
      // A US of three bytes is neither one value nor two: readers would disagree on what it holds.
      const uint32_t unit = dicom::FixedValueSize(header.vr);
      if (unit && header.length % unit) throw Fault("A value's length is no multiple of its VR's size", tag);
      Skip(header.length, end);
    }
  }
  // Where a value of the length that starts here ends, within the enclosing end.
  uint64_t Within(uint32_t length, uint64_t end) {
    const uint64_t to = data_.GetPosition() + length;
    if (to > end) throw std::runtime_error(dicom::kValuePastItem);
    return to;
  }
  // The items of a sequence up to its delimiter, or to sequenceEnd for one of defined length.
  void WalkItems(bool explicitVR, uint64_t sequenceEnd, int depth, uint64_t end) {
    for (;;) {
      if (sequenceEnd != kNoEnd && data_.GetPosition() == sequenceEnd) return;
      uint32_t tag = 0;
      if (!ReadTag(tag)) throw std::runtime_error("A sequence or item has no end");
      const uint32_t length = ReadItemLength();
      if (tag == kSequenceEndTag) return;
      if (tag != kItemTag) throw Fault(dicom::kFunnyTagInSequence, tag);
      if (length == kUndefined) {
        WalkItemElements(explicitVR, kNoEnd, depth + 1);
      } else {
        const uint64_t itemEnd = Within(length, std::min(sequenceEnd, end));
        WalkItemElements(explicitVR, itemEnd, depth + 1);
      }
    }
  }
  // The elements of an item up to its delimiter, or to itemEnd for one of defined length.
  void WalkItemElements(bool explicitVR, uint64_t itemEnd, int depth) {
    for (;;) {
      if (itemEnd != kNoEnd && data_.GetPosition() == itemEnd) return;
      uint32_t tag = 0;
      if (!ReadTag(tag)) throw std::runtime_error("A sequence or item has no end");
      if (tag == kItemEndTag && itemEnd == kNoEnd) {
        ReadItemLength();
        return;
      }
      const Header header = ReadHeader(tag, explicitVR);
      if (itemEnd != kNoEnd && data_.GetPosition() > itemEnd) throw std::runtime_error(dicom::kValuePastItem);
      SkipValue(tag, header, explicitVR, depth, itemEnd);
    }
  }
  // Encapsulated pixel data: items of defined length up to the sequence delimiter.
  void WalkFragments(uint64_t end) {
    for (;;) {
      uint32_t tag = 0;
      if (!ReadTag(tag)) throw std::runtime_error("A sequence or item has no end");
      const uint32_t length = ReadItemLength();
      if (tag == kSequenceEndTag) return;
      if (tag != kItemTag || length == kUndefined) throw Fault(dicom::kTagMustBeItem, tag);
      Skip(length, end);
    }
  }

  LStream& data_;
  bool explicit_;
  bool big_;
  bool encapsulated_;
};

AnsiString TextOf(dicom::DataSetHandle& set, uint32_t tag) {
  LDicomElement* e = set.FindElement(tag);
  return e ? e->GetValue().ToAnsiString() : AnsiString();
}

// A deflated body can only be read inflated: the whole object is read.
LObjectIdentity ReadDeflated(LStream& data) {
  LMemoryStream file(8192);
  data.SetPosition(0);
  file.CopyFrom(data, 0);
  file.SetPosition(0);
  dicom::DataSetHandle set(&file);
  const WideString error = set.GetErrorText();
  if (!error.empty()) throw std::runtime_error(error.ToUtf8().c_str());
  return {TextOf(set, kSOPInstanceTag), TextOf(set, kStudyTag), TextOf(set, kSeriesTag), TextOf(set, kSOPClassTag)};
}

// The storage classes whose information objects have no patient, study or series.
bool BelongsToNoStudy(const AnsiString& sopClass) {
  static const char* const kClasses[] = {
      "1.2.840.10008.5.1.4.38.1",       // Hanging Protocol
      "1.2.840.10008.5.1.4.39.1",       // Color Palette
      "1.2.840.10008.5.1.4.43.1",       // Generic Implant Template
      "1.2.840.10008.5.1.4.44.1",       // Implant Assembly Template
      "1.2.840.10008.5.1.4.45.1",       // Implant Template Group
      "1.2.840.10008.5.1.4.1.1.200.1",  // CT Defined Procedure Protocol
      "1.2.840.10008.5.1.4.1.1.200.3",  // Protocol Approval
      "1.2.840.10008.5.1.4.1.1.200.7",  // XA Defined Procedure Protocol
  };
  for (const char* uid : kClasses)
    if (sopClass == uid) return true;
  return false;
}

}  // namespace

LObjectIdentity ReadObjectIdentity(LStream& data, uint64_t start, const AnsiString& transferSyntax) {
  const uint64_t position = data.GetPosition();
  LObjectIdentity identity;
  try {
    if (transferSyntax == kDeflated) {
      identity = ReadDeflated(data);
    } else {
      data.SetPosition(start);
      ElementWalker(data, transferSyntax != kImplicitLittle, transferSyntax == kExplicitBig,
                    dicom::TS::IsAccepted(transferSyntax) && dicom::TS(transferSyntax).IsEncapsulated())
          .Read(identity);
    }
  } catch (...) {
    data.SetPosition(position);
    throw;
  }
  data.SetPosition(position);
  return identity;
}

bool IdentityMatches(const LObjectIdentity& identity, const AnsiString& commandInstance, AnsiString& reason) {
  const struct {
    const char* name;
    const AnsiString& uid;
  } uids[] = {{"SOP Instance UID", identity.sopInstance}, {"Study Instance UID", identity.study}, {"Series Instance UID", identity.series}};
  const bool noStudy = BelongsToNoStudy(identity.sopClass);
  for (const auto& u : uids) {
    if (IsWellFormedUID(u.uid)) continue;
    if (noStudy && u.uid.empty() && &u.uid != &identity.sopInstance) continue;
    reason = AnsiString("the data set's ") + u.name + (u.uid.empty() ? AnsiString(" is missing") : " is not a UID: " + dicomnet::EscapeForLog(u.uid));
    return false;
  }
  if (identity.sopInstance != commandInstance) {
    reason = "the data set names instance " + identity.sopInstance + ", the command " + commandInstance;
    return false;
  }
  return true;
}

}  // namespace scp
