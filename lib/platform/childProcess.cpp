#include "platform/childProcess.h"

#include "platform/clock.h"
#include "platform/event.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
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

// Milliseconds the keeper gets to kill what is below it once asked.
constexpr int kKeeperSweepMs = 5000;

// ---- The keeper. It runs in a forked copy of a threaded process and never
// execs, so from the fork on it makes only async-signal-safe calls: no
// allocation, no locks, no streams.

void writeAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        size -= static_cast<size_t>(n);
    }
}

// The spawn's failure, for the caller's spawn to throw.
[[noreturn]] void failSpawn(int statusFd, int error) {
    writeAll(statusFd, &error, sizeof error);
    ::_exit(127);
}

void setDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// The signals a group-wide kill or the terminal sends: the keeper outlives
// them to end what is below it.
constexpr int kKeeperIgnores[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};

// Closes every fd from 3 up except keep[0] and keep[1] (both above 2).
void closeAllBut(int a, int b) {
    if (a > b) std::swap(a, b);
    const unsigned ranges[3][2] = {{3, unsigned(a) - 1}, {unsigned(a) + 1, unsigned(b) - 1}, {unsigned(b) + 1, ~0U}};
    for (const auto& range : ranges) {
        if (range[0] > range[1]) continue;
        if (::syscall(SYS_close_range, range[0], range[1], 0) != 0) {
            const unsigned last = std::min(range[1], 65535U);
            for (unsigned fd = range[0]; fd <= last; ++fd) ::close(int(fd));
        }
    }
}

// Reaps whatever has ended below the keeper without waiting; true when
// nothing is left. The program's status is kept when it is among them.
bool reapEnded(pid_t program, bool& programReaped, int& programStatus) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            if (done == program) {
                programReaped = true;
                programStatus = status;
            }
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        return done < 0;  // ECHILD: none left
    }
}

// Kills every process below the keeper until none is left. As a subreaper
// the keeper inherits each orphan, so whatever escaped the process group
// or the session turns up among its own children sooner or later.
void endEverythingBelow(pid_t program, bool& programReaped, int& programStatus) {
    char path[64] = "/proc/self/task/";
    size_t length = 16;
    char digits[16];
    size_t count = 0;
    for (unsigned long id = static_cast<unsigned long>(::getpid()); id > 0 || count == 0; id /= 10)
        digits[count++] = char('0' + id % 10);
    while (count > 0) path[length++] = digits[--count];
    const char tail[] = "/children";
    for (char c : tail) path[length++] = c;  // the terminating NUL included

    // Without the children list (a kernel built without it) only the
    // program and what ends by itself can be waited for, for a while.
    int blindRounds = 0;
    for (;;) {
        if (!programReaped) ::kill(program, SIGKILL);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 && programReaped && ++blindRounds > 500) return;
        if (fd >= 0) {
            char buffer[1024];
            long pid = 0;
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] >= '0' && buffer[i] <= '9') {
                        pid = pid * 10 + (buffer[i] - '0');
                    } else {
                        if (pid > 0) ::kill(pid_t(pid), SIGKILL);
                        pid = 0;
                    }
                }
            }
            if (pid > 0) ::kill(pid_t(pid), SIGKILL);
            ::close(fd);
        }
        if (reapEnded(program, programReaped, programStatus)) return;
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

struct KeeperPlan {
    const char* file;
    char* const* argv;
    bool searchPath;
    const char* workingDir;  // null: stay
    int outFd;               // -1: /dev/null
    int errFd;
    int controlFd;  // the keeper's end of the control socket
    int statusFd;   // the write end of the spawn status pipe
};

[[noreturn]] void runKeeper(const KeeperPlan& plan) {
    ::setpgid(0, 0);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) setDisposition(signal, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : kKeeperIgnores) setDisposition(signal, SIG_IGN);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) failSpawn(plan.statusFd, errno);
    if (plan.workingDir != nullptr && ::chdir(plan.workingDir) != 0) failSpawn(plan.statusFd, errno);

    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) failSpawn(plan.statusFd, errno);
    if (::dup2(null, 0) < 0 || ::dup2(plan.outFd >= 0 ? plan.outFd : null, 1) < 0 ||
        ::dup2(plan.errFd >= 0 ? plan.errFd : null, 2) < 0)
        failSpawn(plan.statusFd, errno);
    closeAllBut(plan.controlFd, plan.statusFd);

    const pid_t program = ::fork();
    if (program < 0) failSpawn(plan.statusFd, errno);
    if (program == 0) {
        for (int signal : kKeeperIgnores) setDisposition(signal, SIG_DFL);
        ::close(plan.controlFd);
        if (plan.searchPath)
            ::execvp(plan.file, plan.argv);
        else
            ::execv(plan.file, plan.argv);
        failSpawn(plan.statusFd, errno);
    }
    ::close(plan.statusFd);  // the program's copy closes with its exec

    const int programFd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
    bool programReaped = false;
    int programStatus = 0;
    bool controlOpen = true;
    while (!programReaped) {
        pollfd polled[2];
        nfds_t count = 0;
        if (programFd >= 0) polled[count++] = {programFd, POLLIN, 0};
        const nfds_t control = count;
        if (controlOpen) polled[count++] = {plan.controlFd, POLLIN, 0};
        // Orphans that end wake nobody; a look now and then reaps them.
        const int rc = ::poll(polled, count, programFd >= 0 ? 1000 : 20);
        reapEnded(program, programReaped, programStatus);
        if (rc > 0 && controlOpen && polled[control].revents != 0) {
            char request = 0;
            const ssize_t n = ::recv(plan.controlFd, &request, 1, MSG_DONTWAIT);
            if (n == 1) break;  // asked to end everything now
            // End of file: the caller let the program go on (or is gone).
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) controlOpen = false;
        }
    }
    endEverythingBelow(program, programReaped, programStatus);
    if (programReaped && WIFEXITED(programStatus)) ::_exit(WEXITSTATUS(programStatus));
    // A program ended by a signal: so is the keeper, for the caller to see.
    ::kill(::getpid(), SIGKILL);
    ::_exit(128 + SIGKILL);
}

}  // namespace

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    if (running()) detach();
    closeAll();
}

