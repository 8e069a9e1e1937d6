#include "channels/dllAppPlugin.h"

#include "channels/appPluginAbi.h"
#include "channels/channelHookLibrary.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/scriptEnvironment.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/externalCommand.h"
#include "tools/istring.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace channels {

using internal::istring;

namespace {

// Seconds a library gets to load on trial.
constexpr int kLibraryLoadTimeout = 10;

// The library's message, however it left its buffer.
std::string errorText(const char* buffer) {
    return std::string(buffer, ::strnlen(buffer, APP_PLUGIN_ERROR_BUFFER_SIZE));
}

std::string fillServerParameters(std::string_view text) {
    templateProcessor::TemplateProcessor processor;
    processor.setStringParameter("APP_SERVER_URL", getAppServerUrl());
    processor.setStringParameter("APP_PLUGIN_SERVER_URL", getAppPluginServerUrl());
    processor.setStringParameter("API_TOKEN", getApiToken());
    std::ostringstream out;
    processor.run(text, nullptr, out);
    return out.str();
}

// What a call in the library's process answers: its text, the library's
// message, or only that the text was too long to take.
enum CallResult { kFailed = 0, kAnswered = 1, kTooLong = 2 };

// In the library's process: one call, named by the request's first byte
// ('P' the main page, 'R' a request with its parameters after it, 'U' the
// unload). Whatever buffer the library returns goes back to it.
int serveCall(const app_plugin_info& info, size_t limit, const std::string& message, std::string& reply) {
    char error[APP_PLUGIN_ERROR_BUFFER_SIZE] = {};
    char* data = nullptr;
    int length = 0;
    int rc = 0;
    if (message[0] == 'U') {
        info.unload_app_plugin(error);
        return kAnswered;
    } else if (message[0] == 'P') {
        rc = info.generate_main_page(&data, &length, error);
    } else {
        const char* request = message.c_str() + 1;
        const char* parameters = request + std::strlen(request) + 1;
        rc = info.process_request(request, parameters, &data, &length, error);
    }
    int result = kFailed;
    if (rc != 0) {
        reply = errorText(error);
    } else if (data != nullptr && length > 0 && size_t(length) > limit) {
        result = kTooLong;
    } else {
        if (data != nullptr && length > 0) reply.assign(data, size_t(length));
        result = kAnswered;
    }
    if (data != nullptr) info.plugin_free(data);
    return result;
}

}  // namespace

struct AppPluginLibrary {
    explicit AppPluginLibrary(const std::string& path) : library(path) {}
    internal::CheckedLibrary library;
    app_plugin_info info{};
    // The library's own start-up and every call of it run in a child
    // process of their own (the library is mapped there already), so a
    // crash, a hang or an exit() costs that child only. The child keeps the
    // library's state from call to call; the next call after its end
    // starts a new one, which starts the library afresh. Declared after the
    // library, the worker goes first, while the library is still loaded.
    std::unique_ptr<internal::IsolatedWorker> worker;

    // The library's text for a call; throws its message or the reason the
    // call did not end.
    std::string call(const std::string& message) const {
        int result = kFailed;
        std::string reply, failure;
        if (!worker->call(message, internal::libraryCallTimeout(), result, failure, &reply)) throw Exception(failure);
        if (result == kTooLong)
            throw Exception(tools::internal::istring(14044).format(
                "plugin DLL", std::to_string(tools::ExternalCommand::captureLimit())));
        if (result != kAnswered) throw Exception(reply);
        return reply;
    }
};

DllAppPlugin::DllAppPlugin(AppPluginManager* manager) : AppPlugin(manager) {}

DllAppPlugin::~DllAppPlugin() { releaseImplementation(); }

void DllAppPlugin::releaseImplementation() {
    CThreadSafetyExLock guard(&getLock());
    // A library whose process has ended has no state left to tell about
    // its end; none is started for that.
    if (library_ && library_->worker && library_->worker->running()) {
        try {
            library_->call("U");
        } catch (const std::exception&) {
            // Its process ends with the worker all the same.
        }
    }
    library_.reset();
}

