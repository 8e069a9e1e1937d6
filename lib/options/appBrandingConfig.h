#pragma once
// The main program's part of the branding: start pages, the About text,
// template, background and icon files, three switches and the user tools a
// branded copy brings, and the step that gives a new user the branding's
// preset settings. One per process, filled at start-up, read-only after.

#include "options/globalOptions.h"
#include "shared/brandingConfig.h"
#include "tools/path.h"

#include <cstdint>
#include <string>
#include <vector>

namespace config {
class Store;
}

namespace options {

class AppBrandingConfig : public shared::BrandingConfig {
public:
    static AppBrandingConfig& instance();
    AppBrandingConfig();
    ~AppBrandingConfig() override;

    // The folders the file values are joined to; unset, those of the
    // current profile at load.
    void setFolders(const tools::DirPath& channelSummaryTemplatesDir, const tools::DirPath& imagesDir);
    // The user's store that the new-user settings go to; unset, the
    // current profile's.
    void setUserStore(config::Store* store) { userStore_ = store; }

    void load(config::Store& store) override;
    void applyChannelConfigSettings() override;

    std::string welcomeUrl;
    std::string onlineHelpUrl;
    std::string startupUrl;
    std::string aboutBoxMessage;
    tools::Path defaultChannelSummaryTemplateFile;
    tools::Path channelSummaryWatermarkFile;
    tools::Path clientBackgroundImageFile;
    int32_t clientBackgroundImageDrawType = -1;
    uint32_t clientBackgroundFillColor = 0xFFFFFF;
    tools::Path mainWindowIconFile;
    tools::Path systemTrayIconFile;
    tools::Path notificationBalloonIconFile;
    bool disableNewVersionCheck = false;
    bool disableWelcomeBalloon = false;
    bool disableAutoShowChannelPacks = false;
    std::vector<StoredUserTool> autoCreateUserTools;
    std::vector<StoredUserTool> permanentUserTools;

private:
    tools::DirPath channelSummaryTemplatesDir_;
    tools::DirPath imagesDir_;
    bool foldersSet_ = false;
    config::Store* userStore_ = nullptr;
};

}  // namespace options
