// Closing the main window: every way out of the program (the close box,
// File Exit, the tray's Exit) comes here. In tray mode a close hides the
// window unless the tray's Exit asked for it; otherwise the exit is
// confirmed, sync data saved when the user wants that, the shutdown event
// set so work elsewhere stops early, and the window closes, which ends the
// message loop and starts the application's shut-down.
//
// The window's own state messages are here too: minimising in tray mode
// hides the window, the maximised state is kept for bringing it back, the
// end of the session and the machine's sleep are passed on.

#include "pellard/frame/mainFrameCommands.h"

#include "channels/channelManager.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/frame/systemTray.h"
#include "pellard/shell/registries.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/frameSettings.h"
#include "platform/event.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QEvent>
#include <QMdiArea>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <unistd.h>

#include <atomic>

namespace {

// Process-wide: the window lives once per run (a test's frames each start
// them afresh).
std::atomic<bool> gExitRequested{false};
std::atomic<bool> gExiting{false};
std::atomic<bool> gSessionEnding{false};
std::atomic<bool> gMaximised{false};
std::atomic<bool> gForcedExit{false};

// Without an icon in the notification area the option is as good as off:
// a window hidden then would stay hidden for good.
bool trayMode() { return frameSettings::getBool("RunAsSystemTrayApp", false) && CSystemTray::iconShown(); }

MessageGroup setFocusGroup("SetFocus", "the main window coming to the front");

}  // namespace

void CMainFrame::setExitRequested(bool requested) { gExitRequested = requested; }
bool CMainFrame::exitRequested() { return gExitRequested; }
bool CMainFrame::isExiting() { return gExiting; }
bool CMainFrame::isSessionEnding() { return gSessionEnding; }
bool CMainFrame::isMainWindowMaximised() { return gMaximised; }
void CMainFrame::setForcedExit(bool forced) { gForcedExit = forced; }

void CMainFrame::resetCloseState() {
    gExitRequested = false;
    gExiting = false;
    gSessionEnding = false;
    gMaximised = false;
    gForcedExit = false;
}

bool CMainFrame::onClose() {
    // A close that is under way (the window closing itself at the end)
    // passes.
    if (gExiting) return true;
    // The tray's Exit covers this one close only.
    const bool reallyExit = gExitRequested.exchange(false);
    // Ended from outside (a signal, the session's end): nobody is there to
    // answer, and the program must not stay.
    const bool forced = gForcedExit.load();
    XLOG(app::shutdownGroup) << "Main window: close asked for"
                             << (forced       ? " from outside."
                                 : reallyExit ? " by the tray's Exit."
                                              : ".")
                             << std::endl;
    if (!forced && !confirmClose(reallyExit)) return false;
    return finishClose();
}

bool CMainFrame::confirmClose(bool reallyExit) {
    if (trayMode() && !uiLib::getDebugBool("DisableSystemTrayAppExitCheck", false) && !reallyExit) {
        const int answer = CHintDlg("RunAsSystemTrayApp", this).DoModal();
        if (answer == uiLib::IDYES) {
            frameSettings::setBool("RunAsSystemTrayApp", false);
            globalOptions().basic().setRunAsSystemTrayApp(false);
            saveBasicOptions();
        } else if (answer != uiLib::IDCANCEL) {
            XLOG(app::shutdownGroup) << "Main window: going to the tray." << std::endl;
            showMinimized();
            hide();
        }
        return false;
    }

    if (CHintDlg::isHintEnabled("ConfirmExit")) {
        if (isMinimized()) bringToFront();
        XLOG(app::shutdownGroup) << "Asking to confirm the exit." << std::endl;
    }
    if (CHintDlg("ConfirmExit", this).DoModal() != uiLib::IDOK) return false;

    if (globalOptions().sync().getAutoSaveSyncDataMode() == 1) {
        XLOG(app::shutdownGroup) << "Saving sync data at exit." << std::endl;
        // The application gives the frame its save; a frame without one
        // (no application) has no sync data to save.
        if (services_.saveSyncDataAtExit)
            services_.saveSyncDataAtExit(globalOptions().sync().getAutoSaveSyncDataAtExitTimeout());
    }
    return true;
}

