#pragma once
// CMainFrame: the program's main window. It holds the menu bar, the tool
// bars in two rows (General, Tools, Print; Channels, Search), the Control
// Center docked on the left, the Tasks pane on the right, the Logs bar at
// the bottom (hidden at first), the caption bar over the MDI area in which
// the channel and browser windows open, and the status bar with its panes.
// It takes the main window's messages from the message bus (the hand-over
// of a later instance, bring to front, forwarded engine events, the
// engine's log lines) and is the entry point of the new channel wizard for
// a feed URL handed to the program. A 250 ms tick keeps the commands'
// states current.

#include "pellard/shell/commandIds.h"
#include "pellard/shell/forwardedEventDispatcher.h"
#include "pellard/shell/mainFrameServices.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/widgets/appCaptionBar.h"
#include "uiLib/commandRouter.h"
#include "uiLib/messageBus.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CAppStatusBar;
class CAppTasksPane;
class CAppToolBar;
class CAppDockingControlBar;
class CFindToolbar;
class COutputBar;
class CommandActions;
class FrameDesktop;
class FrameMainProgram;
class IMainProgram;
class FrameChannelWindows;
class QMdiArea;
class QMenu;
class QTimer;

namespace config {
class Store;
}
namespace options {
class GlobalOptions;
}
namespace uiLib {
class IUserToolWindow;
}

// ---- Running the frame (tick, options, engine events, messages) ----
class FrameTickClock;
class QPainter;
class QPixmap;
struct FrameNotification;
namespace channels {
class Channel;
class ChannelManager;
}  // namespace channels
namespace feedEngine {
class FeedEngine;
}
namespace options {
class GlobalOptions;
}

