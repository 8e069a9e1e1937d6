// The main frame's messages from the bridge, channel hook libraries, the
// tasks pane and the archive worker thread. Each handler owns its payload
// and checks it before use: a missing one beeps (the tasks pane's indexes
// and the hook callbacks answer -1), an index beyond its list beeps and
// answers -1, and a hook library's cookies are looked up in the channel
// manager before they are taken for a channel.

#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/mainFrameRunning.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/widgets/appTasksPane.h"

#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/workpadConfig.h"
#include "archive2/workpadItem.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelHook.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/feedEngine.h"
#include "i18n/istring.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/common/autoDiscoveryDlg.h"
#include "pellard/frame/outputBar.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/panes/searchWindows.h"
#include "pellard/sheets/channelPropSheet.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/frameGroups.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/registries.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/syncDialogs/eSyncImportDlg1.h"
#include "pellard/syncDialogs/syncDialogCommands.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/wizards/generateChannelReportWorkerThreadDlg.h"
#include "shared/channelDesktopSettings.h"
#include "shared/workpadOptions.h"
#include "tools/displayNames.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <optional>

using uiLib::WM_APP;
using uiLib::internal::istring;

namespace {

constexpr uiLib::MessageId kFavoriteClicked = WM_APP + 0x32;
constexpr uiLib::MessageId kFilterClicked = WM_APP + 0x33;
constexpr uiLib::MessageId kReportClicked = WM_APP + 0x34;
constexpr uiLib::MessageId kWorkpadClicked = WM_APP + 0x35;
constexpr uiLib::MessageId kOpenChannelWindow = WM_APP + 0x3F;
constexpr uiLib::MessageId kRunChannelProperties = WM_APP + 0x40;
constexpr uiLib::MessageId kHookFirst = WM_APP + 0x64;
constexpr uiLib::MessageId kHookLast = WM_APP + 0x67;
constexpr uiLib::MessageId kUnviewedCounted = WM_APP + 0x10F;

void mainFrameMessagesBeep() { frameSettings::beep(); }

// The answer of a sent message: into the sender's error text when it
// gave one, else in a message box.
void reportToSender(bridgeMessages::ErrorText* error, const std::string& text) {
    if (error) {
        error->text = text;
        error->set = true;
        return;
    }
    uiLib::appMessageBox(text, uiLib::MB_OK | uiLib::MB_ICONERROR);
}

// A simple browser window of that name on the URL, in front unless
// inBackground; false when no window could be had.
bool openSimpleBrowserWindow(const std::string& name, const std::string& url, bool inBackground) {
    if (name.empty() || url.empty() || url.size() > FrameDesktop::kMaxUrlBytes) return false;
    CSimpleBrowserDoc* document = CSimpleBrowserDoc::findOrCreate(name, true, true, inBackground);
    if (!document) return false;
    navigateView(getDocumentFrameActiveView(document), url);
    if (!inBackground) activateViewFrame(document);
    return true;
}

// "Rivno_OpenItem": a search result's or another program's feed item, in
// its channel's window, or without a channel in a browser window of its own.
void openItemFromMessage(CMainFrame& frame, bridgeMessages::OpenItemPayload* request) {
    if (!request || request->itemId == 0) {
        mainFrameMessagesBeep();
        return;
    }
    bridgeMessages::ErrorText* error = request->error.get();
    const shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
    std::unique_ptr<archive::Item> item;
    uint32_t localChannelId = request->localChannelId;
    try {
        archive2::ArchiveDb* archive = services.archive ? services.archive() : nullptr;
        if (!archive) throw std::runtime_error("the archive is not open");
        if (localChannelId == 0) {
            // Not found: the item is shown without its channel.
            try {
                uint32_t parent = 0;
                if (archive->getParentIdForItem(request->itemId, parent)) localChannelId = parent;
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "Can't find the channel of item " << request->itemId << ": " << e.what() << std::endl;
            }
        }
        item = archive->loadItem(request->itemId, true);
        if (!item) throw std::runtime_error("no item " + std::to_string(request->itemId));
    } catch (const std::exception& e) {
        reportToSender(error, istring(12782).format(e.what()));
        return;
    }
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    channels::Channel* channel =
        manager && localChannelId != 0 ? manager->findChannelByLocalChannelId(localChannelId) : nullptr;
    const uint32_t itemId = request->itemId;
    if (channel) {
        CChannelDoc* document = CChannelDoc::openChannel(channel, true, false, true, &itemId);
        auto* window = document ? dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd()) : nullptr;
        if (!window) {
            mainFrameMessagesBeep();
            return;
        }
        if (request->flag) {
            window->navigateSummary(itemId, item->getUrl(), true);
            document->setInitialFocus(false);
        } else {
            // The item's own page in the window, marked read there.
            document->showItemPage(itemId, item->getUrl());
        }
        return;
    }
    std::string name = item->getTitle(false).asText();
    if (name.empty()) name = item->getUrl();
    frame.bringToFront();
    if (!openSimpleBrowserWindow(name, item->getUrl(), false)) mainFrameMessagesBeep();
}

