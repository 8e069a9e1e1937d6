#include "channels/channelHookLibrary.h"

#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/scriptingEngine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace channels::internal {

namespace {
// The longest request a worker takes.
constexpr size_t kMaxRequest = 64 * 1024;
// A reply goes back as a header (its result and length) and then in
// messages of at most this many bytes, each of which fits the socket's
// buffer whatever the reply's size.
constexpr size_t kReplyChunk = 32 * 1024;
// More than any reply of ours can be: a header that announces more is
// damaged.
constexpr uint64_t kMaxReply = uint64_t(1) << 32;
// Exit codes of an isolated call that returned; anything else is a crash
// (a sanitizer's handler exits with a code of its own).
constexpr int kHandled = 110;
constexpr int kNotHandled = 111;

// Before a fork: what this process has buffered goes out now, or a child
// that flushes its copy of the buffers (a library that calls exit() or
// fflush) writes it a second time.
void flushBeforeFork() {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
}

// A library that calls exit() in a child ends that child at once, with
// its code: the exit handlers and static destructors it would otherwise
// run there are this program's, whose files, output and state they would
// finish as if the program were ending.
void endAtOnce(int status, void*) { ::_exit(status == kHandled || status == kNotHandled ? 1 : status); }

// In a child that runs a library: a fault there is the library's, and ends
// the child the plain way. The program's own crash handler, inherited with
// the fork, would report a crash of the program that never happened. The
// exit handler registered last runs first, so exit() goes no further than
// this one.
void enterLibraryChild() {
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGCHLD}) ::signal(signal, SIG_DFL);
    ::on_exit(endAtOnce, nullptr);
}
}  // namespace

bool runIsolated(const std::function<int()>& body, int timeoutSeconds, int& result, std::string& failure,
                 int abnormalId, int timeoutId) {
    flushBeforeFork();
    const pid_t pid = ::fork();
    if (pid < 0) {
        failure = std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        enterLibraryChild();
        int handled = 0;
        try {
            handled = body();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(handled != 0 ? kHandled : kNotHandled);
    }
    ::setpgid(pid, pid);
    const int64_t deadline = int64_t(std::time(nullptr)) + timeoutSeconds;
    int status = 0;
    // A descriptor of the child wakes the wait the moment it ends; without
    // one (an old kernel) the child is looked at every 2 ms.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        pollfd ended{pidFd, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&ended, 1, timeoutSeconds * 1000);
        } while (rc < 0 && errno == EINTR);
        ::close(pidFd);
    }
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
    failure = istring(abnormalId)
                  .format(WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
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

std::set<int> openDescriptors() {
    std::set<int> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long fd = std::strtol(name.c_str(), &end, 10);
        if (end != name.c_str() && *end == '\0') open.insert(int(fd));
    }
    // The listing's own descriptor is closed again by now.
    for (auto it = open.begin(); it != open.end();) it = ::fcntl(*it, F_GETFD) < 0 ? open.erase(it) : std::next(it);
    return open;
}

namespace {

// Closes every descriptor from 3 up except those in keep (sorted).
void closeInherited(const std::set<int>& keep) {
    unsigned first = 3;
    for (int fd : keep) {
        if (fd < int(first)) continue;
        if (unsigned(fd) > first) ::close_range(first, unsigned(fd) - 1, 0);
        first = unsigned(fd) + 1;
    }
    if (::close_range(first, ~0U, 0) != 0) {
        // A kernel without close_range: one by one up to the limit.
        const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (long fd = 3; fd < limit; ++fd)
            if (keep.count(int(fd)) == 0) ::close(int(fd));
    }
}

// The processes below root, from its tasks' lists of children.
void collectDescendants(pid_t root, std::vector<pid_t>& found) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(root) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
            if (std::find(found.begin(), found.end(), child) != found.end()) continue;
            found.push_back(child);
            collectDescendants(child, found);
        }
    }
}

bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t name = line.rfind(')');  // the name may hold blanks
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
}

// The keeper's end: kills everything below it and reaps it. As a subreaper
// it inherits whatever its descendants leave behind, so each process ends
// up its child and is reaped here; ECHILD means nothing is left.
void endDescendants() {
    for (;;) {
        std::vector<pid_t> found;
        collectDescendants(::getpid(), found);
        for (pid_t pid : found)
            if (isRunning(pid)) ::kill(pid, SIGKILL);
        if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
    }
}

