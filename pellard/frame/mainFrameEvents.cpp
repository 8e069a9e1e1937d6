// The main frame's end of the forwarded engine events: each event is
// written to the Logs bar (the lines the headless program writes for it),
// and what the window does besides (the channel manager's start, unread
// recounts and the UI event of an updated channel, desktop notifications
// of new items and errors) follows on the GUI thread.

#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/mainFrameRunning.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/shell/notificationRequest.h"

#include "archive/item.h"
#include "archive2/archiveDbCache.h"
#include "archive2/workpadConfig.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "download/downloadEvents.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/engineEvents.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/headlessEventLog.h"
#include "feedEngine/headlessUi.h"
#include "jobs/job.h"
#include "jobs/jobEvents.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelTree/restoreChangedFeedUrlsDlg.h"
#include "pellard/frame/outputBar.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/appGroups.h"
#include "pellard/shell/frameGroups.h"
#include "pellard/shell/registries.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/appTasksPane.h"
#include "search/searchEvents.h"
#include "search/searchManager.h"
#include "shared/channelFolders.h"
#include "tools/displayNames.h"
#include "tools/shortenText.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <sstream>

using uiLib::internal::istring;

namespace {

std::atomic<bool> managerStarted{false};

constexpr uint32_t kNoNotifications = 0x04;
constexpr uint32_t kUserRequested = 0x01;

std::string plainName(const channels::Channel* channel) {
    return channel ? channel->getDisplayName(tools::DisplayNameMode::shortened, false, -1).asText() : std::string();
}

// The item's title as plain text, its URL when it has none, shortened to
// the word limits when both are above 0.
std::string notificationTitle(archive::Item& item, int32_t minWords, int32_t maxWords) {
    std::string title = item.getTitle(false).asText();
    if (title.empty()) title = item.getUrl();
    if (minWords > 0 && maxWords > 0) title = tools::truncateText(title, minWords, maxWords);
    return title;
}

}  // namespace

