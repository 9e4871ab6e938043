// dicom::FileMetaInfo: the file meta information (group 0002) of a DICOM file and the writer of
// the file's header: the 128-byte preamble, "DICM" and the meta elements in Explicit VR Little
// Endian. Data sets keep one as a cache; the Storage SCP fills one per stored object.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

class LStream;

namespace dicom {

class FileMetaInfo {
 public:
  AnsiString mediaStorageSOPClassUID;       // (0002,0002) UI
  AnsiString mediaStorageSOPInstanceUID;    // (0002,0003) UI
  AnsiString transferSyntaxUID;             // (0002,0010) UI
  AnsiString implementationClassUID;        // (0002,0012) UI
  AnsiString implementationVersionName;     // (0002,0013) SH, written only when not empty
  AnsiString sourceApplicationEntityTitle;  // (0002,0016) AE, written only when not empty
  AnsiString privateInformationCreatorUID;  // (0002,0100) UI, written only when not empty
  AnsiString privateInformation;            // (0002,0102) OB bytes, written only when not empty

  // The value of (0002,0000): the encoded size of every meta element after it, values padded to
  // even length.
  uint32_t GetGroupLength() const;
  // The whole header: group length + 144 (preamble, prefix and the group-length element).
  uint32_t GetTotalLength() const;
  // Makes s exactly the header (anything it held is cut off) and leaves its position at the end.
  void Write(LStream* s) const;
  // Lays the header into the memory of s (a memory stream already sized to the total length)
  // from offset 0.
  void WriteTo(LStream* s) const;
};

}  // namespace dicom
