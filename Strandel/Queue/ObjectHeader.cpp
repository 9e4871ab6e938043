#include "Strandel/ObjectHeader.h"

#include "DicomSet/ValueRecord.h"
#include "SysUtils/FileStream.h"

std::unique_ptr<dicom::DataSetHandle> ReadObjectHeader(const WideString& path) {
  try {
    LFileStream file(path, CFile::modeRead | CFile::shareDenyNone);
    std::unique_ptr<dicom::DataSetHandle> header = dicom::DataSetHandle::ReadBefore(file, dicom::kPixelDataTag);
    if (header && header->GetErrorText().empty()) return header;
  } catch (const std::exception&) {
    // Missing or unreadable: the caller knows nothing of the object.
  }
  return nullptr;
}
