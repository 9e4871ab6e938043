#include "ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

// A nice value between the default (0) and the lowest (19): background, not starved.
constexpr int kBackgroundNice = 10;

}  // namespace

bool LowerCurrentThreadPriority() {
  // On Linux the nice value belongs to the thread named by its id.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice) == 0;
}

}  // namespace platform
