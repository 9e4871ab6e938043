// The identifier of a modality worklist query and the flat record of one answer.
#pragma once

#include "DicomService/DcmWorklistItem.h"
#include "DicomService/DicomClientRecords.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

namespace dicom {
class DIMSESetHandle;
}

namespace dicomservice {

// Fills the identifier with the filter's keys and the empty return keys of the query.
void BuildWorklistIdentifier(dicom::DIMSESetHandle& identifier, const LDcmWorklistFilter& filter, const AnsiString& charset);
// The values of a date key written as text ("20261201", "20261201-", "-20261205", "a-b"): an open
// end is an empty value, which the data set writes as the range's open side.
LVector<LVariant> DateKeyValues(const WideString& text);
// Maps an answer's attributes, wherever they lie in it, to the record's fields; today dates the
// age rule.
void ReadWorklistItem(dicom::DIMSESetHandle& answer, LDcmWorklistItem& item, const LDateTime& today);

}  // namespace dicomservice
