// The DICOM service configuration file, "<module folder>/Config/DcmConfig.ini".
#pragma once

#include "SysUtils/IniFileConfig.h"

// The file's content, read once per process on the first call; every call returns the same object,
// which belongs to the process (callers never delete it). Null (and a log record on the first
// call) when the file does not exist.
LIniFileConfig* GetSystemBaseConfig();
