#include "pellard/frame/mainFrame.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "config/store.h"
#include "feedEngine/feedEngine.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/common/searchChannelParamsSubDialog.h"
#include "pellard/dialogs/helpRequest.h"
#include "pellard/dialogs/openChannelsWorkerThreadDlg.h"
#include "pellard/dialogs/startChannelWizardDropTarget.h"
#include "pellard/frame/autoStart.h"
#include "pellard/frame/frameChannelWindows.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/frameMainProgram.h"
#include "pellard/frame/mainFrameCommands.h"
#include "pellard/frame/mainFrameRunning.h"
#include "pellard/frame/outputBar.h"
#include "pellard/frame/systemSleepWatcher.h"
#include "pellard/frame/windowPlacement.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/panes/searchWindows.h"
#include "pellard/panes/workpadConfigDlg.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/registries.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/commandActions.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/findToolbar.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/imageList.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "pellard/wizards/channelReportConfigDlg.h"
#include "pellard/wizards/newChannelWizard.h"
#include "tools/displayNames.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <sstream>

namespace {

// The tool bars: id, caption string, resource, high-colour bitmap.
struct ToolBarRow {
    int32_t id;
    int32_t caption;
    int32_t resource;
    int32_t bitmap;
};
constexpr ToolBarRow kToolBars[] = {
    {CMainFrame::kCmdToolBarGeneral, 20688, 154, 487},
    {CMainFrame::kCmdToolBarPrint, 20689, 482, 490},
    {CMainFrame::kCmdToolBarTools, 20690, 334, 488},
    {CMainFrame::kCmdToolBarChannels, 20691, 129, 486},
};

int32_t commandOf(const QAction* action) { return action->property("commandId").toInt(); }

// The tasks pane's reports and workpads are the global options' lists; their
// properties are edited on a copy (no lock held while the dialog runs) that
// goes back under the writer lock when the entry is still there.
TasksPaneServices tasksPaneServices(CMainFrame* frame) {
    TasksPaneServices services;
    services.mainWindow = frame->handle();
    services.reports = [frame] {
        std::vector<std::string> names;
        shared::ChannelReportConfigs& reports = frame->globalOptions().channelReportConfigs();
        CThreadSafetyExSharedLock guard(&reports.getLock(), __FILE__, __LINE__);
        for (int32_t i = 0; i < reports.getCount(); ++i)
            if (const shared::ChannelReportConfig* report = reports.getReport(i))
                names.push_back(report->displayName());
        return names;
    };
    services.workpads = [frame] {
        std::vector<std::string> names;
        shared::WorkpadOptions& workpads = frame->globalOptions().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        for (const archive2::WorkpadConfig& workpad : workpads.getWorkpads())
            names.push_back(workpad.getName(0, false, 0));
        return names;
    };
    // The favourites as the options list them, each named after its
    // channel; one whose channel is gone is left out of the pane.
    auto favoriteChannel = [frame](size_t index) -> channels::Channel* {
        channels::ChannelManager* manager = frame->engine() ? frame->engine()->getChannelManager() : nullptr;
        const std::vector<std::string> guids = frame->globalOptions().channelFavorites().getFavorites();
        if (!manager || index >= guids.size()) return nullptr;
        channels::Channel* channel = manager->findChannelByGuid(guids[index]);
        return channel && !channel->isDeleted() ? channel : nullptr;
    };
    services.favorites = [frame, favoriteChannel] {
        std::vector<TasksPaneServices::Favorite> favorites;
        const size_t count = frame->globalOptions().channelFavorites().getFavorites().size();
        for (size_t i = 0; i < count; ++i) {
            TasksPaneServices::Favorite favorite;
            channels::Channel* channel = favoriteChannel(i);
            favorite.exists = channel != nullptr;
            if (channel) favorite.name = channel->getDisplayName(tools::DisplayNameMode::singleLine, false, -1).text();
            favorites.push_back(favorite);
        }
        return favorites;
    };
    services.favoriteProperties = [frame, favoriteChannel](int index) {
        channels::Channel* channel = index >= 0 ? favoriteChannel(static_cast<size_t>(index)) : nullptr;
        if (!channel) return false;
        // The frame's own road to a channel's sheet (one sheet at a time);
        // the sheet's OK announces the change, which renames the task.
        uiLib::MessageBus::instance().post(frame->handle(), uiLib::WM_APP + 0x40, 0,
                                           std::make_unique<bridgeMessages::ChannelPayload>(channel));
        return false;
    };
    services.updateFavorite = [frame, favoriteChannel](int index) {
        channels::Channel* channel = index >= 0 ? favoriteChannel(static_cast<size_t>(index)) : nullptr;
        if (!channel) {
            frameSettings::beep();
            return;
        }
        requestChannelUpdate(frame->mainProgram(), std::to_string(channel->getLocalChannelId()));
    };
    services.reportProperties = [frame](int index) {
        options::GlobalOptions::ChannelReportConfigs2& reports = frame->globalOptions().channelReportConfigs();
        std::optional<shared::ChannelReportConfig> copy;
        {
            CThreadSafetyExSharedLock guard(&reports.getLock(), __FILE__, __LINE__);
            if (const shared::ChannelReportConfig* report = reports.getReport(index)) copy = *report;
        }
        if (!copy) return false;
        CChannelReportConfigDlg dialog(*copy, nullptr, frame);
        if (dialog.DoModal() != uiLib::IDOK) return false;
        {
            CThreadSafetyExLock guard(&reports.getLock(), __FILE__, __LINE__);
            shared::ChannelReportConfig* report = reports.getReport(index);
            if (!report || report->getGuid() != copy->getGuid()) return false;
            *report = dialog.report();
        }
        try {
            reports.save(true);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(uiLib::internal::istring(20336).format(std::string(e.what())),
                                 uiLib::MB_OK | uiLib::MB_ICONERROR);
        }
        return true;
    };
    services.workpadProperties = [frame](int index) {
        options::GlobalOptions::WorkpadOptions2& workpads = frame->globalOptions().workpads();
        std::optional<archive2::WorkpadConfig> copy;
        WorkpadNameSet names;
        {
            CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
            const auto& all = workpads.getWorkpads();
            if (index < 0 || static_cast<size_t>(index) >= all.size()) return false;
            copy = all[static_cast<size_t>(index)];
            for (size_t i = 0; i < all.size(); ++i)
                if (i != static_cast<size_t>(index)) names.insert(all[i].getName(0, false, 0));
        }
        CWorkpadConfigDlg dialog(*copy, &names, frame);
        if (dialog.DoModal() != uiLib::IDOK) return false;
        {
            CThreadSafetyExLock guard(&workpads.getLock(), __FILE__, __LINE__);
            archive2::WorkpadConfig* workpad = workpads.findWorkpadByGuid(copy->getGuid());
            if (!workpad) return false;
            *workpad = dialog.workpad();
        }
        try {
            workpads.save(true);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(uiLib::internal::istring(20435).format(std::string(e.what())),
                                 uiLib::MB_OK | uiLib::MB_ICONERROR);
        }
        return true;
    };
    return services;
}

}  // namespace

