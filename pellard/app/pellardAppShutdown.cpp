// The application object: the shut-down, in its order.

#include "pellard/app/pellardApp.h"

#include "net/internetConn.h"
#include "options/globalOptions.h"
#include "pellard/app/appInputHooks.h"
#include "pellard/app/appMessageFilter.h"
#include "pellard/app/shuttingDownDlg.h"
#include "pellard/app/singleInstance.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/dialogs/downloadUrlWorkerThreadDlg.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/shell/registries.h"
#include "pellard/widgets/frameSettings.h"
#include "platform/event.h"
#include "shared/appLock.h"
#include "uiLib/messageBus.h"
#include "xlog/messageLog.h"

int CPellardApp::exitInstance() {
    XLOG(app::shutdownGroup) << "ExitInstance() called." << std::endl;
    exitStarted_ = true;
    if (shutdownEvent_) shutdownEvent_->set();
    // Where the main window is, with its bars, for the next start.
    if (mainWindow_) mainWindow_->savePlacement();
    // Later programs no longer hand over to this one.
    if (singleInstance_) singleInstance_->stopListening();
    if (debugBool("ShowShuttingDownWindow", false) && !shuttingDownWindow_) {
        // Never closed: it goes with the application object, at the end.
        shuttingDownWindow_ = std::make_unique<CShuttingDownDlg>();
        shuttingDownWindow_->create();
    }
    if (env_.bridge.emptyNotificationQueue) env_.bridge.emptyNotificationQueue();
    // Before the engine frees the channels they show.
    if (mainWindow_) mainWindow_->destroyChannelWindows();
    if (env_.engine && env_.engine->hasSearchManager()) {
        const int32_t timeout = debugInt("StopSearchManagerTimeout", 300);
        XLOG(app::shutdownGroup) << "Shutting down the search manager: timeout=" << timeout << std::endl;
        if (env_.engine->stopSearchManager(timeout)) {
            XLOG(app::shutdownGroup) << "Search Manager stopped OK." << std::endl;
        } else {
            XLOG_ALWAYS() << "WARNING: Couldn't stop the Search Manager." << std::endl;
        }
    }
    if (env_.engine) {
        XLOG(app::shutdownGroup) << "Stopping the feed engine." << std::endl;
        env_.engine->stop();
    }
    // Only options that loaded whole are saved: a failed load leaves
    // sections at their defaults, which must not replace what is stored.
    if (optionsLoaded_) {
        try {
            options_->save(false);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "ERROR: Can't save the global options: " << e.what() << std::endl;
        }
    }
    // With its line when it was installed.
    AppInputHooks::instance().removeMouseHook();
    if (env_.engine) {
        XLOG(app::shutdownGroup) << "Stopping the esync manager." << std::endl;
        env_.engine->stopESync();
    }
    // The engine's threads are gone: nothing asks the host any more.
    if (appBridgeHost() == this) setAppBridgeHost(nullptr);
    XLOG(app::shutdownGroup) << "Destroying the MMF handle." << std::endl;
    singleInstance_.reset();
    // No message reaches a window that is gone.
    uiLib::MessageBus::instance().beginShutdown();
    mainWindowHandle_ = 0;
    myChannelsHandle_ = 0;
    messageFilter_.reset();
    mainWindow_.reset();
    frameSettings::setOptions(nullptr);
    setResourceJobOptions(nullptr);
    if (env_.engine) env_.engine->releaseOptions();
    appLock_.reset();
    // The engine has stopped: nothing downloads through it any more.
    if (internetOpened_) CDownloadUrlWorkerThreadDlg::internetConn().close(false);
    internetOpened_ = false;
    XLOG(app::shutdownGroup) << "Calling CWinApp::ExitInstance()." << std::endl;
    return 0;
}
