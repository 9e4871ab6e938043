// The running processes and starting programs. Programs are started from an argument vector, never
// through a shell, so no character of an argument has a meaning beyond itself.
#pragma once

#include <cstdint>
#include <vector>

#include "SysUtils/Strings.h"

// Empties ids and fills it with the ids of the running processes; true when there is at least
// one. A failure is logged.
bool GetProcessIdList(std::vector<uint32_t>& ids);
// The id of a running process whose program file is the path ("\" taken as "/"); 0 when none.
uint32_t GetProcessIdByPath(WideString path);

// Splits a command line into arguments as Windows programs do: blanks separate arguments, double
// quotes group (a doubled quote inside quotes is one quote), backslashes are literal except before
// a quote, where each pair gives one backslash and an odd one makes the quote literal. The first
// argument, the program, ends at its closing quote or first blank; its backslashes stay as written.
std::vector<WideString> SplitCommandLine(const WideString& commandLine);
// Starts the program of the command line with its arguments (see SplitCommandLine), in the
// caller's folder and environment, inheriting no descriptor above standard error. With wait,
// waits until it ends, at most 100 minutes. True when it was started; a failure is logged with
// the command line and the system's error text.
bool CmdExcute(WideString commandLine, bool wait);
