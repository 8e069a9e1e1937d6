#pragma once
// What every channel hook library does the same way at its entry point:
// find its own file, take its own strings, and hand the program its
// process and allocation functions. Each library compiles its own copy
// (hidden, as all of its code).

#include "channels/channelHookAbi.h"
#include "i18n/istring.h"
#include "i18n/language.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace hook_library {

// The program loads its hook libraries through a descriptor
// ("/proc/self/fd/N"), so the name the loader knows is no place to look for
// files beside the library: the real file behind it is. inLibrary is any
// function of the library; handle gets the library's own handle.
inline std::string ownFilePath(const void* inLibrary, void** handle) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(inLibrary, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        info.dli_fname == nullptr)
        return {};
    *handle = map;
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : real.string();
}

// The library's strings are its own, not the program's: its compiled-in
// tables, and the language files beside it (added once per process).
// ownFile gets the library's real file.
inline void useOwnStrings(const void* inLibrary, std::string& ownFile, bool& bundleFolderAdded) {
    void* handle = nullptr;
    ownFile = ownFilePath(inLibrary, &handle);
    i18n::setResourceModule(handle);
    if (!bundleFolderAdded && !ownFile.empty()) {
        i18n::addBundleFolder(std::filesystem::path(ownFile).parent_path().string());
        bundleFolderAdded = true;
    }
    i18n::checkIstringGuards();
}

inline void* hookMalloc(size_t size) { return std::malloc(size); }
inline void hookFree(void* block) { std::free(block); }

inline void fillEntryPoints(channel_hook_info& info, channel_hook_process_fn processEvent,
                            channel_hook_process_fn processCommand) {
    info.process_event = processEvent;
    info.process_command = processCommand;
    info.channel_hook_malloc = &hookMalloc;
    info.channel_hook_free = &hookFree;
}

}  // namespace hook_library
