#pragma once
// Outside shared libraries (hook and application plug-in libraries) and
// the process they run in. The file gets the checks every such library
// gets here, before anything of it runs: only a regular file of root or of
// this user that nobody else may change is opened, and that descriptor is
// what the library is loaded through, so the file cannot be swapped in
// between. The library is then loaded and called only in a call host
// (programs/callHost), a small program of ours started afresh for it, so
// that a library that crashes, hangs or calls exit() costs that process
// only, and no copy of this program's state (its locks, files and
// secrets) is where an outside library runs.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace channels::internal {

class CheckedLibrary {
public:
    // Opens and checks the file; throws Exception ("<path>: <reason>").
    explicit CheckedLibrary(const std::string& path);
    CheckedLibrary(const CheckedLibrary&) = delete;
    CheckedLibrary& operator=(const CheckedLibrary&) = delete;

    const std::string& path() const { return path_; }
    // The checked file's descriptor, open for the life of the process.
    int descriptor() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

// The call host program: bin/rivnoCallHost in the install folder (beside
// the program), unless one was set.
std::string callHostProgram();
// For a test program, which does not sit in an install folder: the host
// it built. Empty goes back to the install folder's.
void setCallHostProgram(const std::string& path);

// A call host process that serves requests with one of its handlers, so
// the calls of a library share its state and cost a round trip instead of
// a start each, while a crash or a hang still ends only that process: it
// is killed at a call's time-out (with whatever it started) and the next
// call starts a new one. What the library started in between lives until
// its process ends (also by a crash), at the latest when the worker goes.
//
// A serial worker runs one call at a time, in the order they come; a
// concurrent one runs each request on a thread of its own in the host,
// for a library that serves several callers at once. A call that times
// out there ends the process, and with it the other calls under way,
// which fail with the same reason.
//
// Each new process loads the library and sets it up (the handler's setup,
// which a new process needs as much as the first one did) before its
// first request; a setup that refuses fails the start.
class IsolatedWorker {
public:
    enum class Mode { serial, concurrent };
    // What the host runs: the handler's name, its arguments and the
    // checked library's descriptor (-1: none).
    struct Job {
        std::string handler;
        std::vector<std::string> arguments;
        int library = -1;
    };
    // The start's failure for the setup's refusal (callHostProtocol.h).
    using Refusal = std::function<std::string(const std::string& reply)>;

    // abnormalId and timeoutId are the message ids of a process that ends
    // without an answer and of a time-out (with the reason and the seconds
    // as %1). A process started for a call gets at least setupSeconds for
    // its setup.
    IsolatedWorker(Job job, int abnormalId, int timeoutId, Refusal refusal = {}, Mode mode = Mode::serial,
                   int setupSeconds = 0);
    ~IsolatedWorker();
    IsolatedWorker(const IsolatedWorker&) = delete;
    IsolatedWorker& operator=(const IsolatedWorker&) = delete;

    // Starts the process unless it runs; the setup gets timeoutSeconds.
    // False with the reason in failure, and refused set when that is the
    // setup's refusal.
    bool start(int timeoutSeconds, std::string& failure, bool* refused = nullptr);
    bool running();
    // True with the handler's result (and its reply, when asked for);
    // false with the reason in failure. A process started for the call
    // gets timeoutSeconds (at least setupSeconds) for its setup and
    // timeoutSeconds for the call.
    bool call(const std::string& request, int timeoutSeconds, int& result, std::string& failure,
              std::string* reply = nullptr);

    // What the library asks of the program (callHostProtocol.h), handed
    // over as it is read (with the worker's lock held: the handler only
    // passes it on). Unset: dropped. A library asks whenever its user
    // does (a window of its own), not only while a call runs: with a
    // handler set, a thread of the worker reads the host's socket whenever
    // no call does, so a request never waits for the next call.
    using HostRequestHandler = std::function<void(int32_t message, const std::vector<int64_t>& args)>;
    void setHostRequestHandler(HostRequestHandler handler);

    // Ends the calls under way with reason (their host is killed); the
    // next call starts a new host.
    void abandon(const std::string& reason);

private:
    struct Reply {
        int result;
        std::string text;
    };
    using Clock = std::chrono::steady_clock;

    bool startLocked(int timeoutSeconds, std::string& failure, bool* refused = nullptr);
    // The reader between calls (setHostRequestHandler).
    void readBetweenCalls();
    // One message of the host's replies; false when it cannot be one.
    bool absorb(const char* data, size_t size);
    // Ends the host and what it started, and reaps them; the reason of its
    // end (reason, else how it ended), which the calls it leaves
    // unanswered get too.
    std::string stop(const std::string& reason = {});

    Job job_;
    int abnormalId_, timeoutId_;
    Refusal refusal_;
    HostRequestHandler hostRequests_;
    Mode mode_;
    int setupSeconds_;
    std::mutex turn_;  // a serial worker's calls take turns here
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t keeper_ = -1;  // the host's first process, this process's child
    pid_t pid_ = -1;     // the worker below it
    int socket_ = -1;
    int pidFd_ = -1;
    uint64_t nextId_ = 0;
    uint64_t generation_ = 0;  // counts the processes' ends
    std::string endReason_;    // of the last one
    std::string killReason_;   // a time-out ended the process while another call read
    bool reading_ = false;     // a call (or the reader between calls) waits on the socket for all
    // The reader between calls, and whether it is the one that reads.
    std::thread idleReader_;
    bool idleReading_ = false;
    bool quitting_ = false;
    std::set<uint64_t> waiting_;
    std::map<uint64_t, Reply> replies_;
    // The reply that is coming in.
    bool assembling_ = false;
    uint64_t assemblingId_ = 0;
    uint64_t expected_ = 0;
    Reply assembled_;
};

// Seconds a library's call may take: the scripting engine's default
// time-out of a script, or a minute without one.
int libraryCallTimeout();

// At a stop, calls in progress in every worker end at once (their hosts
// are killed) and new ones fail, with 11666, until calls are allowed
// again: a library that hangs then holds no thread of the program past the
// stop, so none is left running on channels the stop frees.
void abandonLibraryCalls();
void allowLibraryCalls();

}  // namespace channels::internal
