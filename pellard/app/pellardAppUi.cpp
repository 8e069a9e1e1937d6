// The application object: the interface's start-up.

#include "pellard/app/pellardApp.h"

#include "config/iniFileStore.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/app/appInputHooks.h"
#include "pellard/app/appMessageFilter.h"
#include "pellard/app/singleInstance.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/systemTray.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/registries.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/syncDialogs/syncDialogCommands.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/frameSettings.h"
#include "tools/workerThread.h"
#include "uiLib/istring.h"
#include "uiLib/messageBus.h"
#include "users/userProfile.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <array>

namespace {

// Says in the start-up log when the main window is first drawn: what the
// user sees as the end of the start, once the message loop runs. Owned by
// the window, and gone after its one line.
class FirstPaintLog : public QObject {
public:
    explicit FirstPaintLog(QWidget* window) : QObject(window) { window->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Paint) {
            XLOG(app::startupGroup) << "The main window is on the screen." << std::endl;
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

// In the order the window messages are registered; "Rivno_OpenUrl" comes
// first, with the single instance.
constexpr std::array<const char*, 26> kWindowMessages = {
    "Rivno_PostInitDialog",
    "Rivno_ForwardedChannelEvent",
    "Rivno_ForwardedJobEvent",
    "Rivno_ForwardedSearchEvent",
    "Rivno_ForwardedDownloadEvent",
    "Rivno_ForwardedFeedEngineEvent",
    "Rivno_BringToFront",
    "Rivno_StartNewChannelWizard",
    "Rivno_StartNewSearchAgentDlgMsg",
    "Rivno_StartSearchQueryDlgMsg",
    "Rivno_StartOpmlDialog",
    "Rivno_AddToWorkpad",
    "Rivno_OpenInDefaultBrowser",
    "Rivno_OpenInBrowserTab",
    "Rivno_OpenChannel",
    "Rivno_OpenItem",
    "Rivno_RelayDllChannelHookEvent",
    "Rivno_RelayDllChannelHookCommand",
    "Rivno_UpdateSyncedGlobalOptions",
    "Rivno_UpdateSyncedChannel",
    "Rivno_CreateSyncChannel",
    "Rivno_DeleteSyncChannel",
    "Rivno_AddActivityLogMsg",
    "Rivno_AddErrorLogMsg",
    "Rivno_UpdateChannelsTreeCtrlHScrollBarMsg",
    "Rivno_ProcessChannelsTreeCtrlPendingUpdatesMsg",
};

}  // namespace

void CPellardApp::registerInterfaceMessageNames(uiLib::MessageBus& bus) {
    for (const char* name : kWindowMessages) bus.registerMessage(name);
}

void CPellardApp::registerWindowMessages() {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    registerInterfaceMessageNames(bus);
    // Their handlers rely on what the payload carries: a message without
    // one is refused (a log line and the beep), never handled.
    bus.setPayloadRequired(bus.registerMessage("Rivno_OpenUrl"), true);
    // The bridge's own names and payload rules.
    bridgeMessages::registerAll();
}

void CPellardApp::initUi() {
    XLOG(app::startupGroup) << "--- INIT UI ---" << std::endl;
    // Sockets, OLE and the rich-edit library need no set-up here; the
    // lines keep the order readable in the log.
    XLOG(app::startupGroup) << "Initializing sockets." << std::endl;
    XLOG(app::startupGroup) << "Initializing OLE." << std::endl;
    XLOG(app::startupGroup) << "Initializing RICHEDIT." << std::endl;
    XLOG(app::startupGroup) << "Initializing the registry." << std::endl;

    XLOG(app::startupGroup) << "Registering our Window messages." << std::endl;
    registerWindowMessages();

    // Each with its line, unless its Debug switch leaves it out.
    AppInputHooks::instance().install();

    XLOG(app::startupGroup) << "Initializing the context menu manager." << std::endl;
    XLOG(app::startupGroup) << "Initializing the keyboard manager." << std::endl;
    XLOG(app::startupGroup) << "Initializing the shell manager." << std::endl;
    XLOG(app::startupGroup) << "Initializing the skin manager." << std::endl;

    XLOG(app::startupGroup) << "Installing the UI handler." << std::endl;
    UiHandler::select(options_->basic().getUiHandlerType());

    // The channel, plug-in, simple browser and search results windows come
    // with their own issues; their templates are named here already.
    for (const char* name : {"Channel", "AppPlugin", "SimpleBrowser", "SearchResults"})
        XLOG(app::startupGroup) << "Initializing doc template: " << name << "." << std::endl;

    // Said, not applied: the pictures are drawn in 32 bits whatever the X
    // server's depth, and a window's visual cannot be chosen per list.
    if (const int32_t depth = debugInt("ForceImageDepth", 0); depth != 0) {
        XLOG(app::startupGroup) << "Forcing image depth: " << depth << std::endl;
    }

    XLOG(app::startupGroup) << "Creating the main frame." << std::endl;
    guiRelay_ = std::make_unique<QObject>();
    createMainWindow();
    mainWindow_->setMdiTabSwap(!debugBool("DisableMdiTabSwap", false));
    // Where the window was at the last exit, with its bars.
    if (profile_) mainWindow_->restorePlacement(profile_->getUserConfigStore());

    XLOG(app::startupGroup) << "Showing the main window." << std::endl;
    new FirstPaintLog(mainWindow_.get());
    if (!options_->basic().getStartMinimized()) {
        mainWindow_->show();
    } else {
        mainWindow_->showMinimized();
        // Only an icon in the notification area can bring a hidden window back.
        if (options_->basic().getRunAsSystemTrayApp() && CSystemTray::iconShown()) mainWindow_->hide();
    }
    startedMaximised_ = mainWindow_->isMaximized();

    // Hotkeys and the wheel, before the window's own widgets see them.
    messageFilter_ = std::make_unique<AppMessageFilter>([this] { return static_cast<QWidget*>(mainWindow_.get()); },
                                                        [this] { return mainWindowHandle_.load(); },
                                                        debugBool("ForwardMouseWheelMessages", true));

    // The window exists: later programs may hand over to it.
    if (singleInstance_) {
        XLOG(app::startupGroup) << "Saving the main frame window handle..." << std::endl;
        XLOG(app::startupGroup) << "- hWnd=" << mainWindow_->handle() << std::endl;
        singleInstance_->listen([this](const SingleInstance::Request& request) {
            return onInstanceRequest(static_cast<int>(request.command), request.url);
        });
    }

    XLOG(app::startupGroup) << "Adding a UI event handler: main frame." << std::endl;
    if (env_.bridge.addMainWindowUiEventHandler) env_.bridge.addMainWindowUiEventHandler(mainWindow_.get());

    applyTuningSwitches();
    XLOG(app::startupGroup) << "Init UI completed OK." << std::endl;
}

void CPellardApp::applyTuningSwitches() {
    if (const int32_t priority = debugInt("GuiThreadPriority", 0); priority != 0) {
        XLOG(app::startupGroup) << "Adjusting the GUI thread priority: " << priority << std::endl;
        tools::setCurrentThreadPriority(priority);
    }
    // The shell-open and browser helpers read these from here on.
    std::string editorClass = ".txt";
    if (profile_ && profile_->getUserDebugStore())
        editorClass = profile_->getUserDebugStore()->getString("Debug", "TextEditorClass", editorClass);
    win32tools::setTextEditorClass(editorClass);
    win32tools::setExternalBrowserDisabled(debugBool("DisableOpenBrowser", false));
}

void CPellardApp::createMainWindow() {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    bus.attachGuiThread();
    const std::string title = options::AppBrandingConfig::instance().getAppName();
    try {
        mainWindow_ = env_.createMainWindow ? env_.createMainWindow(title)
                                            : std::make_unique<CMainFrame>(
                                                  title, [this](int32_t command) { onCommand(command); },
                                                  activityLogPath_, errorLogPath_);
    } catch (const std::exception&) {
        XLOG(app::startupGroup) << "ERROR: Can't load the main frame." << std::endl;
        throw;
    }
    if (!mainWindow_) {
        XLOG(app::startupGroup) << "ERROR: Can't load the main frame." << std::endl;
        throw std::runtime_error(uiLib::internal::istring(20406));
    }
    options::GlobalOptions* globalOptions = options_;
    mainWindow_->setGlobalOptions(options_);
    mainWindow_->setSaveOptions([this, globalOptions](bool) {
        // Only options that loaded whole are saved (see the shut-down).
        if (!optionsLoaded_) return;
        try {
            globalOptions->save(false);
        } catch (const std::exception&) {
            // The section's save has logged it.
        }
    });
    mainWindow_->attachToBus();
    mainWindowHandle_ = mainWindow_->handle();
    // Engine threads send the tree's reload to the pane: its handle is
    // taken here, on the GUI thread, and read on theirs.
    auto* workspace = dynamic_cast<IMainFrameWorkspace*>(mainWindow_->workspaceBar());
    myChannelsHandle_ = workspace ? workspace->myChannelsWindow() : 0;
    // What the frame's commands and its close reach of the application.
    MainFrameServices services = mainWindow_->services();
    services.options = options_;
    services.shutdownEvent = shutdownEvent_.get();
    if (profile_) services.installDir = profile_->getInstallDir().str();
    services.fastStart = fastStart_;
    CMainFrame* frame = mainWindow_.get();
    services.saveSyncDataAtExit = [frame](int32_t timeout) { saveSyncDataAtExit(*frame, timeout); };
    mainWindow_->setServices(std::move(services));
    // The frame's widgets read and change the options the program holds.
    frameSettings::setOptions(options_);
}

bool CPellardApp::onInstanceRequest(int command, const std::string& url) {
    if (!mainWindow_) return false;
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    XLOG(app::startupGroup) << "Another instance asks: " << (url.empty() ? std::string("bring to front") : url)
                            << std::endl;
    // As a later program's messages did: the show command, then the URL.
    bus.post(mainWindow_->handle(), 0x0111, CMainFrame::kCmdShowMainWindow);
    if (command == static_cast<int>(SingleInstance::Command::OpenUrl)) {
        int64_t result = 0;
        return bus.send(mainWindow_->handle(), bus.registerMessage("Rivno_OpenUrl"), 0,
                        std::make_unique<uiLib::TPayload<std::string>>(url), &result) == uiLib::SendResult::Ok;
    }
    return true;
}
