#include "platform/childProcess.h"

#include "platform/clock.h"
#include "platform/event.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Owns one file descriptor of the set-up phase.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

class FileActions {
public:
    FileActions() {
        if (int rc = ::posix_spawn_file_actions_init(&actions_)) throw std::system_error(rc, std::generic_category());
    }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (int rc = ::posix_spawnattr_init(&attr_)) throw std::system_error(rc, std::generic_category());
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

void check(int rc, const char* what) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

std::string errnoText(int error) { return std::generic_category().message(error); }

// A pipe whose both ends close on exec; the child gets its write end only
// through the dup2 of the file actions. A larger buffer lets a chatty child
// run on while this thread copies out what it wrote.
void makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    ::fcntl(readEnd.get(), F_SETPIPE_SZ, 1 << 20);  // best effort; the default works too
    int flags = ::fcntl(readEnd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
}

int pollTimeout(int64_t deadlineNanos) {
    if (deadlineNanos < 0) return -1;
    int64_t left = deadlineNanos - monotonicNanos();
    if (left <= 0) return 0;
    int64_t ms = (left + 999'999) / 1'000'000;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

struct DrainResult {
    bool gotBytes = false;
    bool eof = false;
    bool overLimit = false;
    int error = 0;
};

// Reads what the pipe holds into the sink. Bounded per call so that a
// stream that never pauses cannot starve the other one or the deadline.
DrainResult drain(int fd, CaptureSink& sink, size_t& captured, size_t maxCapture) {
    DrainResult result;
    for (int round = 0; round < 16; ++round) {
        int available = 0;
        if (::ioctl(fd, FIONREAD, &available) != 0) available = 0;
        size_t want = available > 0 ? static_cast<size_t>(available) : 512;
        // One byte beyond the limit is enough to know it was passed.
        size_t room = maxCapture - captured + 1;
        if (want > room) want = room;
        char* target = sink.reserve(want);
        ssize_t n = ::read(fd, target, want);
        if (n < 0) {
            int error = errno;
            sink.commit(-static_cast<ptrdiff_t>(want));
            if (error == EINTR) continue;
            if (error != EAGAIN && error != EWOULDBLOCK) result.error = error;
            return result;
        }
        sink.commit(static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(want));
        if (n == 0) {
            result.eof = true;
            return result;
        }
        result.gotBytes = true;
        captured += static_cast<size_t>(n);
        if (captured > maxCapture) {
            result.overLimit = true;
            return result;
        }
        if (static_cast<size_t>(n) < want) return result;  // the pipe is empty now
    }
    return result;
}

}  // namespace

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    if (running()) detach();
    closeAll();
}

void ChildProcess::closeAll() {
    for (int* fd : {&pidFd_, &outFd_, &errFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void ChildProcess::spawn(const SpawnOptions& options) {
    if (pid_ > 0) throw std::logic_error("ChildProcess::spawn called twice");
    const std::string& file =
        options.program.empty() ? (options.argv.empty() ? options.program : options.argv[0]) : options.program;
    if (file.empty()) throw std::system_error(ENOENT, std::generic_category());

    Fd outRead, outWrite, errRead, errWrite;
    if (options.captureStdout) makePipe(outRead, outWrite);
    if (options.captureStderr) makePipe(errRead, errWrite);

    FileActions actions;
    check(::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0), "addopen");
    // A stream nobody reads goes to /dev/null rather than staying closed:
    // a closed fd 1 or 2 would be handed to the next file the child opens.
    if (options.captureStdout)
        check(::posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), 1), "adddup2");
    else
        check(::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0), "addopen");
    if (options.captureStderr)
        check(::posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), 2), "adddup2");
    else
        check(::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0), "addopen");
    // Nothing else of ours (sockets, database files, other children's
    // pipes) leaks into the program.
    check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3), "addclosefrom");
    if (!options.workingDir.empty())
        check(::posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDir.c_str()), "addchdir");

    SpawnAttributes attributes;
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    check(::posix_spawnattr_setflags(attributes.get(),
                                     POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "setflags");
    check(::posix_spawnattr_setpgroup(attributes.get(), 0), "setpgroup");
    check(::posix_spawnattr_setsigmask(attributes.get(), &noSignals), "setsigmask");
    check(::posix_spawnattr_setsigdefault(attributes.get(), &allSignals), "setsigdefault");

    std::vector<char*> args;
    if (options.argv.empty()) {
        args.push_back(const_cast<char*>(file.c_str()));
    } else {
        for (const std::string& arg : options.argv) args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = options.program.empty()
                 ? ::posix_spawnp(&pid, file.c_str(), actions.get(), attributes.get(), args.data(), environ)
                 : ::posix_spawn(&pid, file.c_str(), actions.get(), attributes.get(), args.data(), environ);
    if (rc != 0) throw std::system_error(rc, std::generic_category());

    pid_ = pid;
    reaped_ = false;
    exitCode_ = 0;
    // The pid cannot be reused before this process reaps it, so the pidfd
    // surely names our child. Without pidfd support collect() falls back to
    // polling waitid.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    outFd_ = outRead.release();
    errFd_ = errRead.release();
    // The write ends close here, so the pipes report end of file as soon as
    // the child and whatever it started are done with them.
}

bool ChildProcess::setNice(int value, std::string* error) {
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), value) == 0) return true;
    if (error) *error = errnoText(errno);
    return false;
}

