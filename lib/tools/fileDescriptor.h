#pragma once
// The one owner of a POSIX file descriptor: closes it when it goes, hands
// it over when moved. -1 is the empty value.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tools {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Leaves the holder empty; the caller owns the descriptor.
    int release() { return std::exchange(fd_, -1); }

    // Closes the old descriptor first. A failing close is ignored: the
    // descriptor is gone either way and retrying could close another one.
    void reset(int fd = -1) {
        const int old = std::exchange(fd_, fd);
        if (old >= 0 && old != fd) ::close(old);
    }

    // Closes now and reports close's result (0 or an errno value), for
    // writers that must know that the data reached the file.
    int close() {
        const int old = std::exchange(fd_, -1);
        if (old < 0) return 0;
        return ::close(old) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

}  // namespace tools
