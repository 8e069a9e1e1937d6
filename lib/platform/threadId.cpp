#include "platform/threadId.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

uint32_t currentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

ThreadState threadState(uint32_t threadId) {
    std::error_code ec;
    if (!std::filesystem::is_directory("/proc/self/task", ec)) return ThreadState::unknown;
    const bool listed = std::filesystem::exists(std::string("/proc/self/task/") + std::to_string(threadId), ec);
    if (ec) return ThreadState::running;
    return listed ? ThreadState::running : ThreadState::ended;
}

}  // namespace platform
