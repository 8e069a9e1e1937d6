/*
 * Holds what application plug-ins have in common: settings read from a definition file, parameter
 * lookup, the output file and the gate that ends their service. loadDefinition fills the object
 * and ends by handing over to the subclass through load. lock_ guards the settings and the output
 * file, while callMutex_ guards the call count and the shutdown flags, so waiting for calls leaves
 * the settings readable. CallGuard counts the calls under way; once the gate is closed, unload or
 * the last guard to end releases the implementation.
 */
#include "channels/appPlugin.h"

#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/registries.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "config/pathMacros.h"
#include "misc/stringHelpers.h"
#include "tools/textUtils.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace channels {

using internal::istring;

namespace {

bool hasUrlScheme(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && i < 12 && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    return i > 0 && text.compare(i, 3, "://") == 0;
}

// Works byte by byte: "my-feed" becomes "my_feed", and a two-byte UTF-8 letter becomes two
// underscores.
std::string safeDisplayName(const std::string& id) {
    std::string name = id;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) c = '_';
    return name;
}

}  // namespace

AppPlugin::AppPlugin(AppPluginManager* manager) : manager_(manager) {}
// Defined here because the header only forward-declares IniFileStore, and deleting store_ needs
// the full type.
AppPlugin::~AppPlugin() = default;

void AppPlugin::refuseCalls() {
    std::lock_guard<std::mutex> guard(callMutex_);
    refusing_ = true;
}

bool AppPlugin::unload(std::chrono::steady_clock::time_point deadline) {
    {
        std::unique_lock<std::mutex> guard(callMutex_);
        refusing_ = true;
        if (released_) return true;
        // The count is tested before the deadline matters, so an idle plug-in is released even
        // when the deadline has passed. On a time-out the flag is set under the lock the last
        // guard also takes, so that guard cannot miss it.
        if (!callsEnded_.wait_until(guard, deadline, [this] { return callsUnderWay_ == 0; })) {
            releaseByLastCall_ = true;
            return false;
        }
        released_ = true;
    }
    releaseImplementation();
    return true;
}

// True from the moment a release is decided, which may be before releaseImplementation has
// finished, since that runs outside the mutex.
bool AppPlugin::isReleased() const {
    std::lock_guard<std::mutex> guard(callMutex_);
    return released_;
}

AppPlugin::CallGuard::CallGuard(AppPlugin& plugin) : plugin_(plugin) {
    std::lock_guard<std::mutex> guard(plugin_.callMutex_);
    // This must come before the increment: a guard whose constructor throws is never destroyed, so
    // a refused call would otherwise stay counted for good.
    if (plugin_.refusing_) throw Exception(istring(11675).format(plugin_.id_));
    ++plugin_.callsUnderWay_;
}

AppPlugin::CallGuard::~CallGuard() {
    bool release = false;
    {
        std::lock_guard<std::mutex> guard(plugin_.callMutex_);
        // The decrement and the decision share one lock, so of two calls under way only the one
        // taking the count from 1 to 0 can release.
        if (--plugin_.callsUnderWay_ == 0) {
            release = plugin_.releaseByLastCall_ && !plugin_.released_;
            if (release) plugin_.released_ = true;
        }
    }
    plugin_.callsEnded_.notify_all();
    if (release) plugin_.releaseImplementation();
}

tools::FilePath AppPlugin::resolveImplementation(config::IniFileStore& store, const tools::FilePath& path) {
    const std::string value = store.getString("Config", "Plugin", std::string(), true);
    if (value.empty()) throw Exception(istring(11601).format(path.str()));
    const tools::FilePath plugin(value);
    if (plugin.isAbsolute()) return plugin;
    return path.fileInSameDir(plugin.fileName());
}

void AppPlugin::loadDefinition(std::unique_ptr<config::IniFileStore> store, const tools::FilePath& path) {
    CThreadSafetyExLock guard(&lock_);
    store_ = std::move(store);
    configFile_ = path;
    config::IniFileStore& definition = *store_;
    const tools::FilePath plugin(definition.getString("Config", "Plugin", std::string(), true));
    // The id falls back to the implementation's base name and the display name to a cleaned id, so
    // the id is read first.
    id_ = definition.getString("Config", "AppPluginId", plugin.fname());
    displayName_ = definition.getString("Config", "AppPluginDisplayName", safeDisplayName(id_), true);
    authorName_ = definition.getString("Config", "AuthorName", std::string(), true);
    authorEmail_ = definition.getString("Config", "AuthorEmailAddress", std::string(), true);
    notes_ = definition.getString("Config", "PluginNotes", std::string());
    helpFile_ = definition.getString("Config", "HelpFile", std::string(), true);
    if (!helpFile_.empty() && !hasUrlScheme(helpFile_) && helpFile_[0] != '/')
        helpFile_ = path.fileInSameDir(helpFile_).str();

    // configFile_ must be set before settingsSection is used, and the definitions read before the
    // values they describe. load runs last, with lock_ still held exclusively.
    loadParameterDefinitions(definition, pluginDefinitions_, "PluginParameterDefinition-");
    ScriptingEngine::instance().loadParameterValues(pluginDefinitions_, settingsSection(), pluginValues_);
    loadParameterDefinitions(definition, channelDefinitions_, "ChannelParameterDefinition-");
    load(definition, path);
}