// "Rivno_OpenInDefaultBrowser": the URL as an item URL of the channel
// (wParam, 0: none) in the desktop's browser.
void openInDefaultBrowserFromMessage(CMainFrame& frame, uint32_t localChannelId,
                                     bridgeMessages::OpenUrlPayload* request) {
    if (!request || request->url.empty()) {
        mainFrameMessagesBeep();
        return;
    }
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    channels::Channel* channel =
        manager && localChannelId != 0 ? manager->findChannelByLocalChannelId(localChannelId) : nullptr;
    openFeedItemUrl(frame.mainProgram(), request->url, std::nullopt,
                    channel ? std::to_string(channel->getLocalChannelId()) : std::string());
}

// "Rivno_OpenInBrowserTab": a simple browser window, left behind the
// active one while Ctrl is held.
void openInBrowserTabFromMessage(CMainFrame&, bridgeMessages::OpenUrlPayload* request) {
    if (!request || request->url.empty()) {
        mainFrameMessagesBeep();
        return;
    }
    const bool ctrl = (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
    if (!openSimpleBrowserWindow(request->url, request->url, ctrl)) mainFrameMessagesBeep();
}

// "Rivno_StartOpmlDialog": the import's first page with the OPML file or
// URL preset, once the message is done with (the page runs modally).
void startOpmlDialogFromMessage(CMainFrame& frame, bridgeMessages::UrlPayload* request) {
    if (!request || misc::trimmedRef(request->value).empty()) {
        mainFrameMessagesBeep();
        return;
    }
    const std::string source(misc::trimmedRef(request->value));
    QPointer<CMainFrame> owner(&frame);
    QTimer::singleShot(0, &frame, [owner, source] {
        if (!owner) return;
        owner->bringToFront();
        showESyncImportDlg(owner, source, false, syncDialogContextForFrame(*owner));
    });
}

// A URL (and title) that a caller of the local interface or another
// program hands over goes to the workpad it names (its id, else its name),
// or the first one.
void addToWorkpad(CMainFrame& frame, const bridgeMessages::AddToWorkpadPayload* carried) {
    if (!carried) {
        mainFrameMessagesBeep();
        return;
    }
    const size_t split = carried->item.find('\n');
    std::string url = carried->item.substr(0, split);
    const std::string title = split == std::string::npos ? std::string() : carried->item.substr(split + 1);
    misc::trim(url);
    if (url.empty()) {
        frame.bringToFront();
        uiLib::appMessageBox(istring(20288), uiLib::MB_OK);
        return;
    }
    std::string guid;
    {
        shared::WorkpadOptions& workpads = frame.globalOptions().workpads();
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        archive2::WorkpadConfig* workpad = nullptr;
        if (!carried->workpad.empty()) {
            workpad = workpads.findWorkpadByGuid(carried->workpad);
            if (!workpad) workpad = workpads.findWorkpadByName(carried->workpad);
        } else {
            workpad = workpads.getFirstWorkpad();
        }
        if (workpad) guid = workpad->getGuid();
    }
    if (guid.empty()) {
        frame.bringToFront();
        const std::string text =
            carried->workpad.empty() ? std::string(istring(20289)) : istring(20290).format(carried->workpad);
        uiLib::appMessageBox(text, uiLib::MB_OK);
        return;
    }
    CWorkpadDockingControlBar* bar = CWorkpadDockingControlBar::openWorkpadBar(guid, true, false, nullptr);
    if (!bar) {
        mainFrameMessagesBeep();
        return;
    }
    const archive2::WorkpadItem item(url, tools::TextVal(title, tools::textValText), tools::TextVal(), tools::TextVal(),
                                     {}, std::string(), std::string());
    CWorkpadDockingControlBar::addWorkpadItem(-1, item, bar, false, false);
}

std::string mainFrameMessagesShortName(const channels::Channel* channel) {
    return channel ? channel->getDisplayName(tools::DisplayNameMode::shortened, true, -1).asText() : "(none)";
}

// The channel's property sheet for the error pop-up (0x8040) or a hook's
// callback (0x8065, at the hook when the cookie names one). Not inside the
// message's handler: the sheet runs modally once it has returned, for a
// channel the manager still holds. A hook's request is refused while a
// sheet is open.
void openChannelSheetLater(QWidget* frame, channels::Channel* channel, bool forHook, uint64_t hookCookie) {
    QPointer<QWidget> owner(frame);
    QTimer::singleShot(0, frame, [owner, channel, forHook, hookCookie] {
        channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
        if (!owner || !manager || !manager->isValidChannel(channel)) return;
        if (forHook)
            CChannelPropSheet::openForHookRequest(owner, channel, hookCookie);
        else
            openChannelProperties(owner, channel);
    });
}

constexpr uiLib::MessageId kItemMarked = WM_APP + 0x189, kItemsMarked = WM_APP + 0x18A,
                           kViewedStateImported = WM_APP + 0x18C;

// What a finished mark or import request changed, copied for the main
// window (the request itself is the worker's and goes when it has run).
struct ViewedStatePayload : uiLib::MessagePayload {
    channels::Channel* channel = nullptr;
    std::set<uint32_t> viewed, unviewed;
    bool tell = true;  // a single mark tells the windows only when asked to
};

// Posts a completed request to the main window with what it needs of it.
void mainFrameMessagesPostCompletion(const feedEngine::CompletionTarget& target,
                                     const feedEngine::ArchiveDbWorkerThreadRequest& request) {
    using namespace feedEngine;
    std::unique_ptr<uiLib::MessagePayload> payload;
    if (auto* count = dynamic_cast<const CountUnviewedFeedItemsArchiveDbRequest*>(&request)) {
        payload = std::make_unique<bridgeMessages::ChannelPayload>(count->getChannel());
    } else {
        auto state = std::make_unique<ViewedStatePayload>();
        if (auto* one = dynamic_cast<const MarkFeedItemAsViewedArchiveDbRequest*>(&request)) {
            state->channel = one->getChannel();
            (one->isViewed() ? state->viewed : state->unviewed).insert(one->getItemId());
            state->tell = one->getCallerFlag();
        } else if (auto* several = dynamic_cast<const MarkFeedItemsAsViewedArchiveDbRequest*>(&request)) {
            state->channel = several->getChannel();
            (several->isViewed() ? state->viewed : state->unviewed) = several->getItemIds();
        } else if (auto* import = dynamic_cast<const ImportViewedItemsStateArchiveDbRequest*>(&request)) {
            state->channel = import->getChannel();
            state->viewed = import->getChangedToViewed();
            state->unviewed = import->getChangedToUnviewed();
        } else {
            return;
        }
        payload = std::move(state);
    }
    uiLib::MessageBus::instance().post(static_cast<uiLib::WindowHandle>(target.window), target.message, 0,
                                       std::move(payload));
}

}  // namespace

