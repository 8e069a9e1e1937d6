#pragma once
// Loads a channel hook library the way the program does: through a
// descriptor of the checked file ("/proc/self/fd/N"), with RTLD_NOW and
// RTLD_LOCAL, then get_channel_hook_info with the hook file, and every
// call with a request INI file and fresh output and error files.

#include "channels/channelHookAbi.h"
#include "config/iniFileStore.h"
#include "testing/tempDir.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tandrel_test {

class HookHost {
public:
    explicit HookHost(const std::string& libraryFile) {
        fd_ = ::open(libraryFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + libraryFile);
        handle_ = ::dlopen(("/proc/self/fd/" + std::to_string(fd_)).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(::dlerror());
        getInfo_ = reinterpret_cast<get_channel_hook_info_fn>(::dlsym(handle_, "get_channel_hook_info"));
    }
    ~HookHost() {
        if (handle_ != nullptr) ::dlclose(handle_);
        if (fd_ >= 0) ::close(fd_);
    }
    HookHost(const HookHost&) = delete;
    HookHost& operator=(const HookHost&) = delete;

    void* handle() const { return handle_; }
    get_channel_hook_info_fn getInfo() const { return getInfo_; }

    // The call the program makes after loading; info is the table filled.
    bool attach(const std::string& hookFile) {
        info = channel_hook_info{};
        return getInfo_ != nullptr && getInfo_(CHANNEL_HOOK_ABI_VERSION, &info, hookFile.c_str()) != 0;
    }

    struct Result {
        bool handled = false;
        std::string output, error;
    };
    // Writes the request to a file and calls the entry point.
    Result call(bool command, config::IniFileStore& request) {
        testing_support::TempDir dir;
        const std::string requestFile = dir.file("request.ini");
        request.saveAs(tools::FilePath(requestFile), true);
        return callWithFile(command, requestFile, dir.file("out.txt"), dir.file("err.txt"));
    }
    Result callWithFile(bool command, const std::string& requestFile, const std::string& outputFile,
                        const std::string& errorFile) {
        const channel_hook_process_fn entry = command ? info.process_command : info.process_event;
        Result result;
        result.handled = entry(requestFile.c_str(), outputFile.c_str(), errorFile.c_str()) != 0;
        result.output = testing_support::readFile(outputFile);
        result.error = testing_support::readFile(errorFile);
        return result;
    }

    channel_hook_info info{};

private:
    int fd_ = -1;
    void* handle_ = nullptr;
    get_channel_hook_info_fn getInfo_ = nullptr;
};

}  // namespace tandrel_test