void ChildProcess::closeAll() {
    for (int* fd : {&pidFd_, &outFd_, &errFd_, &keeperFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void ChildProcess::spawn(const SpawnOptions& options) {
    if (pid_ > 0) throw std::logic_error("ChildProcess::spawn called twice");
    const std::string& file =
        options.program.empty() ? (options.argv.empty() ? options.program : options.argv[0]) : options.program;
    if (file.empty()) throw std::system_error(ENOENT, std::generic_category());
    if (options.endDescendants) {
        spawnUnderKeeper(options);
        return;
    }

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

void ChildProcess::spawnUnderKeeper(const SpawnOptions& options) {
    const std::string& file = options.program.empty() ? options.argv[0] : options.program;
    Fd outRead, outWrite, errRead, errWrite;
    if (options.captureStdout) makePipe(outRead, outWrite);
    if (options.captureStderr) makePipe(errRead, errWrite);
    // A socket rather than a pipe: a request to a keeper that has just
    // ended must not raise SIGPIPE here.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    Fd control(ends[0]), keeperControl(ends[1]);
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    Fd statusRead(status[0]), statusWrite(status[1]);

    // Everything the keeper needs is made before the fork.
    std::vector<char*> args;
    for (const std::string& arg : options.argv) args.push_back(const_cast<char*>(arg.c_str()));
    if (args.empty()) args.push_back(const_cast<char*>(file.c_str()));
    args.push_back(nullptr);
    const KeeperPlan plan{file.c_str(),
                          args.data(),
                          options.program.empty(),
                          options.workingDir.empty() ? nullptr : options.workingDir.c_str(),
                          outWrite.get(),
                          errWrite.get(),
                          keeperControl.get(),
                          statusWrite.get()};

    const pid_t keeper = ::fork();
    if (keeper < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (keeper == 0) runKeeper(plan);
    // Also here, so the group exists before anyone signals it.
    ::setpgid(keeper, keeper);
    outWrite.reset();
    errWrite.reset();
    keeperControl.reset();
    statusWrite.reset();

    int error = 0;
    ssize_t n;
    do {
        n = ::read(statusRead.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof error)) {
        // The keeper ends by itself once the program could not start.
        int ignored;
        while (::waitpid(keeper, &ignored, 0) < 0 && errno == EINTR) {
        }
        throw std::system_error(error, std::generic_category());
    }

    pid_ = keeper;
    reaped_ = false;
    exitCode_ = 0;
    underKeeper_ = true;
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, keeper, 0));
    outFd_ = outRead.release();
    errFd_ = errRead.release();
    keeperFd_ = control.release();
}

bool ChildProcess::setNice(int value, std::string* error) {
    // Below a keeper the program is a member of the keeper's group.
    const int which = underKeeper_ ? PRIO_PGRP : PRIO_PROCESS;
    if (::setpriority(which, static_cast<id_t>(pid_), value) == 0) return true;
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
    if (keeperFd_ >= 0) ::close(keeperFd_);
    keeperFd_ = -1;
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
    if (!waitExitedNoReap(graceMs) && keeperFd_ >= 0) {
        // The keeper kills everything below it, what left the group too,
        // and ends; the group's SIGKILL would end it before that.
        const char request = 1;
        if (::send(keeperFd_, &request, 1, MSG_NOSIGNAL) == 1) waitExitedNoReap(kKeeperSweepMs);
    }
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

pid_t startDetached(const std::vector<std::string>& argv) {
    SpawnOptions launch;
    launch.argv = argv;
    launch.program = argv.at(0);
    ChildProcess child;
    child.spawn(launch);
    const pid_t pid = child.pid();
    child.detach();
    return pid;
}

}  // namespace platform
