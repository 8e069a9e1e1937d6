#include "channels/dllAppPlugin.h"

#include "channels/appPluginAbi.h"
#include "channels/channelHookLibrary.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/scriptEnvironment.h"
#include "templateProcessor/templateProcessor.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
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

}  // namespace

struct AppPluginLibrary {
    explicit AppPluginLibrary(const std::string& path) : library(path) {}
    internal::CheckedLibrary library;
    app_plugin_info info{};
    bool loaded = false;

    // Hands a returned buffer back on every way out.
    struct Returned {
        const AppPluginLibrary& owner;
        char* data = nullptr;
        int length = 0;
        ~Returned() {
            if (data != nullptr) owner.info.plugin_free(data);
        }
        std::string_view text() const {
            return data != nullptr && length > 0 ? std::string_view(data, size_t(length)) : std::string_view();
        }
    };
};

DllAppPlugin::DllAppPlugin(AppPluginManager* manager) : AppPlugin(manager) {}

DllAppPlugin::~DllAppPlugin() { releaseImplementation(); }

void DllAppPlugin::releaseImplementation() {
    CThreadSafetyExLock guard(&getLock());
    if (library_ && library_->loaded) {
        char error[APP_PLUGIN_ERROR_BUFFER_SIZE] = {};
        library_->info.unload_app_plugin(error);
    }
    library_.reset();
}

void DllAppPlugin::load(config::IniFileStore& store, const tools::FilePath& path) {
    CThreadSafetyExLock guard(&getLock());
    const tools::FilePath file = resolveImplementation(store, path);
    std::unique_ptr<AppPluginLibrary> library;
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
    char error[APP_PLUGIN_ERROR_BUFFER_SIZE] = {};
    if (info.load_app_plugin(path.str().c_str(), error) != 0) throw Exception(istring(11660).format(errorText(error)));
    library->loaded = true;
    library_ = std::move(library);
}

tools::FilePath DllAppPlugin::generateMainPage() {
    // Before the returned buffer, which goes back to the library first.
    CallGuard call(*this);
    AppPluginLibrary* library;
    {
        CThreadSafetyExSharedLock guard(&getLock());
        library = library_.get();
    }
    if (library == nullptr) throw Exception(istring(11659));
    AppPluginLibrary::Returned page{*library};
    char error[APP_PLUGIN_ERROR_BUFFER_SIZE] = {};
    const int rc = library->info.generate_main_page(&page.data, &page.length, error);
    if (rc != 0) throw Exception(errorText(error));
    if (page.data == nullptr || page.length <= 0) throw Exception(istring(11661));
    const std::string text = fillServerParameters(page.text());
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
    AppPluginLibrary::Returned answer{*library};
    char error[APP_PLUGIN_ERROR_BUFFER_SIZE] = {};
    const int rc =
        library->info.process_request(request.c_str(), parameters.c_str(), &answer.data, &answer.length, error);
    if (rc != 0) throw Exception(errorText(error));
    const std::string text = fillServerParameters(answer.text());
    response.assign(text.begin(), text.end());
}

}  // namespace channels
