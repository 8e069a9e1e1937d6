#include "win32tools/dllEntryPoint.h"

#include <dlfcn.h>

#include <string>

namespace win32tools {

DllEntryPoint::DllEntryPoint(const tools::Path& library, const char* function) {
    const std::string& name = library.str();
    // dlopen of no name hands out the program itself, which is not what a
    // caller that names no library means.
    if (name.empty() || name.find('\0') != std::string::npos) return;
    module_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ && function && *function) entryPoint_ = ::dlsym(module_, function);
}

DllEntryPoint::~DllEntryPoint() {
    if (module_) ::dlclose(module_);
}

bool openThread(uint32_t /*threadId*/, platform::Event*& handle) {
    handle = nullptr;
    return false;
}

int32_t disableNavigationSounds() { return 1; }

bool wtsQuerySessionInformation(uint32_t /*sessionId*/, int32_t /*infoClass*/, char** /*buffer*/,
                                uint32_t* /*bytes*/, bool* /*result*/) {
    return false;
}

bool wtsFreeMemory(void* /*memory*/) { return false; }

}  // namespace win32tools
