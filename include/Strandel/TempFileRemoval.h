// The only ways files of the queue folder are deleted or set aside. A failure is logged with the
// system's text and recorded in "<queue folder>delete.ini" ([delete] or [error], the path as key
// with an empty value) so that the reload of the upload list can try again. The updates of
// "delete.ini" are serialised within the process and written whole (a crash never tears it).
#pragma once

#include "SysUtils/Strings.h"

// True when the file (or an empty folder) is gone or was never there.
bool DeleteTempFile(WideString path);
// Moves the file into "<queue folder>error/" under its own name, never replacing a file there.
// True when it was moved or was never there.
bool MoveErrorFile(WideString path);
