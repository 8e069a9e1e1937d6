#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (gettid), cached per thread. It
// fits in 32 bits and is never 0, so 0 can mean "no thread".
uint32_t currentThreadId();

enum class ThreadState { running, ended, unknown };

// Whether a thread of this process still runs: a thread is listed under
// /proc/self/task while it does. Without that list nothing can be told
// (unknown); an entry that cannot be checked counts as running, so that
// nothing of a live thread is taken for left over.
ThreadState threadState(uint32_t threadId);

}  // namespace platform