// Exit codes of the keeper: the worker's, or 128 and its signal.
constexpr int kSignalled = 128;

}  // namespace

namespace {

// A request is its id and its text; a reply its header (the request's id,
// the result and the text's length) and then the text.
constexpr size_t kIdSize = sizeof(uint64_t);
constexpr size_t kHeaderSize = kIdSize + 1 + sizeof(uint64_t);

// In the worker: a reply as its header and chunks; false when this
// process's end of the socket is gone.
bool sendReply(int socket, uint64_t id, int result, const std::string& reply) {
    char header[kHeaderSize];
    std::memcpy(header, &id, kIdSize);
    header[kIdSize] = static_cast<char>(static_cast<unsigned char>(result));
    const uint64_t length = reply.size();
    std::memcpy(header + kIdSize + 1, &length, sizeof length);
    auto sendAll = [socket](const void* data, size_t size) {
        ssize_t n;
        do {
            n = ::send(socket, data, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n == ssize_t(size);
    };
    if (!sendAll(header, sizeof header)) return false;
    for (size_t at = 0; at < reply.size(); at += kReplyChunk)
        if (!sendAll(reply.data() + at, std::min(kReplyChunk, reply.size() - at))) return false;
    return true;
}

// Waits until deadline for the child's next message: 1 with its size, 0
// at the deadline, -1 when the child ended or the socket failed first.
int nextMessage(int socket, int pidFd, std::chrono::steady_clock::time_point deadline, std::vector<char>& buffer,
                size_t& size) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        pollfd polled[2] = {{socket, POLLIN, 0}, {pidFd, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int rc = ::poll(polled, pidFd >= 0 ? 2 : 1, left > 0 ? int(std::min<long long>(left, INT32_MAX)) : 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) {
            if (Clock::now() < deadline) continue;
            return 0;
        }
        // What the child sent before it ended still counts.
        if (rc > 0 && (polled[0].revents & POLLIN) != 0) {
            const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                size = size_t(n);
                return 1;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        }
        return -1;
    }
}

}  // namespace

IsolatedWorker::IsolatedWorker(Handler handler, int abnormalId, int timeoutId, std::set<int> keep, Setup setup,
                               int refusedId, Mode mode)
    : handler_(std::move(handler)),
      abnormalId_(abnormalId),
      timeoutId_(timeoutId),
      keep_(std::move(keep)),
      setup_(std::move(setup)),
      refusedId_(refusedId),
      mode_(mode) {}

IsolatedWorker::~IsolatedWorker() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (keeper_ > 0) stop();
}

bool IsolatedWorker::start(int timeoutSeconds, std::string& failure) {
    std::lock_guard<std::mutex> guard(mutex_);
    return keeper_ > 0 || startLocked(timeoutSeconds, failure);
}

bool IsolatedWorker::running() {
    std::lock_guard<std::mutex> guard(mutex_);
    return keeper_ > 0;
}

bool IsolatedWorker::startLocked(int timeoutSeconds, std::string& failure) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = std::strerror(errno);
        return false;
    }
    // Two processes: a keeper that runs nothing of the library and sees to
    // it that whatever the worker starts (also a daemon of its own session)
    // ends when the worker does, and the worker below it that serves the
    // calls.
    flushBeforeFork();
    const pid_t keeper = ::fork();
    if (keeper < 0) {
        failure = std::strerror(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (keeper == 0) {
        ::setpgid(0, 0);
        enterLibraryChild();
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::close(ends[0]);
        std::set<int> keep = keep_;
        keep.insert(ends[1]);
        closeInherited(keep);
        const pid_t worker = ::fork();
        if (worker == 0) {
            const int socket = ends[1];
            // A reply's chunks follow its header without another's between.
            std::mutex sending;
            auto serve = [this, socket, &sending](uint64_t id, const std::string& request) {
                std::string reply;
                const int result = handler_(request, reply);
                std::lock_guard<std::mutex> guard(sending);
                if (!sendReply(socket, id, result, reply)) ::_exit(0);
            };
            try {
                // The worker's id comes first, before any reply of its own.
                const pid_t self = ::getpid();
                if (::send(socket, &self, sizeof self, MSG_NOSIGNAL) != ssize_t(sizeof self)) ::_exit(0);
                if (setup_) {
                    std::string reply;
                    const int result = setup_(reply);
                    if (!sendReply(socket, 0, result, reply) || result == 0) ::_exit(0);
                }
                std::string message(kIdSize + kMaxRequest, '\0');
                for (;;) {
                    const ssize_t n = ::recv(socket, message.data(), message.size(), 0);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < ssize_t(kIdSize)) ::_exit(0);
                    uint64_t id = 0;
                    std::memcpy(&id, message.data(), kIdSize);
                    std::string request = message.substr(kIdSize, size_t(n) - kIdSize);
                    if (mode_ == Mode::concurrent) {
                        try {
                            std::thread(serve, id, std::move(request)).detach();
                            continue;
                        } catch (const std::system_error&) {
                            // No thread to be had: this call runs on this one.
                        }
                    }
                    serve(id, request);
                }
            } catch (...) {
                ::_exit(1);
            }
        }
        // Only the worker speaks on the socket: a worker that did not start
        // leaves it without a word.
        ::close(ends[1]);
        int status = 0;
        while (worker > 0) {
            const pid_t done = ::waitpid(-1, &status, 0);
            if (done == worker) break;
            if (done < 0 && errno != EINTR) break;
        }
        endDescendants();
        ::_exit(worker < 0 ? 1 : WIFSIGNALED(status) ? kSignalled + WTERMSIG(status) : WEXITSTATUS(status));
    }
    ::setpgid(keeper, keeper);
    ::close(ends[1]);
    keeper_ = keeper;
    socket_ = ends[0];
    pid_t worker = -1;
    ssize_t n;
    do {
        n = ::recv(socket_, &worker, sizeof worker, 0);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof worker) || worker <= 0) {
        failure = stop();
        return false;
    }
    pid_ = worker;
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, worker, 0));
    if (!setup_) return true;
    // The setup's reply (id 0), with no call under way yet.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    std::vector<char> buffer(kReplyChunk);
    waiting_.insert(0);
    for (;;) {
        const auto it = replies_.find(0);
        if (it != replies_.end()) {
            const Reply reply = std::move(it->second);
            replies_.erase(it);
            waiting_.erase(0);
            if (reply.result != 0) return true;
            stop();
            failure = istring(refusedId_).format(reply.text);
            return false;
        }
        size_t size = 0;
        const int got = nextMessage(socket_, pidFd_, deadline, buffer, size);
        if (got > 0 && absorb(buffer.data(), size)) continue;
        waiting_.erase(0);
        failure = stop(got == 0 ? istring(timeoutId_).format(std::to_string(timeoutSeconds)) : std::string());
        return false;
    }
}

