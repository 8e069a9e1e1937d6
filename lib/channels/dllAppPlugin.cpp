#include "channels/dllAppPlugin.h"

#include "channels/appPluginAbi.h"
#include "channels/callHostProtocol.h"
#include "channels/channelHookLibrary.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/scriptEnvironment.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/externalCommand.h"
#include "tools/istring.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace channels {

using internal::istring;

namespace {

// Seconds a library gets to load on trial.
constexpr int kLibraryLoadTimeout = 10;

std::string fillServerParameters(std::string_view text) {
    templateProcessor::TemplateProcessor processor;
    processor.setStringParameter("APP_SERVER_URL", getAppServerUrl());
    processor.setStringParameter("APP_PLUGIN_SERVER_URL", getAppPluginServerUrl());
    processor.setStringParameter("API_TOKEN", getApiToken());
    std::ostringstream out;
    processor.run(text, nullptr, out);
    return out.str();
}

// The load's failure for a refusal of the library's setup in its call host
// (callHostProtocol.h).
std::string refusalMessage(const std::string& file, const std::string& reply) {
    const std::string detail = reply.empty() ? std::string() : reply.substr(1);
    switch (reply.empty() ? '\0' : reply[0]) {
        case callHost::kNoInfoEntry:
            return istring(11659);
        case callHost::kVersionRefused:
            return istring(11793).format(std::to_string(APP_PLUGIN_ABI_VERSION));
        case callHost::kMissingEntry:
            return istring(11657).format(detail);
        case callHost::kStartRefused:
            return istring(11660).format(detail);
        case callHost::kCannotLoad:
            return istring(11658).format(file) + " (" + detail + ")";
        default:
            return istring(11658).format(file) + " (" + reply + ")";
    }
}

}  // namespace

struct AppPluginLibrary {
    explicit AppPluginLibrary(const std::string& path) : library(path) {}
    internal::CheckedLibrary library;
    // The library's own start-up and every call of it run in a call host
    // of their own, so a crash, a hang or an exit() costs that process
    // only. The process keeps the library's state from call to call; the
    // next call after its end starts a new one, which starts the library
    // afresh.
    std::unique_ptr<internal::IsolatedWorker> worker;

    // The library's text for a call; throws its message or the reason the
    // call did not end.
    std::string call(const std::string& message) const {
        int result = callHost::kPluginFailed;
        std::string reply, failure;
        if (!worker->call(message, internal::libraryCallTimeout(), result, failure, &reply)) throw Exception(failure);
        if (result == callHost::kPluginTooLong)
            throw Exception(tools::internal::istring(14044).format(
                "plugin DLL", std::to_string(tools::ExternalCommand::captureLimit())));
        if (result != callHost::kPluginAnswered) throw Exception(reply);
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
    try {
        library = std::make_unique<AppPluginLibrary>(file.str());
    } catch (const std::exception& e) {
        std::string reason = e.what();
        if (reason.rfind(file.str() + ": ", 0) == 0) reason.erase(0, file.str().size() + 2);
        throw Exception(istring(11658).format(file.str()) + " (" + reason + ")");
    }
    const std::string libraryFile = file.str();
    internal::IsolatedWorker::Refusal refusal = [libraryFile](const std::string& reply) {
        return refusalMessage(libraryFile, reply);
    };
    const int descriptor = library->library.descriptor();
    // A trial that goes as far as the version check: a library that fails
    // to load, crashes or hangs there is refused now. load_app_plugin may
    // set up state that only the real start should.
    {
        internal::IsolatedWorker trial({callHost::kPluginCheckHandler, {}, descriptor}, 11799, 11794, refusal);
        std::string failure;
        bool refused = false;
        if (!trial.start(kLibraryLoadTimeout, failure, &refused))
            throw Exception(refused ? failure : istring(11658).format(file.str()) + " (" + failure + ")");
    }
    library->worker = std::make_unique<internal::IsolatedWorker>(
        internal::IsolatedWorker::Job{
            callHost::kPluginHandler, {path.str(), std::to_string(tools::ExternalCommand::captureLimit())}, descriptor},
        11799, 11794, std::move(refusal), internal::IsolatedWorker::Mode::concurrent);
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