// The frame's listener of forwarded engine events. The lines it writes are
// the ones the headless program writes for the same events: the engine's
// event log makes them (looking the channels up in the frame's engine),
// and each goes on to the Logs bar, stamps and all. The window's own work
// for an event follows its lines.
class CMainFrame::EventLog : public channels::EventListener,
                             public jobs::EventListener,
                             public search::EventListener,
                             public download::EventListener,
                             public feedEngine::EventListener {
public:
    EventLog(CMainFrame& frame, COutputBar* bar)
        : channels::EventListener("MainFrame"),
          jobs::EventListener("MainFrame"),
          search::EventListener("MainFrame"),
          download::EventListener("MainFrame"),
          feedEngine::EventListener("MainFrame"),
          frame_(frame),
          bar_(bar),
          log_(notify_) {
        // The events arrive on the GUI thread, and their lines with them.
        notify_.setLineSink([this](bool errorLog, const std::string& line) {
            (errorLog ? errors_ : activity_).push_back(line);
        });
    }
    void useEngine(feedEngine::FeedEngine* engine) { log_.useEngine(engine); }

    void onEvent(const channels::Event& e) override {
        trace(app::channelEventsGroup, e.description());
        static_cast<channels::EventListener&>(log_).onEvent(e);
        flush();
        e.dispatch(static_cast<channels::EventListener&>(*this));
    }
    void onEvent(const jobs::Event& e) override { pass<jobs::EventListener>(app::jobEventsGroup, e); }
    void onEvent(const search::Event& e) override { pass<search::EventListener>(app::searchEventsGroup, e); }
    void onEvent(const download::Event& e) override { pass<download::EventListener>(app::downloadEventsGroup, e); }
    void onEvent(const feedEngine::Event& e) override {
        pass<feedEngine::EventListener>(app::feedEngineEventsGroup, e);
    }

    // ---- Channel events: the window's work after the lines ----
    void onError(const channels::ErrorEvent& e) override { notifyError(e.getMessage(), e.getAdditionalInfo()); }
    void onChannelManagerStarted(const channels::ChannelManagerStartedEvent&) override {
        managerStarted = true;
        feedEngine::FeedEngine* engine = frame_.engine();
        if (auto* bar = dynamic_cast<CWorkspaceBar*>(frame_.workspaceBar()))
            if (CControlCenterMyChannelsWnd* pane = bar->getMyChannelsPane()) pane->onChannelsLoaded();
        selectSavedMyChannelsItem();
        // The read-me list of an older release becomes the first workpad's
        // items, before the workpads' items are loaded.
        frame_.globalOptions().importReadMeList([](archive2::WorkpadConfig& workpad) {
            const std::string path = feedEngine::ArchiveDbWorkerThread::getArchivePath();
            if (path.empty()) throw std::runtime_error("The archive is not open.");
            workpad.saveItems(*archive2::getArchiveDb(tools::FilePath(path)));
        });
        if (engine) engine->loadWorkpadItems(false);
        CWorkpadDockingControlBar::reloadAllWorkpadBars();
        // The favourites' channels are known now.
        if (frame_.tasks_) frame_.tasks_->rebuildChannelFavoritesGroup();
        // A feed URL handed over before the manager ran opens now.
        frame_.desktop().openDeferredUrl();
        openStartupFolderChannels();
        // Sync data loads first when asked to (its command runs the
        // agents after it); otherwise the agents run now, unless the
        // program was started to be quick.
        if (frame_.globalOptions().sync().getAutoLoadSyncDataAtStartup()) {
            if (frame_.handle()) uiLib::MessageBus::instance().post(frame_.handle(), 0x0111, 32995);
        } else if (!(appBridgeHost() && appBridgeHost()->fastStart()) && engine) {
            // A request: the pass itself runs only the agents asked for, on
            // the manager's thread.
            if (search::SearchManager* manager = engine->getSearchManager()) manager->requestRunAllAgents();
        }
    }
    // The channels filed in the folders chosen under "Open folders at
    // startup" open their windows, each once, however many of the folders
    // hold it.
    void openStartupFolderChannels() {
        channels::ChannelManager* manager = frame_.channelManager();
        if (!manager) return;
        channels::ChannelSet channels;
        for (const std::string& folder : frame_.globalOptions().basic().getAutoOpenChannelFoldersAtStartup())
            channels::getChannelsInFolder(*manager, folder, false, channels);
        for (channels::Channel* channel : channels) frame_.desktop().openChannel(channel);
    }
    void onChannelFeedUrlChanged(const channels::ChannelFeedUrlChangedEvent& e) override {
        // Permanent redirects change feed URLs; enough of them in a run
        // offer to put them back.
        if (frame_.running_)
            CRestoreChangedFeedUrlsDlg::onChannelFeedUrlChanged(e, frame_.running_->changedFeedUrls,
                                                                frame_.channelManager(), &frame_);
    }
    void onChannelLoaded(const channels::ChannelLoadedEvent& e) override {
        if (channels::Channel* channel = e.getChannel()) pruneChannelFolders(*channel);
        // The channel tree shows the loaded channel's entry.
        if (IAppBridgeHost* host = appBridgeHost(); host && e.getChannel()) host->updateChannelTreeEntry(e.getChannel());
    }
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent& e) override {
        channels::Channel* channel = e.getChannel();
        channels::ChannelManager* manager = frame_.channelManager();
        if (!manager || !manager->isValidChannel(channel)) return;
        // The viewed states a sync load kept for items not fetched yet.
        feedEngine::FeedEngine* engine = frame_.engine();
        const bool deferred = e.isUpdatedOk() && engine && engine->applyDeferredViewedItems(*channel);
        if (e.isUpdatedOk() && (deferred || !e.getNewItemIds().empty())) recount(channel);
        if (UiHandler* handler = UiHandler::getCurrent())
            handler->fireChannelFeedUpdated(channel, e.hasFlag(0x04), e.hasFlag(0x02));
    }
    void onNewFeedItem(const channels::NewFeedItemEvent& e) override {
        channels::Channel* channel = e.getChannel();
        archive::Item* item = e.getItem();
        if (!channel || !item) return;
        if (app::channelEventsGroup.enabled()) {
            XLOG(app::channelEventsGroup) << "New feed item from " << plainName(channel) << ":" << std::endl;
            XLOG(app::channelEventsGroup) << "- ID:  " << item->getItemId() << std::endl;
            XLOG(app::channelEventsGroup) << "- URL: <" << item->getUrl() << ">" << std::endl;
        }
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel);
        if (e.hasFlag(kNoNotifications) || desktop.getConsolidateMultipleItems()) return;
        if (!desktop.getNotifyOnNewItem() || !frame_.globalOptions().basic().getShowNotificationBalloons()) {
            // No balloon: the sound and the tray's animation still tell of
            // the update's first new item.
            if (e.getConsolidationIndex() == 0) queueNewItemAlert(channel);
            return;
        }
        FrameNotification n;
        n.kind = FrameNotification::Kind::newFeedItem;
        n.title = notificationTitle(*item, uiLib::getDebugInt("NewFeedItemNotificationItemTitleMinWords", 50),
                                    uiLib::getDebugInt("NewFeedItemNotificationItemTitleMaxWords", 100));
        n.text = plainName(channel);
        n.displayTime = desktop.getNotificationRequestDisplayTime();
        n.channel = channel;
        n.itemId = item->getItemId();
        n.itemUrl = item->getUrl();
        n.consolidationIndex = e.getConsolidationIndex();
        n.userRequested = e.hasFlag(kUserRequested);
        frame_.queueNotification(n);
    }
    void onConsolidatedNewFeedItems(const channels::ConsolidatedNewFeedItemsEvent& e) override {
        channels::Channel* channel = e.getChannel();
        if (!channel || e.hasFlag(kNoNotifications)) return;
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel);
        if (!desktop.getConsolidateMultipleItems()) return;
        options::GlobalOptions& options = frame_.globalOptions();
        if (!desktop.getNotifyOnNewItem() || !options.basic().getShowNotificationBalloons()) {
            queueNewItemAlert(channel);
            return;
        }
        const int32_t limit = options.basic().getMaxNotificationBalloonNewFeedItems();
        const int32_t minWords = uiLib::getDebugInt("ConsolidatedNewFeedItemsNotificationMinItemTitleWords", 10);
        const int32_t maxWords = uiLib::getDebugInt("ConsolidatedNewFeedItemsNotificationMaxItemTitleWords", 20);
        std::string text;
        size_t written = 0, left = 0;
        for (archive::Item* item : e.getItems()) {
            if (!item) continue;
            if (limit > 0 && written >= static_cast<size_t>(limit)) {
                ++left;
                continue;
            }
            if (written++) text += "\n";
            text += "\xE2\x80\xA2 " + notificationTitle(*item, minWords, maxWords);
        }
        if (written == 0) return;
        if (left) text += "\n\n" + std::string(istring(20275).format(std::to_string(left)));
        FrameNotification n;
        n.kind = FrameNotification::Kind::consolidatedNewFeedItems;
        n.title = plainName(channel);
        n.text = text;
        n.displayTime = desktop.getNotificationRequestDisplayTime();
        n.channel = channel;
        n.userRequested = e.hasFlag(kUserRequested);
        frame_.queueNotification(n);
    }
    void onRevisedFeedItems(const channels::RevisedFeedItemsEvent& e) override {
        if (!e.getChannel()) return;
        std::vector<const archive::Item*> items(e.getItems().begin(), e.getItems().end());
        channels::getChannelDesktopSettings(*e.getChannel()).checkRevisedFeedItems(items);
    }
    void onEndChannelHouseKeeping(const channels::EndChannelHouseKeepingEvent& e) override {
        channels::ChannelManager* manager = frame_.channelManager();
        if (manager && manager->isValidChannel(e.getChannel())) recount(e.getChannel());
    }
    void onChannelError(const channels::ChannelErrorEvent& e) override {
        channels::Channel* channel = e.getChannel();
        // From the fourth failure in a row the errors are logged only.
        if (channel && channel->getState().getNConsecutiveUpdateErrors() > 3) return;
        FrameNotification n;
        n.title = channel ? plainName(channel) : std::string(istring(20276));
        n.text = e.getMessage() + (e.getAdditionalInfo().empty() ? "" : "\n" + e.getAdditionalInfo());
        n.channel = channel;
        frame_.queueNotification(n);
    }
    void onAppPluginError(const channels::AppPluginErrorEvent& e) override {
        FrameNotification n;
        n.title = e.getAppPlugin() ? std::string(istring(20277).format("\"" + e.getAppPluginId() + "\""))
                                   : std::string(istring(20278));
        n.text = e.getMessage();
        n.logOnQueue = true;
        frame_.queueNotification(n);
    }

    // ---- The other families ----
    void onError(const jobs::ErrorEvent& e) override { notifyError(e.getMessage(), e.getDetails()); }
    void onJobException(const jobs::JobExceptionEvent& e) override {
        FrameNotification n;
        n.title = istring(20284);
        n.text = e.getMsg() + "\n" + (e.getDetails().empty() ? "" : "\n" + e.getDetails());
        frame_.queueNotification(n);
    }
    void onError(const search::ErrorEvent& e) override { notifyError(e.getMessage(), e.getDetails()); }
    void onError(const download::ErrorEvent& e) override {
        if (!e.isQuiet()) notifyError(e.getMessage(), e.getDetails());
    }
    // Engine errors reach the user through the engine's own notification.

