// The channel hook base, the script hook and the library hook.

#include "archive/itemMetadataTemplateProcessor.h"
#include "channels/callHostProtocol.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelEvents.h"
#include "channels/channelHook.h"
#include "channels/channelHookLibrary.h"
#include "channels/channelState.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/registries.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "config/pathMacros.h"
#include "misc/stringHelpers.h"
#include "platform/threadId.h"
#include "tools/externalCommand.h"
#include "tools/guid.h"
#include "tools/istring.h"
#include "tools/stat.h"
#include "tools/textUtils.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace channels {

using internal::istring;

namespace {

// The definitions and values of a hook file's global parameters. All hooks loaded from that file
// share them, unlike channel parameters, whose values sit in each hook's own values_.
struct GlobalParameters {
    ParameterDefinitionList definitions;
    ParameterValueMap values;
};

// The caches every attachment of one hook file shares, keyed by its path.
struct HookTypeCaches {
    // Each map has its own lock. Code that needs both a hook's lock_ and one of these takes lock_
    // first or lets it go before; asking for lock_ while holding a cache lock would allow two
    // threads to block each other.
    CThreadSafetyEx globalLock;
    std::map<std::string, GlobalParameters> global;
    CThreadSafetyEx channelLock;
    std::map<std::string, ParameterDefinitionList> channelDefinitions;
    CThreadSafetyEx commandLock;
    std::map<std::string, ChannelHookCommandDefinitionList> commands;
};

// Made on first use and never deleted, so a thread still running while the process exits does not
// meet destroyed maps or locks.
HookTypeCaches& caches() {
    static HookTypeCaches* instance = new HookTypeCaches;
    return *instance;
}

// loadDefinition() and saveAttachment() both get the section name here, from the path after the
// macro step, so that values are read back from the section they were saved to.
std::string globalSettingsSection(const tools::FilePath& hookFile) {
    std::string path = hookFile.str();
    config::makeUserDataMacroPath(path);
    return "Channel Hook Global Settings: " + path;
}

std::unique_ptr<config::IniFileStore> loadIni(const tools::FilePath& path) {
    auto store = std::make_unique<config::IniFileStore>();
    store->load(path);
    return store;
}

bool hasUrlScheme(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && i < 12 && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    return i > 0 && text.compare(i, 3, "://") == 0;
}

// Gives the extension without its dot, whether or not ext() includes one, as isLibraryExtension()
// compares bare names.
std::string extensionOf(const tools::Path& path) {
    std::string ext = path.ext();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

bool isLibraryExtension(const std::string& ext) {
    return strcasecmp(ext.c_str(), "so") == 0 || strcasecmp(ext.c_str(), "dll") == 0;
}

// The feed items an event carries, for the templates in parameter values. Another kind of event
// gives an empty list, and writeSettings() then writes the values without running templates.
std::vector<archive::Item*> eventItems(const Event& event) {
    if (auto* e = dynamic_cast<const NewFeedItemEvent*>(&event)) return {e->getItem()};
    if (auto* e = dynamic_cast<const ConsolidatedNewFeedItemsEvent*>(&event)) return e->getItems();
    if (auto* e = dynamic_cast<const RevisedFeedItemsEvent*>(&event)) return e->getItems();
    return {};
}

// A library's output file, read up to the limit that script output gets;
// false when the file holds more.
bool readCapped(const tools::FilePath& path, size_t limit, std::string& text) {
    // A file that cannot be opened reads as empty text with true, the same as a library that wrote
    // nothing.
    std::ifstream in(path.str(), std::ios::binary);
    text.clear();
    char buffer[65536];
    // The last read usually comes up short and fails, yet its bytes count: 70000 bytes arrive as
    // 65536 and then 4464. The gcount() test keeps that tail, and the next read, on the failed
    // stream, gets 0 bytes and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const size_t n = size_t(in.gcount());
        // Checked before appending, so text never grows past the limit. A file of exactly limit
        // bytes still passes.
        if (text.size() + n > limit) {
            text.clear();
            return false;
        }
        text.append(buffer, n);
    }
    return true;
}

// The request file for the log, secure parameter values masked.
void dumpRequest(const config::IniFileStore& request, const ParameterDefinitionList& global,
                 const ParameterDefinitionList& channel) {
    std::ostringstream text;
    request.dump(text);
    const std::string dump = text.str();
    std::ostringstream masked;
    std::istringstream lines(dump);
    std::string line;
    // Works on the dumped text, so a masked name is matched in whichever section it appears.
    // Leading spaces and letter case are ignored: with a masked "Token", the line "token=abc"
    // becomes "token=********".
    while (std::getline(lines, line)) {
        for (const ParameterDefinitionList* list : {&global, &channel})
            for (const ParameterDefinition& definition : *list) {
                if (!definition.isMasked()) continue;
                const std::string prefix = definition.getName() + "=";
                size_t at = line.find_first_not_of(' ');
                if (at != std::string::npos && strncasecmp(line.c_str() + at, prefix.c_str(), prefix.size()) == 0)
                    line = line.substr(0, at + prefix.size()) + "********";
            }
        masked << "  " << line << '\n';
    }
    XLOG(channelHookInvocationFilesGroup) << "--- BEGIN CONFIG FILE ---\n"
                                          << masked.str() << "--- END CONFIG FILE ---" << std::endl;
}

}  // namespace

