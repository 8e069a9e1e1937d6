#pragma once
// Loading outside shared libraries (hook and application plug-in
// libraries) with the checks they all get: only a regular file of root or
// of this user that nobody else may change is opened, and it is loaded
// through the descriptor that was checked, so the file cannot be swapped
// in between. A first load on trial in a child process keeps a library
// that crashes or hangs while it loads from taking the program with it.

#include <sys/types.h>

#include <functional>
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

// A child process of this one that serves requests one at a time with a
// handler run there, so the calls of a library share its state and cost a
// round trip instead of a fork each, while a crash or a hang still ends
// only the child: it is killed at the time-out (with whatever it started)
// and the next call starts a new one. What the child started in between
// lives until the child ends (also by a crash), at the latest when the
// worker goes.
//
// The child lives long, so it closes the descriptors it inherits except
// standard input, output and error and those in keep (what the library
// itself opened): a pipe or socket that another thread of this process
// opens and closes around a fork would otherwise stay open in the child
// and its reader would never see the end.
class IsolatedWorker {
public:
    // handler runs in the child, once per request; its result (0 or 1)
    // is the call's. abnormalId and timeoutId: as for runIsolated.
    IsolatedWorker(std::function<int(const std::string& request)> handler, int abnormalId, int timeoutId,
                   std::set<int> keep = {});
    ~IsolatedWorker();
    IsolatedWorker(const IsolatedWorker&) = delete;
    IsolatedWorker& operator=(const IsolatedWorker&) = delete;

    // True with the handler's result; false with the reason in failure.
    // Calls from several threads take turns.
    bool call(const std::string& request, int timeoutSeconds, int& result, std::string& failure);

private:
    bool start(std::string& failure);
    // Ends the child and what it started, and reaps them; the reason of
    // its end.
    std::string stop(bool timedOut, int timeoutSeconds);

    std::function<int(const std::string&)> handler_;
    int abnormalId_, timeoutId_;
    std::set<int> keep_;
    std::mutex mutex_;
    pid_t keeper_ = -1;  // the worker's parent, this process's child
    pid_t pid_ = -1;     // the worker
    int socket_ = -1;
    int pidFd_ = -1;
};

}  // namespace channels::internal