void CMainFrame::attachArchiveWorker(bool attach) {
    if (!handle_) return;
    if (!attach) {
        feedEngine::CountUnviewedFeedItemsArchiveDbRequest::setNotifyWindow(0);
        feedEngine::MarkFeedItemAsViewedArchiveDbRequest::setNotifyWindow(0);
        feedEngine::MarkFeedItemsAsViewedArchiveDbRequest::setNotifyWindow(0);
        feedEngine::ImportViewedItemsStateArchiveDbRequest::setNotifyWindow(0);
        channels::setHookHostRequestSink(nullptr);
        return;
    }
    feedEngine::setCompletionPoster(&mainFrameMessagesPostCompletion);
    feedEngine::CountUnviewedFeedItemsArchiveDbRequest::setNotifyWindow(static_cast<intptr_t>(handle_));
    feedEngine::MarkFeedItemAsViewedArchiveDbRequest::setNotifyWindow(static_cast<intptr_t>(handle_));
    feedEngine::MarkFeedItemsAsViewedArchiveDbRequest::setNotifyWindow(static_cast<intptr_t>(handle_));
    feedEngine::ImportViewedItemsStateArchiveDbRequest::setNotifyWindow(static_cast<intptr_t>(handle_));
    // A hook library's requests come on the thread that reads its answers:
    // posted here, their cookies are checked on the GUI thread.
    const uiLib::WindowHandle self = handle_;
    channels::setHookHostRequestSink([self](int32_t message, const std::vector<int64_t>& args) {
        const auto id = static_cast<uiLib::MessageId>(message);
        if (id < kHookFirst || id > kHookLast || args.empty()) {
            XLOG(frame::channelHookCallbacksGroup)
                << "A hook library's request " << message << " - ignored." << std::endl;
            return;
        }
        uiLib::MessageBus::instance().post(
            self, id, 0,
            std::make_unique<HookCallbackPayload>(static_cast<uint64_t>(args[0]),
                                                  args.size() > 1 ? static_cast<uint64_t>(args[1]) : 0));
    });
}

