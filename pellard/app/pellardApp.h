#pragma once
// CPellardApp: the one application object of the desktop program. It owns
// the start-up (initInstance: the command line, the profile and logs, the
// fixed settings, the single instance, the application lock, the engine's
// binding, a new user's first run, the global options, the interface, the
// back end and the engine's start), the application's channel-event
// listener (events cross to the main window over the message bus), its
// commands, and the shut-down in order (exitInstance).
//
// Its log lines go to the message groups "Startup", "Shutdown" and
// "ChannelEvents"; each step writes its line before it acts.

#include "channels/channelEvents.h"
#include "pellard/app/appEngine.h"
#include "pellard/shell/appBridgeHost.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AppMessageFilter;
class CShuttingDownDlg;
class CMainFrame;
class QObject;
class QWidget;
class SingleInstance;

namespace options {
class GlobalOptions;
}
namespace platform {
class Event;
}
namespace shared {
class AppLock;
}
namespace uiLib {
class MessageBus;
}
namespace users {
class UserProfile;
}
namespace win32tools {
class CrashRptGuard;
}

// What the main frame and the notification queue plug in when they come;
// each may be empty.
struct AppBridgeHooks {
    // Null: the bridge's FeedEngineNotify and BackendUiCallback.
    feedEngine::IFeedEngineNotify* notify = nullptr;
    feedEngine::IUiCallback* uiCallback = nullptr;
    std::function<void(QWidget* mainWindow)> addMainWindowUiEventHandler;
    std::function<void()> emptyNotificationQueue;
};

struct AppEnvironment {
    // The command line without the program's name.
    std::vector<std::string> arguments;
    IAppEngine* engine = nullptr;               // required
    options::GlobalOptions* options = nullptr;  // null: the process's
    AppBridgeHooks bridge;
    // The program opens its log file and installs its crash handler; tests
    // capture the log themselves and keep the test runner's handlers.
    bool openLogFile = true;
    bool installCrashHandler = true;
    // The start-up downloads of the program's resources from its maker's
    // server (tests that start the application keep them off).
    bool startResourceDownloads = true;
    // Null: the instance socket of the profile in the user's folder.
    std::string instanceSocketPath;
    // Null makes the start-up window; a test's factory may throw.
    std::function<std::unique_ptr<CMainFrame>(const std::string& title)> createMainWindow;
};

class CPellardApp : public channels::EventListener, public IAppBridgeHost {
public:
    explicit CPellardApp(AppEnvironment environment);
    ~CPellardApp() override;
    CPellardApp(const CPellardApp&) = delete;
    CPellardApp& operator=(const CPellardApp&) = delete;

    // The one application object, null before and after its life.
    static CPellardApp* current();

    // True enters the message loop; false ends the program (exitInstance
    // still runs). Failures are reported through the message sink.
    bool initInstance();
    // The message loop, then the shut-down order and the crash handler;
    // the loop's exit code (1 when a handler's exception ended it).
    int run();
    // The shut-down order; also after a start that ended early.
    int exitInstance();
    // The start failed (a message said why), as against ending quietly.
    bool startFailed() const { return startFailed_; }

    // 15.107: the application's own commands.
    bool onCommand(int32_t command);
    void onAppAbout();

    // Process-wide start-up state.
    bool fastStart() const override { return fastStart_; }
    bool newUser() const override { return newUser_; }
    const std::string& commandLineUrl() const { return commandLineUrl_; }
    users::UserProfile* profile() const { return profile_.get(); }
    CMainFrame* mainWindow() const { return mainWindow_.get(); }
    CShuttingDownDlg* shuttingDownWindow() const { return shuttingDownWindow_.get(); }
    SingleInstance* singleInstance() const { return singleInstance_.get(); }
    platform::Event* shutdownEvent() const override { return shutdownEvent_.get(); }
    feedEngine::IUiCallback* uiCallback() override;
    const std::string& activityLogPath() const { return activityLogPath_; }
    const std::string& errorLogPath() const { return errorLogPath_; }
    // The search-agent trigger counter (updates that brought new items).
    int32_t searchAgentTriggerCount() const { return searchAgentTrigger_.load(); }

    // The greeting of the welcome notification for a local date and time.
    static int32_t greetingStringId(int month, int day, int hour);
    // "/faststart" anywhere in any letter case; the first other argument
    // that is not a switch is the URL.
    static void parseCommandLine(const std::vector<std::string>& arguments, bool& fastStart, std::string& url);