CMainFrame::CMainFrame(const std::string& title, std::function<void(int32_t)> command,
                       const std::string& activityLogPath, const std::string& errorLogPath)
    : command_(std::move(command)), title_(title), activityLogPath_(activityLogPath), errorLogPath_(errorLogPath) {
    XLOG(app::startupGroup) << "Entered CMainFrame::OnCreate()" << std::endl;
    setObjectName(QStringLiteral("dlg_128"));
    setWindowTitle(QString::fromStdString(title));
    setWindowIcon(ProgramPictures::applicationIcon());
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    router_.addTarget(this);
    actions_ = std::make_unique<CommandActions>(router_, this);
    // The Help of every dialog and sheet comes here.
    help_request::setHandler([this](uint32_t context) { return showHelp(context); });

    // The MDI area under the caption bar.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    caption_ = new CAppCaptionBar(this, central);
    caption_->setObjectName(QString::number(kCaptionBarId));
    caption_->hide();
    // The program's MDI area: a right click on a tab shows that window's
    // tab menu, a middle click runs its Mouse option. Its tabs keep the
    // windows' order, by which those find the window of a tab.
    auto* area = new AppMdiArea(central);
    area->prepareTabMenu = [this](QMenu* menu) { prepareMenu(menu); };
    area->runTabCommand = [this](uint32_t id) { return runCommand(id); };
    mdi_ = area;
    mdi_->setViewMode(QMdiArea::TabbedView);
    mdi_->setTabsClosable(true);
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        if (!window && running_ && running_->uiEvents) running_->uiEvents->onNoWindowInFront();
    });
    layout->addWidget(caption_);
    layout->addWidget(mdi_, 1);
    channelWindows_ = std::make_unique<FrameChannelWindows>(static_cast<AppMdiArea*>(mdi_));
    setCentralWidget(central);

    XLOG(app::startupGroup) << "Creating the menu bar." << std::endl;
    menuBar()->setObjectName(QString::number(kMenuBarId));
    XLOG(app::startupGroup) << "Loading the toolbars." << std::endl;
    createToolBars();
    XLOG(app::startupGroup) << "Creating the status bar." << std::endl;
    createStatusBar();
    createDockBars();
    // The commands' handlers come before the menus that show them.
    createHandlers();
    createMenus();
    // The tick, the options, the engine's events (mainFrameEvents.cpp).
    initRunning();
    // The pane lists the options' reports and workpads once the frame runs
    // on its options.
    tasks_->setServices(tasksPaneServices(this));

    // Half the screen, a little in from its corner, until a stored place
    // says otherwise.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1280, 1024);
    resize(std::max(800, screen.width() * 3 / 4), std::max(560, screen.height() * 3 / 4));
    setPlacementMainWindow(this);

    XLOG(app::startupGroup) << "Starting the notification balloon timer." << std::endl;
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start();
    // The notification queue's host and the tray icon.
    program_ = std::make_unique<FrameMainProgram>(*this);
    desktop_ = std::make_unique<FrameDesktop>(*this);
    desktop_->createTrayIcon();
    // The machine's sleep and wake reach the channel manager.
    new CSystemSleepWatcher(
        QDBusConnection::systemBus(), [this](bool suspending) { onPowerEvent(suspending); }, this);
    // Start with the session follows its option each time the options
    // are applied (tests put a handler of their own in its place).
    setAutoStartHandler([](bool on) { setAutoStart(on); });
    updateCommandStates();
    XLOG(app::startupGroup) << "CMainFrame created OK." << std::endl;
}

