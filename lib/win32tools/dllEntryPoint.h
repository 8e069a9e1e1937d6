#pragma once
// A function of a shared library looked up by name at run time, so that the
// program still starts where the library or the function is missing, and
// the wrappers of the system functions that were reached that way.

#include <cstdint>

#include "tools/path.h"

namespace platform {
class Event;
}

namespace win32tools {

class DllEntryPoint {
public:
    // Loads the library (a plain file name is searched for in the system's
    // usual places; an empty path loads nothing) and looks the function up.
    // Neither a missing library nor a missing function is an error: the
    // entry point is then null.
    DllEntryPoint(const tools::Path& library, const char* function);
    virtual ~DllEntryPoint();
    DllEntryPoint(const DllEntryPoint&) = delete;
    DllEntryPoint& operator=(const DllEntryPoint&) = delete;

    void* entryPoint() const { return entryPoint_; }
    bool isLibraryLoaded() const { return module_ != nullptr; }

    // The entry point as a function pointer of the caller's type; null when
    // missing.
    template <class Function>
    Function as() const {
        return reinterpret_cast<Function>(entryPoint_);
    }

private:
    void* module_ = nullptr;  // dlopen handle, closed by the destructor
    void* entryPoint_ = nullptr;
};

// The system functions below belong to libraries this system does not have;
// each wrapper answers "not available" as its contract says, without loading
// anything.

// Writes null to handle and returns false: a thread is waited on through the
// event its owner sets when it ends.
bool openThread(uint32_t threadId, platform::Event*& handle);
// The navigation-sound switch of the old embedded browser: 1, not available.
int32_t disableNavigationSounds();
// Terminal-server session queries: false, not available; the outputs are
// left alone.
bool wtsQuerySessionInformation(uint32_t sessionId, int32_t infoClass, char** buffer, uint32_t* bytes,
                                bool* result);
bool wtsFreeMemory(void* memory);

}  // namespace win32tools