// Takes no lock, so callers must hold lock_. The key comes from the definition's path, not the id,
// so changing AppPluginId keeps the saved values.
std::string AppPlugin::settingsSection() const {
    std::string path = configFile_.str();
    config::makeUserDataMacroPath(path);
    return std::string(kAppPluginGlobalSettingsPrefix) + path;
}

std::string AppPlugin::getAppPluginId() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return id_;
}
std::string AppPlugin::getDisplayName(bool quote) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return quote ? tools::quoteString(displayName_) : displayName_;
}
std::string AppPlugin::getAuthorName() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return authorName_;
}
std::string AppPlugin::getAuthorEmailAddress() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return authorEmail_;
}
std::string AppPlugin::getPluginNotes() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return notes_;
}
std::string AppPlugin::getHelpFile() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return helpFile_;
}
tools::FilePath AppPlugin::getConfigFilename() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return configFile_;
}
ParameterDefinitionList AppPlugin::getPluginParameterDefinitions() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return pluginDefinitions_;
}
ParameterValueMap AppPlugin::getPluginParameterValues() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return pluginValues_;
}
ParameterDefinitionList AppPlugin::getChannelParameterDefinitions() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelDefinitions_;
}
size_t AppPlugin::getPluginParameterDefinitionCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return pluginDefinitions_.size();
}
size_t AppPlugin::getChannelParameterDefinitionCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelDefinitions_.size();
}

// Replaces the whole map instead of merging. Saving under the same lock keeps concurrent callers
// from storing one set while another stays in memory.
void AppPlugin::setPluginParameterValues(const ParameterValueMap& values) {
    CThreadSafetyExLock guard(&lock_);
    pluginValues_ = values;
    ScriptingEngine::instance().saveParameterValues(settingsSection(), pluginDefinitions_, pluginValues_);
}

void AppPlugin::loadParameterValues() {
    CThreadSafetyExLock guard(&lock_);
    ScriptingEngine::instance().loadParameterValues(pluginDefinitions_, settingsSection(), pluginValues_);
}

bool AppPlugin::getParameterValue(const ParameterValueMap* channelValues, const std::string& name,
                                  std::string& value) const {
    // A channel's entry wins even when it is empty.
    if (channelValues != nullptr) {
        auto it = channelValues->find(name);
        if (it != channelValues->end()) {
            value = it->second;
            return true;
        }
    }
    CThreadSafetyExSharedLock guard(&lock_);
    auto it = pluginValues_.find(name);
    if (it == pluginValues_.end()) return false;
    value = it->second;
    return true;
}

bool AppPlugin::getIntParameter(const ParameterValueMap* channelValues, const std::string& name, int32_t& value) const {
    std::string text;
    if (!getParameterValue(channelValues, name, text)) return false;
    misc::trim(text);
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno only on failure, so an old error must be cleared first. "30" gives 30,
    // "30s" fails because end stops at the "s", and 3000000000 fits a 64-bit long but fails the
    // range check. On failure value keeps its old content.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

int32_t AppPlugin::scriptTimeout(const ParameterValueMap* channelValues) const {
    int32_t timeout = 0;
    // An unreadable first name also leads to the second: "abc" and then "60" give 60. A negative
    // result such as -5 becomes 0.
    if (!getIntParameter(channelValues, "Script timeout", timeout) &&
        !getIntParameter(channelValues, "ScriptTimeout", timeout))
        timeout = 0;
    return timeout < 0 ? 0 : timeout;
}

tools::FilePath AppPlugin::getOutputStream() {
    CThreadSafetyExLock guard(&lock_);
    // One file serves all callers until releaseOutputStream; the next call then makes a new one.
    // The lock covers its creation, not what callers write to the path.
    if (!outputFile_) outputFile_ = std::make_unique<tools::TempFile>(".html");
    return outputFile_->path();
}

void AppPlugin::releaseOutputStream() {
    CThreadSafetyExLock guard(&lock_);
    outputFile_.reset();
}

}  // namespace channels