CMainFrame::~CMainFrame() {
    endRunning();
    if (timer_) timer_->stop();
    if (handle_) {
        if (COpenChannelsWorkerThreadDlg::mainWindow() == handle_) COpenChannelsWorkerThreadDlg::setMainWindow(0);
        CSearchChannelMoreParamsMiniDlg::setSearchDialogsAvailable(false);
        setChannelWizardDropStateSource({});
        uiLib::MessageBus::instance().removeWindow(handle_);
    }
    if (placementMainWindow() == this) setPlacementMainWindow(nullptr);
    help_request::setHandler({});
    router_.removeTarget(this);
}

void CMainFrame::createToolBars() {
    for (const ToolBarRow& row : kToolBars) {
        auto* bar = new CAppToolBar(QString(), this);
        createAppToolBar({uiLib::internal::istring(row.caption), this, row.resource, row.bitmap, row.id, false, true},
                         *bar);
        bar->setLockable(true);
        toolBars_.push_back(bar);
    }
    search_ = new CFindToolbar(this);
    search_->create();
    search_->setLockable(true);
    // Enter in its box searches through this frame's results windows.
    SearchWindows::of(*this);
    search_->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    toolBars_.push_back(search_);
    // One row General, Tools, Print; one row Channels, Search.
    addToolBar(Qt::TopToolBarArea, toolBar(kCmdToolBarGeneral));
    addToolBar(Qt::TopToolBarArea, toolBar(kCmdToolBarTools));
    addToolBar(Qt::TopToolBarArea, toolBar(kCmdToolBarPrint));
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, toolBar(kCmdToolBarChannels));
    addToolBar(Qt::TopToolBarArea, search_);
    for (CAppToolBar* bar : toolBars_) {
        for (QAction* a : bar->actions()) {
            const int32_t id = commandOf(a);
            if (id <= 0 || bar == search_) continue;
            connect(a, &QAction::triggered, this, [this, id] { runCommand(static_cast<uint32_t>(id)); });
        }
    }
    connect(search_, &CFindToolbar::command, this, [this](int id) { runCommand(static_cast<uint32_t>(id)); });
}

void CMainFrame::createStatusBar() {
    status_ = new CAppStatusBar(this);
    status_->setObjectName(QString::number(kStatusBarId));
    setStatusBar(status_);
    status_->ensurePane(3);
    uiLib::ImageList icons;
    icons.load(624, 624, 623, 0xFF00FF, 12, 12);
    const QIcon feedFound = icons.count() > 2 ? QIcon(icons.image(2)) : QIcon();
    const QIcon updating = icons.count() > 1 ? QIcon(icons.image(1)) : QIcon();
    status_->initIconPane(1, feedFound.isNull() ? nullptr : &feedFound, CAppStatusBar::kIconPaneWidth);
    status_->initIconPane(2, updating.isNull() ? nullptr : &updating, CAppStatusBar::kIconPaneWidth);
    status_->initIconPane(3, nullptr, CAppStatusBar::kIconPaneWidth);
    // A double-click on the feed-found indicator checks the page for feeds.
    status_->setPaneCommand(3, 32979);
    connect(status_, &CAppStatusBar::paneCommand, this, [this](uint32_t command) { postCommand(command); });
}

