// Log lines of the requestor side, all under the tag "SCUNet".
#pragma once

#include "SysUtils/Log.h"
#include "SysUtils/Strings.h"

namespace scu {

inline constexpr const char* kConnectionLost = "Network connection has been lost ";
inline constexpr const char* kNoAssociation = "Not established DICOM handshake agreement ";

inline void Log(int32_t level, const AnsiString& text) { ::Log(level, u"SCUNet", WideString(text)); }

// A DIMSE status as the standard writes it ("0xA700").
inline AnsiString StatusText(uint16_t status) { return AnsiString().Format("0x%04X", status); }

}  // namespace scu