// ---------------------------------------------------------------------------

ChannelHook::ChannelHook() : settingsFile_(".ini") {}
ChannelHook::~ChannelHook() = default;

// Reads only enough to choose the class. The hook comes back without its definition, so
// loadDefinition() or loadAttachment() has to follow before it is used.
std::unique_ptr<ChannelHook> ChannelHook::createFromFile(const tools::FilePath& hookFile) {
    std::unique_ptr<config::IniFileStore> store = loadIni(hookFile);
    const std::string script = store->getString("Config", "ScriptFilename", std::string(), true);
    if (script.empty()) throw Exception(istring(11603).format(hookFile.str()));
    if (isLibraryExtension(extensionOf(tools::Path(script)))) return std::make_unique<DllChannelHook>();
    return std::make_unique<ScriptChannelHook>();
}

// Holds lock_ throughout, while loadAttachment() may already hold it and loadImplementation() can
// take it again through getters such as getScriptFilename(). The lock therefore has to allow
// re-entry by the thread that owns it.
void ChannelHook::loadDefinition(const tools::FilePath& hookFile) {
    CThreadSafetyExLock guard(&lock_);
    std::unique_ptr<config::IniFileStore> store = loadIni(hookFile);
    hookFile_ = hookFile;
    std::string script = store->getString("Config", "ScriptFilename", std::string(), true);
    while (script.size() > 1 && script.back() == '/') script.pop_back();
    // A bare name is looked up beside the hook file: "run.sh" in /hooks/a.ini becomes
    // /hooks/run.sh. A name with a slash is used as written, so "sub/run.sh" is not resolved
    // against the hook's folder.
    if (script.find('/') == std::string::npos)
        scriptFile_ = hookFile.fileInSameDir(script);
    else
        scriptFile_ = tools::FilePath(script);
    displayName_ = store->getString("Config", "DisplayName", hookFile.fileName(), true);
    authorName_ = store->getString("Config", "AuthorName", std::string(), true);
    authorEmail_ = store->getString("Config", "AuthorEmailAddress", std::string(), true);
    notes_ = store->getString("Config", "Notes", std::string(), false);
    helpFile_ = store->getString("Config", "HelpFile", std::string(), true);
    // URLs and absolute paths stay as they are; other names, also those with a subfolder, are
    // resolved against the hook file's folder.
    if (!helpFile_.empty() && !hasUrlScheme(helpFile_) && helpFile_[0] != '/')
        helpFile_ = hookFile.fileInSameDir(helpFile_).str();

    // Cleared first so that an event switched off in the hook file since the last load does not
    // stay enabled.
    events_.clear();
    {
        config::ReadLockedStoreSection events(*store, "Events");
        if (events) {
            std::vector<std::string> names;
            events->getKeyNames(names);
            // Only names with a nonzero number are kept, so "SomeEvent=0" and a missing key mean
            // the same to isEventEnabled().
            for (const std::string& name : names)
                if (events->getInt(name, 0) != 0) events_.insert(name);
        }
    }

    HookTypeCaches& cache = caches();
    {
        // Global parameters are loaded at every load, unlike the channel definitions and commands
        // below. The exclusive lock covers the whole update, as the reference points into the
        // shared map.
        CThreadSafetyExLock globalGuard(&cache.globalLock);
        GlobalParameters& global = cache.global[hookFile.str()];
        loadParameterDefinitions(*store, global.definitions, "GlobalChannelHookParameterDefinition-");
        ScriptingEngine::instance().loadParameterValues(global.definitions, globalSettingsSection(hookFile),
                                                        global.values);
    }
    {
        CThreadSafetyExLock channelGuard(&cache.channelLock);
        // Read once per hook file and then kept for the process. A later edit of these definitions
        // in the hook file is not picked up by loading the hook again. The same goes for the
        // commands below.
        if (cache.channelDefinitions.find(hookFile.str()) == cache.channelDefinitions.end()) {
            ParameterDefinitionList list;
            loadParameterDefinitions(*store, list, "ChannelHookParameterDefinition-");
            cache.channelDefinitions[hookFile.str()] = std::move(list);
        }
    }
    {
        CThreadSafetyExLock commandGuard(&cache.commandLock);
        if (cache.commands.find(hookFile.str()) == cache.commands.end()) {
            ChannelHookCommandDefinitionList list;
            // Sections are numbered from 1 and the first one without a name ends the list: with
            // sections 1, 2 and 4, the fourth is never read.
            for (int n = 1;; ++n) {
                const std::string section = "ChannelHookCommandDefinition-" + std::to_string(n);
                const std::string name = store->getString(section, "Name", std::string(), true);
                if (name.empty()) break;
                list.push_back({name, store->getString(section, "DisplayName", std::string(), true)});
            }
            cache.commands[hookFile.str()] = std::move(list);
        }
    }
    // Comes last because an implementation relies on the fields set above; the library hook takes
    // its file from getScriptFilename().
    loadImplementation(*store, hookFile);
}