bool CMainFrame::canOpenNewChannelWizard() const { return desktop_->canOpenNewChannelWizard(); }

bool CMainFrame::onRunningMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload,
                                  int64_t& result) {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    result = 0;
    options::GlobalOptions& options = globalOptions();

    if (id == bus.registerMessage("Rivno_AddErrorLogMsg")) {
        auto* line = dynamic_cast<bridgeMessages::TextPayload*>(payload.get());
        if (!line) {
            mainFrameMessagesBeep();
            return true;
        }
        addErrorLogMsg(static_cast<int64_t>(static_cast<uint32_t>(wParam)), line->value);
        return true;
    }

    // ---- The tasks pane: an entry of a list by its index ----
    if (id >= kFavoriteClicked && id <= kWorkpadClicked) {
        result = -1;
        if (wParam < 0 || wParam > 0x7fffffff) {
            mainFrameMessagesBeep();
            return true;
        }
        const auto index = static_cast<int32_t>(wParam);
        if (id == kFavoriteClicked) {
            if (static_cast<size_t>(index) >= options.channelFavorites().count() ||
                options.channelFavorites().getFavoriteGuid(index).empty()) {
                mainFrameMessagesBeep();
                return true;
            }
            channels::ChannelManager* manager = channelManager();
            channels::Channel* channel =
                manager ? manager->findChannelByGuid(options.channelFavorites().getFavoriteGuid(index)) : nullptr;
            CChannelDoc* document = channel ? CChannelDoc::openChannel(channel, true) : nullptr;
            if (!document) {
                mainFrameMessagesBeep();
                return true;
            }
            document->setInitialFocus(false);
            result = 0;
        } else if (id == kFilterClicked) {
            shared::ChannelFilters& filters = options.channelFilters();
            CThreadSafetyExSharedLock guard(&filters.getLock());
            if (index < 0 || index >= filters.getCount() || !filters.getFilter(index)) {
                mainFrameMessagesBeep();
                return true;
            }
            // The filter is shown on the My Channels tab.
            if (workspace_) {
                workspace_->show();
                workspace_->raise();
                workspace_->setFocus();
            }
            result = 0;
        } else if (id == kReportClicked) {
            // A copy of the report runs at once (the lock is not held while
            // it runs) and shows where it says.
            std::optional<shared::ChannelReportConfig> report;
            {
                shared::ChannelReportConfigs& reports = options.channelReportConfigs();
                CThreadSafetyExSharedLock guard(&reports.getLock());
                if (index >= 0 && index < reports.getCount() && reports.getReport(index))
                    report = *reports.getReport(index);
            }
            if (!report) {
                mainFrameMessagesBeep();
                return true;
            }
            result = CGenerateChannelReportWorkerThreadDlg(*report, this).generate() == uiLib::IDOK ? 0 : -1;
        } else {
            std::string guid;
            {
                shared::WorkpadOptions& workpads = options.workpads();
                CThreadSafetyExSharedLock guard(&workpads.getLock());
                if (index < workpads.getWorkpadCount())
                    guid = workpads.getWorkpads()[static_cast<size_t>(index)].getGuid();
            }
            if (guid.empty()) {
                mainFrameMessagesBeep();
                return true;
            }
            CWorkpadDockingControlBar* bar = CWorkpadDockingControlBar::openWorkpadBar(guid, true, false, nullptr);
            if (!bar) {
                mainFrameMessagesBeep();
                return true;
            }
            bar->show();
            bar->raise();
            bar->list()->setFocus();
            result = 0;
        }
        return true;
    }

    if (id == bridgeMessages::kChannelConfigChanged) {
        auto* carried = dynamic_cast<bridgeMessages::ChannelPayload*>(payload.get());
        if (!carried || !carried->value) {
            mainFrameMessagesBeep();
            return true;
        }
        if (UiHandler* handler = UiHandler::getCurrent()) handler->fireChannelConfigChanged(carried->value);
        if (wParam != 0) carried->value->save(true);
        return true;
    }
    if (id == bridgeMessages::kChannelReportsChanged || id == bridgeMessages::kWorkpadAdded) {
        // The tasks pane lists the reports and workpads as they are now.
        if (tasks_) {
            if (id == bridgeMessages::kWorkpadAdded)
                tasks_->rebuildWorkpadsGroup();
            else
                tasks_->rebuildChannelReportsGroup();
        }
        return true;
    }
    if (id == bridgeMessages::kWorkpadItemsChanged || id == bridgeMessages::kWorkpadChanged ||
        id == bridgeMessages::kWorkpadDeleted) {
        // The local interface changed a workpad: its bar shows it afresh.
        auto* carried = dynamic_cast<bridgeMessages::TextPayload*>(payload.get());
        CWorkpadDockingControlBar* bar =
            carried ? CWorkpadDockingControlBar::openWorkpadBar(carried->value, false, true, nullptr) : nullptr;
        if (bar && id != bridgeMessages::kWorkpadDeleted)
            CWorkpadDockingControlBar::reloadItems(bar);
        else
            CWorkpadDockingControlBar::reloadAllWorkpadBars();
        return true;
    }

    if (id == kOpenChannelWindow || id == kRunChannelProperties) {
        auto* carried = dynamic_cast<bridgeMessages::ChannelPayload*>(payload.get());
        channels::Channel* channel = carried ? carried->value : nullptr;
        // The open-channels dialog's thread names its channels read-only.
        if (auto* named = dynamic_cast<uiLib::TPayload<const channels::Channel*>*>(payload.get()))
            channel = const_cast<channels::Channel*>(named->value);
        result = 0;
        channels::ChannelManager* manager = channelManager();
        if (!channel || (manager && !manager->isValidChannel(channel))) {
            mainFrameMessagesBeep();
            return true;
        }
        if (id == kOpenChannelWindow) {
            // 1: the window was open already (the dialog need not wait
            // for it to settle).
            if (CChannelDoc::findDocument(channel)) {
                result = 1;
                return true;
            }
            if (!CChannelDoc::openChannel(channel, true)) mainFrameMessagesBeep();
            return true;
        }
        openChannelSheetLater(this, channel, false, 0);
        return true;
    }

    // The engine asks for a channel's window by its local id.
    if (id == bus.registerMessage(bridgeMessages::kOpenChannel)) {
        auto* carried = dynamic_cast<bridgeMessages::OpenChannelPayload*>(payload.get());
        channels::ChannelManager* manager = channelManager();
        const auto lci = static_cast<uint32_t>(wParam);
        channels::Channel* channel = manager ? manager->findChannelByLocalChannelId(lci) : nullptr;
        if (!channel) {
            const std::string number = std::to_string(lci);
            const char* args[] = {number.c_str()};
            const std::string text = i18n::formatMessage(istring(20291), args, 1);
            if (carried && carried->error) {
                carried->error->text = text;
                carried->error->set = true;
            } else {
                uiLib::appMessageBox(text, uiLib::MB_OK | uiLib::MB_ICONERROR);
            }
            return true;
        }
        if (!CChannelDoc::openChannel(channel, true)) mainFrameMessagesBeep();
        return true;
    }

    if (id >= kHookFirst && id <= kHookLast) {
        result = onHookCallback(id, payload);
        return true;
    }

    if (id == kRunAutoDiscoveryDlgMessage) {
        // The payload owns both lists; the bus frees it after this.
        result = runAutoDiscoveryDlgFromMessage(this, payload.get());
        return true;
    }

    if (id == kUnviewedCounted) {
        auto* carried = dynamic_cast<bridgeMessages::ChannelPayload*>(payload.get());
        if (!carried || !carried->value) return true;
        channels::Channel* channel = carried->value;
        channels::ChannelManager* manager = channelManager();
        if (!manager || !manager->isValidChannel(channel)) return true;
        const int32_t count = channels::getChannelDesktopSettings(*channel).getCachedUnviewedCount();
        running_->unread[channel] = count;
        if (IAppBridgeHost* host = appBridgeHost()) host->updateChannelTreeEntry(channel);
        if (auto* bar = dynamic_cast<CWorkspaceBar*>(workspace_))
            if (CControlCenterMyChannelsWnd* pane = bar->getMyChannelsPane()) pane->onChannelCounted(channel);
        return true;
    }

    if (id == kItemMarked || id == kItemsMarked || id == kViewedStateImported) {
        onViewedStateChanged(id, payload);
        return true;
    }

    // The search dialogs' requests.
    if (SearchWindows::of(*this).handleMessage(id, payload)) return true;

    if (id == bus.registerMessage(bridgeMessages::kAddToWorkpad)) {
        addToWorkpad(*this, dynamic_cast<bridgeMessages::AddToWorkpadPayload*>(payload.get()));
        return true;
    }

    if (id == bus.registerMessage(bridgeMessages::kOpenItem)) {
        result = 0;
        openItemFromMessage(*this, dynamic_cast<bridgeMessages::OpenItemPayload*>(payload.get()));
        return true;
    }
    if (id == bus.registerMessage(bridgeMessages::kOpenInDefaultBrowser)) {
        result = 0;
        openInDefaultBrowserFromMessage(*this, static_cast<uint32_t>(wParam),
                                        dynamic_cast<bridgeMessages::OpenUrlPayload*>(payload.get()));
        return true;
    }
    if (id == bus.registerMessage(bridgeMessages::kOpenInBrowserTab)) {
        result = 0;
        openInBrowserTabFromMessage(*this, dynamic_cast<bridgeMessages::OpenUrlPayload*>(payload.get()));
        return true;
    }
    if (id == bus.registerMessage(bridgeMessages::kStartOpmlDialog)) {
        result = 0;
        startOpmlDialogFromMessage(*this, dynamic_cast<bridgeMessages::UrlPayload*>(payload.get()));
        return true;
    }
    return false;
}