bool IsolatedWorker::absorb(const char* data, size_t size) {
    if (!assembling_) {
        if (size != kHeaderSize) return false;
        std::memcpy(&assemblingId_, data, kIdSize);
        assembled_.result = static_cast<unsigned char>(data[kIdSize]);
        std::memcpy(&expected_, data + kIdSize + 1, sizeof expected_);
        if (expected_ > kMaxReply) return false;
        assembling_ = true;
        assembled_.text.clear();
    } else {
        if (assembled_.text.size() + size > expected_) return false;
        assembled_.text.append(data, size);
    }
    if (assembled_.text.size() == expected_) {
        assembling_ = false;
        // The reply of a call that gave up waiting goes.
        if (waiting_.count(assemblingId_) != 0) replies_[assemblingId_] = std::move(assembled_);
        assembled_ = Reply{};
    }
    return true;
}

std::string IsolatedWorker::stop(const std::string& reason) {
    // The worker goes first; the keeper then ends the rest and exits. A
    // worker whose id never came goes with the keeper's group.
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
    else if (keeper_ > 0)
        ::kill(-keeper_, SIGKILL);
    int status = 0;
    while (keeper_ > 0 && ::waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
    }
    if (keeper_ > 0) ::kill(-keeper_, SIGKILL);  // nothing should be left; a guard all the same
    if (socket_ >= 0) ::close(socket_);
    if (pidFd_ >= 0) ::close(pidFd_);
    const bool ran = keeper_ > 0;
    keeper_ = pid_ = -1;
    socket_ = pidFd_ = -1;
    assembling_ = false;
    assembled_ = Reply{};
    replies_.clear();
    if (!reason.empty()) {
        endReason_ = reason;
    } else {
        const int code = !ran ? 1 : WIFEXITED(status) ? WEXITSTATUS(status) : kSignalled + WTERMSIG(status);
        endReason_ = istring(abnormalId_)
                         .format(code >= kSignalled ? "signal " + std::to_string(code - kSignalled)
                                                    : "exit code " + std::to_string(code));
    }
    killReason_.clear();
    ++generation_;
    changed_.notify_all();
    return endReason_;
}

