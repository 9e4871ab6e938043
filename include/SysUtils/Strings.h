// The two string classes of the system, AnsiString and WideString, with their operations.
#pragma once

#include "SysUtils/AnsiString.h"
#include "SysUtils/WideString.h"
