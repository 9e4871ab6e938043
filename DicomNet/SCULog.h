// Log lines of the requestor side, all under the tag "SCUNet".
#pragma once

#include "SysUtils/Log.h"
#include "SysUtils/Strings.h"

namespace scu {

inline constexpr const char* kConnectionLost = "Network connection has been lost ";
inline constexpr const char* kNoAssociation = "Not established DICOM handshake agreement ";

inline void Log(int32_t level, const AnsiString& text) { ::Log(level, u"SCUNet", WideString(text)); }

}  // namespace scu
