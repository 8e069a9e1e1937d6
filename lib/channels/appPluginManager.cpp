/*
 * Finds plug-in definitions in a folder tree, builds the fitting plug-in object for each and keeps
 * it under its id, ignoring case. The first use of instance also registers two handlers through
 * which channel code reaches plug-ins, one for requests and one for parameter definitions. lock_
 * guards the maps and the folder, but is not held while these handlers call a plug-in or while
 * unloading waits for calls. Unloading moves the objects from plugins_ to retired_ instead of
 * deleting them, so pointers from findAppPlugin outlive it.
 */
#include "channels/appPluginManager.h"

#include "channels/channelConfig.h"
#include "channels/dllAppPlugin.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/rssChannel.h"
#include "channels/scriptAppPlugin.h"
#include "channels/scriptEnvironment.h"
#include "config/iniFileStore.h"
#include "tools/folderListing.h"
#include "tools/textUtils.h"
#include "xlog/messageLog.h"

#include <chrono>
#include <ctime>

namespace channels {

using internal::istring;

namespace {

bool isLibraryExtension(const std::string& ext) {
    return misc::compareNoCaseStr(ext, ".so") == 0 || misc::compareNoCaseStr(ext, ".dll") == 0;
}

}  // namespace

AppPluginManager& AppPluginManager::instance() {
    static AppPluginManager manager;
    // A static initializer registers the handlers once, even when several threads make the first
    // call. They answer false when no plug-in has the id.
    static const bool installed = [] {
        setAppPluginRequestHandler([](const std::string& pluginId, const std::string& path, const std::string& query,
                                      std::vector<char>& out, Channel& channel) {
            AppPlugin* plugin = AppPluginManager::instance().findAppPlugin(pluginId);
            if (plugin == nullptr) return false;
            // findAppPlugin has given the manager's lock back by now, so a long request holds up
            // neither lookups nor unloading.
            plugin->processRequest(path, query, out, &channel);
            return true;
        });
        setAppPluginParameterSource([](const net::Url& url, ParameterDefinitionList& definitions) {
            std::string id, path, query;
            if (!parseAppPluginUrl(url.toString(), id, path, query)) return false;
            AppPlugin* plugin = AppPluginManager::instance().findAppPlugin(id);
            if (plugin == nullptr) return false;
            definitions = plugin->getChannelParameterDefinitions();
            return true;
        });
        return true;
    }();
    (void)installed;
    return manager;
}

AppPluginManager::AppPluginManager() : EventSource("AppPluginManager") {}

AppPluginManager::~AppPluginManager() { unloadAppPlugins(); }

void AppPluginManager::setAppPluginsDir(const tools::DirPath& folder) {
    CThreadSafetyExLock guard(&lock_);
    folder_ = folder;
}
tools::DirPath AppPluginManager::getAppPluginsDir() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return folder_;
}

void AppPluginManager::addDisabledAppPlugin(const std::string& name) {
    CThreadSafetyExLock guard(&lock_);
    disabled_.insert(name);
}

std::vector<std::string> AppPluginManager::splitDisabledAppPlugins(const std::string& option) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < option.size()) {
        size_t end = option.find(',', at);
        if (end == std::string::npos) end = option.find(';', at);
        if (end == std::string::npos) end = option.size();
        std::string name = option.substr(at, end - at);
        // Blank names are dropped after trimming, so "a, ,b" gives "a" and "b".
        misc::trim(name);
        if (!name.empty()) names.push_back(name);
        at = end + 1;
    }
    return names;
}

void AppPluginManager::loadAppPlugins() {
    CThreadSafetyExLock guard(&lock_);
    doLoadAppPlugins(folder_);
}

