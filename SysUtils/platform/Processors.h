// The processors the process may use.
#pragma once

#include <cstddef>

namespace platform {

// The number of processors in the calling thread's affinity set; 0 when the system does not say.
size_t AffinityProcessors();

}  // namespace platform
