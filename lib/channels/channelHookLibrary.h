#pragma once
// Loading outside shared libraries (hook and application plug-in
// libraries) with the checks they all get: only a regular file of root or
// of this user that nobody else may change is opened, and it is loaded
// through the descriptor that was checked, so the file cannot be swapped
// in between. A first load on trial in a child process keeps a library
// that crashes or hangs while it loads from taking the program with it.

#include <functional>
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

}  // namespace channels::internal
