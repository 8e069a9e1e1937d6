#include "channels/channelHookLibrary.h"

#include "channels/callHostProtocol.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/scriptingEngine.h"
#include "users/systemFolders.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

extern char** environ;

namespace channels::internal {

namespace {

using callHost::decodeHostRequest;
using callHost::kHeaderSize;
using callHost::kHostRequestId;
using callHost::kIdSize;
using callHost::kMaxReply;
using callHost::kMaxRequest;
using callHost::kReplyChunk;

// Exit codes of the host: the worker's, or 128 and its signal.
constexpr int kSignalled = 128;

std::mutex hostProgramMutex;
std::string& hostProgramSet() {
    static auto* path = new std::string;
    return *path;
}

// A descriptor of a checked library file is kept open for the life of the
// process, and checking the same file again uses the same descriptor: the
// hosts load it through their copy, and a hook attached to many channels
// costs one descriptor, not one each.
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

// Owns a descriptor of the spawn's set-up.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// What a library needs of this process's environment: where the user's
// files and temporary files are, the language and time zone, the search
// paths of programs and libraries (an embedded Python's too), the
// proxies, the desktop session (a library may show windows of its own, as
// the monitor window does), and a sanitizer's options in a build that has
// one. Nothing else of the program's passes.
bool keptVariable(const std::string& name) {
    static const char* const kept[] = {"HOME",
                                       "USER",
                                       "LOGNAME",
                                       "PATH",
                                       "LANG",
                                       "LANGUAGE",
                                       "TZ",
                                       "TMPDIR",
                                       "TMP",
                                       "TEMP",
                                       "LOCPATH",
                                       "LD_LIBRARY_PATH",
                                       "PYTHONHOME",
                                       "PYTHONPATH",
                                       "XDG_CONFIG_HOME",
                                       "XDG_DATA_HOME",
                                       "XDG_CACHE_HOME",
                                       "XDG_STATE_HOME",
                                       "XDG_RUNTIME_DIR",
                                       "XDG_DATA_DIRS",
                                       "XDG_CONFIG_DIRS",
                                       "XDG_SESSION_TYPE",
                                       "XDG_CURRENT_DESKTOP",
                                       "DISPLAY",
                                       "WAYLAND_DISPLAY",
                                       "XAUTHORITY",
                                       "DBUS_SESSION_BUS_ADDRESS",
                                       "QT_QPA_PLATFORM",
                                       "QT_SCALE_FACTOR",
                                       "http_proxy",
                                       "https_proxy",
                                       "ftp_proxy",
                                       "all_proxy",
                                       "no_proxy",
                                       "HTTP_PROXY",
                                       "HTTPS_PROXY",
                                       "FTP_PROXY",
                                       "ALL_PROXY",
                                       "NO_PROXY"};
    for (const char* k : kept)
        if (name == k) return true;
    const std::string suffix = "SAN_OPTIONS";
    return name.rfind("LC_", 0) == 0 ||
           (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

std::vector<std::string> hostEnvironment() {
    std::vector<std::string> kept;
    bool path = false;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals == std::string::npos || !keptVariable(text.substr(0, equals))) continue;
        path = path || text.compare(0, equals, "PATH") == 0;
        kept.push_back(text);
    }
    if (!path) kept.emplace_back("PATH=/usr/bin:/bin");
    return kept;
}

// Starts the host in a process group of its own, with socket and the
// library as its descriptors beyond the standard ones (all others of this
// process close on exec, and the host closes what another library left
// open), its signals at their defaults and none blocked. The host's pid,
// or -1 with the reason in failure.
pid_t spawnHost(const IsolatedWorker::Job& job, IsolatedWorker::Mode mode, int socket, std::string& failure) {
    const std::string program = callHostProgram();
    std::vector<std::string> arguments = {program, job.handler,
                                          mode == IsolatedWorker::Mode::concurrent ? "concurrent" : "serial"};
    arguments.insert(arguments.end(), job.arguments.begin(), job.arguments.end());
    const std::vector<std::string> environment = hostEnvironment();
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Copies above the host's numbers, so that neither dup2 overwrites the
    // other's source.
    const Descriptor hostSocket(::fcntl(socket, F_DUPFD_CLOEXEC, 10));
    const Descriptor library(job.library >= 0 ? ::fcntl(job.library, F_DUPFD_CLOEXEC, 10) : -1);
    if (hostSocket.get() < 0 || (job.library >= 0 && library.get() < 0)) {
        failure = std::strerror(errno);
        return -1;
    }
    SpawnActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), hostSocket.get(), callHost::kSocketDescriptor);
    if (library.get() >= 0)
        ::posix_spawn_file_actions_adddup2(actions.get(), library.get(), callHost::kLibraryDescriptor);
    else
        ::posix_spawn_file_actions_addopen(actions.get(), callHost::kLibraryDescriptor, "/dev/null", O_RDONLY, 0);
    SpawnAttributes attributes;
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setflags(attributes.get(),
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &all);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    if (rc != 0) {
        failure = program + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

}  // namespace

std::string callHostProgram() {
    {
        std::lock_guard<std::mutex> guard(hostProgramMutex);
        if (!hostProgramSet().empty()) return hostProgramSet();
    }
    return users::getInstallFolder().str() + "bin/rivnoCallHost";
}

void setCallHostProgram(const std::string& path) {
    std::lock_guard<std::mutex> guard(hostProgramMutex);
    hostProgramSet() = path;
}

namespace {

// Waits until deadline for the host's next message: 1 with its size, 0
// at the deadline, -1 when the host ended or the socket failed first.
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
        // What the host sent before it ended still counts.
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

namespace {

// Every worker, for the stop to reach their calls.
std::mutex workersMutex;
std::set<IsolatedWorker*>& liveWorkers() {
    static auto* workers = new std::set<IsolatedWorker*>;
    return *workers;
}
std::atomic<bool> callsAbandoned{false};

}  // namespace

IsolatedWorker::IsolatedWorker(Job job, int abnormalId, int timeoutId, Refusal refusal, Mode mode, int setupSeconds)
    : job_(std::move(job)),
      abnormalId_(abnormalId),
      timeoutId_(timeoutId),
      refusal_(std::move(refusal)),
      mode_(mode),
      setupSeconds_(setupSeconds) {
    std::lock_guard<std::mutex> guard(workersMutex);
    liveWorkers().insert(this);
}

void abandonLibraryCalls() {
    callsAbandoned = true;
    const std::string reason = istring(11666);
    std::lock_guard<std::mutex> guard(workersMutex);
    for (IsolatedWorker* worker : liveWorkers()) worker->abandon(reason);
}

void allowLibraryCalls() { callsAbandoned = false; }

void IsolatedWorker::abandon(const std::string& reason) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (keeper_ <= 0) return;
    // Calls waiting for their replies end: whoever reads for them sees the
    // host's end and cleans up with this reason. Between calls the host is
    // left; a new call fails before it reaches it.
    if (!waiting_.empty()) {
        if (killReason_.empty()) killReason_ = reason;
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
}

IsolatedWorker::~IsolatedWorker() {
    {
        std::lock_guard<std::mutex> guard(workersMutex);
        liveWorkers().erase(this);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        quitting_ = true;
        // The reader between calls waits on the host's socket: the host's
        // end wakes it, and it cleans up as after any end.
        if (reading_ && idleReading_ && pid_ > 0) ::kill(pid_, SIGKILL);
        changed_.notify_all();
    }
    if (idleReader_.joinable()) idleReader_.join();
    std::lock_guard<std::mutex> guard(mutex_);
    if (keeper_ > 0) stop();
}

bool IsolatedWorker::start(int timeoutSeconds, std::string& failure, bool* refused) {
    std::lock_guard<std::mutex> guard(mutex_);
    return keeper_ > 0 || startLocked(timeoutSeconds, failure, refused);
}

bool IsolatedWorker::running() {
    std::lock_guard<std::mutex> guard(mutex_);
    return keeper_ > 0;
}

bool IsolatedWorker::startLocked(int timeoutSeconds, std::string& failure, bool* refused) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = std::strerror(errno);
        return false;
    }
    const pid_t keeper = spawnHost(job_, mode_, ends[1], failure);
    ::close(ends[1]);
    if (keeper < 0) {
        ::close(ends[0]);
        return false;
    }
    keeper_ = keeper;
    socket_ = ends[0];
    // The worker's id and the setup's reply come within the setup's time:
    // a program at the host's place that says nothing is given up on.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    const std::string timedOut = istring(timeoutId_).format(std::to_string(timeoutSeconds));
    std::vector<char> buffer(kReplyChunk);
    size_t size = 0;
    const int first = nextMessage(socket_, -1, deadline, buffer, size);
    pid_t worker = -1;
    if (first > 0 && size == sizeof worker) std::memcpy(&worker, buffer.data(), sizeof worker);
    if (worker <= 0) {
        failure = stop(first == 0 ? timedOut : std::string());
        return false;
    }
    pid_ = worker;
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, worker, 0));
    // The setup's reply (id 0), with no call under way yet.
    waiting_.insert(0);
    for (;;) {
        const auto it = replies_.find(0);
        if (it != replies_.end()) {
            const Reply reply = std::move(it->second);
            replies_.erase(it);
            waiting_.erase(0);
            if (reply.result != 0) {
                changed_.notify_all();  // the reader between calls may start
                return true;
            }
            failure = stop(refusal_ ? refusal_(reply.text) : reply.text);
            if (refused != nullptr) *refused = true;
            return false;
        }
        const int got = nextMessage(socket_, pidFd_, deadline, buffer, size);
        if (got > 0 && absorb(buffer.data(), size)) continue;
        waiting_.erase(0);
        failure = stop(got == 0 ? timedOut : std::string());
        return false;
    }
}

