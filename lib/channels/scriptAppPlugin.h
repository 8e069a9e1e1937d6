#pragma once
// An application plug-in whose "Plugin" file is a script: its main page
// and every request come from a run of the script with a configuration
// file that says what is wanted; the script answers on standard output.

#include "channels/appPlugin.h"

namespace channels {

class ScriptAppPlugin : public AppPlugin {
public:
    explicit ScriptAppPlugin(AppPluginManager* manager) : AppPlugin(manager) {}

    // The engine's error page when the script fails, prints nothing or
    // writes to standard error.
    tools::FilePath generateMainPage() override;
    // The script's standard output, or its standard error when it wrote
    // any.
    void processRequest(const std::string& request, const std::string& parameters, std::vector<char>& response,
                        Channel* channel) override;

    tools::FilePath getScriptFilename() const;

protected:
    void load(config::IniFileStore& store, const tools::FilePath& path) override;

private:
    tools::FilePath script_;
};

}  // namespace channels
