// The assertion handler: a failed check is logged and thrown.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

// Logs "<source file name>:<line> Expression: <expression>" at level 2 under the tag "Assert " and
// throws a std::runtime_error carrying "Expression: <expression>".
[[noreturn]] void Assert(WideString expression, WideString sourceFile, int32_t line);
