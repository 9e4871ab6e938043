// Helpers for texts taken from the wire: UID padding, safe log text, and the module's log calls.
#pragma once

#include <cstdint>

#include "DicomSet/Buffer.h"
#include "SysUtils/Strings.h"

namespace dicomnet {

// The text without trailing NUL and space bytes (the padding of UI and AE values).
AnsiString TrimPadding(const AnsiString& text);
// The text with control bytes and DEL written as \xNN, so a peer's value cannot forge log lines.
AnsiString EscapeForLog(const AnsiString& text);
// "uid(name)", the UID escaped, the name from the UID dictionary.
AnsiString UIDWithName(const AnsiString& uid);

// One record, level 0, written only when the logger admits the verbosity.
void LogAt(int32_t verbosity, const char16_t* tag, const AnsiString& text);
// One record of level 0 without a verbosity test (callers test once for several lines).
void LogLine(const char16_t* tag, const AnsiString& text);

// prefix, the local time as "%H:%M:%S" and ")" (level 0), only when the logger admits the verbosity.
void LogTimedHeader(int32_t verbosity, const char16_t* tag, const char* prefix);

// The one-byte write the window lacks.
inline void WriteU8(dicom::Buffer& out, uint8_t value) { out.WriteBytes(&value, 1); }

}  // namespace dicomnet
