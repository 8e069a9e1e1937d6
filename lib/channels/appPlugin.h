#pragma once
// Application plug-ins: extensions with a main page of their own that
// answer requests under "/plugins/<id>/" of the local HTTP interface and
// may feed RSS channels whose feed URL addresses them. A "*.plugin"
// definition file (INI) names the implementation: a shared library
// (DllAppPlugin) or a script run as its own process (ScriptAppPlugin).

#include "channels/parameterDefinition.h"
#include "misc/threadSafety.h"
#include "tools/path.h"
#include "tools/tempFile.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace config {
class IniFileStore;
}

namespace channels {

class AppPluginManager;
class Channel;

class AppPlugin {
public:
    explicit AppPlugin(AppPluginManager* manager);
    virtual ~AppPlugin();
    AppPlugin(const AppPlugin&) = delete;
    AppPlugin& operator=(const AppPlugin&) = delete;

    // Takes the definition store over, reads it and ends with load.
    void loadDefinition(std::unique_ptr<config::IniFileStore> store, const tools::FilePath& path);

    // The path of an HTML file holding the plug-in's main page.
    virtual tools::FilePath generateMainPage() = 0;
    // request: the URL path after the plug-in's id; parameters: the query
    // without "?"; channel: the channel the request is made for, or null.
    virtual void processRequest(const std::string& request, const std::string& parameters, std::vector<char>& response,
                                Channel* channel) = 0;

    std::string getAppPluginId() const;
    std::string getDisplayName(bool quote) const;
    std::string getAuthorName() const;
    std::string getAuthorEmailAddress() const;
    std::string getPluginNotes() const;
    std::string getHelpFile() const;
    tools::FilePath getConfigFilename() const;
    AppPluginManager* getAppPluginManager() const { return manager_; }

    ParameterDefinitionList getPluginParameterDefinitions() const;
    ParameterValueMap getPluginParameterValues() const;
    ParameterDefinitionList getChannelParameterDefinitions() const;
    size_t getPluginParameterDefinitionCount() const;
    size_t getChannelParameterDefinitionCount() const;

    // Replaces the values and saves them to the scripting engine's store.
    void setPluginParameterValues(const ParameterValueMap& values);
    // Reloads them from there.
    void loadParameterValues();
    // The channel's values (may be null) first, then the plug-in's.
    bool getParameterValue(const ParameterValueMap* channelValues, const std::string& name, std::string& value) const;
    bool getIntParameter(const ParameterValueMap* channelValues, const std::string& name, int32_t& value) const;

    // The output file (".html"), made on first use; it holds the last main
    // page. releaseOutputStream deletes it.
    tools::FilePath getOutputStream();
    void releaseOutputStream();

    // The implementation a definition names: "Plugin" resolved against the
    // folder of the "*.plugin" file (a relative value keeps only its file
    // name). Throws 11601 when it is missing.
    static tools::FilePath resolveImplementation(config::IniFileStore& store, const tools::FilePath& path);

    // The end of the plug-in's service. refuseCalls makes every page and
    // request from then on throw 11675 (the calls under way go on);
    // unload also refuses them, waits until deadline for the calls under
    // way and then releases the implementation (a library is told and
    // unloaded). False when a call was still under way at the deadline:
    // the last such call releases the implementation as it ends. The
    // object itself stays valid, since a caller may still hold it.
    void refuseCalls();
    bool unload(std::chrono::steady_clock::time_point deadline);
    bool isReleased() const;

protected:
    virtual void load(config::IniFileStore& store, const tools::FilePath& path) = 0;
    // Gives back what the implementation holds; runs once, when no call is
    // under way (or from the destructor).
    virtual void releaseImplementation() {}

    // Held by every page and request for the length of the call; throws
    // 11675 once the plug-in refuses calls.
    class CallGuard {
    public:
        explicit CallGuard(AppPlugin& plugin);
        ~CallGuard();
        CallGuard(const CallGuard&) = delete;
        CallGuard& operator=(const CallGuard&) = delete;

    private:
        AppPlugin& plugin_;
    };
    CThreadSafetyEx& getLock() const { return lock_; }
    // The script time-out of a run: "Script timeout", else "ScriptTimeout",
    // else 0 (the engine's default).
    int32_t scriptTimeout(const ParameterValueMap* channelValues) const;

private:
    std::string settingsSection() const;

    mutable CThreadSafetyEx lock_;
    AppPluginManager* manager_;
    std::unique_ptr<config::IniFileStore> store_;
    tools::FilePath configFile_;
    std::string id_, displayName_, authorName_, authorEmail_, notes_, helpFile_;
    std::unique_ptr<tools::TempFile> outputFile_;
    ParameterDefinitionList pluginDefinitions_;
    ParameterValueMap pluginValues_;
    ParameterDefinitionList channelDefinitions_;

    mutable std::mutex callMutex_;
    std::condition_variable callsEnded_;
    int callsUnderWay_ = 0;
    bool refusing_ = false;
    // The unloader gave up waiting: the last call releases.
    bool releaseByLastCall_ = false;
    bool released_ = false;
};

}  // namespace channels
