// The UIDs the tests name most, under short names.
#pragma once

#include "DicomSet/UIDs.h"

inline constexpr const char* kCT = dicom::uid::CTImageStorage;
inline constexpr const char* kImplicit = dicom::uid::ImplicitVRLittleEndian;
inline constexpr const char* kExplicit = dicom::uid::ExplicitVRLittleEndian;
inline constexpr const char* kWorklist = dicom::uid::ModalityWorklistInformationModelFind;
