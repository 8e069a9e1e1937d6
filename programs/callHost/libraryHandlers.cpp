#include "libraryHandlers.h"

#include "channels/appPluginAbi.h"
#include "channels/callHostProtocol.h"
#include "channels/channelHookAbi.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace callHost {

namespace cp = channels::callHost;

bool sendToProgram(uint64_t id, int result, const std::string& text) {
    static std::mutex* sending = new std::mutex;
    std::lock_guard<std::mutex> guard(*sending);
    return cp::sendReply(cp::kSocketDescriptor, id, result, text);
}

namespace {

// What a hook library asks of the program, passed on as it is: the
// program checks the message and the cookies. Any of the library's
// threads may call it.
void relayToProgram(int32_t message, const int64_t* args, int32_t count) {
    (void)sendToProgram(cp::kHostRequestId, 1, cp::encodeHostRequest(message, args, count));
}

// The library is loaded through the descriptor the program checked, so it
// is the file that passed the checks; it stays loaded until the process
// ends.
void* loadLibrary(std::string& reply) {
    const std::string name = "/proc/self/fd/" + std::to_string(cp::kLibraryDescriptor);
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        reply = std::string(1, cp::kCannotLoad) + (error != nullptr ? error : "cannot load");
    }
    return handle;
}

std::string missing(const char* entry) { return std::string(1, cp::kMissingEntry) + entry; }

class HookHandler : public LibraryHandler {
public:
    explicit HookHandler(std::string hookFile) : hookFile_(std::move(hookFile)) {}

    int setup(std::string& reply) override {
        void* handle = loadLibrary(reply);
        if (handle == nullptr) return 0;
        auto getInfo = reinterpret_cast<get_channel_hook_info_fn>(::dlsym(handle, "get_channel_hook_info"));
        if (getInfo == nullptr) {
            reply = std::string(1, cp::kNoInfoEntry);
            return 0;
        }
        info_ = channel_hook_info{};
        // The library's requests to the program go back over the socket.
        info_.relay_window = reinterpret_cast<uintptr_t>(&relayToProgram);
        if (getInfo(CHANNEL_HOOK_ABI_VERSION, &info_, hookFile_.c_str()) == 0) {
            reply = std::string(1, cp::kVersionRefused);
            return 0;
        }
        const std::pair<const void*, const char*> slots[] = {
            {reinterpret_cast<const void*>(info_.process_event), "process_event()"},
            {reinterpret_cast<const void*>(info_.process_command), "process_command()"},
            {reinterpret_cast<const void*>(info_.channel_hook_malloc), "channel_hook_malloc()"},
            {reinterpret_cast<const void*>(info_.channel_hook_free), "channel_hook_free()"},
        };
        for (const auto& [slot, name] : slots)
            if (slot == nullptr) {
                reply = missing(name);
                return 0;
            }
        return 1;
    }

    // The request: 'C' (a command) or 'E' (an event), then the request,
    // output and error files, each ended by a NUL.
    int call(const std::string& request, std::string&) override {
        std::string text = request;
        text.append(3, '\0');  // a damaged request still ends its strings
        const char* requestFile = text.c_str() + 1;
        const char* outputFile = requestFile + std::strlen(requestFile) + 1;
        const char* errorFile = outputFile + std::strlen(outputFile) + 1;
        const channel_hook_process_fn entry = text[0] == 'C' ? info_.process_command : info_.process_event;
        return entry(requestFile, outputFile, errorFile) != 0 ? 1 : 0;
    }

private:
    std::string hookFile_;
    channel_hook_info info_{};
};

// The library's message, however it left its buffer.
std::string errorText(const char* buffer) {
    return std::string(buffer, ::strnlen(buffer, APP_PLUGIN_ERROR_BUFFER_SIZE));
}

class PluginHandler : public LibraryHandler {
public:
    // Without a plug-in file only the version check runs: load_app_plugin
    // may set up state that only the real start should.
    PluginHandler(std::string pluginFile, size_t limit, bool start)
        : pluginFile_(std::move(pluginFile)), limit_(limit), start_(start) {}

