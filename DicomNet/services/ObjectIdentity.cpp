#include "ObjectIdentity.h"

#include <memory>
#include <stdexcept>

#include "DicomNet/UIDText.h"
#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Decoder.h"
#include "DicomSet/DicomElement.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Stream.h"
#include "WireText.h"

namespace scp {

namespace {

constexpr uint32_t kSOPClassTag = 0x00080016;
constexpr uint32_t kSOPInstanceTag = 0x00080018;
constexpr uint32_t kStudyTag = 0x0020000D;
constexpr uint32_t kSeriesTag = 0x0020000E;
constexpr uint32_t kItemEndTag = 0xFFFEE00D;
constexpr uint32_t kSequenceEndTag = 0xFFFEE0DD;
constexpr uint32_t kUndefined = 0xFFFFFFFF;
// A UID value is at most 64 characters; anything longer is kept only as far as needed to refuse it.
constexpr uint32_t kLongestKept = 66;
// Values of undefined length are followed this deep at most: a sequence and its item are two
// levels here and one in the data layer's decoder, so nothing it reads is refused here.
constexpr int kMaxDepth = 2 * static_cast<int>(dicom::kMaxSequenceDepth);

constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";

// Walks the elements of a data set in a stream, from its position on, without loading values.
class ElementWalker {
 public:
  ElementWalker(LStream& data, bool explicitVR, bool bigEndian) : data_(data), explicit_(explicitVR), big_(bigEndian) {}

  // Reads the wanted UIDs and walks the remaining elements to the end of the data, which must
  // fall between two elements: a data set cut short inside an element throws.
  void Read(LObjectIdentity& identity) {
    for (;;) {
      uint32_t tag = 0;
      // Trailing padding runs to the end of the data whatever its length says, as the decoder reads it.
      if (!ReadTag(tag) || tag == dicom::kTrailingPaddingTag) return;
      const uint32_t length = ReadLength(tag, explicit_);
      AnsiString* wanted = tag == kSOPClassTag      ? &identity.sopClass
                           : tag == kSOPInstanceTag ? &identity.sopInstance
                           : tag == kStudyTag     ? &identity.study
                           : tag == kSeriesTag    ? &identity.series
                                                  : nullptr;
      if (length == kUndefined) {
        SkipUndefined(explicit_ && !unknownVR_, 0);
      } else if (wanted) {
        *wanted = ReadText(length);
      } else {
        Skip(length);
      }
    }
  }

 private:
  uint16_t U16(const uint8_t* b) const { return big_ ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]); }
  uint32_t U32(const uint8_t* b) const {
    return big_ ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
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
  uint32_t ReadLength(uint32_t tag, bool explicitVR) {
    uint8_t b[4];
    unknownVR_ = false;
    // Item and delimitation tags carry no VR in any syntax.
    if (!explicitVR || (tag >> 16) == 0xFFFE) {
      Exactly(b, 4);
      return U32(b);
    }
    Exactly(b, 2);
    const char vr[3] = {char(b[0]), char(b[1]), 0};
    const AnsiString code(vr);
    static const char* const kLongForms[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* longForm : kLongForms) {
      if (code != longForm) continue;
      unknownVR_ = code == "UN";
      Exactly(b, 2);
      Exactly(b, 4);
      return U32(b);
    }
    Exactly(b, 2);
    return U16(b);
  }
  void Skip(uint64_t count) {
    const uint64_t to = data_.GetPosition() + count;
    if (to > data_.GetSize()) throw std::runtime_error("An element runs past the end of the data set");
    data_.SetPosition(to);
  }
  AnsiString ReadText(uint32_t length) {
    const uint32_t kept = length < kLongestKept ? length : kLongestKept;
    std::string text(kept, '\0');
    Exactly(text.data(), kept);
    Skip(length - kept);
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return AnsiString(text.c_str(), text.size());
  }
  // The content of a value of undefined length (a sequence's items, an item's elements,
  // encapsulated fragments) up to its delimitation item. An undefined-length UN value holds
  // implicit VR content.
  void SkipUndefined(bool explicitVR, int depth) {
    if (depth > kMaxDepth) throw std::runtime_error("Sequences nested too deep");
    for (;;) {
      uint32_t tag = 0;
      if (!ReadTag(tag)) throw std::runtime_error("A sequence or item has no end");
      const uint32_t length = ReadLength(tag, explicitVR);
      if (tag == kSequenceEndTag || tag == kItemEndTag) return;
      if (length == kUndefined)
        SkipUndefined(explicitVR && !unknownVR_, depth + 1);
      else
        Skip(length);
    }
  }

  LStream& data_;
  bool explicit_;
  bool big_;
  bool unknownVR_ = false;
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
      ElementWalker(data, transferSyntax != kImplicitLittle, transferSyntax == kExplicitBig).Read(identity);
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
