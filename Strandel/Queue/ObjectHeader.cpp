#include "Strandel/ObjectHeader.h"

#include "DicomSet/ValueRecord.h"
#include "SysUtils/FileStream.h"

std::unique_ptr<dicom::DataSetHandle> ReadObjectHeader(const WideString& path) {
  try {
    // One try: a file that is gone tells nothing, and the callers (the view's thread among them)
    // must not wait on it as on a file another program briefly holds.
    LFileStream file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return nullptr;
    std::unique_ptr<dicom::DataSetHandle> header = dicom::DataSetHandle::ReadBefore(file, dicom::kPixelDataTag);
    if (header && header->GetErrorText().empty()) return header;
  } catch (const std::exception&) {
    // Unreadable: the caller knows nothing of the object.
  }
  return nullptr;
}