// The base has nothing to load. DllChannelHook overrides this to check its library and prepare the
// worker.
void ChannelHook::loadImplementation(config::IniFileStore&, const tools::FilePath&) {}

// A plain ChannelHook can hold a definition and parameters but cannot run anything, so both invoke
// methods throw here.
std::pair<std::string, std::string> ChannelHook::invokeEvent(Channel*, const tools::FilePath&) {
    throw Exception(istring(11614));
}
std::pair<std::string, std::string> ChannelHook::invokeCommand(Channel*, const tools::FilePath&) {
    throw Exception(istring(11614));
}

// The definition has to be loaded first: it supplies the default display name, which the
// attachment's own name then replaces, and the channel definitions that the values are read with.
void ChannelHook::loadAttachment(const tools::FilePath& hookFile, config::Store& channelStore,
                                 const std::string& configSection, const std::string& settingsSection) {
    CThreadSafetyExLock guard(&lock_);
    loadDefinition(hookFile);
    std::unique_ptr<config::StoreSection> settingsCopy;
    {
        config::ReadLockedStoreSection section(channelStore, configSection);
        const std::string name = config::getStringOr(section.get(), "_DisplayName", true, std::string());
        if (!name.empty()) displayName_ = name;
        logEnabled_ = config::getIntOr(section.get(), "_EnableLogFile", 0) != 0;
        // An id the hook already has wins over the stored one, so loading again does not change
        // its identity. With neither, a new one is made below.
        if (instanceId_.empty()) instanceId_ = config::getStringOr(section.get(), "_InstanceId", true, std::string());
    }
    if (instanceId_.empty()) instanceId_ = tools::createGuid();
    {
        HookTypeCaches& cache = caches();
        CThreadSafetyExSharedLock channelGuard(&cache.channelLock);
        // Taken with lock_ already held, in the lock order the other methods follow.
        loadParameterValues(cache.channelDefinitions[hookFile.str()], channelStore, configSection, values_);
    }
    // The channel's stored settings are copied into the hook's temporary file. writeSettings()
    // gives hooks that file's name, and saveAttachment() copies its contents back into the
    // channel, so changes a hook makes there can be kept.
    config::IniFileStore settings;
    {
        config::ReadLockedStoreSection from(channelStore, settingsSection);
        if (from) {
            std::vector<std::string> keys;
            from->getKeyNames(keys);
            config::WriteLockedStoreSection to(settings, "Settings");
            for (const std::string& key : keys) to->setVal(key, from->getVal(key, false, std::string()));
        }
    }
    settings.saveAs(settingsFile_.path(), true);
}

void ChannelHook::saveAttachment(config::Store& channelStore, const std::string& configSection,
                                 const std::string& settingsSection) {
    HookTypeCaches& cache = caches();
    const tools::FilePath hookFile = getHookFilename();
    {
        // Writes the values shared by all hooks of this file, so saving one attachment also saves
        // global changes made through another.
        CThreadSafetyExSharedLock globalGuard(&cache.globalLock);
        auto it = cache.global.find(hookFile.str());
        if (it != cache.global.end())
            ScriptingEngine::instance().saveParameterValues(globalSettingsSection(hookFile), it->second.definitions,
                                                            it->second.values);
    }
    // The settings file is read into memory before the channel's section is deleted. An exception
    // while reading then leaves the stored settings untouched.
    std::map<std::string, std::string> settings;
    {
        std::unique_ptr<config::IniFileStore> file = loadIni(settingsFile_.path());
        config::ReadLockedStoreSection section(*file, "Settings");
        if (section) {
            std::vector<std::string> keys;
            section->getKeyNames(keys);
            for (const std::string& key : keys) settings[key] = section->getVal(key, false, std::string());
        }
    }
    config::ScopedDeferSave deferred(channelStore);
    // Deleting the section first drops keys the hook has removed: with a and b stored and only a
    // in the file, b would otherwise live on.
    channelStore.deleteSection(settingsSection);
    {
        config::WriteLockedStoreSection to(channelStore, settingsSection);
        for (const auto& [key, value] : settings) to->setVal(key, value);
    }
    // getInstanceId() takes lock_ exclusively, as it may create the id, so it has to run before
    // the shared lock below is held.
    const std::string id = getInstanceId();
    CThreadSafetyExSharedLock guard(&lock_);
    {
        config::WriteLockedStoreSection section(channelStore, configSection);
        section->setVal("_DisplayName", displayName_);
        section->setVal("_EnableLogFile", logEnabled_ ? "1" : "0");
        section->setVal("_InstanceId", id);
    }
    CThreadSafetyExSharedLock channelGuard(&cache.channelLock);
    saveParameterValues(channelStore, configSection, cache.channelDefinitions[hookFile.str()], values_);
}

