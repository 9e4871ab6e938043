// Texts of system error codes for exception and log messages: "(" code ")" message, for example
// "CreateThread() failed with error %s" filled with GetLastErrorText(errno). Codes are errno
// values; messages are the C library's English texts, whatever the process locale.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

// "(code)message"; the empty text for code 0. Repeated out-of-memory codes (more than 20 in the
// process, counted by both functions together) leave the file "LastError.txt" in the module folder.
AnsiString GetLastErrorText(int32_t code);
WideString GetLastErrorTextW(int32_t code);
