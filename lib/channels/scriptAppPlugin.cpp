/*
 * Answers for a plug-in by running its script. Both kinds of run go the same way: the wanted
 * command and the parameters are put in an in-memory store, the store is saved to a temporary
 * file, and the script is started in its own folder with that file as an argument. The script path
 * is set on loading and read under the plug-in's lock, which building the main page takes
 * exclusively and requests share.
 */
#include "channels/scriptAppPlugin.h"

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/registries.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <ctime>
#include <fstream>
#include <sstream>

namespace channels {

namespace {

void logRun(const std::vector<std::string>& commandLine, config::IniFileStore& store,
            const ParameterDefinitionList& pluginDefinitions, const ParameterDefinitionList& channelDefinitions) {
    if (scriptPluginsGroup.enabled()) {
        std::string text;
        // Arguments are joined with blanks and not quoted, so an argument holding a blank cannot
        // be told from two in the log.
        for (const std::string& argument : commandLine) text += (text.empty() ? "" : " ") + argument;
        XLOG(scriptPluginsGroup) << "Running plugin script: " << text << std::endl;
    }
    if (scriptPluginInvocationFilesGroup.enabled()) {
        std::ostringstream dump;
        // Goes through the masking dump and not the saved file, which holds the parameter values
        // in clear.
        dumpInvocationStore(dump, store, pluginDefinitions, channelDefinitions);
        XLOG(scriptPluginInvocationFilesGroup) << "--- BEGIN CONFIG FILE ---\n"
                                               << dump.str() << "--- END CONFIG FILE ---" << std::endl;
    }
}

}  // namespace

void ScriptAppPlugin::load(config::IniFileStore& store, const tools::FilePath& path) {
    // Exclusive, because running requests and getScriptFilename read script_ under the shared
    // lock.
    CThreadSafetyExLock guard(&getLock());
    script_ = resolveImplementation(store, path);
}

tools::FilePath ScriptAppPlugin::getScriptFilename() const {
    CThreadSafetyExSharedLock guard(&getLock());
    return script_;
}

tools::FilePath ScriptAppPlugin::generateMainPage() {
    CallGuard call(*this);
    CThreadSafetyExLock guard(&getLock());
    const ParameterDefinitionList definitions = getPluginParameterDefinitions();
    std::unique_ptr<config::IniFileStore> store = createScriptInvocationStore(
        "GenerateMainPage", definitions, getPluginParameterValues(), std::time(nullptr), nullptr);
    // Must be set before saveAs: the script reads the saved file, so a later change to the store
    // would not reach it.
    store->setVal("System", "AppPluginConfigFilename", getConfigFilename().str());
    tools::TempFile invocation(".ini");
    store->saveAs(invocation.path(), true);
    const std::vector<std::string> commandLine = getScriptCommandLine(invocation.path(), script_);
    logRun(commandLine, *store, definitions, {});
    std::string page;
    ScriptingEngine::instance().runScript(commandLine, script_.dirPath(), page, scriptTimeout(nullptr));
    const tools::FilePath output = getOutputStream();
    // Text mode, as the page of a script has always been written: line
    // feeds become CR LF.
    std::ofstream out(output.str(), std::ios::binary | std::ios::trunc);
    // The stream is binary, so the CR is put in by hand: "a", LF, "b" is written as "a", CR, LF,
    // "b".
    for (char c : page) {
        if (c == '\n') out.put('\r');
        out.put(c);
    }
    // Closing flushes the page, so the file is complete before the caller gets its name.
    out.close();
    return output;
}

void ScriptAppPlugin::processRequest(const std::string& request, const std::string& parameters,
                                     std::vector<char>& response, Channel* channel) {
    CallGuard call(*this);
    CThreadSafetyExSharedLock guard(&getLock());
    const ParameterDefinitionList pluginDefinitions = getPluginParameterDefinitions();
    const ParameterDefinitionList channelDefinitions =
        channel != nullptr ? getChannelParameterDefinitions() : ParameterDefinitionList();
    ParameterValueMap channelValues;
    std::unique_ptr<config::IniFileStore> store;
    const int64_t now = std::time(nullptr);
    if (channel != nullptr) {
        // Held while the parameters are copied and the store is built, and released before the
        // script starts, so a slow script does not hold up the channel's configuration. It is
        // taken after the plug-in's lock; keep that order elsewhere.
        CThreadSafetyExSharedLock channelGuard(&channel->getConfig().getLock());
        // With another kind of configuration the map stays empty, and the definitions' default
        // values are written.
        if (auto* config = dynamic_cast<RssChannelConfig*>(&channel->getConfig()))
            channelValues = config->getChannelParameters();
        store = createPluginChannelInvocationStore(channelDefinitions, "ProcessRequest", pluginDefinitions,
                                                   getPluginParameterValues(), channelValues, now, channel);
    } else {
        store =
            createScriptInvocationStore("ProcessRequest", pluginDefinitions, getPluginParameterValues(), now, nullptr);
    }
    store->setVal("System", "AppPluginConfigFilename", getConfigFilename().str());
    store->setVal("System", "PluginRequest", request);
    store->setVal("System", "ParamString", parameters);
    tools::TempFile invocation(".ini");
    store->saveAs(invocation.path(), true);
    const std::vector<std::string> commandLine = getScriptCommandLine(invocation.path(), script_);
    logRun(commandLine, *store, pluginDefinitions, channelDefinitions);
    std::vector<uint8_t> output, errors;
    runScriptCommand(script_.dirPath(), commandLine, ScriptingEngine::instance(), output, errors,
                     scriptTimeout(channel != nullptr ? &channelValues : nullptr));
    // A single byte on standard error is enough to replace the whole output; the two are not
    // merged.
    const std::vector<uint8_t>& answer = errors.empty() ? output : errors;
    response.assign(answer.begin(), answer.end());
}

}  // namespace channels
