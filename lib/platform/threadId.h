#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (gettid), cached per thread. It
// fits in 32 bits and is never 0, so 0 can mean "no thread".
uint32_t currentThreadId();

}  // namespace platform