int64_t CMainFrame::onHookCallback(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload) {
    static const char* const kNames[] = {"SaveChannelHookSettings", "OpenChannelProperties", "UpdateChannel",
                                         "OpenFeedItem"};
    const char* name = kNames[id - kHookFirst];
    auto* record = dynamic_cast<HookCallbackPayload*>(payload.get());
    XLOG(frame::channelHookCallbacksGroup) << "CHANNEL HOOK CALLBACK: " << name << std::endl;
    if (!record) return -1;
    // Asked before the record is looked at: one property sheet at a time.
    if (id == kHookFirst + 1 && running_->propertySheetOpen) {
        mainFrameMessagesBeep();
        uiLib::appMessageBox(istring(20292), uiLib::MB_OK | uiLib::MB_ICONWARNING);
        return 0;
    }
    XLOG(frame::channelHookCallbacksGroup) << "- hChannelCookie=" << record->channelCookie << std::endl;
    // The cookie is an address the host wrote: only a channel the manager
    // holds at that address is taken.
    channels::Channel* channel = nullptr;
    if (channels::ChannelManager* manager = channelManager()) {
        for (channels::Channel* c : manager->getChannels())
            if (reinterpret_cast<uintptr_t>(c) == record->channelCookie) channel = c;
    }
    XLOG(frame::channelHookCallbacksGroup) << "Found channel: " << mainFrameMessagesShortName(channel) << std::endl;
    if (!channel) return 0;
    switch (id - kHookFirst) {
        case 0:
            XLOG(frame::channelHookCallbacksGroup) << "Saving channel." << std::endl;
            channel->save(true);
            break;
        case 1: {
            XLOG(frame::channelHookCallbacksGroup) << "- hChannelHookCookie=" << record->value << std::endl;
            bool hookFound = false;
            {
                channels::ChannelSettings& settings = channel->getSettings();
                CThreadSafetyExSharedLock guard(&settings.getLock());
                for (const auto& hook : settings.getHookList())
                    if (hook && hook->getCookie() == record->value) hookFound = true;
            }
            bringToFront();
            XLOG(frame::channelHookCallbacksGroup) << "Opening the channel properties dialog." << std::endl;
            // The sheet opens on the hook's page when the hook was found.
            openChannelSheetLater(this, channel, true, hookFound ? record->value : 0);
            break;
        }
        case 2:
            XLOG(frame::channelHookCallbacksGroup) << "Requesting channel update." << std::endl;
            // As "Update now" asks it.
            requestChannelUpdate(mainProgram(), std::to_string(channel->getLocalChannelId()));
            break;
        default:
            if (record->value == 0) return 0;
            XLOG(frame::channelHookCallbacksGroup)
                << "Opening the specified feed item: feedItemId=" << record->value << std::endl;
            CChannelDoc::openAndShowItem(channel, static_cast<uint32_t>(record->value), false);
            break;
    }
    XLOG(frame::channelHookCallbacksGroup) << "Event processed OK." << std::endl;
    return 0;
}

