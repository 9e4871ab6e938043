// Builds the message object of a received command set, chosen by its command field.
#pragma once

#include "DicomNet/DIMSEBase.h"

namespace dicom {
class DIMSESetHandle;
}

// A new message the caller owns, or null for an absent or unknown command field (C-CANCEL-RQ
// included). The command set stays with the caller.
[[nodiscard]] LDIMSEBase* CreateDIMSEMessage(dicom::DIMSESetHandle* commandSet);