void IsolatedWorker::setHostRequestHandler(HostRequestHandler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    hostRequests_ = std::move(handler);
    if (hostRequests_ && !idleReader_.joinable()) idleReader_ = std::thread([this] { readBetweenCalls(); });
}

void IsolatedWorker::readBetweenCalls() {
    std::vector<char> buffer(kReplyChunk);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quitting_ || (keeper_ > 0 && !reading_); });
        if (quitting_) return;
        // Reads as a call does, for all, until the host says something; a
        // call that comes meanwhile waits for what this one reads.
        reading_ = idleReading_ = true;
        const int socket = socket_, pidFd = pidFd_;
        lock.unlock();
        size_t size = 0;
        const int got = nextMessage(socket, pidFd, Clock::now() + std::chrono::hours(24), buffer, size);
        lock.lock();
        reading_ = idleReading_ = false;
        if (got < 0 || (got > 0 && !absorb(buffer.data(), size))) stop(killReason_);
        changed_.notify_all();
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
        if (assemblingId_ == kHostRequestId) {
            int32_t message = 0;
            std::vector<int64_t> args;
            if (!decodeHostRequest(assembled_.text, message, args)) return false;
            if (hostRequests_) hostRequests_(message, args);
        } else if (waiting_.count(assemblingId_) != 0) {
            // The reply of a call that gave up waiting goes.
            replies_[assemblingId_] = std::move(assembled_);
        }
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
    if (callsAbandoned) {
        failure = istring(11666);
        return false;
    }
    if (keeper_ <= 0 && !startLocked(std::max(timeoutSeconds, setupSeconds_), failure)) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    const std::string timedOut = istring(timeoutId_).format(std::to_string(timeoutSeconds));
    const uint64_t id = ++nextId_;
    std::string message(kIdSize, '\0');
    std::memcpy(message.data(), &id, kIdSize);
    message += request;
    // The host takes requests as they come; a full socket waits for it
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
        // The socket is in use by the call that reads: it ends the host.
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
            } else {
                // The call that reads sees the end and cleans up; this one
                // waits for that, or the next call would go to the ended
                // process and fail with this one's reason.
                if (killReason_.empty()) {
                    killReason_ = timedOut;
                    ::kill(pid_, SIGKILL);
                }
                changed_.wait(lock, [&] { return generation_ != generation; });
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
}

}  // namespace channels::internal
