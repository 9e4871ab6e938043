// Random bytes from the kernel's cryptographic source.
#pragma once

#include <cstddef>

namespace platform {

// Fills the buffer completely; retries when a call is interrupted or returns fewer bytes. Returns
// 0, or the errno value of a failure that retrying cannot cure.
int FillRandom(void* buffer, size_t size);

}  // namespace platform
