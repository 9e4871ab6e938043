// One C-FIND response identifier per worklist row, shaped by the current device parameter set:
// its delete entries remove elements, its insert status creates missing sequence members, its
// update entries fill elements from row fields, and its (0008,0005) entry sets the character set
// (Chinese patient names then travel between ISO 2022 escapes).
#pragma once

#include <cstdint>

#include "DicomSet/DIMSESetHandle.h"
#include "Strandel/Worklist.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Vector.h"

class LDcmWorklistParameter;

// A new response (owned by the caller): a copy of the query identifier shaped by the set.
dicom::DIMSESetHandle* BuildWorklistResponse(dicom::DIMSESetHandle& query, const LWorklistRow& row, const LDcmWorklistParameter& set);
// The same with the current set.
dicom::DIMSESetHandle* BuildWorklistResponse(dicom::DIMSESetHandle& query, const LWorklistRow& row);

// Writes one update entry: the value built from the field list into the elements the path names.
// A path shorter than a step needs throws "invalid LVector<T> subscript".
void ApplyRowToResponse(dicom::DIMSESetHandle& response, const LWorklistRow& row, const LVector<uint32_t>& path, const LStringList& fields);
// Writes value below the sequence element, from position index of the path on.
void SetNestedValue(LDicomElement* sequence, const LVector<uint32_t>& path, uint32_t index, const WideString& value);
// The same for a code sequence: a value of ";"-separated codes fills one item per code.
void SetCodeSequenceValues(LDicomElement* sequence, const LVector<uint32_t>& path, uint32_t index, const WideString& value);