// Takes lock_ although loadAppPlugins and the recursion below already hold it, so the lock must be
// one its owner can take again.
void AppPluginManager::doLoadAppPlugins(const tools::DirPath& folder) {
    CThreadSafetyExLock guard(&lock_);
    if (folder.str().empty()) return;
    tools::FileListing listing;
    tools::findFiles(folder, nullptr, listing);
    for (const tools::FilePath& file : listing.files()) {
        if (misc::compareNoCaseStr(file.ext(), ".plugin") != 0) continue;
        if (disabled_.count(file.fname()) != 0) continue;
        // Declared outside the try so that the handler can still ask for the id; it is null there
        // when the failure came before an object was made.
        std::unique_ptr<AppPlugin> plugin;
        try {
            auto store = std::make_unique<config::IniFileStore>();
            store->load(file);
            const std::string value = store->getString("Config", "Plugin", std::string(), true);
            if (value.empty()) throw Exception(istring(11601).format(file.fileName()));
            const std::string ext = tools::Path(value).ext();
            // The extension alone picks the class: "news.SO" is a library, "news.py" a script, and
            // a name without an extension is refused with 11602.
            if (isLibraryExtension(ext))
                plugin = std::make_unique<DllAppPlugin>(this);
            else if (ext.empty() || ext == ".")
                throw Exception(istring(11602).format(value));
            else
                plugin = std::make_unique<ScriptAppPlugin>(this);
            plugin->loadDefinition(std::move(store), file);
            const std::string id = plugin->getAppPluginId();
            // The first plug-in keeps a contested id, and "News" and "news" are the same id here.
            // The loser is destroyed at the end of this pass and raises no error event.
            if (plugins_.find(id) == plugins_.end()) {
                XLOG_ALWAYS() << "Loaded app plugin " << plugin->getDisplayName(true) << " from {" << file.str() << "}."
                              << std::endl;
                plugins_.emplace(id, std::move(plugin));
            } else {
                XLOG_ALWAYS() << "App plugin id " << tools::quoteString(id) << " of {" << file.str()
                              << "} is taken; the plugin is not used." << std::endl;
            }
        } catch (const std::exception& e) {
            const std::string message = istring(11606).format(tools::quoteString(file.fileName()), e.what());
            XLOG_ALWAYS() << message << std::endl;
            // The failed plug-in is destroyed at the end of this pass, so a receiver must not keep
            // the pointer. The loop then goes on with the next file.
            raiseEvent(AppPluginErrorEvent(std::time(nullptr), plugin.get(),
                                           plugin ? plugin->getAppPluginId() : std::string(), message));
        }
    }
    // Subfolders come after the folder's own files, so for a shared id a definition higher up wins
    // over those below it.
    for (const tools::DirPath& sub : listing.folders()) doLoadAppPlugins(sub);
}

AppPlugin* AppPluginManager::findAppPlugin(const std::string& id) const {
    CThreadSafetyExSharedLock guard(&lock_);
    auto it = plugins_.find(id);
    return it != plugins_.end() ? it->second.get() : nullptr;
}

std::vector<std::string> AppPluginManager::getAppPluginIds() const {
    CThreadSafetyExSharedLock guard(&lock_);
    std::vector<std::string> ids;
    for (const auto& entry : plugins_) ids.push_back(entry.first);
    return ids;
}

void AppPluginManager::setServerUrls(const std::string& appServerUrl, const std::string& appPluginServerUrl) {
    CThreadSafetyExLock guard(&lock_);
    // The values live outside the manager, so lock_ orders only the callers that come through it.
    setAppServerUrls(appServerUrl, appPluginServerUrl);
}
std::string AppPluginManager::getAppServerUrl() const {
    CThreadSafetyExSharedLock guard(&lock_);
    // The qualifier is needed: without it the method would call itself.
    return channels::getAppServerUrl();
}
std::string AppPluginManager::getAppPluginServerUrl() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channels::getAppPluginServerUrl();
}
void AppPluginManager::setApiToken(const std::string& token) {
    CThreadSafetyExLock guard(&lock_);
    channels::setApiToken(token);
}
std::string AppPluginManager::getApiToken() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channels::getApiToken();
}

// A shared lock is enough because the map stays as it is; each plug-in locks itself. The manager's
// lock is taken before a plug-in's, an order other code must keep.
void AppPluginManager::reloadParameterValues() {
    CThreadSafetyExSharedLock guard(&lock_);
    for (auto& entry : plugins_) entry.second->loadParameterValues();
}

void AppPluginManager::unloadAppPlugins(int waitSeconds) {
    AppPluginMap plugins;
    {
        CThreadSafetyExLock guard(&lock_);
        // Emptying the map under the lock and waiting without it lets calls under way still use
        // the manager; otherwise they could block on lock_ until the deadline.
        plugins.swap(plugins_);
    }
    // All refuse first, so no plug-in takes new calls while another's are
    // awaited; the wait is one for all.
    for (auto& entry : plugins) entry.second->refuseCalls();
    // With 10 seconds, a first plug-in that takes 7 leaves 3 for the others. A negative wait
    // counts as 0, which still releases idle plug-ins.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds > 0 ? waitSeconds : 0);
    for (auto& entry : plugins) {
        if (!entry.second->unload(deadline))
            XLOG_ALWAYS() << "App plugin " << entry.second->getDisplayName(true)
                          << " is still busy; it is unloaded when its last call ends." << std::endl;
    }
    // The local map owned the objects until now, so pointers found earlier stayed valid throughout
    // the wait.
    CThreadSafetyExLock guard(&lock_);
    for (auto& entry : plugins) retired_.push_back(std::move(entry.second));
}

}  // namespace channels
