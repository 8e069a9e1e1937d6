// A channel hook library for the tests. Its events copy the request file
// to standard output, with the number of calls so far and whether the file
// it opened while it loaded is still open; a request whose Config holds
// "Fail" answers false, after writing "FailText" to standard error when
// that is given. The command "process" also writes what the process it
// runs in is: its program, its process group, its descriptors from 3 up
// (other than its own file's) and the names of its environment. Variants (compile definitions) leave an entry point
// out, refuse the version, or misbehave in their calls.

#include "channels/channelHookAbi.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef TEST_HOOK_NO_ENTRY
namespace {

std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string valueOf(const std::string& request, const std::string& key) {
    const std::string prefix = "\n" + key + "=";
    const size_t at = request.find(prefix);
    if (at == std::string::npos) return std::string();
    const size_t start = at + prefix.size();
    return request.substr(start, request.find('\n', start) - start);
}

int calls = 0;     // the library's own state across calls
int ownFile = -1;  // opened while loading, used by every call
// What the host gave for requests to it (a function of the call host).
using HostRequest = void (*)(int32_t message, const int64_t* args, int32_t count);
HostRequest host = nullptr;

int process(const char* requestFile, const char* outputFile, const char* errorFile) {
    const std::string request = readAll(requestFile);
    std::ofstream(outputFile, std::ios::binary)
        << request << "Calls=" << ++calls << "\nOwnFile=" << (::fcntl(ownFile, F_GETFD) >= 0 ? "open" : "closed")
        << "\n";
    if (request.find("CommandName=process") != std::string::npos) {
        std::ostringstream out;  // written once the descriptors are listed
        char exe[4096];
        const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe);
        out << "Exe=" << std::string(exe, length > 0 ? size_t(length) : 0) << "\nGroup=" << ::getpgrp()
            << "\nDescriptors=";
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(dir)) {
                const int fd = std::atoi(entry->d_name);
                if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(dir) && fd != ownFile) out << fd << ",";
            }
            ::closedir(dir);
        }
        out << "\n";
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            out << "Variable=" << text.substr(0, text.find('=')) << "\n";
        }
        std::ofstream(outputFile, std::ios::binary | std::ios::app) << out.str();
    }
    std::string command = valueOf(request, "CommandName");
    if (!command.empty() && command.back() == '\r') command.pop_back();
    if (command == "askHost" && host != nullptr) {
        // Asks the program to update the channel, by the cookie the program
        // wrote, and once more for a channel it never wrote.
        const int64_t cookie = std::strtoll(valueOf(request, "hChannelCookie").c_str(), nullptr, 10);
        host(0x8066, &cookie, 1);
        const int64_t unknown[2] = {cookie + 8, 7};
        host(0x8067, unknown, 2);
    }
    if (command == "askHostLater" && host != nullptr) {
        // Asks once the call is over, as a window of the library does when
        // its user clicks: the program removes the request file after the
        // call, and only then does the request go.
        const std::string file = requestFile;
        const int64_t cookie = std::strtoll(valueOf(request, "hChannelCookie").c_str(), nullptr, 10);
        std::thread([file, cookie] {
            while (::access(file.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            host(0x8066, &cookie, 1);
        }).detach();
    }
#ifdef TEST_HOOK_BAD_CALLS
    if (request.find("CommandName=daemon") != std::string::npos) {
        // A daemon of its own session, its parent gone at once.
        int ends[2];
        if (::pipe(ends) != 0) return 0;
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            const pid_t daemon = ::fork();
            if (daemon == 0) {
                ::close(ends[0]);
                ::close(ends[1]);
                for (;;) pause();
            }
            (void)!::write(ends[1], &daemon, sizeof daemon);
            ::_exit(0);
        }
        ::close(ends[1]);
        pid_t daemon = 0;
        (void)!::read(ends[0], &daemon, sizeof daemon);
        ::close(ends[0]);
        ::waitpid(child, nullptr, 0);
        std::ofstream(outputFile, std::ios::binary | std::ios::app) << "Daemon=" << daemon << "\n";
    }
    if (request.find("EventName=NewFeedItem") != std::string::npos)
        for (;;) pause();
    if (request.find("CommandName=big") != std::string::npos) {
        // 3 MB of NUL bytes, then a mark of the call.
        const int fd = ::open(outputFile, O_WRONLY);
        const bool grown = fd >= 0 && ::ftruncate(fd, 3 << 20) == 0;
        if (fd >= 0) ::close(fd);
        std::ofstream(outputFile, std::ios::binary | std::ios::app) << "\nEnd of call " << calls << "\n";
        return grown ? 1 : 0;
    }
    if (request.find("CommandName=flood") != std::string::npos) {
        // 100 MB of NUL bytes, without the time to write them.
        const int fd = ::open(outputFile, O_WRONLY);
        const bool grown = fd >= 0 && ::ftruncate(fd, 100 << 20) == 0;
        if (fd >= 0) ::close(fd);
        return grown ? 1 : 0;
    }
    if (request.find("CommandName=garbage") != std::string::npos) {
        std::string bytes;
        for (int i = 0; i < 256; ++i) bytes += char(i);
        std::ofstream(outputFile, std::ios::binary) << bytes;
        std::ofstream(errorFile, std::ios::binary) << bytes;
        return 1;
    }
    if (request.find("CommandName=crash") != std::string::npos) {
        std::ofstream(errorFile, std::ios::binary) << "about to crash";
        std::abort();
    }
    if (request.find("CommandName=hang") != std::string::npos)
        for (;;) pause();
    if (request.find("CommandName=exit") != std::string::npos) std::exit(7);
#endif
    if (!valueOf(request, "Fail").empty() || request.find("CommandName=fail") != std::string::npos) {
        std::ofstream(errorFile, std::ios::binary) << valueOf(request, "FailText");
        return 0;
    }
    return 1;
}

void* hookMalloc(size_t size) { return std::malloc(size); }
void hookFree(void* block) { std::free(block); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int get_channel_hook_info(int version, struct channel_hook_info* info,
                                                                            const char* hookFile) {
    if (version != CHANNEL_HOOK_ABI_VERSION || info == nullptr || hookFile == nullptr) return 0;
#ifdef TEST_HOOK_CRASH_LOAD
    std::abort();
#endif
#ifdef TEST_HOOK_HANG_LOAD
    for (;;) pause();
#endif
#ifdef TEST_HOOK_REJECTS
    return 0;
#endif
    ownFile = ::open(hookFile, O_RDONLY | O_CLOEXEC);
    host = reinterpret_cast<HostRequest>(info->relay_window);
    info->process_event = process;
#ifndef TEST_HOOK_NO_COMMAND
    info->process_command = process;
#endif
    info->channel_hook_malloc = hookMalloc;
    info->channel_hook_free = hookFree;
    return 1;
}
#else
extern "C" __attribute__((visibility("default"))) int something_else() { return 1; }
#endif