    // channels::EventListener, called on the thread that raises the event.
    void onEvent(const channels::Event& event) override;
    void onInfoMsg(const channels::InfoMsgEvent& event) override;
    void onError(const channels::ErrorEvent& event) override;
    void onChannelManagerStarted(const channels::ChannelManagerStartedEvent& event) override;
    void onChannelManagerIdle(const channels::ChannelManagerIdleEvent& event) override;
    void onChannelLoaded(const channels::ChannelLoadedEvent& event) override;
    void onBeginChannelUpdate(const channels::BeginChannelUpdateEvent& event) override;
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent& event) override;
    void onNewFeedItem(const channels::NewFeedItemEvent& event) override;
    void onConsolidatedNewFeedItems(const channels::ConsolidatedNewFeedItemsEvent& event) override;
    void onRevisedFeedItems(const channels::RevisedFeedItemsEvent& event) override;
    void onChannelFeedUrlChanged(const channels::ChannelFeedUrlChangedEvent& event) override;
    void onEndDownloadOfflineFeedItem(const channels::EndDownloadOfflineFeedItemEvent& event) override;
    void onEndChannelHouseKeeping(const channels::EndChannelHouseKeepingEvent& event) override;
    void onChannelWarning(const channels::ChannelWarningEvent& event) override;
    void onChannelError(const channels::ChannelErrorEvent& event) override;
    void onAppPluginError(const channels::AppPluginErrorEvent& event) override;

    // IAppBridgeHost: what the bridge's engine side asks for (any thread).
    uiLib::WindowHandle getMainWindow() const override { return mainWindowHandle_.load(); }
    uiLib::WindowHandle getMyChannelsPane() const override { return myChannelsHandle_.load(); }
    tools::FilePath getActivityLogFilename() const override { return tools::FilePath(activityLogPath_); }
    tools::FilePath getErrorLogFilename() const override { return tools::FilePath(errorLogPath_); }
    // The notification queue's error balloon, which also writes this run's
    // error log; without a main window only the log line.
    void queueErrorNotification(const std::string& title, const std::string& text) override;
    // The channel's open window, read on the caller's thread while the
    // channel documents' registry keeps it.
    bool withChannelWindow(channels::Channel* channel, const std::function<void(IChannelWindowState&)>& f) override;
    // The names of the downloaded send-to tools, under their list's lock.
    std::vector<std::string> getDownloadedSendToTools() override;
    // Any thread: the My Channels tree updates the channel's entry on the
    // GUI thread.
    void updateChannelTreeEntry(channels::Channel* channel) override;
    // The engine's request when the local interface moved: every window's
    // pages came from the old address.
    void closeAllChildWindows() override;

    // The text of a missed-event message: the event's description in the
    // message's one placeholder.
    static std::string formatMissedEventMessage(const channels::Event& event, const std::string& message);
    // The interface's 26 window messages, in their order (on a bus where
    // none is known yet their ids follow each other).
    static void registerInterfaceMessageNames(uiLib::MessageBus& bus);

private:
    // Start-up, in its order (pellardApp.cpp, pellardAppUi.cpp,
    // pellardAppBackEnd.cpp).
    bool initialize();
    void openMessageLog();
    void openMessageLogFile(bool first);
    bool checkSingleInstance();
    bool takeAppLock();
    void bindEngine();
    bool onNewUser();
    void resetConfigVersion();
    void initUi();
    void registerWindowMessages();
    void createMainWindow();
    void initBackEnd();
    void startEngine();
    void showWelcomeItems();
    void applyTuningSwitches();
    void preloadFeedItems(channels::Channel& channel);
    void writeErrorLogLine(const std::string& title, const std::string& text);
    bool onInstanceRequest(int command, const std::string& url);
    void forwardChannelEvent(const channels::Event& event);
    bool debugBool(const char* key, bool defaultValue) const;
    int32_t debugInt(const char* key, int32_t defaultValue) const;

    AppEnvironment env_;
    options::GlobalOptions* options_;
    bool fastStart_ = false;
    bool startFailed_ = false;
    bool newUser_ = false;
    bool optionsLoaded_ = false;
    bool engineStarted_ = false;
    bool exitStarted_ = false;  // exitInstance has begun
    bool internetOpened_ = false;
    bool startedMaximised_ = false;
    std::string commandLineUrl_;
    std::string activityLogPath_;
    std::string errorLogPath_;
    std::unique_ptr<users::UserProfile> profile_;
    std::unique_ptr<SingleInstance> singleInstance_;
    std::unique_ptr<shared::AppLock> appLock_;
    std::unique_ptr<win32tools::CrashRptGuard> crashGuard_;
    std::unique_ptr<platform::Event> shutdownEvent_;
    std::unique_ptr<CMainFrame> mainWindow_;
    std::unique_ptr<AppMessageFilter> messageFilter_;
    // Carries tree entry updates from other threads to the GUI thread;
    // what it still holds when it goes is dropped with it.
    std::unique_ptr<QObject> guiRelay_;
    // Shown from the shut-down's start until the application goes.
    std::unique_ptr<CShuttingDownDlg> shuttingDownWindow_;
    // What engine threads read to reach the main window.
    std::atomic<uint32_t> mainWindowHandle_{0};
    // The frame's My Channels pane, which lives as long as the frame.
    std::atomic<uint32_t> myChannelsHandle_{0};
    std::atomic<int32_t> searchAgentTrigger_{0};
    std::mutex errorLogMutex_;
};