private:
    template <class Listener, class E>
    void pass(const MessageGroup& group, const E& e) {
        if (group.enabled()) {
            std::ostringstream out;
            out << e;
            trace(group, out.str());
        }
        static_cast<Listener&>(log_).onEvent(e);
        flush();
        e.dispatch(static_cast<Listener&>(*this));
    }
    static void trace(const MessageGroup& group, const std::string& description) {
        XLOG(group) << "CMainFrame received event: " << description << std::endl;
    }
    // The lines the event made, to the Logs bar.
    void flush() {
        for (const std::string& line : activity_) bar_->addActivityLine(line);
        for (const std::string& line : errors_) bar_->addErrorLine(line);
        activity_.clear();
        errors_.clear();
        // The headless log keeps what it wrote for its own tests; here it
        // would grow for as long as the program runs.
        notify_.clear();
    }
    void queueNewItemAlert(channels::Channel* channel) {
        FrameNotification n;
        n.kind = FrameNotification::Kind::newItemAlert;
        n.channel = channel;
        frame_.queueNotification(n);
    }
    void notifyError(const std::string& message, const std::string& detail) {
        FrameNotification n;
        n.title = istring(20381);
        n.text = detail.empty() ? message : message + "\n" + detail;
        frame_.queueNotification(n);
    }
    // A folder deleted while the program was not running (or by another
    // machine's sync) still named in a channel file: the channel leaves it.
    void pruneChannelFolders(channels::Channel& channel) {
        channels::ChannelSettings& settings = channel.getSettings();
        std::set<std::string> folders;
        {
            CThreadSafetyExSharedLock guard(&settings.getLock());
            folders = settings.getChannelFolderSet();
        }
        std::set<std::string> kept;
        {
            shared::ChannelFolders& list = frame_.globalOptions().channelFolders();
            CThreadSafetyExSharedLock guard(&list.getLock());
            // Without a folder tree there is nothing to hold them against.
            if (!list.getRootFolder()) return;
            for (const std::string& id : folders)
                if (id == shared::kRootChannelFolderGuid || list.findFolder(id)) kept.insert(id);
        }
        if (kept.size() != folders.size()) settings.setChannelFolders(kept);
    }
    // The My Channels entry selected at the last close, selected again
    // (else the tree starts at its top); the tab's tree focused when the
    // Control Center shows it.
    void selectSavedMyChannelsItem() {
        auto* bar = dynamic_cast<CWorkspaceBar*>(frame_.workspaceBar());
        CControlCenterMyChannelsWnd* pane = bar ? bar->getMyChannelsPane() : nullptr;
        if (!pane) return;
        if (!pane->currentItem()) {
            const std::string saved = frame_.globalOptions().basic().getMyChannelsSel();
            if (!saved.empty()) pane->selectSavedItem(saved);
            if (!pane->currentItem() && pane->topLevelItem(0)) pane->scrollToItem(pane->topLevelItem(0));
        }
        if (bar->isVisible() && bar->getActiveTab() == CWorkspaceBar::kMyChannels) {
            XLOG(app::startupGroup) << "Activating the My Channels tab." << std::endl;
            bar->activateTab(CWorkspaceBar::kMyChannels);
        }
    }
    void recount(channels::Channel* channel) {
        feedEngine::ArchiveDbWorkerThread::instance().queueRequest(
            std::make_unique<feedEngine::CountUnviewedFeedItemsArchiveDbRequest>(channel));
    }

    CMainFrame& frame_;
    COutputBar* bar_;
    feedEngine::HeadlessFeedEngineNotify notify_;
    feedEngine::HeadlessEventLog log_;
    std::vector<std::string> activity_, errors_;
};

