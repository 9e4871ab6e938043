// The scheduling priority of the calling thread.
#pragma once

namespace platform {

// Lowers the calling thread's priority for background work, so that threads that answer a peer
// run first when the processors are busy; false when the system refuses (the thread goes on).
bool LowerCurrentThreadPriority();

}  // namespace platform
