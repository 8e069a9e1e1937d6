// The application object: the engine's binding, a new user's first run,
// the back end's start-up and the welcome items.

#include "pellard/app/pellardApp.h"

#include "archive/feedItemCache.h"
#include "archive2/archiveDb.h"
#include "channels/channelFiles.h"
#include "channels/scriptEnvironment.h"
#include "config/iniFileStore.h"
#include "net/internetConn.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/app/backendUiCallback.h"
#include "pellard/app/feedEngineNotify.h"
#include "pellard/dialogs/downloadUrlWorkerThreadDlg.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/notificationRequest.h"
#include "pellard/shell/registries.h"
#include "pellard/shell/uiHandler.h"
#include "rivno/version.h"
#include "tools/fileTests.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <QApplication>

#include <ctime>

using uiLib::internal::istring;

namespace {

// Help > License: the terms page in its simple browser window.
constexpr uint32_t kCmdShowLicense = 32889;

// The maker's news feed, a new user's first channel. The maker publishes
// none: a placeholder would give every new profile a channel whose every
// update fails, so a new profile starts without it until one exists.
constexpr const char* kNewsFeedUrl = "";

}  // namespace

// The windows' own calls take the process's callback even where a test
// hands the engine another.
feedEngine::IUiCallback* CPellardApp::uiCallback() { return &BackendUiCallback::instance(); }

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
    net::InternetConn& connection = CDownloadUrlWorkerThreadDlg::internetConn();
    connection.setSlowConnectionDelay(debugInt("InternetConnDelay", 0));
    internetOpened_ = true;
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
        XLOG(app::startupGroup) << "Sending welcome notification: " << greeting << std::endl;
        auto welcome = std::make_unique<SimpleNotificationRequest>(greeting, istring(20004));
        welcome->setTitleColourOverride(0x1070E0);
        welcome->setUseBuiltInIcon(true);
        NotificationRequest::queue(std::move(welcome));
    }
    XLOG(app::startupGroup) << "Processing queued notifications..." << std::endl;
    NotificationRequest::processQueue();
    XLOG(app::startupGroup) << "- Notifications processed OK." << std::endl;
    if (!mainWindow_) return;
    if (!branding.startupUrl.empty()) {
        const std::string& name = branding.getClientName().empty() ? branding.startupUrl : branding.getClientName();
        if (!mainWindow_->desktop().openSimpleBrowser(name, branding.startupUrl)) QApplication::beep();
    }
    if (newUser_) {
        XLOG(app::startupGroup) << "Showing the welcome page." << std::endl;
        const AppUrlSettings& urls = AppUrlSettings::instance();
        if (urls.welcomeUrl.empty()) {
            XLOG(app::startupGroup) << "- no welcome page address (WelcomeUrl)." << std::endl;
        }
        showWelcomePage(mainWindow_->mainProgram(), urls.welcomeUrl, urls.welcomeUrl == AppUrlSettings{}.welcomeUrl,
                        channels::getLocalPortNo(), channels::getApiToken(), true);
        XLOG(app::startupGroup) << "Showing the license page." << std::endl;
        // Help > License says so in a box when the page is missing; at the
        // start, which the user did not ask for, the log does (this build
        // ships no terms page, so a beep would greet every new user).
        if (tools::fileExists(tools::FilePath(mainWindow_->licensePagePath()))) {
            mainWindow_->runCommand(kCmdShowLicense);
        } else {
            XLOG(app::startupGroup) << "- no terms page: " << mainWindow_->licensePagePath() << std::endl;
        }
        XLOG(app::startupGroup) << "Activating the welcome page." << std::endl;
        if (urls.welcomeUrl.empty()) {
            // Nothing was opened, so there is nothing to bring forward.
        } else if (CSimpleBrowserDoc* welcome = CSimpleBrowserDoc::findOrCreate(istring(21016), false, true, false))
            activateViewFrame(welcome);
        else
            QApplication::beep();
    }
}
