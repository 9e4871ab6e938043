// Random bits from the kernel's generator, for choices that must differ from call to call.
#pragma once

#include <cstdint>

namespace platform {

// 64 random bits (getrandom; never blocks once the system has booted).
uint64_t Random64();

}  // namespace platform
