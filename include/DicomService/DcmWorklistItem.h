// LDcmWorklistItem: one worklist response as flat texts, and LDicomSCUEvent, the receiver of
// these records.
#pragma once

#include "SysUtils/Strings.h"

class LDcmWorklistItem {
 public:
  WideString PatientID;                     // (0010,0020)
  WideString StudyInstanceUID;              // (0020,000D)
  WideString PatientName;                   // (0010,0010)
  WideString PatientBirthDate;              // (0010,0030)
  WideString PatientSex;                    // (0010,0040)
  WideString PatientAge;                    // (0010,1010), completed by the age rule
  WideString PatientWeight;                 // (0010,1030)
  WideString PatientSize;                   // (0010,1020)
  WideString PatientComments;               // (0010,4000)
  WideString ScheduledDateTime;             // (0040,0002) and (0040,0003), "%Y-%m-%d %H:%M:%S"
  WideString AccessionNumber;               // (0008,0050)
  WideString OtherPatientIDs;               // (0010,1000)
  WideString OtherPatientNames;             // (0010,1001)
  WideString PatientSexNeutered;            // (0010,2203)
  WideString PatientSpeciesDescription;     // (0010,2201)
  WideString PatientBreedDescription;       // (0010,2292)
  WideString ReferringPhysicianName;        // (0008,0090)
  WideString PerformingPhysicianName;       // (0008,1050)
  WideString NameOfPhysiciansReadingStudy;  // (0008,1060)
  WideString StudyDescription;              // (0008,1030)
  WideString AdmittingDiagnosesDescription; // (0008,1080)
  WideString BodyPart;                      // no attribute: stays empty
  WideString MedicalAlerts;                 // (0010,2000)
  WideString ContrastAllergies;             // (0010,2110)
  WideString Modality;                      // (0008,0060)
  WideString ScheduledStationAETitle;       // (0040,0001)
  WideString Protocol;                      // (0008,0100), (0032,1060) or (0040,0007), when not empty
};

class LDicomSCUEvent {
 public:
  // One call per worklist response with an identifier; the record lives only during the call.
  virtual void OnDicomWorklistSCU(LDcmWorklistItem* item) = 0;

 protected:
  ~LDicomSCUEvent() = default;
};
