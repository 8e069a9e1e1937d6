#pragma once
// The process-wide keeper of the application plug-ins: it loads every
// "*.plugin" file of the plug-ins folder (at any depth) when the feed
// engine starts, keeps the plug-ins by id, knows the server URLs and the
// API token handed to them, and reports each plug-in that fails to load
// as an AppPluginErrorEvent of its own event source.

#include "channels/appPlugin.h"
#include "channels/channelEvents.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "tools/path.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace channels {

class AppPluginManager : public EventSource {
public:
    using AppPluginMap = std::map<std::string, std::unique_ptr<AppPlugin>, misc::LessNoCase>;

    // The one manager, made on first use; it also answers the channels'
    // questions about feed URLs that address a plug-in.
    static AppPluginManager& instance();

    AppPluginManager();
    ~AppPluginManager() override;

    void setAppPluginsDir(const tools::DirPath& folder);
    tools::DirPath getAppPluginsDir() const;
    // A "*.plugin" file's base name that is not loaded (any case).
    void addDisabledAppPlugin(const std::string& name);
    // The names of the option text: each runs up to the next ',' or, when
    // none is left, up to the next ';'.
    static std::vector<std::string> splitDisabledAppPlugins(const std::string& option);
    // Loads the plug-ins folder; call once.
    void loadAppPlugins();
    virtual void doLoadAppPlugins(const tools::DirPath& folder);

    // Case-insensitive; null when no plug-in has the id. Plug-in objects
    // live as long as the manager, unloaded ones too.
    AppPlugin* findAppPlugin(const std::string& id) const;
    // The ids of the loaded plug-ins, in order.
    std::vector<std::string> getAppPluginIds() const;

    // The URLs and the token are the ones every script also receives
    // (scriptEnvironment.h), so the local port listener's are seen here.
    void setServerUrls(const std::string& appServerUrl, const std::string& appPluginServerUrl);
    std::string getAppServerUrl() const;
    std::string getAppPluginServerUrl() const;
    void setApiToken(const std::string& token);
    std::string getApiToken() const;

    // Every plug-in reloads its parameter values.
    void reloadParameterValues();

    // Unloads every plug-in at the engine's stop: new calls are refused at
    // once, and each library is told and unloaded when its calls under way
    // have ended, within waitSeconds, else by the last of them as it ends.
    // The plug-ins are no longer found; the manager can load again.
    void unloadAppPlugins(int waitSeconds = 10);

private:
    mutable CThreadSafetyEx lock_;
    tools::DirPath folder_;
    AppPluginMap plugins_;
    // Unloaded plug-ins: a thread that found one before may still call it
    // (and be refused).
    std::vector<std::unique_ptr<AppPlugin>> retired_;
    std::set<std::string, misc::LessNoCase> disabled_;
};

}  // namespace channels
