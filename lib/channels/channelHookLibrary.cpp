#include "channels/channelHookLibrary.h"

#include "channels/exception.h"
#include "channels/istring.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>

namespace channels::internal {

namespace {
// Exit codes of an isolated call that returned; anything else is a crash
// (a sanitizer's handler exits with a code of its own).
constexpr int kHandled = 110;
constexpr int kNotHandled = 111;
}  // namespace

bool runIsolated(const std::function<int()>& body, int timeoutSeconds, int& result, std::string& failure,
                 int abnormalId, int timeoutId) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        failure = std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::_exit(body() != 0 ? kHandled : kNotHandled);
    }
    ::setpgid(pid, pid);
    const int64_t deadline = int64_t(std::time(nullptr)) + timeoutSeconds;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            failure = std::strerror(errno);
            return false;
        }
        if (std::time(nullptr) > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            failure = istring(timeoutId).format(std::to_string(timeoutSeconds));
            return false;
        }
        ::usleep(2000);
    }
    ::kill(-pid, SIGKILL);  // whatever the call left running
    if (WIFEXITED(status) && (WEXITSTATUS(status) == kHandled || WEXITSTATUS(status) == kNotHandled)) {
        result = WEXITSTATUS(status) == kHandled ? 1 : 0;
        return true;
    }
    failure = istring(abnormalId).format(WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                             : "exit code " + std::to_string(WEXITSTATUS(status)));
    return false;
}

namespace {

// The loader knows a library by the name it was opened with, and a
// library may stay mapped after its last dlclose. A descriptor of a
// library file is therefore kept open for the life of the process, so its
// "/proc/self/fd/<n>" name never passes to another file; loading the same
// file again uses the same descriptor.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t modified;
    bool operator<(const FileIdentity& other) const {
        return std::tie(device, inode, size, modified) <
               std::tie(other.device, other.inode, other.size, other.modified);
    }
};

std::mutex descriptorsMutex;
std::map<FileIdentity, int>& descriptors() {
    static auto* map = new std::map<FileIdentity, int>;
    return *map;
}

}  // namespace

CheckedLibrary::CheckedLibrary(const std::string& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Exception(path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        throw Exception(path + ": " + std::strerror(EPERM));
    }
    const FileIdentity identity{st.st_dev, st.st_ino, st.st_size,
                                int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    {
        std::lock_guard<std::mutex> guard(descriptorsMutex);
        auto [it, added] = descriptors().emplace(identity, fd);
        if (!added) ::close(fd);
        fd_ = it->second;
    }
    loadPath_ = "/proc/self/fd/" + std::to_string(fd_);
}

CheckedLibrary::~CheckedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void CheckedLibrary::tryInChild(const std::function<void(void* handle)>& probe, int timeoutSeconds, int abnormalId,
                                int timeoutId) const {
    int loaded = 0;
    std::string failure;
    const std::string& loadPath = loadPath_;
    const bool survived = runIsolated(
        [&loadPath, &probe] {
            void* handle = ::dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) return 0;
            probe(handle);
            return 1;
        },
        timeoutSeconds, loaded, failure, abnormalId, timeoutId);
    if (!survived) throw Exception(path_ + ": " + failure);
    // A library the child could not load is reported by the real load,
    // which has the loader's reason.
}

void CheckedLibrary::load() {
    handle_ = ::dlopen(loadPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = ::dlerror();
        throw Exception(path_ + ": " + (error != nullptr ? error : "cannot load"));
    }
}

void* CheckedLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace channels::internal