void CMainFrame::onViewedStateChanged(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload) {
    auto* state = dynamic_cast<ViewedStatePayload*>(payload.get());
    channels::ChannelManager* manager = channelManager();
    // The channel may have gone while the request waited.
    if (!state || !state->channel || !manager || !manager->isValidChannel(state->channel)) return;
    channels::Channel* channel = state->channel;
    try {
        // The count the tree and the status show, again.
        if (id == kViewedStateImported)
            channels::getChannelDesktopSettings(*channel).getUnviewedFeedItemCount(false);
        else
            feedEngine::ArchiveDbWorkerThread::instance().queueRequest(
                std::make_unique<feedEngine::CountUnviewedFeedItemsArchiveDbRequest>(channel));
    } catch (const std::exception& e) {
        const int32_t text = id == kItemMarked ? 20073 : id == kItemsMarked ? 20074 : 20075;
        istring message(text);
        uiLib::appMessageBox(id == kViewedStateImported ? std::string(message) : message.format(e.what()),
                             uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
    UiHandler* handler = UiHandler::getCurrent();
    if (!handler) return;
    // The windows that show the items redraw their read state.
    if (id == kItemMarked && !state->tell) return;
    if (!state->viewed.empty() || id == kItemsMarked)
        handler->fireEvent(MarkFeedItemsAsViewedUiEvent(channel, state->viewed, true));
    if (!state->unviewed.empty()) handler->fireEvent(MarkFeedItemsAsViewedUiEvent(channel, state->unviewed, false));
}
