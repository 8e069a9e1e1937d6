#pragma once
// An application plug-in whose "Plugin" file is a shared library with the
// interface of appPluginAbi.h. The library gets the checks of every
// outside library (channelHookLibrary.h) and a trial of its version check
// in a call host of its own; its start-up, pages and answers then come
// from a call host process that keeps its state between calls, so that a
// crash, a hang or an exit() there is an error of the call and not the
// end of the program. That process runs each call on a thread of its own,
// since the library serves requests on several threads at once.

#include "channels/appPlugin.h"

#include <memory>

namespace channels {

struct AppPluginLibrary;

class DllAppPlugin : public AppPlugin {
public:
    explicit DllAppPlugin(AppPluginManager* manager);
    // Tells the library (unload_app_plugin) and unloads it.
    ~DllAppPlugin() override;

    // The page with APP_SERVER_URL, APP_PLUGIN_SERVER_URL and API_TOKEN
    // filled in, in the output file. Throws the library's message, 11661
    // for an empty page, or why its process ended without an answer.
    tools::FilePath generateMainPage() override;
    void processRequest(const std::string& request, const std::string& parameters, std::vector<char>& response,
                        Channel* channel) override;

protected:
    void load(config::IniFileStore& store, const tools::FilePath& path) override;
    // unload_app_plugin (when the library's process still runs), then the
    // library is unloaded.
    void releaseImplementation() override;

private:
    std::unique_ptr<AppPluginLibrary> library_;
};

}  // namespace channels