bool ChildProcess::waitExitedNoReap(int timeoutMs) {
    if (!running()) return true;
    if (pidFd_ >= 0) {
        pollfd p{pidFd_, POLLIN, 0};
        int64_t deadline = timeoutMs < 0 ? -1 : monotonicNanos() + int64_t(timeoutMs) * 1'000'000;
        for (;;) {
            int rc = ::poll(&p, 1, pollTimeout(deadline));
            if (rc > 0) return true;
            if (rc == 0) return false;
            if (errno != EINTR) break;
        }
    }
    // No pidfd: look every few milliseconds, leaving the child unreaped so
    // that its process group id stays reserved.
    int64_t deadline = timeoutMs < 0 ? -1 : monotonicNanos() + int64_t(timeoutMs) * 1'000'000;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return true;
        if (deadline >= 0 && monotonicNanos() >= deadline) return false;
        ::usleep(5000);
    }
}

void ChildProcess::reap() {
    if (!running()) return;
    if (killGroupAtEnd_) ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    reaped_ = true;
    if (rc == pid_ && WIFEXITED(status))
        exitCode_ = WEXITSTATUS(status);
    else
        exitCode_ = -1;  // killed by a signal: the code of a terminated process
    if (pidFd_ >= 0) ::close(pidFd_);
    pidFd_ = -1;
}

ChildProcess::Outcome ChildProcess::collect(CaptureSink* out, CaptureSink* err, Event* cancel, int64_t deadlineNanos,
                                            size_t maxCapture) {
    size_t captured[2] = {0, 0};
    int* fds[2] = {&outFd_, &errFd_};
    CaptureSink* sinks[2] = {out, err};
    bool ended = !running();
    for (;;) {
        pollfd polled[4];
        int count = 0, pipeIndex[2] = {-1, -1}, pidIndex = -1, cancelIndex = -1;
        for (int s = 0; s < 2; ++s) {
            if (*fds[s] < 0) continue;
            pipeIndex[s] = count;
            polled[count++] = {*fds[s], POLLIN, 0};
        }
        if (ended && count == 0) {
            reap();
            return Outcome::Exited;
        }
        int timeout;
        if (ended) {
            timeout = 10;  // a last short look for output still on its way
        } else {
            if (pidFd_ >= 0) {
                pidIndex = count;
                polled[count++] = {pidFd_, POLLIN, 0};
            }
            if (cancel) {
                cancelIndex = count;
                polled[count++] = {cancel->fd(), POLLIN, 0};
            }
            timeout = pollTimeout(deadlineNanos);
            if (pidFd_ < 0 && (timeout < 0 || timeout > 20)) timeout = 20;
        }

        int rc = ::poll(polled, static_cast<nfds_t>(count), timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            errorText_ = errnoText(errno);
            return Outcome::WaitFailed;
        }

        if (!ended) {
            bool endedNow = pidIndex >= 0 ? polled[pidIndex].revents != 0 : waitExitedNoReap(0);
            // The child's end counts before the cancel event, as it would
            // with a wait on both: once it has ended only its output matters.
            if (endedNow) {
                ended = true;
            } else if (cancelIndex >= 0 && (polled[cancelIndex].revents & POLLIN)) {
                if (cancel->mode() == Event::Reset::Manual || cancel->tryConsume()) return Outcome::Cancelled;
            }
        }

        bool gotBytes = false;
        for (int s = 0; s < 2; ++s) {
            if (pipeIndex[s] < 0 || polled[pipeIndex[s]].revents == 0) continue;
            if (!sinks[s]) throw std::logic_error("ChildProcess::collect: a captured stream needs a sink");
            DrainResult r = drain(*fds[s], *sinks[s], captured[s], maxCapture);
            gotBytes = gotBytes || r.gotBytes;
            if (r.error) {
                errorText_ = errnoText(r.error);
                return Outcome::ReadFailed;
            }
            if (r.overLimit) return Outcome::CaptureLimit;
            if (r.eof) {
                ::close(*fds[s]);
                *fds[s] = -1;
            }
        }

        if (ended && !gotBytes && (rc == 0 || (outFd_ < 0 && errFd_ < 0))) {
            reap();
            return Outcome::Exited;
        }
        if (deadlineNanos >= 0 && monotonicNanos() >= deadlineNanos) return Outcome::TimedOut;
    }
}

void ChildProcess::killGroup(int graceMs) {
    if (!running()) return;
    // The child is not reaped before the SIGKILL, so its pid, which is the
    // group's id, cannot pass to an unrelated process in between.
    ::kill(-pid_, SIGTERM);
    waitExitedNoReap(graceMs);
    ::kill(-pid_, SIGKILL);
    reap();
}

void ChildProcess::detach() {
    if (!running()) return;
    pid_t pid = pid_;
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    reaped_ = true;
    exitCode_ = -1;
    closeAll();
}

}  // namespace platform