void CMainFrame::createDockBars() {
    const QRect screen =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 1280, 1024);
    XLOG(app::startupGroup) << "Creating the workspace bar." << std::endl;
    auto* bar = new CWorkspaceBar(this);
    workspace_ = bar;
    workspace_state_ = barWorkspace_ = bar;
    workspace_->widget()->setMinimumSize(250, screen.height() / 3);
    addDockWidget(Qt::LeftDockWidgetArea, workspace_);

    XLOG(app::startupGroup) << "Creating the output bar." << std::endl;
    output_ = new COutputBar(activityLogPath_, errorLogPath_, this);
    output_->widget()->setMinimumHeight(120);
    addDockWidget(Qt::BottomDockWidgetArea, output_);
    output_->hide();

    XLOG(app::startupGroup) << "Creating the tasks pane." << std::endl;
    tasks_ = new CAppTasksPane(TasksPaneServices(), this);
    tasks_->setObjectName(QString::number(kTasksPaneId));
    tasks_->setWindowTitle(QStringLiteral("Tasks"));
    tasks_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    addDockWidget(Qt::RightDockWidgetArea, tasks_);
    connect(tasks_, &CAppTasksPane::command, this, [this](uint32_t id) { runCommand(id); });
    XLOG(app::startupGroup) << "Docking the control bars." << std::endl;
}

QMenu* CMainFrame::addMenu(const QString& title, const std::vector<std::pair<uint32_t, const char*>>& items) {
    QMenu* menu = menuBar()->addMenu(title);
    for (const auto& [id, text] : items) {
        if (id == 0) {
            menu->addSeparator();
            continue;
        }
        menu->addAction(actions_->action(id, text));
    }
    actions_->attachMenu(menu);
    return menu;
}

// createMenus: mainFrameMenus.cpp.

QMenuBar* CMainFrame::appMenuBar() const { return menuBar(); }

IMainProgram& CMainFrame::mainProgram() const { return *program_; }

CAppToolBar* CMainFrame::toolBar(int32_t id) const {
    for (CAppToolBar* bar : toolBars_)
        if (bar->objectName() == QString::number(id)) return bar;
    return nullptr;
}

QAction* CMainFrame::commandAction(uint32_t id) const {
    for (QAction* a : findChildren<QAction*>(QString::number(id)))
        if (a->data().isValid()) return a;
    return nullptr;
}

// ---- Commands ----------------------------------------------------------------

bool CMainFrame::onCommand(uint32_t id) {
    // The menus and buttons show the new state at once, not a tick later.
    auto toggle = [this](QWidget* w) {
        w->setVisible(!w->isVisible());
        updateCommandStates();
    };
    switch (id) {
        case kCmdExit:
            close();
            return true;
        case kCmdAbout:
        case kCmdPrintSetup:
            if (command_) command_(static_cast<int32_t>(id));
            return true;
        case kCmdShowMainWindow:
            bringToFront();
            return true;
        case kCmdViewWorkspaceBar:
            toggle(workspace_);
            return true;
        case kCmdViewOutputBar:
            toggle(output_);
            return true;
        case kCmdViewTasksPane:
            toggle(tasks_);
            return true;
        case kCmdViewStatusBar:
            toggle(status_);
            return true;
        case kCmdViewCaptionBar:
            toggle(caption_);
            return true;
        default:
            return output_ && output_->onCommand(id);
    }
}

bool CMainFrame::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    auto shown = [&state](const QWidget* w) {
        state.enabled = true;
        state.checked = w->isVisible() ? 1 : 0;
        return true;
    };
    switch (id) {
        case kCmdExit:
        case kCmdAbout:
        case kCmdPrintSetup:
        case kCmdShowMainWindow:
        case COutputBar::kCmdCopy:
        case COutputBar::kCmdClear:
            state.enabled = true;
            return true;
        case kCmdViewWorkspaceBar:
            return shown(workspace_);
        case kCmdViewOutputBar:
            return shown(output_);
        case kCmdViewTasksPane:
            return shown(tasks_);
        case kCmdViewStatusBar:
            return shown(status_);
        case kCmdViewCaptionBar:
            return shown(caption_);
        default:
            return false;
    }
}

