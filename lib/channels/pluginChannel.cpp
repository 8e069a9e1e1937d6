/*
 * Fetches a plug-in channel's feed by running its script as a process of its own. fetchFeed first
 * copies settings out of the configuration under a shared lock, then works without it: an optional
 * download goes to a temporary file, an optional command runs on that file, and the script is
 * started with an invocation file. The invocation store carries facts from step to step, so
 * whatever the script is to see must be in it before the file is written. Settings are looked up
 * by name, the channel's values ahead of the plug-in's.
 */
#include "channels/pluginChannel.h"

#include "channels/channelUpdateReq.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/registries.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "misc/stringHelpers.h"
#include "net/httpAuth.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "net/progress.h"
#include "templateProcessor/strftimeTemplateProcessor.h"
#include "tools/commandLine.h"
#include "tools/externalCommand.h"
#include "tools/stat.h"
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

// Looks in own first and in global only when own lacks the key, so a key present with empty text
// still hides the global one. On false, value keeps what it held, which lets callers try one name
// after another on the same variable.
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

// Accepts a whole decimal number within 32 bits, spaces around it aside: " 30 " gives 30, while
// "30s", blank text or 3000000000 give false and leave value alone. An unusable own value does not
// fall back to the global one of the same name.
bool findInt(const ParameterValueMap& own, const ParameterValueMap& global, const std::string& name, int32_t& value) {
    std::string text;
    if (!findValue(own, global, name, text)) return false;
    misc::trim(text);
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno, so an old error must be cleared first.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

PluginChannel::PluginChannel(ChannelManager* manager) : Channel(manager), config_(this) {}
PluginChannel::~PluginChannel() = default;

net::Url PluginChannel::getFeedUrl() const { return net::Url::makeTrimmed(config_.getScriptFilename().str()); }

// The offset is in seconds: 3600 renders the template as of one hour from now, which near midnight
// can change the date in the URL.
net::Url expandUrlTimeTemplate(const std::string& urlTemplate, int32_t offsetSeconds) {
    tools::StrftimeTemplateProcessor processor(0, offsetSeconds);
    std::ostringstream out;
    processor.run(urlTemplate, nullptr, out);
    return net::Url::makeTrimmed(out.str());
}

namespace {

// Hands the download's progress on to the update's callback.
void forwardProgress(const CProgress* progress, const void*, void* context, bool* cancel) {
    // The context is the ChannelUpdateReq that downloadForScript passes along with this callback.
    // The cancel flag is only ever raised here, so a stop asked for elsewhere is not undone.
    if (progress == nullptr || context == nullptr) return;
    bool stop = false;
    static_cast<ChannelUpdateReq*>(context)->invokeCallback(progress->message(), stop);
    if (stop && cancel != nullptr) *cancel = true;
}

// Downloads the URL into file; the response's headers go into the store.
void downloadForScript(ChannelUpdateReq& request, const net::Url& url, const std::string& userName,
                       const std::string& password, tools::TempFile& file, config::IniFileStore& store) {
    net::HttpGetRequest get(url.toString());
    get.addResponseHeaderQuery(1, "Content-Type");
    if (!userName.empty() || !password.empty()) {
        const net::HttpBasicAuth auth(userName, password);
        get.setAuth(&auth);
    }
    request.reportProgress(istring(11787).format("<" + url.toString() + ">"));
    // Owns the fallback connection until the function ends; the raw pointer below refers either to
    // this one or to the request's own, which is not freed here.
    std::unique_ptr<net::InternetConn> ownConnection;
    net::InternetConn* connection = request.getInternetConn();
    if (connection == nullptr) {
        ownConnection = std::make_unique<net::InternetConn>();
        ownConnection->open(false);
        connection = ownConnection.get();
    }
    std::unique_ptr<net::HttpResponse> response = connection->sendHttpRequest(get, forwardProgress, &request);
    // Any other status, even a 204, ends the fetch before the file is opened.
    if (response->statusCode() != 200)
        throw Exception(istring(11786).format(std::to_string(response->statusCode()), response->statusText()));
    // Binary mode keeps the bytes as received. An empty body still leaves an empty file, whose
    // path is recorded like any other.
    file.open(std::ios::binary | std::ios::trunc);
    if (!response->data().empty()) file.write(response->data().data(), std::streamsize(response->data().size()));
    file.close();
    store.setVal("System", "DownloadUrlFile", file.path().str());
    store.setVal("DownloadUrl Response", "DownloadUrlFile", file.path().str());
    net::HttpResponse::saveHeaders(store, *response, "HttpHeader_");
}

// Runs the user's command on the downloaded file, from an argument vector.
void preprocessDownload(const std::string& commandText, int32_t timeout, const tools::FilePath& file) {
    tools::ExternalCommand command;
    command.setDisplayName(istring(11783));
    // The file's path becomes the last argument, quoted so that a path with spaces stays in one
    // piece.
    command.setCommand(commandText + " " + tools::quoteCommandLineArgument(file.str()));
    command.setShowWindow(false);
    // The return code is left to the test below, which raises this module's own message.
    command.setReturnCodeCheckType(tools::ExternalCommand::noCheck);
    command.setTimeout(timeout > 0 ? timeout : 0);
    command.setKillGroupAtEnd(true);
    std::string out, err;
    // Standard output is captured but not used, so the command affects the feed only through what
    // it does to the file.
    const int32_t rc = tools::ExternalCommand::runCapture(&err, &out, command, tools::NORMAL_PRIORITY_CLASS);
    if (rc != 0) throw Exception(istring(11785).format(std::to_string(rc)));
    // Text on standard error counts as failure even when the return code is 0.
    if (!err.empty()) throw Exception(istring(11784).format(err));
}

}  // namespace

// The order matters: settings, download, command, invocation file, script. An exception from any
// step leaves the request without feed data from this call.
void PluginChannel::fetchFeed(ChannelUpdateReq& request) {
    const tools::FilePath scriptPath = config_.getScriptFilename();
    tools::ElapsedTimeStatTimer timing(
        tools::StatGroup::getElapsedTimeStat("path", &updatePluginChannelStats, "plugin", scriptPath.str()), nullptr);
    const int64_t invocationTime = std::time(nullptr);
    ParameterDefinitionList pluginDefinitions, channelDefinitions;
    ParameterValueMap pluginValues;
    std::unique_ptr<config::IniFileStore> store;
    tools::FilePath script;
    int32_t timeout = 0;
    std::string downloadUrl, userName, password;
    int32_t utcOffset = 0;
    bool download = false;
    {
        // Held only while settings are copied, so that a slow download or script does not block
        // whoever wants to change the configuration. channelValues is a reference and must not be
        // used beyond this block.
        CThreadSafetyExSharedLock guard(&config_.getLock());
        getPluginScriptParameters(config_, &pluginDefinitions, &pluginValues);
        script = config_.getScriptFilename();
        // Copied because the log dump needs the definitions long after the lock is released.
        channelDefinitions = config_.getChannelParameterDefinitions();
        const ParameterValueMap& channelValues = config_.getChannelParameterValues();
        store = createPluginChannelInvocationStore(channelDefinitions, "ProcessRequest", pluginDefinitions,
                                                   pluginValues, channelValues, invocationTime, this);
        store->setVal("System", "PluginConfigFile", tools::FilePath(script.withExtension(".plugin")).str());
        // The name is decided before the owner: a plug-in's "Download URL" wins over a channel's
        // "DownloadUrl". The pairs below work the same way.
        download = findValue(channelValues, pluginValues, "Download URL", downloadUrl) ||
                   findValue(channelValues, pluginValues, "DownloadUrl", downloadUrl);
        if (!findValue(channelValues, pluginValues, "Download user name", userName))
            findValue(channelValues, pluginValues, "DownloadUrl_UserName", userName);
        if (!findValue(channelValues, pluginValues, "Download password", password))
            findValue(channelValues, pluginValues, "DownloadUrl_Password", password);
        if (!findInt(channelValues, pluginValues, "Download UTC offset", utcOffset) &&
            !findInt(channelValues, pluginValues, "DownloadUrl_UtcOffset", utcOffset))
            utcOffset = 0;
        if (!findInt(channelValues, pluginValues, "Script timeout", timeout) &&
            !findInt(channelValues, pluginValues, "ScriptTimeout", timeout))
            timeout = 0;
    }
    if (timeout < 0) timeout = 0;
    const net::Url url = download ? expandUrlTimeTemplate(downloadUrl, utcOffset) : net::Url();

    // Declared outside the block so that the temporary file object lives until the script has
    // finished; the script learns the path from the store.
    std::unique_ptr<tools::TempFile> downloaded;
    if (!url.isEmpty()) {
        downloaded = std::make_unique<tools::TempFile>();
        downloadForScript(request, url, userName, password, *downloaded, *store);
        std::string command;
        int32_t commandTimeout = -1;
        {
            // The channel's values are read afresh, since they may have changed during the
            // download; the plug-in's are still the earlier copy.
            CThreadSafetyExSharedLock guard(&config_.getLock());
            const ParameterValueMap& channelValues = config_.getChannelParameterValues();
            findValue(channelValues, pluginValues, "Download URL pre-processing command", command);
            if (!findInt(channelValues, pluginValues, "Download URL pre-processing command timeout", commandTimeout))
                commandTimeout = -1;
        }
        misc::trim(command);
        if (!command.empty()) preprocessDownload(command, commandTimeout, downloaded->path());
    }
    // A channel without a GUID counts as new. This must be set before the store is written out.
    store->setBool("System", "IsNewChannel", getChannelGuid().empty());

    tools::TempFile invocation(".ini");
    writeInvocationFile(*store, invocation.path());
    if (getStore() != nullptr) save(true);
    request.reportProgress(istring(11795));

    const std::vector<std::string> commandLine = getScriptCommandLine(invocation.path(), script);
    // The text is built only when the group is on. Arguments are joined by plain spaces, so one
    // that contains a space looks like two in the log.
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
    // A failing script that wrote to standard error does not throw here; its message becomes the
    // feed data instead.
    if (rc != 0 && errors.empty()) throw RuntimeError(istring(11680).format(std::to_string(rc)));
    // One byte on standard error is enough to drop the output: 500 bytes printed plus a 12-byte
    // warning hand on just the 12 bytes.
    const std::vector<uint8_t>& feed = errors.empty() ? output : errors;
    request.setFeedData(std::vector<char>(feed.begin(), feed.end()));
}

}  // namespace channels
