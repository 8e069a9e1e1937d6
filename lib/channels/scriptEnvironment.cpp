/*
 * Prepares everything an outside script is started with: its argument vector and the store that
 * becomes its invocation file. The store is built in layers, each builder calling the one below
 * and adding to its result: system values first, then the command and plug-in parameters, then
 * channel parameters. The interpreter table and the server values are process-wide, each behind
 * its own lock, and are handed out as copies. The URL parser relies on the announced server
 * address, so its answer can change while the program runs.
 */
#include "channels/scriptEnvironment.h"

#include "channels/channel.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "misc/stringHelpers.h"
#include "tools/commandLine.h"
#include "tools/stat.h"
#include "tools/stopWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <sstream>

namespace channels {

using internal::istring;

namespace {

CThreadSafetyEx interpretersLock;
ScriptInterpreterMap interpreters{{".jar", "java -jar \"%1\" %*"}};

std::mutex serverMutex;
std::string appServerUrl;
std::string appPluginServerUrl;
std::string apiToken;

// Starting at 0 makes the first queue check due at once, and a delay of -1 means no rest between
// requests.
std::atomic<int64_t> lastChannelQueueCheckTime{0};
std::atomic<int32_t> archiveUpdateRequestDelay{-1};

bool isExecutableFile(const tools::FilePath& path) {
    struct stat info {};
    // The regular-file test is needed because directories usually carry the execute permission
    // too. stat follows symbolic links, so a link to an executable file passes.
    return ::stat(path.str().c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.str().c_str(), X_OK) == 0;
}

void replaceFirst(std::string& text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

// Every %1 and %2 of the argument replaced, in one left-to-right pass, so
// a path that itself holds "%2" stays as it is.
std::string expandArgument(const std::string& token, const std::string& script, const std::string& invocation) {
    std::string out;
    for (size_t i = 0; i < token.size(); ++i) {
        // Inserted text is not scanned again: "-f=%1" with the script "/a%2" becomes "-f=/a%2". A
        // "%" at the end or before another character is copied as it is.
        if (token[i] == '%' && i + 1 < token.size() && (token[i + 1] == '1' || token[i + 1] == '2')) {
            out += token[i + 1] == '1' ? script : invocation;
            ++i;
        } else {
            out += token[i];
        }
    }
    return out;
}

// Does no quoting. It serves placeholders inside a longer argument, where several script arguments
// have to become one text.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

}  // namespace

void setScriptInterpreters(const ScriptInterpreterMap& map) {
    CThreadSafetyExLock guard(&interpretersLock);
    // Replaces the whole table, so the built-in ".jar" entry is lost unless the new map has it.
    interpreters = map;
}

ScriptInterpreterMap getScriptInterpreters() {
    CThreadSafetyExSharedLock guard(&interpretersLock);
    return interpreters;
}

std::vector<std::string> getScriptCommandLine(const tools::FilePath& invocationFile, const tools::FilePath& scriptFile) {
    const std::string extension = scriptFile.ext();
    std::string command;
    bool found = false;
    {
        // The command is copied out, so the lock is free again before the file system is asked
        // about the script.
        CThreadSafetyExSharedLock guard(&interpretersLock);
        auto it = interpreters.find(extension);
        if (it != interpreters.end()) {
            command = it->second;
            found = true;
        }
    }
    // There are no short names here: an existing file's full path, and an
    // empty argument for a file that is not there.
    const std::string invocationArgument = invocationFile.shortPathName().str();
    if (!found) {
        // An interpreter in the table wins over the execute permission; this is tried for
        // extensions without an entry.
        if (isExecutableFile(scriptFile)) return {scriptFile.shortPathName().str(), invocationArgument};
        throw Exception(istring(11790).format(std::string("\"") + extension + "\""));
    }
    std::vector<std::string> scriptArgument;
    // Java starts a class by its name on a class path and not by a file path, so this script takes
    // three arguments instead of one.
    if (misc::compareNoCaseStr(extension, ".class") == 0) {
        tools::DirPath folder = scriptFile.dirPath().shortPathName();
        scriptArgument = {"-cp", folder.str(), scriptFile.fname()};
    } else {
        scriptArgument = {scriptFile.shortPathName().str()};
    }
    // Turns "%L" into "%1" before the command is cut up, so the code below has one spelling to
    // handle.
    replaceFirst(command, "%L", "%1");
    std::vector<std::string> tokens = tools::splitCommandLine(command);
    if (tokens.empty()) throw Exception(istring(11791).format(std::string("\"") + extension + "\""));
    std::vector<std::string> argv;
    // A command with "%1" places the paths itself: "perl %1 %*" with /s/a.pl and /t/i.ini gives
    // perl, /s/a.pl, /t/i.ini. Replacement comes after the cutting, so blanks in a path cannot
    // split an argument.
    if (command.find("%1") != std::string::npos) {
        for (std::string& token : tokens) replaceFirst(token, "%*", "%2");
        for (const std::string& token : tokens) {
            // A token that is exactly "%1" may grow into several arguments, as a ".class" script
            // needs; inside a longer token they are joined with blanks.
            if (token == "%1") {
                argv.insert(argv.end(), scriptArgument.begin(), scriptArgument.end());
            } else {
                argv.push_back(expandArgument(token, joined(scriptArgument), invocationArgument));
            }
        }
        return argv;
    }
    // Without "%1" the paths are appended, script first: "perl" becomes perl, script, invocation
    // file.
    argv = tokens;
    argv.insert(argv.end(), scriptArgument.begin(), scriptArgument.end());
    argv.push_back(invocationArgument);
    return argv;
}

void setAppServerUrls(const std::string& serverUrl, const std::string& pluginServerUrl) {
    std::lock_guard<std::mutex> guard(serverMutex);
    appServerUrl = serverUrl;
    appPluginServerUrl = pluginServerUrl;
}
std::string getAppServerUrl() {
    std::lock_guard<std::mutex> guard(serverMutex);
    return appServerUrl;
}
std::string getAppPluginServerUrl() {
    std::lock_guard<std::mutex> guard(serverMutex);
    return appPluginServerUrl;
}
void setApiToken(const std::string& token) {
    std::lock_guard<std::mutex> guard(serverMutex);
    apiToken = token;
}
std::string getApiToken() {
    std::lock_guard<std::mutex> guard(serverMutex);
    return apiToken;
}

void writeScriptSystemValues(config::Store& store, const std::string& sectionName) {
    const std::map<std::string, std::string> values = ScriptingEngine::instance().getSystemValues();
    config::WriteLockedStoreSection section(store, sectionName);
    for (const auto& [name, value] : values) section->setVal(name, value);
}

std::unique_ptr<config::IniFileStore> createScriptSystemStore(Channel* channel, int64_t invocationTime) {
    auto store = std::make_unique<config::IniFileStore>();
    {
        config::WriteLockedStoreSection section(*store, "System");
        section->setVal("AppServerUrl", getAppServerUrl());
        section->setVal("AppPluginServerUrl", getAppPluginServerUrl());
        section->setVal("ApiToken", getApiToken());
        section->setInt64("InvocationTime", invocationTime);
        if (channel != nullptr) {
            section->setVal("ChannelConfigFile", channel->getChannelFilename().str());
            section->setVal("ChannelDisplayName", channel->getDisplayName(0, false, -1).asText());
            section->setVal("ChannelHomeUrl", channel->getConfig().getHomeUrl().toString());
        }
    }
    // Runs after the block above has closed its locked section, because this call opens the same
    // section again. Being last, an engine value replaces an earlier one of the same name.
    writeScriptSystemValues(*store, "System");
    return store;
}

namespace {
void writeParameters(config::Store& store, const std::string& sectionName, const ParameterDefinitionList& definitions,
                     const ParameterValueMap& values) {
    config::WriteLockedStoreSection section(store, sectionName);
    // The definitions decide what is written. With A (default "1") and B (default "2") defined and
    // the values B="5" and C="9", the section gets A=1 and B=5, while C is left out. A value
    // stored as empty stays empty and does not fall back to the default.
    for (const ParameterDefinition& definition : definitions) {
        auto it = values.find(definition.getName());
        section->setVal(definition.getName(), it != values.end() ? it->second : definition.getDefaultValue());
    }
}
}  // namespace

std::unique_ptr<config::IniFileStore> createScriptInvocationStore(const std::string& command,
                                                                  const ParameterDefinitionList& pluginDefinitions,
                                                                  const ParameterValueMap& pluginValues,
                                                                  int64_t invocationTime, Channel* channel) {
    std::unique_ptr<config::IniFileStore> store = createScriptSystemStore(channel, invocationTime);
    store->setVal("System", "Command", command);
    writeParameters(*store, "PluginParameters", pluginDefinitions, pluginValues);
    return store;
}

std::unique_ptr<config::IniFileStore> createPluginChannelInvocationStore(
    const ParameterDefinitionList& channelDefinitions, const std::string& command,
    const ParameterDefinitionList& pluginDefinitions, const ParameterValueMap& pluginValues,
    const ParameterValueMap& channelValues, int64_t invocationTime, Channel* channel) {
    std::unique_ptr<config::IniFileStore> store =
        createScriptInvocationStore(command, pluginDefinitions, pluginValues, invocationTime, channel);
    writeParameters(*store, "ChannelParameters", channelDefinitions, channelValues);
    return store;
}

void dumpInvocationStore(std::ostream& out, config::Store& store, const ParameterDefinitionList& pluginDefinitions,
                         const ParameterDefinitionList& channelDefinitions) {
    auto secret = [](const ParameterDefinitionList& definitions, const std::string& key) {
        // The first definition with this name, in any case, decides, but a secret name is masked
        // even if its definition is not. A key without a definition is judged by its name alone.
        for (const ParameterDefinition& definition : definitions)
            if (misc::compareNoCaseStr(definition.getName(), key) == 0)
                return definition.isMasked() || isSecretParameterName(key);
        return isSecretParameterName(key);
    };
    std::vector<std::string> sections;
    store.getSectionNames(sections, true);
    for (const std::string& section : sections) {
        out << "[" << section << "]\n";
        std::vector<std::string> keys;
        store.getKeyNames(section, keys);
        for (const std::string& key : keys) {
            bool masked = false;
            if (section == "System")
                masked = misc::compareNoCaseStr(key, "ApiToken") == 0 || misc::compareNoCaseStr(key, "HttpApiToken") == 0;
            else if (section == "PluginParameters")
                masked = secret(pluginDefinitions, key);
            else if (section == "ChannelParameters")
                masked = secret(channelDefinitions, key);
            // The mask has a fixed length, so it does not give away how long the value is.
            out << key << "=" << (masked ? std::string("********") : store.getString(section, key, std::string()))
                << "\n";
        }
    }
}

bool parseAppPluginUrl(const std::string& url, std::string& pluginId, std::string& path, std::string& query) {
    std::string prefix = getAppPluginServerUrl();
    // The announced address is tried first. The fixed prefix still works while the server is
    // stopped and the address is empty, or when the address does not match. The outputs are
    // written after one of them has matched.
    if (prefix.empty() || !misc::startsWithNoCase(url, prefix)) {
        prefix = std::string(net::kAppPluginServerPrefix);
        if (!misc::startsWithNoCase(url, prefix)) return false;
    }
    size_t at = prefix.size();
    while (at < url.size() && url[at] == '/') ++at;
    // After the prefix, "/weather/day/1?x=2" gives the id "weather", the path "day/1" and the
    // query "x=2". The prefix alone returns true with an empty id.
    const size_t idEnd = url.find_first_of("/?", at);
    if (idEnd == std::string::npos) {
        pluginId = url.substr(at);
        path.clear();
        query.clear();
        return true;
    }
    pluginId = url.substr(at, idEnd - at);
    size_t rest = idEnd;
    // A "?" right after the id is not skipped, so "weather?x=2" finds it below and gets an empty
    // path and the query "x=2".
    if (url[rest] == '/') ++rest;
    const size_t question = url.find('?', rest);
    if (question == std::string::npos) {
        path = url.substr(rest);
        query.clear();
    } else {
        path = url.substr(rest, question - rest);
        query = url.substr(question + 1);
    }
    return true;
}

std::string lookupAlias(const ParameterDefinition& definition, const std::string& value) {
    // A choice is a stored value and its shown text; an empty text means the value is shown
    // itself. With ("c", "Celsius") and ("F", ""), "C" gives "Celsius" and "f" gives "F". An
    // unknown value comes back unchanged.
    for (const ParameterChoice& choice : definition.getChoices())
        if (misc::compareNoCaseStr(choice.first, value) == 0) return choice.second.empty() ? choice.first : choice.second;
    return value;
}

std::string lookupName(const ParameterDefinition& definition, const std::string& shownText) {
    // The reverse of lookupAlias: "celsius" gives "c". If two choices show the same text, the
    // first one wins.
    for (const ParameterChoice& choice : definition.getChoices()) {
        const std::string& shown = choice.second.empty() ? choice.first : choice.second;
        if (misc::compareNoCaseStr(shown, shownText) == 0) return choice.first;
    }
    return shownText;
}

void startUpdateTiming(UpdateTimingTable& table, const void* key) {
    CThreadSafetyLock guard(&table.lock);
    // Makes the watch if the key is new; for a key already present, the same watch is started
    // again.
    table.watches[key].start();
}

void stopUpdateTiming(UpdateTimingTable& table, const void* key, tools::ElapsedTimeStat* statistic) {
    CThreadSafetyLock guard(&table.lock);
    auto it = table.watches.find(key);
    if (it == table.watches.end()) return;
    const float seconds = it->second.stop();
    if (statistic != nullptr) statistic->addSample(seconds);
    // Removing the entry keeps the table from growing, and a second stop for the key is ignored.
    // Keys are addresses, so a later object at the same address must not find an old watch.
    table.watches.erase(it);
}

void setLastChannelQueueCheckTime(int64_t time) { lastChannelQueueCheckTime = time; }

int64_t getSecondsUntilChannelQueueCheck(config::Store* debugStore) {
    const int64_t interval = debugStore ? debugStore->getInt("Debug", "ChannelQueueCheckInterval", 60) : 60;
    // With the last check at 1000 and an interval of 60, the result is 15 at 1045 and 0 from 1060
    // on.
    const int64_t left = lastChannelQueueCheckTime.load() + interval - now();
    return left < 0 ? 0 : left;
}

void setArchiveUpdateRequestDelay(int32_t milliseconds) { archiveUpdateRequestDelay = milliseconds; }
int32_t getArchiveUpdateRequestDelay() { return archiveUpdateRequestDelay; }

}  // namespace channels