void DllAppPlugin::load(config::IniFileStore& store, const tools::FilePath& path) {
    CThreadSafetyExLock guard(&getLock());
    const tools::FilePath file = resolveImplementation(store, path);
    std::unique_ptr<AppPluginLibrary> library;
    std::set<int> before;
    try {
        library = std::make_unique<AppPluginLibrary>(file.str());
        // The trial goes as far as the version check: load_app_plugin may
        // set up state that only the real load should.
        library->library.tryInChild(
            [](void* handle) {
                auto probe = reinterpret_cast<get_app_plugin_info_fn>(::dlsym(handle, "get_app_plugin_info"));
                if (probe == nullptr) return;
                app_plugin_info info{};
                probe(APP_PLUGIN_ABI_VERSION, &info);
            },
            kLibraryLoadTimeout, 11799, 11794);
        before = internal::openDescriptors();
        library->library.load();
    } catch (const std::exception& e) {
        std::string reason = e.what();
        if (reason.rfind(file.str() + ": ", 0) == 0) reason.erase(0, file.str().size() + 2);
        throw Exception(istring(11658).format(file.str()) + " (" + reason + ")");
    }
    auto getInfo = reinterpret_cast<get_app_plugin_info_fn>(library->library.symbol("get_app_plugin_info"));
    if (getInfo == nullptr) throw Exception(istring(11659));
    if (getInfo(APP_PLUGIN_ABI_VERSION, &library->info) == 0)
        throw Exception(istring(11793).format(std::to_string(APP_PLUGIN_ABI_VERSION)));
    const app_plugin_info& info = library->info;
    const std::pair<const void*, const char*> slots[] = {
        {reinterpret_cast<const void*>(info.load_app_plugin), "load_app_plugin()"},
        {reinterpret_cast<const void*>(info.unload_app_plugin), "unload_app_plugin()"},
        {reinterpret_cast<const void*>(info.plugin_malloc), "plugin_malloc()"},
        {reinterpret_cast<const void*>(info.plugin_free), "plugin_free()"},
        {reinterpret_cast<const void*>(info.generate_main_page), "generate_main_page()"},
        {reinterpret_cast<const void*>(info.process_request), "process_request()"},
    };
    for (const auto& [slot, name] : slots)
        if (slot == nullptr) throw Exception(istring(11657).format(name));
    // What the library opened while it loaded is its own and stays open in
    // the process its calls run in.
    std::set<int> own;
    for (int fd : internal::openDescriptors())
        if (before.count(fd) == 0) own.insert(fd);
    const app_plugin_info table = info;
    const std::string pluginFile = path.str();
    const size_t limit = tools::ExternalCommand::captureLimit();
    library->worker = std::make_unique<internal::IsolatedWorker>(
        [table, limit](const std::string& message, std::string& reply) {
            return serveCall(table, limit, message, reply);
        },
        11799, 11794, std::move(own),
        [table, pluginFile](std::string& reply) {
            char error[APP_PLUGIN_ERROR_BUFFER_SIZE] = {};
            if (table.load_app_plugin(pluginFile.c_str(), error) == 0) return 1;
            reply = errorText(error);
            return 0;
        },
        11660, internal::IsolatedWorker::Mode::concurrent);
    std::string failure;
    if (!library->worker->start(internal::libraryCallTimeout(), failure)) throw Exception(failure);
    library_ = std::move(library);
}

tools::FilePath DllAppPlugin::generateMainPage() {
    CallGuard call(*this);
    AppPluginLibrary* library;
    {
        CThreadSafetyExSharedLock guard(&getLock());
        library = library_.get();
    }
    if (library == nullptr) throw Exception(istring(11659));
    const std::string page = library->call("P");
    if (page.empty()) throw Exception(istring(11661));
    const std::string text = fillServerParameters(page);
    CThreadSafetyExLock guard(&getLock());
    const tools::FilePath output = getOutputStream();
    std::ofstream out(output.str(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return output;
}

void DllAppPlugin::processRequest(const std::string& request, const std::string& parameters,
                                  std::vector<char>& response, Channel*) {
    CallGuard call(*this);
    AppPluginLibrary* library;
    {
        CThreadSafetyExSharedLock guard(&getLock());
        library = library_.get();
    }
    if (library == nullptr) throw Exception(istring(11659));
    // The library sees both as C strings, each up to its first NUL.
    std::string message = "R";
    message += request.c_str();
    message += '\0';
    message += parameters.c_str();
    const std::string text = fillServerParameters(library->call(message));
    response.assign(text.begin(), text.end());
}

}  // namespace channels
