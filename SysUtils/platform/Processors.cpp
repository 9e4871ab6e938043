/*
 * Counts the processors in the calling thread's affinity mask, not those installed.
 */
#include "Processors.h"

#include <sched.h>

namespace platform {

size_t AffinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<size_t>(CPU_COUNT(&set));
}

}  // namespace platform
