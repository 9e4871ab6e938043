/*
 * Forwards each call to the one DataSet it owns through set_, adding no checks, locks or state of
 * its own, so results and failures are those of DataSet.
 */
#include "DicomSet/DataSetHandle.h"

#include "DicomSet/DataSet.h"

namespace dicom {

DataSetHandle::DataSetHandle() : set_(std::make_unique<DataSet>()) {}
DataSetHandle::DataSetHandle(LStream* stream) : set_(std::make_unique<DataSet>(stream)) {}
DataSetHandle::DataSetHandle(const WideString& path) : set_(std::make_unique<DataSet>(path)) {}
// Takes over set without a null check; the forwarding methods dereference set_, so it must not be
// null.
DataSetHandle::DataSetHandle(std::unique_ptr<DataSet> set) : set_(std::move(set)) {}
DataSetHandle::~DataSetHandle() = default;

std::unique_ptr<DataSetHandle> DataSetHandle::ReadBefore(LStream& file, uint32_t tag) {
  return std::unique_ptr<DataSetHandle>(new DataSetHandle(DataSet::ReadBefore(file, tag)));
}

uint32_t DataSetHandle::GetFileLength() { return set_->GetFileLength(); }
uint32_t DataSetHandle::GetCount() { return set_->GetCount(); }
bool DataSetHandle::IsModified() { return set_->IsModified(); }
LDicomElement* DataSetHandle::GetElementAt(uint32_t index) { return set_->GetElementAt(index); }
LDicomElement* DataSetHandle::FindElementDeep(uint32_t tag) { return set_->FindElementDeep(tag); }
// The element returned is a proxy that a later find may move to another element: read what is
// needed from it first.
LDicomElement* DataSetHandle::FindElement(uint32_t tag) { return set_->FindElement(tag); }
LDicomElement* DataSetHandle::GetElement(uint32_t tag) { return set_->GetElement(tag); }
LDicomElement* DataSetHandle::AddElement(uint32_t tag) { return set_->AddElement(tag); }
void DataSetHandle::RemoveElement(uint32_t tag) { set_->RemoveElement(tag); }
// True can also mean nothing was done: with isJpeg2000 0, lossy JPEG data asked for at quality 90
// stays as it is, while lossless JPEG is encoded again.
bool DataSetHandle::Compress(uint8_t quality, uint8_t isJpeg2000) { return set_->Compress(quality, isJpeg2000); }
bool DataSetHandle::Decompress() { return set_->Decompress(); }
void DataSetHandle::SaveToStream(LStream* stream) { set_->SaveToStream(stream); }
// Narrow paths are GB18030 text; the file system sees the wide form as UTF-8.
void DataSetHandle::SaveToFile(const AnsiString& path) { set_->SaveToFile(WideString(path)); }
FileMetaInfo* DataSetHandle::GetMetaInfo() { return set_->GetMetaInfo(); }
LStream* DataSetHandle::GetDataStream() { return set_->GetDataStream(); }
void DataSetHandle::Dump() { set_->Dump(); }
LTransferSyntax* DataSetHandle::GetTransferSyntax() { return set_->GetTransferSyntax(); }
// Decompresses first if needed. A uid outside the three uncompressed syntaxes, or a failed decode,
// leaves the syntax unchanged with no result to tell the caller.
void DataSetHandle::ChangeTransferSyntax(const AnsiString& uid) { set_->ChangeTransferSyntax(uid); }
WideString DataSetHandle::GetErrorText() { return set_->GetErrorText(); }

}  // namespace dicom
