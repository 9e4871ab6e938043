// The storage SOP classes of the DICOM standard, retired ones included: what dcm_scp accepts
// unless a file names others, as a general-purpose storage SCP does.
#pragma once

#include <cstddef>

extern const char* const kStandardStorageClasses[];
extern const size_t kStandardStorageClassCount;