// Builds the file that tells a hook what to do. A null event means a command, and only then is
// commandName used. The caller owns the returned file and has to keep it until the hook has
// finished reading it.
std::unique_ptr<tools::TempFile> ChannelHook::buildRequest(Channel* channel, const Event* event,
                                                           const std::string& commandName,
                                                           const std::vector<archive::Item*>& items) {
    std::unique_ptr<config::IniFileStore> request = createScriptSystemStore(channel, std::time(nullptr));
    writeSettings(*request, items, channel);
    writeScriptSystemValues(*request, "Config");
    {
        config::WriteLockedStoreSection config(*request, "Config");
        // The channel's address as a decimal number, 0 without a channel. It means something only
        // in this process and while the channel exists.
        const uint64_t channelCookie = reinterpret_cast<uintptr_t>(channel);
        if (event != nullptr) {
            config->setVal("Command", "ProcessEvent");
            config->setVal("EventName", event->getKind());
            config->setULong("LocalChannelId", channel != nullptr ? channel->getLocalChannelId() : 0);
        } else {
            config->setVal("Command", "ProcessCommand");
            config->setVal("CommandName", commandName);
        }
        // The display name and home page are written for events only; a command gets just the
        // channel's file names. Without a channel these entries are left out altogether.
        if (channel != nullptr) {
            config->setVal("ChannelConfigFile", channel->getChannelFilename().str());
            if (event != nullptr) {
                config->setVal("ChannelDisplayName", channel->getDisplayName(0, false, -1).asText());
                config->setVal("ChannelHomeUrl", channel->getConfig().getHomeUrl().toString());
            }
            config->setVal("LastFeed", channel->getXmlFilename().str());
        }
        config->setVal("hChannelCookie", std::to_string(channelCookie));
        config->setVal("hChannelHookCookie", std::to_string(getCookie()));
    }
    if (event != nullptr) event->writeParameters(*request, "Config");

    auto file = std::make_unique<tools::TempFile>(".ini");
    writeInvocationFile(*request, file->path());
    // The request names the channel's files, so the channel is saved before the hook is invoked.
    if (channel != nullptr && channel->getStore() != nullptr) channel->save(true);
    // The definitions are gathered only when the dump is wanted. Their values are not needed: the
    // definitions alone say which names to mask.
    if (channelHookInvocationFilesGroup.enabled()) {
        ParameterDefinitionList global, local;
        ParameterValueMap ignored;
        getGlobalParameters(global, ignored);
        getChannelParameters(local, ignored);
        dumpRequest(*request, global, local);
    }
    return file;
}

// Events that are switched off, globally or in this hook, cost no request file. For the others the
// whole request is built on the raising thread, even when delivery happens later.
void ChannelHook::raiseEvent(Channel* channel, const Event& event) {
    if (!areChannelHookEventsEnabled()) return;
    const std::string kind = event.getKind();
    if (!isEventEnabled(kind)) return;
    XLOG(channelHooksGroup) << "Raising " << getDisplayName(true) << " channel hook event for channel "
                            << shortChannelName(channel) << ":\n  " << event.description() << std::endl;
    // For an event that is queued, this covers building and queueing the request, not the
    // library's run.
    tools::ElapsedTimeStatTimer timing(
        tools::StatGroup::getElapsedTimeStat("path", &channelHookEventStats, kind, getHookFilename().str()), nullptr);
    std::unique_ptr<tools::TempFile> request = buildRequest(channel, &event, std::string(), eventItems(event));
    log("Raising the channel event: " + kind);
    // True means the request was moved into the queue and the pointer here is empty, so nothing
    // below may touch it. On false the request must still be in place, as the direct call uses it.
    if (deliverLater(request)) return;
    // An exception from a direct call reaches whoever raised the event, whereas deliverQueued()
    // logs it, having no caller to pass it to.
    auto [out, err] = invokeEvent(channel, request->path());
    logOutput(out, err);
}

// The base never queues; scripts run on the thread that raises the event.
bool ChannelHook::deliverLater(std::unique_ptr<tools::TempFile>&) { return false; }

namespace {
// One flag per thread, off at first. Turning it on affects only events raised by the same thread;
// other threads go on delivering directly.
thread_local bool tlsDeliverHookEventsLater = false;
}  // namespace

void setHookEventsDeliveredLater(bool on) { tlsDeliverHookEventsLater = on; }

// Commands are never queued, so the caller waits for the result. wroteErrors may be null, and it
// is left unset when building the request or the call throws.
void ChannelHook::executeCommand(Channel* channel, const std::string& commandName, bool* wroteErrors) {
    XLOG(channelHooksGroup) << "Executing " << getDisplayName(true) << " channel hook command " << commandName
                            << " for channel " << shortChannelName(channel) << ":" << std::endl;
    std::unique_ptr<tools::TempFile> request = buildRequest(channel, nullptr, commandName, {});
    log("Executing the channel command: " + commandName);
    auto [out, err] = invokeCommand(channel, request->path());
    logOutput(out, err);
    if (wroteErrors != nullptr) *wroteErrors = !err.empty();
}