void CMainFrame::updateChannelTreeEntry(channels::Channel* channel) {
    channels::ChannelManager* manager = channelManager();
    if (!manager || !manager->isValidChannel(channel)) return;
    auto* bar = dynamic_cast<CWorkspaceBar*>(workspace_);
    if (CControlCenterMyChannelsWnd* pane = bar ? bar->getMyChannelsPane() : nullptr)
        pane->manager().updateChannel(channel);
}

void CMainFrame::setMdiTabSwap(bool on) {
    // The area moves its windows with their tabs, so the tabs keep the
    // windows' order.
    if (mdi_) mdi_->setTabsMovable(on);
}

bool CMainFrame::runCommand(uint32_t id) {
    const bool enabled = router_.update(id).enabled;
    if (enabled && router_.route(id)) {
        updateCommandStates();
        return true;
    }
    // A disabled command (a hotkey in a state that does not run it) only
    // beeps; an enabled one that no handler takes is the program's fault,
    // said in the log, where the command sweep looks for it.
    if (enabled) XLOG_ALWAYS() << "Command " << id << " is enabled but nothing runs it." << std::endl;
    frameSettings::beep();
    return false;
}

void CMainFrame::updateCommandStates() {
    actions_->updateAll();
    for (CAppToolBar* bar : toolBars_)
        for (QAction* a : bar->actions()) {
            const int32_t id = commandOf(a);
            if (id <= 0) continue;
            const uiLib::CommandState state = router_.update(static_cast<uint32_t>(id));
            a->setEnabled(state.enabled);
            a->setCheckable(state.checked != 0 || a->isCheckable());
            a->setChecked(state.checked == 1);
        }
    // The fixed tasks send the main window's commands: offered only when the
    // command is (a task that could not run answered that the command is
    // not available).
    if (tasks_ && tasks_->pages() && tasks_->pages()->count() > 0)
        for (QGroupBox* group : tasks_->pages()->widget(0)->findChildren<QGroupBox*>())
            for (QToolButton* task : tasks_->tasks(group)) {
                const int32_t id = CAppTasksPane::taskCommand(task);
                if (id > 0 && CAppTasksPane::taskUserData(task) == 0)
                    task->setEnabled(router_.update(static_cast<uint32_t>(id)).enabled);
            }
}

// ---- Messages ----------------------------------------------------------------

void CMainFrame::attachToBus() {
    if (!handle_) handle_ = uiLib::MessageBus::instance().addWindow(this, "CMainFrame");
    if (tasks_) tasks_->setMainWindow(handle_);
    // The windows of many channels found at once open one after the other
    // from the open-channels dialog's thread, through this window.
    COpenChannelsWorkerThreadDlg::setMainWindow(handle_);
    // The search channel's sheets hand their searches and agents to this
    // window's search dialogs.
    CSearchChannelMoreParamsMiniDlg::setSearchDialogsAvailable(true);
    // A URL dropped on the Control Center starts the new channel wizard
    // here, while the channel manager runs and no wizard is open.
    const uiLib::WindowHandle window = handle_;
    // The resource jobs finish on the job manager's thread: they reach
    // this window by posted messages only, and a window gone by then
    // takes none.
    resourceJobHooks().releaseInfoDownloaded = [window] {
        uiLib::MessageBus::instance().post(window, 0x0111, FrameDesktop::kCmdReleaseCheck);
    };
    resourceJobHooks().channelPackIndexTried = [window] {
        uiLib::MessageBus& bus = uiLib::MessageBus::instance();
        bus.post(window, bus.registerMessage(FrameDesktop::kChannelPackIndexTried), 0);
    };
    setChannelWizardDropStateSource([this, window] {
        ChannelWizardDropState state;
        state.mainWindow = window;
        channels::ChannelManager* manager = channelManager();
        state.channelManagerActive = engine() ? manager && manager->isActive() : true;
        state.wizardOpen = CNewChannelWizard::getCurrent() != nullptr;
        return state;
    });
}