CMainFrame::Running::~Running() = default;

void CMainFrame::initRunning() {
    running_ = std::make_unique<Running>();
    running_->eventLog = std::make_unique<EventLog>(*this, output_);
    dispatcher_.setChannelListener(running_->eventLog.get());
    dispatcher_.setJobListener(running_->eventLog.get());
    dispatcher_.setSearchListener(running_->eventLog.get());
    dispatcher_.setDownloadListener(running_->eventLog.get());
    dispatcher_.setFeedEngineListener(running_->eventLog.get());
    running_->uiEvents = std::make_unique<MainFrameUiEvents>(*this);
    if (UiHandler* handler = UiHandler::getCurrent()) handler->addEventHandler(running_->uiEvents.get());
    initIndicators();
    initClientBackground();
}

void CMainFrame::endRunning() {
    if (!running_) return;
    if (running_->clock) running_->clock->stop();
    if (UiHandler* handler = UiHandler::getCurrent()) handler->removeEventHandler(running_->uiEvents.get());
    attachEngine(nullptr);
    dispatcher_.setChannelListener(nullptr);
    dispatcher_.setJobListener(nullptr);
    dispatcher_.setSearchListener(nullptr);
    dispatcher_.setDownloadListener(nullptr);
    dispatcher_.setFeedEngineListener(nullptr);
}

