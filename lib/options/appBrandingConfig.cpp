// Reading the main program's branding keys and giving a new user the
// branding's preset settings.

#include "options/appBrandingConfig.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "users/userProfile.h"

namespace options {

namespace {

// A file value joined to its folder; an empty value stays empty.
tools::Path inFolder(const config::StoreSection* section, const char* key, const tools::DirPath& folder,
                     bool trimSlashes) {
    tools::Path value = config::getPathOr(section, key, tools::Path());
    if (trimSlashes) value.removeTrailingSlashes();
    // This test comes after the trimming, so a value that trimming leaves empty gives an empty
    // path and not the folder itself.
    if (value.str().empty()) return tools::Path();
    return tools::Path(tools::FilePath(folder, value.str()).str());
}

// Turns each backslash followed by "n" into one line break, since an ini value sits on a single
// line. There is no escape for a literal pair: even after another backslash it becomes a break. A
// lone backslash at the end is kept.
std::string withLineBreaks(const std::string& text) {
    // Copied character by character: g++ 12 at -O3 warns about replace().
    std::string result;
    result.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == 'n') {
            result += '\n';
            ++at;
        } else {
            result += text[at];
        }
    }
    return result;
}

}  // namespace

AppBrandingConfig& AppBrandingConfig::instance() {
    static AppBrandingConfig config;
    return config;
}

AppBrandingConfig::AppBrandingConfig() = default;
AppBrandingConfig::~AppBrandingConfig() = default;

// Has to be called before load, which joins the file values to these folders; paths already loaded
// are not rebuilt.
void AppBrandingConfig::setFolders(const tools::DirPath& channelSummaryTemplatesDir, const tools::DirPath& imagesDir) {
    channelSummaryTemplatesDir_ = channelSummaryTemplatesDir;
    imagesDir_ = imagesDir;
    foldersSet_ = true;
}

void AppBrandingConfig::load(config::Store& store) {
    shared::BrandingConfig::load(store);
    // The profile's folders do not set foldersSet_, so a later load asks the current profile
    // again. With no profile the folders stay as they were.
    if (!foldersSet_)
        if (const users::UserProfile* profile = users::currentProfile()) {
            channelSummaryTemplatesDir_ = profile->getChannelSummaryTemplatesDir();
            imagesDir_ = profile->getImagesDir();
        }
    {
        // The locked section lives only in this block, so it is gone before the user tools are
        // read from the same store. The pointer s must not be used outside it.
        config::ReadLockedStoreSection locked(store, "Config");
        const config::StoreSection* s = locked.get();
        welcomeUrl = config::getStringOr(s, "WelcomeUrl", true, std::string());
        onlineHelpUrl = config::getStringOr(s, "OnlineHelpUrl", true, std::string());
        startupUrl = config::getStringOr(s, "StartupUrl", true, std::string());
        aboutBoxMessage = withLineBreaks(config::getStringOr(s, "AboutBoxMessage", false, std::string()));
        defaultChannelSummaryTemplateFile =
            inFolder(s, "DefaultChannelSummaryTemplateFilename", channelSummaryTemplatesDir_, false);
        // "images/" is appended with no separator of its own, so this relies on the folder's text
        // ending in one.
        channelSummaryWatermarkFile = inFolder(s, "ChannelSummaryWatermarkFilename",
                                               tools::DirPath(channelSummaryTemplatesDir_.str() + "images/"), true);
        clientBackgroundImageFile = inFolder(s, "ClientBackgroundImageFilename", imagesDir_, true);
        // The fallbacks here and for the fill colour equal the members' initial values, so an
        // absent key looks the same as a configuration never loaded.
        clientBackgroundImageDrawType = config::getIntOr(s, "ClientBackgroundImageDrawType", -1);
        clientBackgroundFillColor = config::getULongOr(s, "ClientBackgroundFillColor", 0xFFFFFF);
        mainWindowIconFile = inFolder(s, "MainWindowIcon", imagesDir_, true);
        systemTrayIconFile = inFolder(s, "SystemTrayIcon", imagesDir_, true);
        notificationBalloonIconFile = inFolder(s, "NotificationBalloonIcon", imagesDir_, true);
        disableNewVersionCheck = config::getIntOr(s, "DisableNewVersionCheck", 0) != 0;
        disableWelcomeBalloon = config::getIntOr(s, "DisableWelcomeBalloon", 0) != 0;
        disableAutoShowChannelPacks = config::getIntOr(s, "DisableAutoShowChannelPacks", 0) != 0;
    }
    // The pairs hold pointers to the member lists, so the loop fills the members themselves
    // although each pair is copied.
    for (auto [prefix, list] : {std::pair{"Auto-Create User Tool ", &autoCreateUserTools},
                                std::pair{"Permanent User Tool ", &permanentUserTools}}) {
        // Emptied first, so a second load replaces the tools instead of appending them again.
        list->clear();
        // Numbering starts at 1 and the first number without a tool ends the list: with 1, 2 and 4
        // stored, 4 is not read.
        for (int n = 1;; ++n) {
            std::unique_ptr<StoredUserTool> tool = StoredUserTool::read(store, prefix + std::to_string(n));
            if (!tool) break;
            list->push_back(*tool);
        }
    }
}

void AppBrandingConfig::applyChannelConfigSettings() {
    // A store given through setUserStore takes precedence over the current profile's.
    config::Store* store = userStore_;
    if (!store)
        if (const users::UserProfile* profile = users::currentProfile()) store = profile->getUserConfigStore();
    // With neither store, the base class's step still runs, but the new-user settings are not
    // written.
    if (!store) {
        shared::BrandingConfig::applyChannelConfigSettings();
        return;
    }
    // The token spans both the base class's step and the loop below. It is released only after the
    // last setting is written; an exception skips release and leaves the ending to the token's
    // destructor.
    config::ScopedDeferSave token(*store, false);
    shared::BrandingConfig::applyChannelConfigSettings();
    for (const auto& [sectionAndKey, value] : getNewUserConfigSettings())
        store->setString(sectionAndKey.first, sectionAndKey.second, value);
    token.release();
}

}  // namespace options
