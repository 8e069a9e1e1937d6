#include "platform/instanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
    if (fd_ < 0) return;
    // Emptied before the close ends the lock, so that a program refused
    // later never names a process that is gone.
    if (::ftruncate(fd_, 0) != 0) {
        // Nothing more to do: the close below ends the lock all the same.
    }
    ::close(fd_);
    fd_ = -1;
}

InstanceLock::Result InstanceLock::acquire(const std::string& path) {
    release();
    holder_ = 0;
    error_.clear();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = path + ": " + std::strerror(errno);
        return Result::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error_ = path + ": not a regular file";
        ::close(fd);
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            char text[32] = {};
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            if (n > 0) holder_ = std::strtol(text, nullptr, 10);
            ::close(fd);
            return Result::HeldByAnother;
        }
        error_ = path + ": " + std::strerror(error);
        ::close(fd);
        return Result::Failed;
    }
    fd_ = fd;
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds all the same; only the note of its holder is missing.
    }
    return Result::Acquired;
}

}  // namespace platform