namespace {

// What the item metadata templates need of the channel.
class HookTemplateChannel : public archive::TemplateChannel {
public:
    // Keeps a borrowed pointer, which may be null: templates then see no feed and empty channel
    // details. The object lives only as long as one writeSettings() call.
    explicit HookTemplateChannel(Channel* channel) : channel_(channel) {}
    std::unique_ptr<archive::MetadataGroup> copyLastFeedMetadata() const override {
        return channel_ != nullptr ? channel_->getState().getLastFeedInfo() : nullptr;
    }
    archive::ChannelDisplayInfo getDisplayInfo() const override {
        archive::ChannelDisplayInfo info;
        if (channel_ == nullptr) return info;
        const ChannelConfig& config = channel_->getConfig();
        info.name = config.getDisplayName(0, false, -1);
        info.description = config.getDescription();
        info.homeUrl = config.getHomeUrl().toString();
        info.imageUrl = config.getImageUrl().toString();
        return info;
    }

private:
    Channel* channel_;
};

void writeParameterSection(config::Store& request, const std::string& sectionName,
                           const ParameterDefinitionList& definitions, const ParameterValueMap& values,
                           archive::ItemMetadataTemplateProcessor* items) {
    config::WriteLockedStoreSection section(request, sectionName);
    // Goes by the definitions, so a value whose name is no longer defined is not written, and a
    // defined name without a value gets its default.
    for (const ParameterDefinition& definition : definitions) {
        auto it = values.find(definition.getName());
        std::string value = it != values.end() ? it->second : definition.getDefaultValue();
        // Templates run only for parameters marked for it and only when the event has items.
        // Otherwise the raw text is written, template codes included.
        if (items != nullptr && definition.getProcessItemMetadata()) {
            std::ostringstream out;
            items->run(value, nullptr, out, std::string());
            value = out.str();
        }
        section->setVal(definition.getName(), value);
    }
}

}  // namespace

void ChannelHook::writeSettings(config::Store& request, const std::vector<archive::Item*>& items, Channel* channel) {
    // Declared before the processor, which keeps working with its address; locals are destroyed in
    // reverse order, so the processor goes first.
    HookTemplateChannel templateChannel(channel);
    std::unique_ptr<archive::ItemMetadataTemplateProcessor> processor;
    if (!items.empty()) processor = std::make_unique<archive::ItemMetadataTemplateProcessor>(&templateChannel, items);
    ParameterDefinitionList definitions;
    ParameterValueMap values;
    getGlobalParameters(definitions, values);
    // Global and channel parameters go into separate sections, so a name defined in both reaches
    // the hook twice. getParameterValue(), in contrast, lets the channel's value hide the global
    // one.
    writeParameterSection(request, "GlobalChannelHookParameters", definitions, values, processor.get());
    {
        config::WriteLockedStoreSection section(request, "Config");
        section->setVal("ChannelHookConfigFilename", getHookFilename().str());
        section->setVal("SettingsFilename", settingsFile_.path().str());
        section->setVal("SettingsSectionName", "Settings");
    }
    // Both variables are reused; the getter replaces their contents, so no global parameter leaks
    // into the channel section.
    getChannelParameters(definitions, values);
    writeParameterSection(request, "ChannelHookParameters", definitions, values, processor.get());
}

// The program's log group gets each line. The hook's own text, which getLogText() returns, grows
// only while its log is enabled.
void ChannelHook::log(const std::string& line) {
    XLOG(channelHooksGroup) << line << std::endl;
    CThreadSafetyExLock guard(&lock_);
    if (!logEnabled_) return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    logText_ << stamp << line << '\n';
    // The log lives in memory for as long as the hook: past its limit it
    // keeps its newer half, from the start of a line.
    constexpr std::streamoff kMaxLogText = 8 << 20, kKeptLogText = 4 << 20;
    if (logText_.tellp() > kMaxLogText) {
        std::string text = logText_.str();
        // For example, 8388708 bytes are over the limit of 8388608, so from becomes 4194404, and
        // the cut then moves on past the next line break so that no half line opens the log.
        size_t from = text.size() - size_t(kKeptLogText);
        const size_t lineStart = text.find('\n', from);
        from = lineStart != std::string::npos ? lineStart + 1 : from;
        logText_.str(text.substr(from));
        // str() puts the write position back at the start. Without this seek the next line would
        // overwrite the kept text, and tellp() would report the wrong length.
        logText_.seekp(0, std::ios::end);
    }
}

void ChannelHook::logOutput(const std::string& outputText, const std::string& errorText) {
    if (!outputText.empty()) {
        if (isLogEnabled())
            log("STDOUT:\n" + misc::indentedBlock(outputText));
        else
            XLOG(channelHooksGroup) << "STDOUT:\n" << misc::indentedBlock(outputText) << std::flush;
    }
    if (!errorText.empty()) {
        // What the hook says went wrong reaches the program's log too, line
        // by line with the hook's name, as a crash or a hang of it does:
        // its own log may be off, and a program without a window has no
        // sheet that shows it.
        const std::string name = getDisplayName(true);
        size_t start = 0;
        while (start < errorText.size()) {
            size_t end = errorText.find('\n', start);
            if (end == std::string::npos) end = errorText.size();
            const std::string line = errorText.substr(start, end - start);
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                XLOG_ALWAYS() << istring(11667).format(name, line) << std::endl;
            start = end + 1;
        }
        if (isLogEnabled()) {
            log("STDERR:\n" + misc::indentedBlock(errorText));
        } else {
            setLogEnabled(true);
            log(std::string(istring(11701)) + "\n" + misc::indentedBlock(errorText));
            setLogEnabled(false);
        }
    }
}