class CMainFrame : public QMainWindow,
                   public uiLib::IMessageTarget,
                   public uiLib::ICommandTarget,
                   public CAppCaptionBarParent,
                   public IMainWindow {
public:
    // Commands the frame runs itself.
    static constexpr int32_t kCmdShowMainWindow = 32844;
    static constexpr int32_t kCmdAbout = 57664;
    static constexpr int32_t kCmdAddFromClipboard = ::kCmdAddFromClipboard;
    static constexpr int32_t kCmdPrintSetup = 57606;
    static constexpr int32_t kCmdExit = 57665;
    static constexpr int32_t kCmdViewWorkspaceBar = ::kCmdViewWorkspaceBar,
                             kCmdViewOutputBar = ::kCmdViewOutputBar, kCmdViewTasksPane = ::kCmdViewTasksPane;
    static constexpr int32_t kCmdViewStatusBar = 59393, kCmdViewCaptionBar = 32816;
    static constexpr int32_t kCmdToolBarGeneral = 50, kCmdToolBarPrint = 51, kCmdToolBarTools = 52,
                             kCmdToolBarChannels = 53, kCmdToolBarSearch = 54;
    static constexpr int32_t kCmdLockToolBars = 33117;
    // Bars and panes by their ids.
    static constexpr int32_t kMenuBarId = 59398, kStatusBarId = 59393, kWorkspaceBarId = 32803,
                             kOutputBarId = 32804, kTasksPaneId = 32805, kCaptionBarId = 32816;
    static constexpr int kTickMs = 250;

    // command runs the application's commands (About and the others);
    // the log paths are the run's activity and error logs (empty: none).
    CMainFrame(const std::string& title, std::function<void(int32_t)> command, const std::string& activityLogPath = {},
               const std::string& errorLogPath = {});
    ~CMainFrame() override;

    // The engine asks for the global options to be saved (the flag: even
    // when unchanged); unset: nothing.
    void setSaveOptions(std::function<void(bool)> save) { saveOptions_ = std::move(save); }

    // Registers the window on the bus; 0 until then.
    uiLib::WindowHandle handle() const { return handle_; }
    void attachToBus();
    int64_t onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload) override;

    // ICommandTarget: the frame's own commands and their states.
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;
    uiLib::CommandRouter& router() { return router_; }
    // Runs a command as its menu item would (false: nobody runs it; then
    // it beeps).
    bool runCommand(uint32_t id);

    void bringToFront() override;
    // The common road of a URL given to the program: a feed URL goes to
    // the new channel wizard, any other URL waits for the browser windows.
    void openUrl(const std::string& text);
    // The wizard's entry point: the new channel wizard on the URL (a frame
    // without an engine only records it).
    void startNewChannelWizard(const std::string& feedUrl, bool autoNext = false, bool createNow = false);
    // "feed://host/x" gives "https://host/x", "feed:https://h" gives
    // "https://h"; empty for a URL that is not a feed URL.
    static std::string feedUrlOf(const std::string& text);
    // The feeds handed to the wizard's entry point, in order.
    std::vector<std::string> newChannelRequests() const { return newChannelRequests_; }

    void setStatusText(const std::string& text) override;

    // The logs: an error goes to both.
    void addActivityLogMsg(int64_t time, const std::string& text) override;
    void addErrorLogMsg(int64_t time, const std::string& text);
    void reportError(int64_t time, const std::string& text);

    // The 250 ms tick, callable directly.
    void tick();
    int tickCount() const { return ticks_; }
    QTimer* timer() const { return timer_; }

    // Placement and bar state in the store (frameSettings' store when
    // null); a damaged value leaves the default layout. The window's
    // close saves them to the store restore read (and saves that store).
    bool restorePlacement(config::Store* store = nullptr);
    void savePlacement(config::Store* store = nullptr) const;
    // The program is ending: the channel windows go now, while their
    // channels still exist (the engine stops after this).
    void destroyChannelWindows();

    // The parts, for the commands of other windows and for tests.
    QMenuBar* appMenuBar() const;
    CAppToolBar* toolBar(int32_t id) const;
    CFindToolbar* findToolBar() const override { return search_; }
    CAppStatusBar* appStatusBar() const { return status_; }
    CAppDockingControlBar* workspaceBar() const { return workspace_; }
    COutputBar* outputBar() const { return output_; }
    CAppTasksPane* tasksPane() const { return tasks_; }
    CAppCaptionBar* captionBar() const { return caption_; }
    QMdiArea* mdiArea() const override { return mdi_; }
    // Notifications, the tray and the road of a URL.
    FrameDesktop& desktop() const { return *desktop_; }
    // The program as the windows' shared actions reach it.
    IMainProgram& mainProgram() const override;
    // The menu item of a command (null when no menu holds it).
    QAction* commandAction(uint32_t id) const;

    // ---- Running the frame: the tick, caption bar and status indicators
    // (mainFrameTimer.cpp), the global options applied (mainFrameOptions.cpp),
    // the engine's forwarded events (mainFrameEvents.cpp) and the messages of
    // the bridge, hook libraries and worker threads (mainFrameMessages.cpp).

    // The engine whose channel manager the frame reads and whose archive
    // worker reports to it; null detaches (the engine has stopped).
    void attachEngine(feedEngine::FeedEngine* engine);
    feedEngine::FeedEngine* engine() const override;
    // Null: the process's options object.
    void setGlobalOptions(options::GlobalOptions* options);
    options::GlobalOptions& globalOptions() const override;
    // Replaces the Qt timer (tests move a clock by hand).
    void useTickClock(std::unique_ptr<FrameTickClock> clock);
    // Run every eighth tick (the notification queue's processing).
    void setNotificationQueueProcessor(std::function<void()> process);
    // Where the frame's notifications go (unset: errors to the error log).
    void setNotificationSink(std::function<void(const FrameNotification&)> sink);

    void updateCaptionBar();
    void setCaptionBarText(const std::string& text);
    std::string captionBarText() const;
    // Null removes it; the same bitmap again changes nothing.
    void setCaptionBarBitmap(const QPixmap* bitmap);
    bool captionBarHasBitmap() const;
    void showCaptionBarFeedIndicator(bool show);
    void showStatusBarFeedIndicator(bool show);
    void updateUpdatingChannelsPane();
    void applyCaptionBarFont();
    void onCaptionBarClick(int keyFlags, const QPoint& point) override;

    // The GlobalOptionsChanged event's work, in its order.
    void onGlobalOptionsChanged();
    void applyVisualManager();
    void applyMdiTabColors(const std::string& text);
    std::vector<uint32_t> mdiTabColorList() const;
    std::string visualManagerName() const;
    // Writes or removes the start with the session (a RuntimeError becomes
    // an error notification); unset: nothing is written.
    void setAutoStartHandler(std::function<void(bool)> handler);
    // Paints the MDI client's background into the area; true (painted).
    bool paintClientBackground(QPainter& painter, const QRect& area);

    // The logs with a detail line ("- " + detail, without a time).
    void addActivityLogMsg(int64_t time, const std::string& text, const std::string& detail);
    void addErrorLogMsg(int64_t time, const std::string& text, const std::string& detail);
    void reportError(int64_t time, const std::string& text, const std::string& detail, bool notify);
    // Set once the channel manager has started (for the channel tree).
    static bool channelManagerStarted();
    // The URL openUrl keeps until the channel manager runs.
    std::string deferredUrl() const;
    // The channel's unread count as last recounted (-1: not yet).
    int32_t unreadCount(const channels::Channel* channel) const;

    // ---- Commands, menus as they open, help and the close
    // (mainFrameCommands.cpp, mainFrameMenus.cpp, mainFrameHelp.cpp,
    // mainFrameClose.cpp) ----
    static constexpr int32_t kCmdWindowsDialog = 32823, kCmdOrganizeSendToTools = 33179;
    static constexpr int32_t kCmdUserTool = 189, kCmdOrganizeUserTools = ::kCmdOrganizeUserTools, kCmdLockToolBarsOption = 33118,
                             kCmdOptions = ::kCmdOptions, kCmdNewChannel = ::kCmdNewChannel;
    // Update all channels runs at most once in this many seconds.
    static constexpr int64_t kUpdateAllInterval = 10800;
    void setServices(MainFrameServices services);
    const MainFrameServices& services() const { return services_; }
    // The Control Center's side of the selection (the frame's own bar
    // unless another is set); not owned, null: the frame's bar again.
    void setWorkspace(IMainFrameWorkspace* workspace) { workspace_state_ = workspace ? workspace : barWorkspace_; }
    // The object a command acts on, and its kind.
    SelectionKind getSelection(FrameSelection* out) const;
    // The current object of the commands: the shown Control Center tab
    // decides, else the active window.
    FrameSelection currentObject() const;
    // Fills the menu's items for what is current now; called as a popup
    // opens. True to show it.
    bool prepareMenu(QMenu* menu) override;
    void prepareMatchingSearchAgentsMenu(QMenu* menu, QAction* item, channels::Channel* channel) override;
    bool isMatchingSearchAgentMenuEntry(const QAction* action) const override;
    void updateSearchAgentItem(search::SearchAgent* agent) override;
    bool openInBrowserTab(const std::string& url, bool background) override;
    void emailUrl(const std::string& url) override;
    bool newChannelReportForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                                   QWidget* parent) override;
    bool newChannelFilterForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                                   QWidget* parent,
                                   const std::function<void(const shared::ChannelFilter&)>& apply) override;
    // The user's tools as the Tools menu lists them (loaded at creation).
    void reloadUserTools();
    size_t userToolCount() const;
    // Help: a context from 0x20000 on is a page of the help folder, any
    // other the start page. False (and a message) when the page is missing.
    bool showHelp(uint32_t data);
    // A page of the program in the desktop's browser; false with the beep
    // or a message when it could not be opened.
    bool openWebPage(int32_t titleId, const std::string& url);
    // The program's own pages (licence, FAQ, news, forums, plug-ins): a
    // simple browser window of the title's name shows the page; false with
    // the beep or a message when none could.
    bool openPageWindow(int32_t titleId, const std::string& url) override;
    // The same for a page whose address is a setting: without one, a
    // message names the key and where it is set.
    bool openConfiguredPage(int32_t titleId, const std::string& url, const char* key);
    // The My Channels tree brings the channel's entry up to date; a
    // channel the manager no longer has is left alone.
    void updateChannelTreeEntry(channels::Channel* channel);
    // The terms page (Help > License), a file of the install folder.
    std::string licensePagePath() const;
    // Whether the windows' tabs may be dragged to another place.
    void setMdiTabSwap(bool on);
    // The tray's Exit: the next close exits even in tray mode.
    static void setExitRequested(bool requested);
    static bool exitRequested();
    // Once the close is certain; commands then only beep.
    static bool isExiting();
    static bool isSessionEnding();
    static bool isMainWindowMaximised();
    void onSessionEnd(bool ending);
    void onPowerEvent(bool suspend);
    // What a closing window decides: false keeps the window (tray, a
    // refused confirmation).
    bool onClose();
    // The close's flags start afresh with each main window.
    static void resetCloseState();
    // The program is being ended from outside (a signal, the session's
    // end): the next close neither goes to the tray nor asks.
    static void setForcedExit(bool forced);

    // The active MDI child told to the UI handler as activated (the main
    // window has been activated).
    void announceActiveChild();

