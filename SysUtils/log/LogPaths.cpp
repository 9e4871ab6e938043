/*
 * Derives both log paths from the file logger's base path, building the logger on first use.
 */
#include "SysUtils/LogPaths.h"

#include "SysUtils/FileLogger.h"
#include "SysUtils/Paths.h"

WideString GetLogBasePath() { return LFileLogger::Instance().GetLogPath(); }

WideString GetLogFolder() { return ExtractFileDir(GetLogBasePath()); }