// The getters return copies made under the lock, so callers can use the result while another
// thread reloads the hook.
tools::FilePath ChannelHook::getHookFilename() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return hookFile_;
}
tools::FilePath ChannelHook::getScriptFilename() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return scriptFile_;
}
std::string ChannelHook::getDisplayName(bool quote) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return quote ? tools::quoteString(displayName_) : displayName_;
}
void ChannelHook::setDisplayName(const std::string& name) {
    CThreadSafetyExLock guard(&lock_);
    displayName_ = name;
}
std::string ChannelHook::getAuthorName() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return authorName_;
}
std::string ChannelHook::getAuthorEmailAddress() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return authorEmail_;
}
std::string ChannelHook::getNotes() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return notes_;
}
std::string ChannelHook::getHelpFile() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return helpFile_;
}
// Creates an id on first request if none was loaded, so it needs the exclusive lock.
// saveAttachment() then makes that id permanent.
std::string ChannelHook::getInstanceId() {
    CThreadSafetyExLock guard(&lock_);
    if (instanceId_.empty()) instanceId_ = tools::createGuid();
    return instanceId_;
}
std::string ChannelHook::getLogText() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return logText_.str();
}
bool ChannelHook::isLogEnabled() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return logEnabled_;
}
void ChannelHook::setLogEnabled(bool on) {
    CThreadSafetyExLock guard(&lock_);
    logEnabled_ = on;
}
bool ChannelHook::isEventEnabled(const std::string& eventName) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return events_.count(eventName) != 0;
}

// Replaces both outputs, with empty ones when the hook file has not been loaded. The key is
// fetched first because getHookFilename() takes lock_, which must not be requested under a cache
// lock.
void ChannelHook::getGlobalParameters(ParameterDefinitionList& definitions, ParameterValueMap& values) const {
    HookTypeCaches& cache = caches();
    const std::string key = getHookFilename().str();
    CThreadSafetyExSharedLock guard(&cache.globalLock);
    auto it = cache.global.find(key);
    definitions = it != cache.global.end() ? it->second.definitions : ParameterDefinitionList();
    values = it != cache.global.end() ? it->second.values : ParameterValueMap();
}
// Changes the values for all hooks of this file at once, in memory only; a later saveAttachment()
// by one of them stores them.
void ChannelHook::setGlobalParameterValues(const ParameterValueMap& values) {
    HookTypeCaches& cache = caches();
    const std::string key = getHookFilename().str();
    CThreadSafetyExLock guard(&cache.globalLock);
    cache.global[key].values = values;
}
// The two locks are held one after the other, not together. Definitions are shared through the
// cache, while the values belong to this hook.
void ChannelHook::getChannelParameters(ParameterDefinitionList& definitions, ParameterValueMap& values) const {
    HookTypeCaches& cache = caches();
    const std::string key = getHookFilename().str();
    {
        CThreadSafetyExSharedLock guard(&cache.channelLock);
        auto it = cache.channelDefinitions.find(key);
        definitions = it != cache.channelDefinitions.end() ? it->second : ParameterDefinitionList();
    }
    CThreadSafetyExSharedLock guard(&lock_);
    values = values_;
}
// Replaces the whole map. Names missing from it have no value until
// applyChannelParameterDefaults() fills them in.
void ChannelHook::setChannelParameterValues(const ParameterValueMap& values) {
    CThreadSafetyExLock guard(&lock_);
    values_ = values;
}
// The channel's value is tried before the global one. An empty channel value counts as found and
// hides the global value. Definition defaults are not consulted, and value is left alone on false.
bool ChannelHook::getParameterValue(const std::string& name, std::string& value) const {
    {
        CThreadSafetyExSharedLock guard(&lock_);
        auto it = values_.find(name);
        if (it != values_.end()) {
            value = it->second;
            return true;
        }
    }
    HookTypeCaches& cache = caches();
    const std::string key = getHookFilename().str();
    CThreadSafetyExSharedLock guard(&cache.globalLock);
    auto type = cache.global.find(key);
    if (type == cache.global.end()) return false;
    auto it = type->second.values.find(name);
    if (it == type->second.values.end()) return false;
    value = it->second;
    return true;
}
bool ChannelHook::getIntParameter(const std::string& name, int32_t& value) const {
    std::string text;
    if (!getParameterValue(name, text)) return false;
    std::string trimmed = text;
    misc::trim(trimmed);
    if (trimmed.empty()) return false;
    char* end = nullptr;
    // strtol() reports overflow through errno but does not clear it, so an old error would
    // otherwise make a good number look bad.
    errno = 0;
    const long parsed = std::strtol(trimmed.c_str(), &end, 10);
    // The whole text has to be a decimal number that fits 32 bits: " 30 " gives 30, while "30s"
    // and "3000000000" fail. The latter fits a 64-bit long, hence the explicit range test. On
    // failure value keeps what the caller put there.
    if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}