feedEngine::FeedEngine* CMainFrame::engine() const { return running_->engine; }

// A test's own first; then the attached engine's; then the process's.
channels::ChannelManager* CMainFrame::channelManager() const {
    if (services_.channelManager) return services_.channelManager();
    if (running_->engine) return running_->engine->getChannelManager();
    return feedEngine::FeedEngine::instance().getChannelManager();
}

options::GlobalOptions& CMainFrame::globalOptions() const {
    if (running_->options) return *running_->options;
    return services_.options ? *services_.options : options::GlobalOptions::instance();
}

void CMainFrame::setGlobalOptions(options::GlobalOptions* options) {
    running_->options = options;
    // The workpad bars come with the frame, on the options it runs with.
    CWorkpadDockingControlBar::setOptions(options);
    CWorkpadDockingControlBar::createWorkpadBars(*this);
}

void CMainFrame::setNotificationSink(std::function<void(const FrameNotification&)> sink) {
    running_->notify = std::move(sink);
}

void CMainFrame::queueNotification(const FrameNotification& notification) {
    // The alert goes by no queue: the switch that turns the queue off
    // leaves it alone.
    if (notification.kind != FrameNotification::Kind::newItemAlert &&
        uiLib::getDebugBool("DisableNotificationQueue", false))
        return;
    if (running_->notify) {
        running_->notify(notification);
        return;
    }
    const FrameNotification& n = notification;
    std::unique_ptr<NotificationRequest> request;
    switch (n.kind) {
        case FrameNotification::Kind::error:
            request = std::make_unique<ErrorNotificationRequest>(n.title, n.text, n.channel, n.logOnQueue);
            break;
        case FrameNotification::Kind::newFeedItem:
            request = std::make_unique<NewFeedItemNotificationRequest>(
                n.title, n.text, n.displayTime, n.channel, n.itemId, n.itemUrl, n.consolidationIndex, n.userRequested);
            break;
        case FrameNotification::Kind::consolidatedNewFeedItems:
            request = std::make_unique<ConsolidatedNewFeedItemsNotificationRequest>(n.title, n.text, n.displayTime,
                                                                                    n.channel, n.userRequested);
            break;
        case FrameNotification::Kind::newItemAlert:
            playNewItemAlert(*desktop_, n.channel);
            return;
    }
    NotificationRequest::queue(std::move(request));
}

bool CMainFrame::channelManagerStarted() { return managerStarted.load(); }

std::string CMainFrame::deferredUrl() const { return desktop_->deferredUrl(); }

int32_t CMainFrame::unreadCount(const channels::Channel* channel) const {
    auto it = running_->unread.find(channel);
    return it == running_->unread.end() ? -1 : it->second;
}

void CMainFrame::addActivityLogMsg(int64_t time, const std::string& text, const std::string& detail) {
    output_->addActivityLogMsg(time, text);
    if (!detail.empty()) output_->addActivityLogMsg(0, "- " + detail);
}

void CMainFrame::addErrorLogMsg(int64_t time, const std::string& text, const std::string& detail) {
    addActivityLogMsg(time, text, detail);
    output_->addErrorLogMsg(time, text);
    if (!detail.empty()) output_->addErrorLogMsg(0, "- " + detail);
}

void CMainFrame::reportError(int64_t time, const std::string& text, const std::string& detail, bool notify) {
    addErrorLogMsg(time, text, detail);
    if (!notify) return;
    FrameNotification n;
    n.title = istring(20381);
    n.text = detail.empty() ? text : text + "\n" + detail;
    queueNotification(n);
}

void CMainFrame::attachEngine(feedEngine::FeedEngine* engine) {
    if (!running_) return;
    running_->engine = engine;
    running_->eventLog->useEngine(engine);
    running_->lastQueuedCount = -1;
    attachArchiveWorker(engine != nullptr);
}
