#include "DicomSet/FileMetaInfo.h"

#include <stdexcept>

#include "DicomSet/Buffer.h"
#include "DicomSet/VR.h"
#include "SysUtils/MemoryStream.h"

namespace dicom {
namespace {

constexpr uint32_t kPreambleSize = 128;
// Preamble, "DICM" and the 12 bytes of (0002,0000).
constexpr uint32_t kFixedHeader = kPreambleSize + 4 + 12;
// (0002,0001) with its two-byte value 00 01.
constexpr uint32_t kVersionElement = 14;

// Values of odd length get one pad byte: NUL for UI and OB, a space for the text VRs.
AnsiString Padded(const AnsiString& text, uint16_t code) {
  AnsiString padded(text);
  if (padded.size() & 1) padded.push_back(code == vr::UI || code == vr::OB ? '\0' : ' ');
  return padded;
}

struct MetaElement {
  uint32_t tag;
  uint16_t vr;
  const AnsiString* text;
  bool always;
};

template <class Fn>
void ForEachElement(const FileMetaInfo& m, Fn fn) {
  const MetaElement elements[] = {
      {0x00020002, vr::UI, &m.mediaStorageSOPClassUID, true},
      {0x00020003, vr::UI, &m.mediaStorageSOPInstanceUID, true},
      {0x00020010, vr::UI, &m.transferSyntaxUID, true},
      {0x00020012, vr::UI, &m.implementationClassUID, true},
      {0x00020013, vr::SH, &m.implementationVersionName, false},
      {0x00020016, vr::AE, &m.sourceApplicationEntityTitle, false},
      {0x00020100, vr::UI, &m.privateInformationCreatorUID, false},
      {0x00020102, vr::OB, &m.privateInformation, false},
  };
  for (const MetaElement& e : elements)
    if (e.always || !e.text->empty()) fn(e.tag, e.vr, Padded(*e.text, e.vr));
}

}  // namespace

uint32_t FileMetaInfo::GetGroupLength() const {
  uint64_t total = kVersionElement;
  ForEachElement(*this, [&](uint32_t, uint16_t code, const AnsiString& value) {
    total += ExplicitElementLength(code, static_cast<uint32_t>(value.size()));
  });
  if (total + kFixedHeader > 0xFFFFFFFFu) throw std::length_error(kBufferOverrun);
  return static_cast<uint32_t>(total);
}

uint32_t FileMetaInfo::GetTotalLength() const { return GetGroupLength() + kFixedHeader; }

void FileMetaInfo::Write(LStream* s) const {
  if (!s) return;
  const uint32_t total = GetTotalLength();
  if (s->StreamType() == kMemoryStreamType) {
    s->SetSize(total);
    s->SetPosition(0);
    WriteTo(s);
    s->Seek(0, 2);
    return;
  }
  LMemoryStream temporary(8192);
  temporary.SetSize(total);
  WriteTo(&temporary);
  temporary.SetPosition(0);
  // A file gets the header first and is cut after it only when it was longer: a new file (each
  // received object) is not first resized to the header's length and then written over.
  s->SetPosition(0);
  s->WriteBuffer(temporary.Memory(), total);
  if (s->GetSize() > total) s->SetSize(total);
}

void FileMetaInfo::WriteTo(LStream* s) const {
  auto* memory = dynamic_cast<LMemoryStream*>(s);
  if (!memory) throw std::invalid_argument("FileMetaInfo::WriteTo needs a memory stream");
  const uint64_t size = memory->GetSize();
  if (size < kPreambleSize || !memory->Memory()) throw std::out_of_range(kBufferOverrun);
  const auto bound = static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
  Buffer out(memory->Memory(), 0, bound, bound, kLittleEndian);
  static const uint8_t zeros[kPreambleSize] = {};
  out.WriteBytes(zeros, kPreambleSize);
  out.WriteString("DICM");
  out.WriteTag(0x00020000);
  out.WriteVR(vr::UL);
  out.WriteU16(4);
  out.WriteU32(GetGroupLength());
  out.WriteTag(0x00020001);
  out.WriteVR(vr::OB);
  out.WriteU16(0);
  out.WriteU32(2);
  static const uint8_t version[2] = {0x00, 0x01};
  out.WriteBytes(version, 2);
  ForEachElement(*this, [&](uint32_t tag, uint16_t code, const AnsiString& value) {
    out.WriteExplicitStringElement(tag, code, value);
  });
}

}  // namespace dicom
