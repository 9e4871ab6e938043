// Where the process's file logger writes, for code that shows or collects the log files.
#pragma once

#include "SysUtils/Strings.h"

// The logger's base path, "<module folder>/Logs/<program name>" (the logger is built on first use);
// empty when no log folder could be set up.
WideString GetLogBasePath();
// The folder of the base path.
WideString GetLogFolder();
