// The syntax object for a UID taken as it is: the decoder and encoder accept any UID (an unknown
// one reads and writes as explicit VR little endian) and leave the check to the sets.
#pragma once

#include "DicomSet/TransferSyntax.h"
#include "DicomSet/UIDs.h"

namespace dicom {

inline TS UncheckedSyntax(const AnsiString& uid) {
  TS ts(uid::ImplicitVRLittleEndian);
  ts.SetUID(uid);
  return ts;
}

}  // namespace dicom
