#pragma once
// Loading outside shared libraries (hook and application plug-in
// libraries) with the checks they all get: only a regular file of root or
// of this user that nobody else may change is opened, and it is loaded
// through the descriptor that was checked, so the file cannot be swapped
// in between. A first load on trial in a child process keeps a library
// that crashes or hangs while it loads from taking the program with it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace channels::internal {

class CheckedLibrary {
public:
    // Opens and checks the file; throws Exception ("<path>: <reason>").
    explicit CheckedLibrary(const std::string& path);
    ~CheckedLibrary();
    CheckedLibrary(const CheckedLibrary&) = delete;
    CheckedLibrary& operator=(const CheckedLibrary&) = delete;

    // Loads the library in a child process and runs probe on its handle
    // there; throws Exception when the child crashes, fails to load it or
    // does not end within timeoutSeconds.
    // abnormalId and timeoutId are the message ids of those two failures
    // (with the reason and the seconds as %1).
    void tryInChild(const std::function<void(void* handle)>& probe, int timeoutSeconds, int abnormalId,
                    int timeoutId) const;
    // dlopen in this process (RTLD_NOW | RTLD_LOCAL); throws Exception with
    // the loader's reason.
    void load();
    // The address of an exported name, or null.
    void* symbol(const char* name) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string loadPath_;
    int fd_ = -1;
    void* handle_ = nullptr;
};

// Runs body in a child process of its own group, so that code that crashes
// or hangs costs that child only: it is killed at the time-out, and so is
// whatever it started. True with body's result (0 or 1) when the child
// returned; false with the reason in failure.
bool runIsolated(const std::function<int()>& body, int timeoutSeconds, int& result, std::string& failure,
                 int abnormalId, int timeoutId);

// The descriptors open in this process now.
std::set<int> openDescriptors();

// A child process of this one that serves requests with a handler run
// there, so the calls of a library share its state and cost a round trip
// instead of a fork each, while a crash or a hang still ends only the
// child: it is killed at a call's time-out (with whatever it started) and
// the next call starts a new one. What the child started in between lives
// until the child ends (also by a crash), at the latest when the worker
// goes.
//
// A serial worker runs one call at a time, in the order they come; a
// concurrent one runs each request on a thread of its own in the child,
// for a library that serves several callers at once. A call that times
// out there ends the child, and with it the other calls under way, which
// fail with the same reason.
//
// The child lives long, so it closes the descriptors it inherits except
// standard input, output and error and those in keep (what the library
// itself opened): a pipe or socket that another thread of this process
// opens and closes around a fork would otherwise stay open in the child
// and its reader would never see the end.
class IsolatedWorker {
public:
    // Runs in the child, once per request: its result (0 to 255) is the
    // call's, and reply goes back with it.
    using Handler = std::function<int(const std::string& request, std::string& reply)>;
    // Runs in each new child before its first request (a library's own
    // start-up, which a new child needs as much as the first one did). A
    // result of 0 refuses the child: the start fails with refusedId and
    // the reply as %1.
    using Setup = std::function<int(std::string& reply)>;
    enum class Mode { serial, concurrent };

    // abnormalId and timeoutId: as for runIsolated.
    IsolatedWorker(Handler handler, int abnormalId, int timeoutId, std::set<int> keep = {}, Setup setup = {},
                   int refusedId = 0, Mode mode = Mode::serial);
    ~IsolatedWorker();
    IsolatedWorker(const IsolatedWorker&) = delete;
    IsolatedWorker& operator=(const IsolatedWorker&) = delete;

    // Starts the child unless it runs; the setup gets timeoutSeconds.
    // False with the reason in failure.
    bool start(int timeoutSeconds, std::string& failure);
    bool running();
    // True with the handler's result (and its reply, when asked for);
    // false with the reason in failure. A child started for the call gets
    // timeoutSeconds for its setup and as much again for the call.
    bool call(const std::string& request, int timeoutSeconds, int& result, std::string& failure,
              std::string* reply = nullptr);

private:
    struct Reply {
        int result;
        std::string text;
    };
    using Clock = std::chrono::steady_clock;

    bool startLocked(int timeoutSeconds, std::string& failure);
    // One message of the child's replies; false when it cannot be one.
    bool absorb(const char* data, size_t size);
    // Ends the child and what it started, and reaps them; the reason of
    // its end (reason, else how it ended), which the calls it leaves
    // unanswered get too.
    std::string stop(const std::string& reason = {});

    Handler handler_;
    int abnormalId_, timeoutId_;
    std::set<int> keep_;
    Setup setup_;
    int refusedId_;
    Mode mode_;
    std::mutex turn_;  // a serial worker's calls take turns here
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t keeper_ = -1;  // the worker's parent, this process's child
    pid_t pid_ = -1;     // the worker
    int socket_ = -1;
    int pidFd_ = -1;
    uint64_t nextId_ = 0;
    uint64_t generation_ = 0;  // counts the children's ends
    std::string endReason_;    // of the last one
    std::string killReason_;   // a time-out ended the child while another call read
    bool reading_ = false;     // a call waits on the socket for all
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

}  // namespace channels::internal