// Fills in only names that have no value; one deliberately set to empty stays empty.
void ChannelHook::applyChannelParameterDefaults() {
    ParameterDefinitionList definitions;
    ParameterValueMap values;
    // Called before the exclusive lock is taken, as it locks for itself. The loop looks in values_
    // again rather than in this copy, which may be out of date by then.
    getChannelParameters(definitions, values);
    CThreadSafetyExLock guard(&lock_);
    for (const ParameterDefinition& definition : definitions)
        if (values_.find(definition.getName()) == values_.end())
            values_[definition.getName()] = definition.getDefaultValue();
}
ChannelHookCommandDefinitionList ChannelHook::getCommandDefinitions() const {
    HookTypeCaches& cache = caches();
    const std::string key = getHookFilename().str();
    CThreadSafetyExSharedLock guard(&cache.commandLock);
    auto it = cache.commands.find(key);
    return it != cache.commands.end() ? it->second : ChannelHookCommandDefinitionList();
}

// ---------------------------------------------------------------------------

std::pair<std::string, std::string> ScriptChannelHook::invokeEvent(Channel* channel,
                                                                   const tools::FilePath& requestFile) {
    return runScript(channel, requestFile);
}
std::pair<std::string, std::string> ScriptChannelHook::invokeCommand(Channel* channel,
                                                                     const tools::FilePath& requestFile) {
    return runScript(channel, requestFile);
}

std::pair<std::string, std::string> ScriptChannelHook::runScript(Channel*, const tools::FilePath& requestFile) {
    int32_t timeout = 0;
    // The second name is tried when the first is missing or not a number, such as "30s". A first
    // value of -5 does parse, so the second is not tried and the next line makes it 0.
    if (!getIntParameter("Script timeout", timeout) && !getIntParameter("ScriptTimeout", timeout)) timeout = 0;
    if (timeout < 0) timeout = 0;
    const tools::FilePath script = getScriptFilename();
    const std::vector<std::string> commandLine = getScriptCommandLine(requestFile, script);
    std::string out, err;
    runScriptCommandText(script.dirPath(), commandLine, ScriptingEngine::instance(), out, err, timeout);
    return {out, err};
}

// ---------------------------------------------------------------------------

namespace {

// Seconds a library gets to load.
constexpr int kLibraryLoadTimeout = 10;

}  // namespace

struct ChannelHookLibrary {
    // Opens and checks the file and throws if it is refused. worker stays null until
    // loadImplementation() has seen a trial start succeed.
    explicit ChannelHookLibrary(const std::string& path) : library(path) {}
    internal::CheckedLibrary library;
    // The library's calls run in a call host of their own, so a crash or a
    // hang costs that process only; it stays for the next call and keeps
    // the library's state.
    std::unique_ptr<internal::IsolatedWorker> worker;
};

DllChannelHook::DllChannelHook() = default;

// The delivery thread uses this object's queue, library and log, so it has to end before any
// member goes. Destroying a std::thread that is still joinable would also terminate the program.
DllChannelHook::~DllChannelHook() { stopDelivering(); }

// Ends the delivery thread. Events still queued are dropped, not delivered.
void DllChannelHook::stopDelivering() {
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        // While this is set, deliverLater() accepts nothing, so no new thread can start while the
        // old one is being joined.
        quitting_ = true;
        queue_.clear();
    }
    queueChanged_.notify_all();
    // A call under way ends now rather than at its time-out.
    if (library_ && library_->worker) library_->worker->abandon(istring(11666));
    // queueMutex_ must not be held here, because the thread needs it to see quitting_ and return.
    if (deliverer_.joinable()) deliverer_.join();
    std::lock_guard<std::mutex> guard(queueMutex_);
    // Makes the hook usable again after a reload. The joined thread is no longer joinable, so the
    // next queued event starts a new one.
    quitting_ = false;
}

bool DllChannelHook::deliverLater(std::unique_ptr<tools::TempFile>& request) {
    // Without a library the event is not queued, and the direct call reports that to the caller
    // instead.
    if (!tlsDeliverHookEventsLater || !library_) return false;
    std::lock_guard<std::mutex> guard(queueMutex_);
    if (quitting_) return false;
    // Only the request file is kept. invoke() needs no Channel, so a waiting event holds no
    // pointer to one.
    queue_.push_back(std::move(request));
    // Started with the first queued event. One thread works through the queue, so queued events
    // reach the library in the order they were added.
    if (!deliverer_.joinable()) deliverer_ = std::thread([this] { deliverQueued(); });
    queueChanged_.notify_all();
    return true;
}

void DllChannelHook::deliverQueued() {
    platform::nameThisThread("hookDelivery");
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        // The condition is tested before waiting too, so an event queued before the thread got
        // here is not missed. Quitting is checked first and wins over events still waiting.
        queueChanged_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
        if (quitting_) return;
        std::unique_ptr<tools::TempFile> request = std::move(queue_.front());
        queue_.pop_front();
        // The library may take until its time-out, and threads that raise events must be able to
        // queue more meanwhile.
        lock.unlock();
        // An exception leaving a thread's function would terminate the program, so a failed
        // delivery is logged and the loop goes on with the next event.
        try {
            auto [out, err] = invoke(false, request->path());
            logOutput(out, err);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << istring(11667).format(getDisplayName(true), e.what()) << std::endl;
        }
        // Lets go of the request file before the queue is locked again, so that its cleanup holds
        // up no thread that is queueing.
        request.reset();
        lock.lock();
    }
}

