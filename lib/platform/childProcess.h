#pragma once
// A child process started from an argument vector (never through a shell),
// with its standard output and standard error read through pipes while it
// runs, and killed together with everything it started when the caller
// gives up on it.
//
// The child runs in a process group of its own, so a time-out or a cancel
// can reach its children and grandchildren too. With endDescendants it runs
// below a keeper process that also reaches those that left the group or
// the session. The pipes, the child's
// process handle (a pidfd) and the caller's cancel event are polled
// together: output is read the moment it arrives, so a child that writes
// a lot never stalls on a full pipe.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class Event;

// Where captured bytes go: reserve grows the buffer by count bytes and
// returns the first new byte; commit changes the size by delta (zero or
// negative), dropping the part of the last reservation that was not filled.
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    virtual char* reserve(size_t count) = 0;
    virtual void commit(ptrdiff_t delta) = 0;
};

// Appends the captured bytes to a string.
class StringCaptureSink : public CaptureSink {
public:
    explicit StringCaptureSink(std::string& text) : text_(text) {}
    char* reserve(size_t count) override {
        const size_t old = text_.size();
        text_.resize(old + count);
        return text_.data() + old;
    }
    void commit(ptrdiff_t delta) override {
        text_.resize(static_cast<size_t>(static_cast<ptrdiff_t>(text_.size()) + delta));
    }

private:
    std::string& text_;
};

struct SpawnOptions {
    // argv[0] is the program's name as the child sees it.
    std::vector<std::string> argv;
    // The file to run; when empty argv[0] is run, looked up on the PATH
    // when it holds no '/'.
    std::string program;
    // Empty: the caller's current folder.
    std::string workingDir;
    // A stream that is not captured goes to /dev/null.
    bool captureStdout = false;
    bool captureStderr = false;
    // The program runs below a keeper of its own, a child subreaper that
    // inherits whatever the program's processes leave behind: when the
    // program ends (or is killed) the keeper kills every process below it,
    // a daemon of its own session too, and then ends with the program's
    // status. pid() is then the keeper's; the keeper leads the process
    // group the program runs in. The caller's own process is never made a
    // subreaper.
    bool endDescendants = false;
};

class ChildProcess {
public:
    enum class Outcome {
        Exited,        // the child ended and its output is read; see exitCode()
        TimedOut,      // the deadline passed first
        Cancelled,     // the cancel event was signalled while the child ran
        CaptureLimit,  // a stream went over the capture limit
        WaitFailed,    // poll failed; see errorText()
        ReadFailed,    // reading a pipe failed; see errorText()
    };

    ChildProcess();
    // A child that was neither reaped nor killed is handed to a background
    // reaper, so it never stays behind as a zombie.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child with stdin from /dev/null, only fds 0 to 2 open, the
    // default signal dispositions and the inherited environment. Throws
    // std::system_error with the reason.
    void spawn(const SpawnOptions& options);

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !reaped_; }

    // setpriority() of the child; false with the reason in error.
    bool setNice(int value, std::string* error);

    // Reads the pipes into the sinks (either may be null when that stream
    // is not captured) until the child has ended and a pass brings no more
    // output, the deadline passes (monotonicNanos(); negative: none), the
    // cancel event (may be null) is signalled, or a stream delivers more
    // than maxCapture bytes. After Exited the child is reaped.
    Outcome collect(CaptureSink* out, CaptureSink* err, Event* cancel, int64_t deadlineNanos, size_t maxCapture);

    // The exit status after Exited; -1 when a signal ended the child.
    int32_t exitCode() const { return exitCode_; }
    // The reason of WaitFailed or ReadFailed.
    const std::string& errorText() const { return errorText_; }

    // Sends SIGTERM to the child's whole process group, waits up to graceMs
    // for the child, then sends SIGKILL to the group and reaps the child.
    // Below a keeper the SIGKILL goes to every descendant, through the
    // keeper.
    void killGroup(int graceMs);

    // Leaves the child running; a background thread reaps it when it ends.
    void detach();

    // On: once the child has ended, whatever is left of its process group
    // (a daemon it started, say) is killed before the child is reaped, so
    // the group's id cannot pass to another process in between.
    void setKillGroupAtEnd(bool on) { killGroupAtEnd_ = on; }

private:
    void spawnUnderKeeper(const SpawnOptions& options);
    void closeAll();
    bool waitExitedNoReap(int timeoutMs);
    void reap();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int pidFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    // Below a keeper: our end of the pipe on which one byte asks the keeper
    // to kill everything below it (its end of file asks nothing).
    int keeperFd_ = -1;
    bool underKeeper_ = false;
    int32_t exitCode_ = 0;
    bool killGroupAtEnd_ = false;
    std::string errorText_;
};

// Starts argv[0] with the arguments after it and leaves it to run on its
// own (reaped when it ends); its process id. Throws std::system_error
// when it cannot start.
pid_t startDetached(const std::vector<std::string>& argv);

}  // namespace platform
