// The header of a stored object's file: the elements before its pixel data, read without the
// pixels, for what the queue needs to know of an object it lists (its modality, its patient).
#pragma once

#include <memory>

#include "DicomSet/DataSetHandle.h"
#include "SysUtils/Strings.h"

// Null when the file is missing or holds no readable header; a file that cannot be opened is not
// waited for.
std::unique_ptr<dicom::DataSetHandle> ReadObjectHeader(const WideString& path);