void DllChannelHook::loadImplementation(config::IniFileStore&, const tools::FilePath& hookFile) {
    // The thread that delivers events uses the library being replaced.
    stopDelivering();
    // From here until the last line the hook has no library. If the new one is refused, the
    // exception leaves it that way, and invoke() throws rather than calling the old one.
    library_.reset();
    auto library = std::make_unique<ChannelHookLibrary>(getScriptFilename().str());
    const std::string path = library->library.path();
    // Turns the host's refusal into text. The reply's first character is a code and the rest its
    // detail, such as the name of a missing entry. The path is captured by copy because the worker
    // keeps this function after the local variables are gone.
    internal::IsolatedWorker::Refusal refusal = [path](const std::string& reply) {
        const std::string detail = reply.empty() ? std::string() : reply.substr(1);
        switch (reply.empty() ? '\0' : reply[0]) {
            case callHost::kNoInfoEntry:
                return std::string(istring(11662));
            case callHost::kVersionRefused:
                return std::string(istring(11663));
            case callHost::kMissingEntry:
                return std::string(istring(11657).format(detail));
            case callHost::kCannotLoad:
                return path + ": " + detail;
            default:
                return path + ": " + reply;
        }
    };
    const internal::IsolatedWorker::Job job{callHost::kHookHandler, {hookFile.str()}, library->library.descriptor()};
    // A trial start: a library that fails to load, crashes or hangs while
    // it loads or answers the version check is refused now, without harm.
    {
        // In a block of its own, so the trial's process is gone before the lasting worker is made.
        // It gets a copy of refusal, which is moved away only afterwards.
        internal::IsolatedWorker trial(job, 11797, 11798, refusal);
        std::string failure;
        bool refused = false;
        // A refusal was already worded by the function above. Another failure, such as a time-out,
        // does not name the library, so the path is added.
        if (!trial.start(kLibraryLoadTimeout, failure, &refused))
            throw Exception(refused ? failure : path + ": " + failure);
    }
    // The process for the calls starts with the first one; its load gets
    // the time a load gets, however short the calls' time-out.
    library->worker = std::make_unique<internal::IsolatedWorker>(
        job, 11797, 11798, std::move(refusal), internal::IsolatedWorker::Mode::serial, kLibraryLoadTimeout);
    library->worker->setHostRequestHandler(&passHookHostRequest);
    // Set last, when the worker has its request handler, so deliverLater() and invoke() never find
    // a half-prepared library.
    library_ = std::move(library);
}

namespace {

// Like the sink below, never deleted: a worker's reading thread may still pass on a request while
// the process exits.
std::mutex& hostRequestSinkMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

HookHostRequestSink& hostRequestSink() {
    static HookHostRequestSink* sink = new HookHostRequestSink;
    return *sink;
}

}  // namespace

// An empty sink turns passing on off; later requests are logged and dropped.
void setHookHostRequestSink(HookHostRequestSink sink) {
    std::lock_guard<std::mutex> guard(hostRequestSinkMutex());
    hostRequestSink() = std::move(sink);
}

void passHookHostRequest(int32_t message, const std::vector<int64_t>& args) {
    HookHostRequestSink sink;
    {
        std::lock_guard<std::mutex> guard(hostRequestSinkMutex());
        // Copied under the lock but called outside it, so the sink may itself call
        // setHookHostRequestSink() without blocking. It also means that a sink just replaced can
        // still be running, and what it uses must outlive that.
        sink = hostRequestSink();
    }
    if (sink) {
        sink(message, args);
        return;
    }
    XLOG_ALWAYS() << "A channel hook library's request " << message << " has no main window to go to - dropped."
                  << std::endl;
}

std::pair<std::string, std::string> DllChannelHook::invokeEvent(Channel*, const tools::FilePath& requestFile) {
    return invoke(false, requestFile);
}
std::pair<std::string, std::string> DllChannelHook::invokeCommand(Channel*, const tools::FilePath& requestFile) {
    return invoke(true, requestFile);
}

std::pair<std::string, std::string> DllChannelHook::invoke(bool command, const tools::FilePath& requestFile) {
    if (!library_) throw Exception(istring(11662));
    tools::TempFile outFile(".txt"), errFile(".txt");
    // The request: 'C' or 'E', then the three paths, each ended by a NUL.
    std::string request(1, command ? 'C' : 'E');
    for (const tools::FilePath* path : {&requestFile, &outFile.path(), &errFile.path()}) {
        request += path->str();
        request += '\0';
    }
    int handled = 0;
    std::string failure;
    const bool survived = library_->worker->call(request, internal::libraryCallTimeout(), handled, failure);
    const size_t limit = tools::ExternalCommand::captureLimit();
    std::string out, err;
    if (!readCapped(outFile.path(), limit, out) || !readCapped(errFile.path(), limit, err))
        throw RuntimeError(tools::internal::istring(14044).format("channel hook library", std::to_string(limit)));
    if (!survived) {
        // A hang or a crash is the library's fault, not the channel's: its
        // line among the error output names the hook in the program's log
        // (logOutput), also when the hook's own log is off.
        if (!err.empty() && err.back() != '\n') err += '\n';
        err += failure;
    }
    if (survived && handled == 0 && err.empty()) err = istring(command ? 11665 : 11664);
    return {out, err};
}

}  // namespace channels
