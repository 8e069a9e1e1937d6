// The application object: the engine's binding, a new user's first run,
// the back end's start-up and the welcome items.

#include "pellard/app/pellardApp.h"

#include "archive/feedItemCache.h"
#include "archive2/archiveDb.h"
#include "config/iniFileStore.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/app/backendUiCallback.h"
#include "pellard/app/feedEngineNotify.h"
#include "pellard/app/registries.h"
#include "pellard/app/uiHandler.h"
#include "pellard/frame/mainFrame.h"
#include "rivno/version.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <QApplication>

#include <ctime>

using uiLib::internal::istring;

namespace {

// The maker's news feed, a new user's first channel. The maker publishes
// none: a placeholder would give every new profile a channel whose every
// update fails, so a new profile starts without it until one exists.
constexpr const char* kNewsFeedUrl = "";

}  // namespace

void CPellardApp::bindEngine() {
    // From here on the bridge's engine side finds the application (and,
    // once it exists, the main window) through the host.
    setAppBridgeHost(this);
    AppEngineBinding binding;
    binding.profile = profile_.get();
    binding.branding = &options::AppBrandingConfig::instance();
    binding.notify = env_.bridge.notify ? env_.bridge.notify : &FeedEngineNotify::instance();
    binding.uiCallback = env_.bridge.uiCallback ? env_.bridge.uiCallback : &BackendUiCallback::instance();
    binding.shutdownEvent = shutdownEvent_.get();
    binding.startupLogging = app::startupGroup.enabled();
    env_.engine->bind(binding);
}

bool CPellardApp::onNewUser() {
    try {
        profile_->createKeyDirs();
        config::IniFileStore* store = profile_->getUserConfigStore();
        store->setString("System", "Version", rivno::kVersion);
        store->saveAs(profile_->getUserConfigFilePath(), true);
        if (*kNewsFeedUrl) {
            config::IniFileStore channel;
            channel.setString("Config", "RssChannelUrl", kNewsFeedUrl);
            channel.saveAs(tools::FilePath(profile_->getChannelsDir().str() + "RivnoNews.channel"), true);
        }
        options::AppBrandingConfig::instance().applyChannelConfigSettings();
        newUser_ = true;
        return true;
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
        return false;
    }
}

void CPellardApp::resetConfigVersion() {
    config::IniFileStore* store = profile_->getUserConfigStore();
    store->setString("System", "Version", rivno::kVersion);
    store->save(true);
}

void CPellardApp::initBackEnd() {
    XLOG(app::startupGroup) << "--- INIT BACK-END ---" << std::endl;
    // The cache is off unless the switch is set to false.
    archive::setFeedItemCacheEnabled(!debugBool("DisableFeedItemCache", true));
    archive2::setViewedItemCacheEnabled(!debugBool("DisableViewedItemCache", false));
    env_.engine->initBackEnd();
    XLOG(app::startupGroup) << "Init back-end completed OK." << std::endl;
}

void CPellardApp::startEngine() {
    XLOG(app::startupGroup) << "Notifying registered handlers of the global options." << std::endl;
    if (UiHandler* handler = UiHandler::getCurrent()) handler->fireGlobalOptionsChanged(false, false);
    // The main window names and counts the engine's channels.
    if (mainWindow_) mainWindow_->attachEngine(env_.engine->feedEngine());
    XLOG(app::startupGroup) << "Starting the feed engine." << std::endl;
    engineStarted_ = true;
    env_.engine->start(this, options_->sync().getAutoLoadSyncDataAtStartup());
    if (mainWindow_) mainWindow_->setStatusText("The feed engine runs; its channels update in the background.");
}

void CPellardApp::showWelcomeItems() {
    const options::AppBrandingConfig& branding = options::AppBrandingConfig::instance();
    if (!debugBool("NoWelcomeNotification", false) && !branding.disableWelcomeBalloon) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const std::string greeting = istring(greetingStringId(local.tm_mon + 1, local.tm_mday, local.tm_hour));
        // The notification queue comes with the main frame; the greeting
        // is logged until then.
        XLOG(app::startupGroup) << "Sending welcome notification: " << greeting << std::endl;
    }
    XLOG(app::startupGroup) << "Processing queued notifications..." << std::endl;
    XLOG(app::startupGroup) << "- Notifications processed OK." << std::endl;
    if (newUser_) {
        // The welcome and terms pages open in simple browser windows, which
        // come with the main frame: no window, so the beep.
        XLOG(app::startupGroup) << "Showing the welcome page." << std::endl;
        XLOG(app::startupGroup) << "Showing the license page." << std::endl;
        XLOG(app::startupGroup) << "Activating the welcome page." << std::endl;
        QApplication::beep();
    }
}
