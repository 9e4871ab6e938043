// The keys of a device's worklist query, read two ways: cleaned for the web sources (wildcards
// gone, dates as a begin and an end), and as the device asked them, for a DICOM worklist server,
// which matches wildcards, modalities and open ranges itself.
#pragma once

#include "DicomService/DicomClientRecords.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Strings.h"

namespace dicom {
class DIMSESetHandle;
}

namespace worklist {

struct QueryKeys {
  WideString patientID, patientName, patientSex, patientAge, accessionNumber, manufacturer, modality, stationAETitle;
  LDateTime begin, end;  // 0: unset; end is the day after the last one asked
};

// The keys for the web sources.
QueryKeys ReadKeys(dicom::DIMSESetHandle& query);
// The device's own matching keys, wildcards and the scheduled date range as they came.
LDcmWorklistFilter DeviceFilter(dicom::DIMSESetHandle& query);

}  // namespace worklist