bool CMainFrame::finishClose() {
    // From here on the exit cannot be cancelled.
    gExiting = true;
    // The channel windows end with this one, before the shut-down begins: the
    // window's end reads the item selected in it, which it cannot once the
    // channels are gone (the windows themselves go just before the engine
    // stops, destroyChannelWindows).
    if (mdi_)
        for (CChannelMdiChildWnd* channelWindow : mdi_->findChildren<CChannelMdiChildWnd*>()) {
            XLOG(app::shutdownGroup) << "Ending the channel window " << channelWindow->getTitle() << std::endl;
            channelWindow->windowGone();
        }
    if (services_.shutdownEvent && !uiLib::getDebugBool("DisableEarlyShuttingDownEvent", false)) {
        XLOG(app::shutdownGroup) << "Setting the shutdown event." << std::endl;
        services_.shutdownEvent->set();
    }
    XLOG(app::shutdownGroup) << "Stopping the main frame timer." << std::endl;
    if (timer_) timer_->stop();
    XLOG(app::shutdownGroup) << "Removing the main frame's UI event handler." << std::endl;
    if (services_.releaseUiEvents) services_.releaseUiEvents();
    if (trayMode() && !isVisible()) {
        // It closes from a shown state, as a window that was in the tray.
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
    }
    if (uiLib::getDebugBool("EnableFastExit", false)) {
        XLOG(app::shutdownGroup) << "Fast exit." << std::endl;
        if (services_.endProcess)
            services_.endProcess(-1);
        else
            ::_exit(-1);
        return true;
    }
    XLOG(app::shutdownGroup) << "Main window: closing." << std::endl;
    return true;
}

void CMainFrame::destroyChannelWindows() {
    if (!mdi_) return;
    // Whichever road opened a window (the tree, a search result, the tray,
    // another program), its parts name their channel as they go.
    for (CChannelMdiChildWnd* channelWindow : mdi_->findChildren<CChannelMdiChildWnd*>()) {
        channelWindow->windowGone();
        delete channelWindow;
    }
}

void CMainFrame::saveBasicOptions() {
    try {
        globalOptions().basic().save(false);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Couldn't save Global Options: " << e.what() << std::endl;
    }
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        announceActiveChild();
        return;
    }
    if (event->type() != QEvent::WindowStateChange) return;
    if (isMaximized())
        gMaximised = true;
    else if (!isMinimized())
        gMaximised = false;
    // In tray mode a minimised window lives on behind the tray icon only.
    if (isMinimized() && trayMode())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
}

void CMainFrame::bringToFront() {
    if (uiLib::getDebugBool("DisableBringToFront", false)) return;
    // Back as it was: maximised when it was, else restored.
    if (isMinimized() || !isVisible()) {
        if (gMaximised)
            showMaximized();
        else
            showNormal();
    }
    raise();
    XLOG(setFocusGroup) << "Bringing the main frame to the front." << std::endl;
    activateWindow();
}

void CMainFrame::onSessionEnd(bool ending) {
    gSessionEnding = ending;
    // The session's end closes the window without questions.
    if (ending) gForcedExit = true;
}

void CMainFrame::onPowerEvent(bool suspend) {
    channels::ChannelManager* manager = channelManager();
    if (!manager) return;
    if (suspend)
        manager->onSystemSuspend();
    else
        manager->onSystemResume();
}

void CMainFrame::announceActiveChild() {
    // The user is back in the program: the window in front is the one the
    // panes and the tasks follow.
    UiHandler* handler = UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr;
    QMdiSubWindow* active = mdi_ ? mdi_->activeSubWindow() : nullptr;
    if (!handler || !active) return;
    if (auto* channelWindow = dynamic_cast<CChannelMdiChildWnd*>(active)) {
        if (channelWindow->getChannel()) handler->fireChannelViewActivated(channelWindow->getChannel(), active, true);
    } else if (dynamic_cast<CSimpleBrowserMdiChildWnd*>(active)) {
        handler->fireSimpleBrowserViewActivated(active, true);
    }
}
