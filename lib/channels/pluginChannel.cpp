#include "channels/pluginChannel.h"

#include "channels/channelUpdateReq.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/registries.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "misc/stringHelpers.h"
#include "tools/tempFile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace channels {

using internal::istring;

namespace {

bool findValue(const ParameterValueMap& own, const ParameterValueMap& global, const std::string& name,
               std::string& value) {
    auto it = own.find(name);
    if (it == own.end()) {
        it = global.find(name);
        if (it == global.end()) return false;
    }
    value = it->second;
    return true;
}

bool findInt(const ParameterValueMap& own, const ParameterValueMap& global, const std::string& name, int32_t& value) {
    std::string text;
    if (!findValue(own, global, name, text)) return false;
    misc::trim(text);
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

PluginChannel::PluginChannel(ChannelManager* manager) : Channel(manager), config_(this) {}
PluginChannel::~PluginChannel() = default;

net::Url PluginChannel::getFeedUrl() const {
    return net::Url::makeTrimmed(config_.getScriptFilename().str());
}

void PluginChannel::fetchFeed(ChannelUpdateReq& request) {
    const int64_t invocationTime = std::time(nullptr);
    ParameterDefinitionList pluginDefinitions, channelDefinitions;
    ParameterValueMap pluginValues;
    std::unique_ptr<config::IniFileStore> store;
    tools::FilePath script;
    int32_t timeout = 0;
    {
        CThreadSafetyExSharedLock guard(&config_.getLock());
        getPluginScriptParameters(config_, &pluginDefinitions, &pluginValues);
        script = config_.getScriptFilename();
        channelDefinitions = config_.getChannelParameterDefinitions();
        const ParameterValueMap& channelValues = config_.getChannelParameterValues();
        store = createPluginChannelInvocationStore(channelDefinitions, "ProcessRequest", pluginDefinitions,
                                                   pluginValues, channelValues, invocationTime, this);
        if (!findInt(channelValues, pluginValues, "Script timeout", timeout) &&
            !findInt(channelValues, pluginValues, "ScriptTimeout", timeout))
            timeout = 0;
    }
    if (timeout < 0) timeout = 0;
    store->setVal("System", "PluginConfigFile", tools::FilePath(script.withExtension(".plugin")).str());
    store->setBool("System", "IsNewChannel", getChannelGuid().empty());

    tools::TempFile invocation(".ini");
    store->saveAs(invocation.path(), true);
    if (getStore() != nullptr) save(true);
    request.reportProgress(istring(11795));

    const std::vector<std::string> commandLine = getScriptCommandLine(invocation.path(), script);
    if (scriptPluginsGroup.enabled()) {
        std::string text;
        for (const std::string& argument : commandLine) text += (text.empty() ? "" : " ") + argument;
        XLOG(scriptPluginsGroup) << "Running plugin script: " << text << std::endl;
    }
    if (scriptPluginInvocationFilesGroup.enabled()) {
        std::ostringstream dump;
        dumpInvocationStore(dump, *store, pluginDefinitions, channelDefinitions);
        XLOG(scriptPluginInvocationFilesGroup) << "--- BEGIN CONFIG FILE ---\n"
                                               << dump.str() << "--- END CONFIG FILE ---" << std::endl;
    }
    std::vector<uint8_t> output, errors;
    const int32_t rc =
        runScriptCommand(script.dirPath(), commandLine, ScriptingEngine::instance(), output, errors, timeout);
    if (rc != 0 && errors.empty()) throw RuntimeError(istring(11680).format(std::to_string(rc)));
    const std::vector<uint8_t>& feed = errors.empty() ? output : errors;
    request.setFeedData(std::vector<char>(feed.begin(), feed.end()));
}

}  // namespace channels
