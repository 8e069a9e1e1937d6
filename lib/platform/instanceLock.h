#pragma once
// Keeps a second program off data that one program already works on: an
// exclusive flock on a lock file, held while the object lives. The lock
// belongs to the open file, so it ends with the process however that ends
// and a crashed program never leaves a stale lock; taking it is one atomic
// step, so two programs starting at once cannot both pass.

#include <string>

namespace platform {

class InstanceLock {
public:
    enum class Result { Acquired, HeldByAnother, Failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Creates the file when missing (mode 0600) and tries the lock once,
    // without waiting. On HeldByAnother, holder() is the process id the
    // holder wrote into the file (0 when unknown); on Failed, error() says
    // why. The holder writes its own process id into the file.
    Result acquire(const std::string& path);
    void release();

    bool held() const { return fd_ >= 0; }
    long holder() const { return holder_; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    long holder_ = 0;
    std::string error_;
};

}  // namespace platform
