// Settings of sockets that other libraries (libcurl) open: the socket's number is all they hand over.
#pragma once

#include <cstdint>

namespace platform {

// The socket holds at most bytes not yet sent: a writer learns what the line took, not what waits
// in the system's buffer. The window of bytes on their way is not limited. Failures are ignored.
void LimitUnsentBytes(int socket, int32_t bytes);

}  // namespace platform