    int setup(std::string& reply) override {
        void* handle = loadLibrary(reply);
        if (handle == nullptr) return 0;
        auto getInfo = reinterpret_cast<get_app_plugin_info_fn>(::dlsym(handle, "get_app_plugin_info"));
        if (getInfo == nullptr) {
            reply = std::string(1, cp::kNoInfoEntry);
            return 0;
        }
        info_ = app_plugin_info{};
        if (getInfo(APP_PLUGIN_ABI_VERSION, &info_) == 0) {
            reply = std::string(1, cp::kVersionRefused);
            return 0;
        }
        const std::pair<const void*, const char*> slots[] = {
            {reinterpret_cast<const void*>(info_.load_app_plugin), "load_app_plugin()"},
            {reinterpret_cast<const void*>(info_.unload_app_plugin), "unload_app_plugin()"},
            {reinterpret_cast<const void*>(info_.plugin_malloc), "plugin_malloc()"},
            {reinterpret_cast<const void*>(info_.plugin_free), "plugin_free()"},
            {reinterpret_cast<const void*>(info_.generate_main_page), "generate_main_page()"},
            {reinterpret_cast<const void*>(info_.process_request), "process_request()"},
        };
        for (const auto& [slot, name] : slots)
            if (slot == nullptr) {
                reply = missing(name);
                return 0;
            }
        if (!start_) return 1;
        char error[APP_PLUGIN_ERROR_BUFFER_SIZE] = {};
        if (info_.load_app_plugin(pluginFile_.c_str(), error) == 0) return 1;
        reply = std::string(1, cp::kStartRefused) + errorText(error);
        return 0;
    }

    // One call, named by the request's first byte ('P' the main page, 'R'
    // a request with its parameters after it, 'U' the unload). Whatever
    // buffer the library returns goes back to it.
    int call(const std::string& message, std::string& reply) override {
        char error[APP_PLUGIN_ERROR_BUFFER_SIZE] = {};
        char* data = nullptr;
        int length = 0;
        int rc = 0;
        if (message.empty()) return cp::kPluginFailed;
        if (message[0] == 'U') {
            info_.unload_app_plugin(error);
            return cp::kPluginAnswered;
        } else if (message[0] == 'P') {
            rc = info_.generate_main_page(&data, &length, error);
        } else {
            std::string text = message;
            text.append(2, '\0');
            const char* request = text.c_str() + 1;
            const char* parameters = request + std::strlen(request) + 1;
            rc = info_.process_request(request, parameters, &data, &length, error);
        }
        int result = cp::kPluginFailed;
        if (rc != 0) {
            reply = errorText(error);
        } else if (data != nullptr && length > 0 && size_t(length) > limit_) {
            result = cp::kPluginTooLong;
        } else {
            if (data != nullptr && length > 0) reply.assign(data, size_t(length));
            result = cp::kPluginAnswered;
        }
        if (data != nullptr) info_.plugin_free(data);
        return result;
    }

private:
    std::string pluginFile_;
    size_t limit_;
    bool start_;
    app_plugin_info info_{};
};

// For the round trip alone: no library, each request answered with itself
// (result 0 for an empty one).
class EchoHandler : public LibraryHandler {
public:
    int setup(std::string&) override { return 1; }
    int call(const std::string& request, std::string& reply) override {
        reply = request;
        return request.empty() ? 0 : 1;
    }
};

}  // namespace

std::unique_ptr<LibraryHandler> makeHandler(const std::string& name, const std::vector<std::string>& arguments) {
    if (name == cp::kHookHandler && arguments.size() == 1) return std::make_unique<HookHandler>(arguments[0]);
    if (name == cp::kPluginHandler && arguments.size() == 2) {
        char* end = nullptr;
        const unsigned long long limit = std::strtoull(arguments[1].c_str(), &end, 10);
        if (end == arguments[1].c_str() || *end != '\0') return nullptr;
        return std::make_unique<PluginHandler>(arguments[0], size_t(limit), true);
    }
    if (name == cp::kPluginCheckHandler && arguments.empty())
        return std::make_unique<PluginHandler>(std::string(), 0, false);
    if (name == cp::kEchoHandler && arguments.empty()) return std::make_unique<EchoHandler>();
    return nullptr;
}

}  // namespace callHost
