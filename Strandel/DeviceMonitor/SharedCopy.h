// Copies of device files into the shared folder that never overwrite another source's file.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

// Copies source to destination. A destination that already holds other content (a file of the
// same name from elsewhere) is kept: this copy then goes under a name tagged with its source path,
// which a later copy of the same source replaces. A copy this process made of the same source
// (taken while the device was still writing it) is replaced too. False (error set) when the copy
// fails.
bool CopyIntoShared(const WideString& source, const WideString& destination, int32_t& error);
