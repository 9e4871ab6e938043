// Posting to windows of other processes. Every process that has windows receives on a local
// datagram socket named after its process id, in a folder private to the user ($XDG_RUNTIME_DIR,
// else a folder of the user's own under /tmp, mode 0700, checked before use). A message is
// accepted only from a process of the same user (the kernel's sender credentials) and only for a
// window of the receiving process; it is then posted there like any local message.
#pragma once

#include <cstdint>

#include "SysUtils/MessageLoop.h"

namespace wndsys {

// Starts the receiving side once per process; later calls do nothing. Failures are logged once.
void StartMessagePort();
// Removes the port's name, for a process about to end without running its exit handlers.
void CloseMessagePort();
// Sends the message to the process that owns msg.hwnd. False when that process has no port (it
// has ended or never made a window) or the send failed.
bool SendToProcess(const LMsg& msg);
// Posts a message that arrived from another process; defined with the message loop.
bool PostLocalMessage(const LMsg& msg);

}  // namespace wndsys
