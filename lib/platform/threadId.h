#pragma once

#include <cstdint>
#include <string>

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

// Names the calling thread, so that top, perf and /proc tell the threads
// apart: at most 15 bytes (the kernel's limit), cut at the start of a
// character. An empty name changes nothing.
void nameThisThread(const std::string& name);

}  // namespace platform