bool IsolatedWorker::call(const std::string& request, int timeoutSeconds, int& result, std::string& failure,
                          std::string* reply) {
    if (request.size() > kMaxRequest) {
        failure = std::strerror(E2BIG);
        return false;
    }
    std::unique_lock<std::mutex> turn(turn_, std::defer_lock);
    if (mode_ == Mode::serial) turn.lock();
    std::unique_lock<std::mutex> lock(mutex_);
    if (keeper_ <= 0 && !startLocked(timeoutSeconds, failure)) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    const std::string timedOut = istring(timeoutId_).format(std::to_string(timeoutSeconds));
    const uint64_t id = ++nextId_;
    std::string message(kIdSize, '\0');
    std::memcpy(message.data(), &id, kIdSize);
    message += request;
    // The child takes requests as they come; a full socket waits for it
    // within the call's time.
    const uint64_t generation = generation_;
    for (;;) {
        const ssize_t n = ::send(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == ssize_t(message.size())) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && left > 0) {
            pollfd writable{socket_, POLLOUT, 0};
            (void)::poll(&writable, 1, int(std::min<long long>(left, INT32_MAX)));
            continue;
        }
        const std::string reason = n < 0 && errno == EAGAIN ? timedOut : std::string();
        if (!reading_) {
            failure = stop(reason);
            return false;
        }
        // The socket is in use by the call that reads: it ends the child.
        if (killReason_.empty()) killReason_ = reason;
        ::kill(pid_, SIGKILL);
        changed_.wait(lock, [&] { return generation_ != generation; });
        failure = endReason_;
        return false;
    }
    waiting_.insert(id);
    std::vector<char> buffer;
    for (;;) {
        const auto it = replies_.find(id);
        if (it != replies_.end()) {
            result = it->second.result;
            if (reply != nullptr) *reply = std::move(it->second.text);
            replies_.erase(it);
            waiting_.erase(id);
            return true;
        }
        if (generation_ != generation) {
            waiting_.erase(id);
            failure = endReason_;
            return false;
        }
        if (Clock::now() >= deadline) {
            // A library that does not answer in time is stuck: its process
            // ends, and what else waited on it fails for the same reason.
            waiting_.erase(id);
            failure = timedOut;
            if (!reading_) {
                stop(timedOut);
            } else if (killReason_.empty()) {
                // The call that reads sees the end and cleans up.
                killReason_ = timedOut;
                ::kill(pid_, SIGKILL);
            }
            return false;
        }
        if (reading_) {
            changed_.wait_until(lock, deadline);
            continue;
        }
        // This call reads for all until its own reply or its deadline.
        reading_ = true;
        const int socket = socket_, pidFd = pidFd_;
        buffer.resize(kReplyChunk);
        lock.unlock();
        size_t size = 0;
        const int got = nextMessage(socket, pidFd, deadline, buffer, size);
        lock.lock();
        reading_ = false;
        if (got < 0 || (got > 0 && !absorb(buffer.data(), size))) stop(killReason_);
        changed_.notify_all();
    }
}

int libraryCallTimeout() {
    const int32_t seconds = ScriptingEngine::instance().getDefaultScriptTimeout();
    return seconds > 0 ? seconds : 60;
}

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

void* CheckedLibrary::symbol(const char* name) const { return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr; }

}  // namespace channels::internal