int64_t CMainFrame::onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload) {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    if (id == bus.registerMessage("Rivno_OpenUrl")) {
        auto* url = dynamic_cast<uiLib::TPayload<std::string>*>(payload.get());
        if (!url) {
            XLOG_ALWAYS() << "Rivno_OpenUrl without a URL - ignored." << std::endl;
            frameSettings::beep();
            return 0;
        }
        openUrl(std::string(misc::trimmedRef(url->value)));
        return 0;
    }
    if (id == bus.registerMessage("Rivno_BringToFront")) {
        bringToFront();
        return 0;
    }
    if (id == 0x0111) {
        // WM_COMMAND: a command id in the low word.
        runCommand(static_cast<uint32_t>(wParam & 0xFFFF));
        return 0;
    }
    // The five families of forwarded events; the copy goes with the payload.
    if (dispatcher_.handle(id, payload)) return 0;
    if (engine() && handleNewChannelWizardMessage(this, id, wParam, payload)) return 0;
    if (id == bus.registerMessage(bridgeMessages::kStartNewChannelWizard)) {
        auto* url = dynamic_cast<bridgeMessages::UrlPayload*>(payload.get());
        if (!url) {
            XLOG_ALWAYS() << "Rivno_StartNewChannelWizard without a URL - ignored." << std::endl;
            frameSettings::beep();
            return 0;
        }
        // The low word asks for Next at once, the high word for create-now.
        startNewChannelWizard(url->value, (wParam & 0xFFFF) != 0, ((wParam >> 16) & 0xFFFF) != 0);
        return 0;
    }
    if (id == bridgeMessages::kSaveGlobalOptions) {
        if (saveOptions_) saveOptions_(wParam != 0);
        return 0;
    }
    if (id == bus.registerMessage(bridgeMessages::kAddActivityLogMsg)) {
        auto* line = dynamic_cast<bridgeMessages::TextPayload*>(payload.get());
        if (!line) {
            frameSettings::beep();
            return 0;
        }
        addActivityLogMsg(static_cast<int64_t>(static_cast<uint32_t>(wParam)), line->value);
        return 0;
    }
    if (handleChannelMessage(id, payload)) return 0;
    // The bridge's, hook libraries' and worker threads' other messages.
    if (int64_t result = 0; onRunningMessage(id, wParam, payload, result)) return result;
    if (desktop_->handleMessage(id, wParam, payload)) return 0;
    XLOG_ALWAYS() << "CMainFrame: message " << bus.messageName(id) << " is not handled here - ignored." << std::endl;
    return 0;
}

void CMainFrame::addActivityLogMsg(int64_t time, const std::string& text) { output_->addActivityLogMsg(time, text); }
void CMainFrame::addErrorLogMsg(int64_t time, const std::string& text) { output_->addErrorLogMsg(time, text); }
void CMainFrame::reportError(int64_t time, const std::string& text) {
    addActivityLogMsg(time, text);
    addErrorLogMsg(time, text);
}

// bringToFront: mainFrameClose.cpp, with the window's other states.

std::string CMainFrame::feedUrlOf(const std::string& text) {
    if (text.size() < 5 || !misc::startsWithNoCase(text, "feed:")) return {};
    std::string rest = misc::startsWithNoCase(text, "feed://") ? text.substr(7) : text.substr(5);
    // A URL that carried its own scheme after "feed:" keeps it.
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    const bool hasScheme = colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash) &&
                           rest.compare(colon, 3, "://") == 0;
    return hasScheme ? rest : "https://" + rest;
}

void CMainFrame::openUrl(const std::string& text) { desktop_->openUrl(text); }

void CMainFrame::startNewChannelWizard(const std::string& feedUrl, bool autoNext, bool createNow) {
    XLOG(app::newChannelWizardGroup) << "Starting the new channel wizard: " << feedUrl << std::endl;
    bringToFront();
    newChannelRequests_.push_back(feedUrl);
    if (engine()) openNewChannelWizard(this, feedUrl, autoNext, createNow);
}

void CMainFrame::setStatusText(const std::string& text) { status_->setPaneTextAndIcon(0, text, false); }

// ---- Placement -----------------------------------------------------------------

bool CMainFrame::restorePlacement(config::Store* store) {
    placementStore_ = store ? store : frameSettings::store();
    return placementStore_ && framePlacement::restore(*this, *placementStore_);
}

void CMainFrame::savePlacement(config::Store* store) const {
    config::Store* s = store ? store : placementStore_;
    if (!s) return;
    framePlacement::save(*this, *s);
    try {
        s->save(false);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Couldn't save the main window's place: " << e.what() << std::endl;
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Going to the tray or a refused confirmation keeps the window.
    if (!onClose()) {
        event->ignore();
        return;
    }
    // Where the window was, while it still is.
    savePlacement();
    QMainWindow::closeEvent(event);
}
