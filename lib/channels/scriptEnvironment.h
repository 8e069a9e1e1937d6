#pragma once
// What plug-in channels, script hooks and script application plug-ins
// share when they run an outside script: the table of interpreters and the
// argument vector of a script, the invocation file's store, the parser of
// application plug-in URLs and the choice aliases of parameters; beside
// them a few process-wide helpers of the channel side (update timing
// tables, the channel queue check time, the archive update request delay).

#include "channels/parameterDefinition.h"
#include "misc/threadSafety.h"
#include "tools/path.h"
#include "tools/stopWatch.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace config {
class IniFileStore;
class Store;
}  // namespace config
namespace tools {
class ElapsedTimeStat;
}  // namespace tools

namespace channels {

class Channel;

// Extension with its dot (compared case-sensitively) -> interpreter
// command, which may hold %1 or %L (the script), %2 or %* (the invocation
// file).
using ScriptInterpreterMap = std::map<std::string, std::string>;
void setScriptInterpreters(const ScriptInterpreterMap& interpreters);
ScriptInterpreterMap getScriptInterpreters();

// The argument vector that runs the script with the invocation file: the
// interpreter command of the script's extension cut into arguments, its
// placeholders replaced inside them; a script without one that the user
// may execute runs by itself (its "#!" line chooses the interpreter).
// Each path is one whole argument, so no text of it is ever read as
// command syntax. Throws 11790 for a script of no known type.
std::vector<std::string> getScriptCommandLine(const tools::FilePath& invocationFile, const tools::FilePath& scriptFile);

// The application plug-in server as the plug-in manager announces it; all
// empty while the local port listener is stopped.
void setAppServerUrls(const std::string& appServerUrl, const std::string& appPluginServerUrl);
std::string getAppServerUrl();
std::string getAppPluginServerUrl();
void setApiToken(const std::string& token);
std::string getApiToken();

// An in-memory store holding section "System".
std::unique_ptr<config::IniFileStore> createScriptSystemStore(Channel* channel, int64_t invocationTime);
void writeScriptSystemValues(config::Store& store, const std::string& sectionName);
std::unique_ptr<config::IniFileStore> createScriptInvocationStore(const std::string& command,
                                                                  const ParameterDefinitionList& pluginDefinitions,
                                                                  const ParameterValueMap& pluginValues,
                                                                  int64_t invocationTime, Channel* channel);
std::unique_ptr<config::IniFileStore> createPluginChannelInvocationStore(
    const ParameterDefinitionList& channelDefinitions, const std::string& command,
    const ParameterDefinitionList& pluginDefinitions, const ParameterValueMap& pluginValues,
    const ParameterValueMap& channelValues, int64_t invocationTime, Channel* channel);
// The store's text for the log, with the API tokens and the values of
// masked parameters (and of secret names) replaced by "********".
void dumpInvocationStore(std::ostream& out, config::Store& store, const ParameterDefinitionList& pluginDefinitions,
                         const ParameterDefinitionList& channelDefinitions);

// False (outputs untouched) for a URL that addresses no application plug-in.
bool parseAppPluginUrl(const std::string& url, std::string& pluginId, std::string& path, std::string& query);

std::string lookupAlias(const ParameterDefinition& definition, const std::string& value);
std::string lookupName(const ParameterDefinition& definition, const std::string& shownText);

// Timing of queued requests and update phases: key -> running stopwatch.
struct UpdateTimingTable {
    CThreadSafety lock;
    // The watches in their entries: one is made for each queued channel.
    std::map<const void*, CStopWatch> watches;
};
void startUpdateTiming(UpdateTimingTable& table, const void* key);
// The elapsed time goes to the statistic (may be null); an absent key is
// ignored.
void stopUpdateTiming(UpdateTimingTable& table, const void* key, tools::ElapsedTimeStat* statistic);

// The manager thread's last check of its channel queue (seconds since 1970).
void setLastChannelQueueCheckTime(int64_t time);
// Seconds until the next check: ChannelQueueCheckInterval of the debug
// store (default 60) after the last one; never negative.
int64_t getSecondsUntilChannelQueueCheck(config::Store* debugStore);

// Milliseconds the archive update thread rests after each request; below 0:
// none.
void setArchiveUpdateRequestDelay(int32_t milliseconds);
int32_t getArchiveUpdateRequestDelay();

}  // namespace channels
