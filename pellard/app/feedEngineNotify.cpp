/*
 * Looks up the main window or the bridge host afresh on every call and keeps neither. Without a
 * window a save request is dropped and an activity line is only logged; without a host a log file
 * name comes back empty.
 */
#include "pellard/app/feedEngineNotify.h"

#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/appGroups.h"
#include "pellard/shell/bridgeMessages.h"
#include "xlog/messageLog.h"

#include <ctime>

FeedEngineNotify& FeedEngineNotify::instance() {
    // Never deleted, so a call made late in the process's exit still finds the object.
    static FeedEngineNotify* notify = new FeedEngineNotify;
    return *notify;
}

void FeedEngineNotify::saveGlobalOptions(bool forced) {
    uiLib::WindowHandle mainWindow = appMainWindow();
    if (!mainWindow) return;
    uiLib::MessageBus::instance().post(mainWindow, bridgeMessages::kSaveGlobalOptions, forced ? 1 : 0);
}

void FeedEngineNotify::addActivityLogMsg(const std::string& message) {
    uiLib::WindowHandle mainWindow = appMainWindow();
    if (!mainWindow) {
        XLOG(app::uiCallbacksGroup) << "No main window for the activity line: " << message << std::endl;
        return;
    }
    // The time travels as 32 bits, as the receiver reads it.
    const auto when = static_cast<int64_t>(static_cast<uint32_t>(std::time(nullptr)));
    uiLib::MessageBus::instance().post(mainWindow, bridgeMessages::id(bridgeMessages::kAddActivityLogMsg), when,
                                       std::make_unique<bridgeMessages::TextPayload>(message));
}

void FeedEngineNotify::showErrorNotification(const std::string& title, const std::string& details) {
    // A host with no main window still takes the error: CPellardApp then appends it to the error
    // log file.
    if (IAppBridgeHost* host = appBridgeHost())
        host->queueErrorNotification(title, details);
    else
        XLOG_ALWAYS() << "Error notification without a user interface: " << title << ": " << details << std::endl;
}

void FeedEngineNotify::getActivityLogFilename(tools::FilePath& out) {
    IAppBridgeHost* host = appBridgeHost();
    // Overwritten either way, so no earlier path survives in out.
    out = host ? host->getActivityLogFilename() : tools::FilePath();
}

void FeedEngineNotify::getErrorLogFilename(tools::FilePath& out) {
    IAppBridgeHost* host = appBridgeHost();
    out = host ? host->getErrorLogFilename() : tools::FilePath();
}