protected:
    void changeEvent(QEvent* event) override;

private:
    class CommandHandlers;
    void createHandlers();
    int64_t nowSeconds() const;
    bool modifierHeld() const;
    uiLib::IUserToolWindow* activeToolWindow() const;
    std::string installDir() const;
    QString helpFolder() const;
    void saveBasicOptions();
    bool confirmClose(bool reallyExit);
    bool finishClose();
    std::unique_ptr<CommandHandlers> handlers_;
    MainFrameServices services_;
    IMainFrameWorkspace* workspace_state_ = nullptr;
    IMainFrameWorkspace* barWorkspace_ = nullptr;
    // The object of the active window (a channel window's channel), or
    // none; services_.childSelection when set.
    FrameSelection activeChildSelection() const;
    // The last "Send to" menu prepared was the item list's.
    bool sendToFromItemView_ = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class EventLog;
    struct Running;
    void initRunning();
    void endRunning();
    void initIndicators();
    // As a click on the command's menu item runs it: after what runs now.
    void postCommand(uint32_t command);
    void initClientBackground();
    void attachArchiveWorker(bool attach);
    channels::ChannelManager* channelManager() const;
    void queueNotification(const FrameNotification& notification);
    bool canOpenNewChannelWizard() const;
    int64_t onHookCallback(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload);
    // The archive worker set items read or unread (one, several, an
    // import): the counts again, and the windows told.
    void onViewedStateChanged(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload);
    // Messages of mainFrameMessages.cpp; false when the id is none of them.
    bool onRunningMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload,
                          int64_t& result);
    std::unique_ptr<Running> running_;
    void createMenus();
    void createToolBars();
    void createStatusBar();
    void createDockBars();
    void updateCommandStates();
    QMenu* addMenu(const QString& title, const std::vector<std::pair<uint32_t, const char*>>& items);

    std::function<void(int32_t)> command_;
    std::function<void(bool)> saveOptions_;
    std::string title_;
    std::string activityLogPath_, errorLogPath_;
    ForwardedEventDispatcher dispatcher_;
    uiLib::CommandRouter router_;
    std::unique_ptr<CommandActions> actions_;
    uiLib::WindowHandle handle_ = 0;
    std::vector<CAppToolBar*> toolBars_;
    CFindToolbar* search_ = nullptr;
    CAppStatusBar* status_ = nullptr;
    CAppDockingControlBar* workspace_ = nullptr;
    COutputBar* output_ = nullptr;
    CAppTasksPane* tasks_ = nullptr;
    CAppCaptionBar* caption_ = nullptr;
    QMdiArea* mdi_ = nullptr;
    QTimer* timer_ = nullptr;
    int ticks_ = 0;
    config::Store* placementStore_ = nullptr;
    std::vector<std::string> newChannelRequests_;
    // The channel windows' template and the UI handler's frame.
    std::unique_ptr<FrameChannelWindows> channelWindows_;
    std::unique_ptr<FrameMainProgram> program_;
    // Last: it goes first, while the frame is still whole.
    std::unique_ptr<FrameDesktop> desktop_;
};
