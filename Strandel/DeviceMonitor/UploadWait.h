// The wait that throttles a history import to the speed of the uploads.
#pragma once

#include <atomic>
#include <functional>

#include "SysUtils/Strings.h"

// Waits while sharedFolder still holds DICOM files: at most 600 passes of 1000 ms (time-scaled),
// logging a line every 10th pass; ends at the next pass once going answers false (or requested is
// false).
void WaitForUploadsIn(const WideString& sharedFolder, const std::function<bool()>& going);
void WaitForUploadsIn(const WideString& sharedFolder, const std::atomic<bool>& requested);
