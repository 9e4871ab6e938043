// The records the upload and worklist workflow hands the DICOM client: where the remote node is,
// which AE titles to use, and the keys of a worklist query. Texts are wide; the client converts
// them to narrow (GB18030) text for the network settings, and sends a query's texts beyond ASCII
// in UTF-8 (ISO_IR 192) unless the node names a character set.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

class LDicomNodeSetting {
 public:
  WideString CalledAETitle;
  WideString IPAddress;
  // Two texts the workflow keeps with the node; the client does not read them.
  WideString Reserved1;
  WideString Reserved2;
  int32_t Port = 0;
  // Milliseconds; 0 lets the client use 20000.
  int32_t TimeOut = 0;
  WideString SpecificCharacterSet;
};

class LDicomAEPair {
 public:
  // This side's AE title ("KORVALSCU" when empty).
  WideString CallingAETitle;
  // Kept for the workflow; the client does not use it.
  WideString SecondAETitle;
};

class LDcmWorklistFilter {
 public:
  WideString PatientID;
  WideString AccessionNumber;
  WideString PatientName;
  WideString PatientSex;
  // Date (or date-time) texts of the scheduled range, "y-m-d" or "yyyymmdd"; either may be empty.
  WideString BeginDate;
  WideString EndDate;
  // The scheduled date key as a device sends it ("20261201", "20261201-", "-20261205",
  // "20261201-20261205"); when set it goes as it stands and BeginDate and EndDate are not read.
  WideString ScheduledDates;
  WideString ScheduledStationAETitle;
  WideString Modality;
  WideString Manufacturer;
};
