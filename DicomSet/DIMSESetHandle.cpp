/*
 * Gives callers a set through a handle that owns it and forwards each call unchanged. The only
 * work of its own is in the stream constructor, which checks that the stream's content can be
 * addressed in memory before decoding it.
 */
#include "DicomSet/DIMSESetHandle.h"

#include <stdexcept>

#include "DicomSet/DIMSESet.h"
#include "SysUtils/MemoryStream.h"

namespace dicom {
namespace {

// The stream's memory: only memory streams (and quote streams) have addressable content, and a
// set addresses at most 4 GiB - 1 bytes. Cutting a longer content to its low 32 bits would decode
// a wrong set, so it is refused.
LMemoryStream& Addressable(LStream* stream) {
  // A null stream ends up as a null memory pointer too, so it raises the same exception as a
  // stream of the wrong type.
  auto* memory = stream && stream->StreamType() == kMemoryStreamType ? dynamic_cast<LMemoryStream*>(stream) : nullptr;
  if (!memory) throw std::invalid_argument("DIMSESetHandle: the stream is not a memory stream.");
  // 4294967295 bytes pass and 4294967296 are refused, which keeps the cast to 32 bits in Decode
  // lossless.
  if (memory->GetSize() > UINT32_MAX) throw std::invalid_argument("DIMSESetHandle: the stream holds 4 GiB or more.");
  return *memory;
}

// Decoding starts at the first byte whatever the stream's position. The set goes on using the
// stream's memory, so the stream must outlive the handle and keep its buffer in place.
std::unique_ptr<DIMSESet> Decode(LMemoryStream& stream, const AnsiString& tsUID, const AnsiString& charset) {
  return std::make_unique<DIMSESet>(stream.Memory(), static_cast<uint32_t>(stream.GetSize()), tsUID, charset);
}

}  // namespace

DIMSESetHandle::DIMSESetHandle(const AnsiString& tsUID, const AnsiString& charset)
    : set_(std::make_unique<DIMSESet>(tsUID, charset)) {}
// Copies the structure only: the new set has the other's elements without their values, apart from
// the transfer syntax and a charset that is not empty.
DIMSESetHandle::DIMSESetHandle(DIMSESetHandle& other, const AnsiString& charset)
    : set_(std::make_unique<DIMSESet>(*other.set_, charset)) {}
DIMSESetHandle::DIMSESetHandle(LStream* stream, const AnsiString& tsUID, const AnsiString& charset)
    : set_(Decode(Addressable(stream), tsUID, charset)) {}
DIMSESetHandle::DIMSESetHandle(const uint8_t* data, uint32_t size, const AnsiString& tsUID, const AnsiString& charset)
    : set_(std::make_unique<DIMSESet>(data, size, tsUID, charset)) {}
// Defined here because unique_ptr needs the complete DIMSESet type to delete it.
DIMSESetHandle::~DIMSESetHandle() = default;

uint32_t DIMSESetHandle::GetCount() { return set_->GetCount(); }
LDicomElement* DIMSESetHandle::GetElementAt(uint32_t index) { return set_->GetElementAt(index); }
LDicomElement* DIMSESetHandle::FindElement(uint32_t tag) { return set_->FindElement(tag); }
LDicomElement* DIMSESetHandle::GetElement(uint32_t tag) { return set_->GetElement(tag); }
LDicomElement* DIMSESetHandle::AddElement(uint32_t tag) { return set_->AddElement(tag); }
void DIMSESetHandle::RemoveElement(uint32_t tag) { set_->RemoveElement(tag); }
void DIMSESetHandle::RemoveElementByPath(const LVector<uint32_t>& path) { set_->RemoveElementByPath(path); }
void DIMSESetHandle::SaveToStream(LStream* stream) { set_->SaveToStream(stream); }
void DIMSESetHandle::Dump() { set_->Dump(); }
void DIMSESetHandle::ChangeTransferSyntax(const AnsiString& uid) { set_->ChangeTransferSyntax(uid); }

}  // namespace dicom
