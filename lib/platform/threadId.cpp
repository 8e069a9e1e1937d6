#include "platform/threadId.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace platform {

uint32_t currentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

void nameThisThread(const std::string& name) {
    size_t length = std::min<size_t>(name.size(), 15);
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    if (length == 0) return;
    pthread_setname_np(pthread_self(), name.substr(0, length).c_str());
}

ThreadState threadState(uint32_t threadId) {
    std::error_code ec;
    if (!std::filesystem::is_directory("/proc/self/task", ec)) return ThreadState::unknown;
    const bool listed = std::filesystem::exists(std::string("/proc/self/task/") + std::to_string(threadId), ec);
    if (ec) return ThreadState::running;
    if (!listed) return ThreadState::ended;
    // A joined thread stays listed for a moment after join returns: the
    // kernel wakes the joiner before it takes the task away. It has been
    // flagged as exiting since its last user code ran, so it counts as
    // ended already.
    std::ifstream stat("/proc/self/task/" + std::to_string(threadId) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return ThreadState::ended;
    const size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos) return ThreadState::running;
    // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags.
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string field;
    for (int i = 0; i < 6; ++i) fields >> field;
    unsigned long flags = 0;
    if (!(fields >> flags)) return ThreadState::running;
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    return (flags & kExiting) ? ThreadState::ended : ThreadState::running;
}

}  // namespace platform
