/*
 * Runs the new channel wizard as a modal sheet and fetches the new channel's first feed on a
 * worker thread. The wizard starts on page 1 alone; once a channel exists, its pages are added and
 * handed a raw pointer to it, while channel_ owns it. During a fetch that ownership sits in a
 * request, which the worker fills and posts to the main window; the main window gives it to the
 * current wizard, which accepts it only if its token matches. Success moves on to the next page;
 * failure leads to auto-discovery, an error dialog or a restart on another address. Channels that
 * are given up are cleaned up by separate routes, depending on whether a fetch still held them.
 */
#include "pellard/wizards/newChannelWizard.h"

#include "archive/feed.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/rssChannel.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "net/internetConn.h"
#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/dialogs/subDialog.h"
#include "pellard/dialogs/xmlErrorDlg.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/registries.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "tools/fileSystem.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <thread>

using uiLib::internal::istring;

namespace {

constexpr int kChannelFiltersCommand = kCmdChannelFilters;
constexpr int kWmCommand = 0x0111;

// Set only while DoModal runs, so it doubles as the "a wizard is open" flag and tells a finished
// request whether its owner may still be used.
CNewChannelWizard* currentWizard = nullptr;
int requestCounter = 0;

// Requests handed to a worker and not yet claimed. The set holds plain pointers: whoever erases
// one from it takes over the request and must delete it, and a pointer no longer in it must not be
// dereferenced.
struct Pending {
    std::mutex lock;
    std::set<GetInitialFeedRequest*> requests;
};
Pending& pending() {
    // Allocated once and never freed, so a detached worker or a late payload can still lock it
    // while the program's static objects are being destroyed.
    static Pending* p = new Pending;
    return *p;
}

// Feed addresses tried since the last fetch that brought a feed. They outlive a single wizard,
// which lets a restarted wizard know what an earlier one has already tried.
struct Attempted {
    std::shared_mutex lock;
    std::set<std::string> urls;
};
Attempted& attempted() {
    static Attempted* a = new Attempted;
    return *a;
}

// When a poster is set, it receives finished requests instead of the message bus; by default it is
// empty.
CNewChannelWizard::CompletionPoster& completionPoster() {
    static CNewChannelWizard::CompletionPoster poster;
    return poster;
}

AutoDiscoveryDialog& autoDiscoveryDialog() {
    static AutoDiscoveryDialog dialog;
    return dialog;
}

std::string describe(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// A channel that was never added: marked deleted in its file (the next
// load removes the file) and handed to the manager to free later.
void retireUnusedChannel(std::unique_ptr<channels::Channel> channel) {
    // The deletion mark is set before the save so that it reaches the file. A failed save is only
    // logged, and the channel still goes to its manager; without a manager it is freed when this
    // function returns.
    if (!channel) return;
    try {
        channel->markDeleted();
        channel->save(true);
    } catch (const std::exception& e) {
        XLOG(app::newChannelWizardGroup) << "Couldn't save an abandoned channel: " << e.what() << std::endl;
    }
    channels::ChannelManager* manager = channel->getChannelManager();
    if (manager) manager->retireChannel(channel.release());
}

// A channel that was never added and is not wanted: the object goes
// first (its store could write the file again), then the file page 1
// reserved for it.
void dropReservedChannel(std::unique_ptr<channels::Channel> channel) {
    if (!channel) return;
    // The name is copied and the desktop settings are forgotten first, because both need the
    // channel object that the reset below destroys.
    const tools::FilePath reserved = channel->getChannelFilename();
    channels::forgetChannelDesktopSettings(channel.get());
    channel.reset();
    if (!reserved.isEmpty()) tools::deleteFile(reserved, false);
}

// Each channel page knows the wizard and its help context in the wizard.
void preparePages(CChannelParamsPropPage& params, CChannelDetailsPropPage& details, CChannelConfigPropPage& config,
                  CChannelAdvancedPropPage& advanced, CNewChannelWizard& wizard) {
    params.setWizard(&wizard);
    params.setHelpContext(CNewChannelWizard::kParamsContext);
    details.setWizard(&wizard);
    details.setHelpContext(CNewChannelWizard::kDetailsContext);
    config.setWizard(&wizard);
    config.setHelpContext(CNewChannelWizard::kConfigContext);
    advanced.setWizard(&wizard);
    advanced.setHelpContext(CNewChannelWizard::kAdvancedContext);
}

// Called on the worker thread. Once the request is handed over, here or to the poster, the caller
// must not touch it again, since the receiving side may already have deleted it.
void postCompletion(GetInitialFeedRequest* request) {
    if (const auto& poster = completionPoster()) {
        poster(request);
        return;
    }
    auto payload = std::make_unique<GetInitialFeedPayload>(request);
    const uiLib::WindowHandle main = appMainWindow();
    // An undelivered post frees the payload, which discards the request.
    if (!main || !uiLib::MessageBus::instance().post(main, UM_GET_INITIAL_FEED_COMPLETED, 0, std::move(payload))) {
        XLOG(app::newChannelWizardGroup) << "The main window took no UM_GET_INITIAL_FEED_COMPLETED." << std::endl;
    }
}

// The library's words for a failed secure connection mean nothing to a
// person; a sentence comes first, and the library's text stays after it
// for whoever helps them. A server that answers a TLS hello in plain HTTP
// ("wrong version number") is an http-only site given an https:// address,
// most often because a typed address got https:// by itself.
std::string readableFetchError(const std::string& error, const std::string& feedUrl) {
    const auto has = [&error](std::string_view part) { return error.find(part) != std::string::npos; };
    if (has("wrong version number") && feedUrl.rfind("https://", 0) == 0) return istring(20343) + "\n\n" + error;
    if (has("SSL") || has("TLS")) return istring(20344) + "\n\n" + error;
    return error;
}

}  // namespace

// ---- Requests ------------------------------------------------------------------------

GetInitialFeedRequest::GetInitialFeedRequest(CNewChannelWizard* o, std::unique_ptr<channels::Channel> c, int t)
    : owner(o), channel(std::move(c)), token(t) {}

// Disposes of a channel that nobody took back out of the request. The owner pointer may be stale,
// so it is compared with the current wizard before it is used: an open owner keeps the channel
// until its own destructor, otherwise the channel is retired at once. The feed is released before
// the channel it came from.
GetInitialFeedRequest::~GetInitialFeedRequest() {
    feed.reset();
    if (!channel) return;
    if (owner && owner == CNewChannelWizard::getCurrent())
        owner->addAbandonedChannel(std::move(channel));
    else
        retireUnusedChannel(std::move(channel));
}

// A request still held when the payload dies was never delivered, so it is unregistered and
// deleted here.
GetInitialFeedPayload::~GetInitialFeedPayload() {
    if (request) CNewChannelWizard::discardGetInitialFeedRequest(request);
}

void CNewChannelWizard::setCompletionPoster(CompletionPoster poster) { completionPoster() = std::move(poster); }

size_t CNewChannelWizard::pendingRequestCount() {
    std::lock_guard guard(pending().lock);
    return pending().requests.size();
}

// Matches the exact address string. The lock is needed because a worker whose fetch was cancelled
// may still be adding to or clearing the set.
bool CNewChannelWizard::wasAttempted(const std::string& url) {
    std::shared_lock guard(attempted().lock);
    return attempted().urls.count(url) != 0;
}

// Claims a request by taking it out of the pending set; it does not stop the worker. True makes
// the caller its owner. False means the pointer is not registered, and it is then only printed,
// never followed.
bool CNewChannelWizard::cancelGetInitialFeed(GetInitialFeedRequest* request) {
    std::lock_guard guard(pending().lock);
    if (pending().requests.erase(request) == 0) {
        XLOG(app::newChannelWizardGroup) << "Unknown GetInitialFeedRequest: " << describe(request) << std::endl;
        return false;
    }
    return true;
}

// Deletes the request only after claiming it, so a pointer that has already been claimed is logged
// and left alone.
void CNewChannelWizard::discardGetInitialFeedRequest(GetInitialFeedRequest* request) {
    if (cancelGetInitialFeed(request)) delete request;
}

// ---- The wizard ----------------------------------------------------------------------

CNewChannelWizard::CNewChannelWizard(QWidget* parent, const std::string& initialUrl,
                                     const SearchQueryRequest* searchQuery, int descriptionFormat, float scoreCutoff,
                                     int rssSubDialogMode, bool autoNext, bool createNow)
    : CAppPropertySheet(istring(20324), parent, 0, true),
      page1_(*this, initialUrl, searchQuery, descriptionFormat, scoreCutoff, rssSubDialogMode),
      params_(std::make_unique<CChannelParamsPropPage>()),
      details_(std::make_unique<CChannelDetailsPropPage>()),
      config_(std::make_unique<CChannelConfigPropPage>()),
      advanced_(std::make_unique<CChannelAdvancedPropPage>()),
      confirm_(*this),
      autoNext_(autoNext),
      createNow_(createNow) {
    setObjectName(QStringLiteral("newChannelWizard"));
    preparePages(*params_, *details_, *config_, *advanced_, *this);
    // Only page 1 belongs to the sheet at first; DoModal adds the others for sizing and
    // rebuildPages adds them for use.
    AddPage(&page1_);
    panelTimer_.setSingleShot(true);
    connect(&panelTimer_, &QTimer::timeout, this, [this] { showProgressPanel(); });
}

CNewChannelWizard::~CNewChannelWizard() {
    // The pages are members: they go before the sheet would let them go,
    // and the channel pages before the channels they show.
    detachPages();
    // The pages hold plain pointers to the channel, so they are destroyed while it still exists.
    params_.reset();
    details_.reset();
    config_.reset();
    advanced_.reset();
    panelTimer_.stop();
    if (panel_) panel_->destroy();
    panel_.reset();
    initialFeed_.reset();
    // Channels from cancelled or unused fetches are saved as deleted and go to the manager,
    // whereas discarded ones are destroyed here and their files deleted. discardChannel already
    // deleted those files once, but the living object could have written them again.
    for (auto& channel : abandoned_) retireUnusedChannel(std::move(channel));
    abandoned_.clear();
    for (auto& channel : discarded_) dropReservedChannel(std::move(channel));
    discarded_.clear();
    if (currentWizard == this) currentWizard = nullptr;
}

CNewChannelWizard* CNewChannelWizard::getCurrent() { return currentWizard; }

// Keeps the channel of a dropped request until the wizard's destructor retires it; null is
// ignored.
void CNewChannelWizard::addAbandonedChannel(std::unique_ptr<channels::Channel> channel) {
    if (channel) abandoned_.push_back(std::move(channel));
}

// Decides whether a wizard may open: the main window and an active channel manager must exist, no
// other wizard may be running and, unless ignoreOtherDialogs is set, no other dialog or sheet may
// be active. With showMessages the reason is shown and a wizard already open is brought to the
// front. The debug setting skips all of these checks.
bool CNewChannelWizard::canOpen(bool showMessages, bool ignoreOtherDialogs) {
    if (uiLib::getDebugBool("DisableCanOpenNewChannelWizardCheck", false)) return true;
    auto refuse = [showMessages](int message) {
        if (showMessages) uiLib::appMessageBox(istring(message), uiLib::MB_OK);
        return false;
    };
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    if (!appMainWindow() || !manager || !manager->isActive()) return refuse(20325);
    if (currentWizard) {
        if (showMessages) {
            currentWizard->raise();
            currentWizard->activateWindow();
        }
        return refuse(20326);
    }
    if (!ignoreOtherDialogs && (CAppDialog::isAnyDialogActive() || CAppPropertySheet::isAnySheetActive()))
        return refuse(20327);
    return true;
}

// Checks canOpen again without messages, since things may have changed since the caller asked; a
// refusal beeps and counts as Cancel.
int CNewChannelWizard::DoModal() {
    if (!canOpen(false, ignoreOtherDialogs_)) {
        frameSettings::beep();
        return uiLib::IDCANCEL;
    }
    currentWizard = this;
    // The frame is sized for the largest page, and the channel pages take
    // their places only once the feed is there: they are in it while it is
    // built (OnInitDialog takes them out again).
    if (GetPageCount() == 1)
        for (CAppPropertyPage* page : std::initializer_list<CAppPropertyPage*>{
                 params_.get(), details_.get(), config_.get(), advanced_.get(), &confirm_})
            AddPage(page);
    const int result = CAppPropertySheet::DoModal();
    currentWizard = nullptr;
    // The panel is still there if the sheet closed during a fetch; removing it also enables the
    // windows that were disabled for the fetch.
    if (panel_) destroyProgressPanel();
    // After Finish, a user with 20 or more channels is shown a hint, and Yes opens the channel
    // filters by posting their command to the main window. With 19 channels nothing is shown.
    if (result == kIdWizFinish) {
        channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
        if (manager && manager->getChannelCount() >= 20) {
            CHintDlg hint("ManagingChannels", this);
            if (hint.DoModal() == uiLib::IDYES)
                uiLib::MessageBus::instance().post(appMainWindow(), kWmCommand, kChannelFiltersCommand);
        }
    } else if (channel_) {
        // Page 1 reserved the file when it made the channel.
        const std::string reserved = channel_->getChannelFilename().str();
        dropReservedChannel(std::move(channel_));
        // channel_ is null by now, so this clears the pages' pointers to the channel just deleted.
        handChannelToPages();
        XLOG(app::newChannelWizardGroup) << "Deleted the reserved channel file " << reserved << std::endl;
    }
    // Runs after currentWizard is cleared, so the wizard these messages may open is not refused
    // because of this one.
    postFindings();
    return result;
}

bool CNewChannelWizard::OnInitDialog() {
    CAppPropertySheet::OnInitDialog();
    while (GetPageCount() > 1) RemovePage(GetPageCount() - 1);
    show();
    // The progress strip's place: in the button row, right of the (hidden)
    // Help button's place, centred on it.
    if (QWidget* placeholder = page1_.GetDlgItem(kIdProgressPlaceholder)) {
        // The placeholder moves from page 1 to the sheet itself, where destroyProgressPanel looks
        // it up.
        const QSize size = placeholder->size();
        placeholder->setParent(this);
        QWidget* help = getDlgItem(this, uiLib::kIdHelpButton);
        QWidget* back = button(kIdWizBack);
        // Without a Help button its place is assumed to be a square at x = 8, as high as the row.
        // If Back is missing too, a sheet 300 high gives the row 8, 270, 23, 23: the strip starts
        // at 8 + 23 + 10 = 41 and, being 20 high, at y = 281 - 10 = 271. With a Help button, the +
        // 1 is needed because QRect::right() is the last pixel inside.
        const QRect row = help ? help->geometry() : back ? back->geometry() : QRect(8, height() - 30, 23, 23);
        const int left = help ? row.right() + 1 + 10 : 8 + row.height() + 10;
        placeholder->setGeometry(left, row.center().y() - size.height() / 2, size.width(), size.height());
        placeholder->hide();
    }
    return true;
}

void CNewChannelWizard::reject() {
    // Escape while the feed is being fetched stops the fetch, not the wizard.
    if (panel_) {
        onGetInitialFeedCancelled();
        return;
    }
    CAppPropertySheet::reject();
}

// Unless the result is Finish, a built Advanced page is told to cancel before the sheet ends; an
// unbuilt one has nothing to undo.
void CNewChannelWizard::done(int result) {
    // Hooks made with New on the Advanced page never reached the channel.
    if (result != kIdWizFinish && advanced_ && advanced_->isInitialised()) advanced_->OnCancel();
    CAppPropertySheet::done(result);
}

// Leaves page 1 in place and puts the channel's pages behind it: six pages in all with the
// parameters page, five without. The old pages must leave the sheet before renewShownChannelPages,
// which may destroy them, and the channel is handed over last because replaced pages don't have it
// yet.
void CNewChannelWizard::rebuildPages(bool withParamsPage) {
    while (GetPageCount() > 1) RemovePage(GetPageCount() - 1);
    renewShownChannelPages();
    if (withParamsPage) AddPage(params_.get());
    AddPage(details_.get());
    AddPage(config_.get());
    AddPage(advanced_.get());
    AddPage(&confirm_);
    handChannelToPages();
}

// Replaces the pages that have already been built and keeps the others. It must run while none of
// these pages is in the sheet, as the sheet would otherwise keep pointers to deleted pages.
void CNewChannelWizard::renewShownChannelPages() {
    // A page is built once, from the channel it has then: one built for
    // a channel that is gone is made again.
    if (params_->isInitialised()) params_ = std::make_unique<CChannelParamsPropPage>();
    if (details_->isInitialised()) details_ = std::make_unique<CChannelDetailsPropPage>();
    if (config_->isInitialised()) config_ = std::make_unique<CChannelConfigPropPage>();
    if (advanced_->isInitialised()) {
        // The old page's unsaved work is cancelled first, as done() does when the wizard closes
        // without Finish.
        advanced_->OnCancel();
        advanced_ = std::make_unique<CChannelAdvancedPropPage>();
    }
    // A page just made knows neither the wizard nor its help context, so both are set again on all
    // four.
    preparePages(*params_, *details_, *config_, *advanced_, *this);
}

// Gives the four channel pages the current channel_, or null when there is none. It has to be
// called after every change of channel_ that the pages may see, because they don't own the
// channel.
void CNewChannelWizard::handChannelToPages() {
    channels::Channel* channel = channel_.get();
    // The desktop settings the Configuration page edits are kept by the
    // channel's identity: it has it before the page asks, not from the
    // first save on.
    if (channel) channel->ensureChannelGuid(false);
    params_->setChannel(channel);
    details_->setChannel(channel);
    config_->setChannel(channel);
    advanced_->setChannel(channel);
}

// Makes another channel from page 1's present input without asking whether it needs the parameters
// page. channel_ is not changed; replaceChannel does that.
std::unique_ptr<channels::Channel> CNewChannelWizard::createChannel() { return page1_.createChannel(nullptr); }

// The pages are switched to the new channel before the old one is destroyed, so they don't point
// at a deleted object in between. The old channel's reserved file is deleted with it.
void CNewChannelWizard::replaceChannel(std::unique_ptr<channels::Channel> channel) {
    std::unique_ptr<channels::Channel> previous = std::move(channel_);
    channel_ = std::move(channel);
    handChannelToPages();
    dropReservedChannel(std::move(previous));
}

// Deletes the file now but keeps the object until the wizard's destructor, because a page may
// still point to it. dropReservedChannel, in contrast, destroys the object at once.
void CNewChannelWizard::discardChannel(std::unique_ptr<channels::Channel> channel) {
    if (!channel) return;
    tools::deleteFile(channel->getChannelFilename(), false);
    discarded_.push_back(std::move(channel));
}

// Moves channel_ into a new request and starts the worker, so channel_ is null until the fetch
// succeeds or the user continues without a feed. Closing the wizard in the meantime therefore
// leaves DoModal no channel to drop; the request disposes of it.
bool CNewChannelWizard::startGetInitialFeed() {
    token_ = ++requestCounter;
    // 0 stands for "no fetch awaited", so it is skipped if the counter ever reaches it.
    if (token_ == 0) token_ = ++requestCounter;
    auto* request = new GetInitialFeedRequest(this, std::move(channel_), token_);
    XLOG(app::newChannelWizardGroup) << "Getting the initial feed: pRequest=" << describe(request)
                                     << " ; pChannel=" << describe(request->channel.get()) << " ; token=" << token_
                                     << std::endl;
    // The channel is new, so a feed file under its name is one a channel
    // given up earlier left behind; the error dialog would show it as what
    // this fetch got.
    if (request->channel) tools::deleteFile(request->channel->getXmlFilename(), false);
    // Windows still disabled from before are enabled first, then the wizard's children are
    // disabled for the length of the fetch.
    uiLib::restoreEnabledWindows();
    uiLib::disableChildWindows(this);
    // A non-null panel_ also marks a running fetch for reject(), so Escape cancels the fetch even
    // before the panel is shown.
    panel_ = std::make_unique<CGetInitialFeedSubDialog>(this);
    // In milliseconds, 1000 by default. The panel is created at once with its controls off and the
    // timer turns them on, so a fetch that ends sooner doesn't flash a progress strip. A delay of
    // 0 or less shows it immediately.
    const int delay = uiLib::getDebugInt("ShowGetInitialFeedSubDialogDelay", 1000);
    if (delay > 0) {
        setUpdatesEnabled(false);
        XLOG(app::newChannelWizardGroup) << "Creating the GetInitialFeed sub-dialog." << std::endl;
        panel_->create(this, kIdProgressPlaceholder, true);
        panel_->enableControls(false, true);
        setUpdatesEnabled(true);
        panelTimer_.start(delay);
    } else {
        panel_->create(this, kIdProgressPlaceholder, true);
        showProgressPanel();
    }
    initialFeed_.reset();
    gotInitialFeed_ = false;
    XLOG(app::newChannelWizardGroup) << "Starting the GetInitialFeed worker thread." << std::endl;
    {
        // Registered before the thread starts: a quick worker could otherwise post a request that
        // onGetInitialFeedCompleted doesn't find in the set and ignores.
        std::lock_guard guard(pending().lock);
        pending().requests.insert(request);
    }
    // The thread is detached and gets only the request, so the wizard can close without waiting
    // for it.
    std::thread(runWorker, request).detach();
    return true;
}

// Called by the timer, or directly when there is no delay. It does nothing if the panel is already
// gone, and otherwise gives Stop the focus.
void CNewChannelWizard::showProgressPanel() {
    panelTimer_.stop();
    if (!panel_) return;
    panel_->enableControls(true, true);
    if (QWidget* stop = panel_->getDlgItem(CGetInitialFeedSubDialog::kIdStop)) stop->setFocus();
}

// Runs on the worker thread. Until the completion is posted, the request and its channel belong to
// this thread alone; it doesn't use the wizard, which may be gone. The result is a feed, an error
// text or, when neither is set, a null feed.
void CNewChannelWizard::runWorker(GetInitialFeedRequest* request) {
    XLOG(app::newChannelWizardGroup) << "GetInitialFeed worker thread has started: pRequest=" << describe(request)
                                     << std::endl;
    channels::Channel* channel = request->channel.get();
    // Empty feeds are allowed for this one fetch, so that a feed without items doesn't count as a
    // failure. The channel's own setting is put back below.
    const bool allowEmpty = channel->getSettings().allowEmptyFeeds();
    channel->getSettings().setAllowEmptyFeeds(true);
    try {
        if (channel->hasFeedUrl()) {
            // Recorded before the fetch, so an address that fails counts as attempted too.
            std::unique_lock guard(attempted().lock);
            attempted().urls.insert(channel->getFeedUrl().toString());
        }
        XLOG(app::newChannelWizardGroup) << "Getting the initial feed..." << std::endl;
        net::InternetConn connection;
        connection.open(false);
        request->feed = channel->update(&connection, nullptr, nullptr, nullptr, nullptr);
        if (request->feed) {
            XLOG(app::newChannelWizardGroup) << "- Got the initial feed OK." << std::endl;
            std::unique_lock guard(attempted().lock);
            // A success ends the chain of attempts, so the addresses tried on the way may be
            // suggested again later.
            attempted().urls.clear();
        } else {
            XLOG(app::newChannelWizardGroup) << "- Got a NULL initial feed..." << std::endl;
        }
        XLOG(app::newChannelWizardGroup)
            << "Got the initial feed OK - posting UM_GET_INITIAL_FEED_COMPLETED to the MainFrame." << std::endl;
    } catch (const std::exception& e) {
        XLOG(app::newChannelWizardGroup) << "Couldn't get the initial feed: " << e.what() << std::endl;
        request->errorMsg = e.what();
        // An empty errorMsg means that no error occurred, so an exception without text gets a
        // general message.
        if (request->errorMsg.empty()) request->errorMsg = istring(20603);
    } catch (...) {
        // Whatever else the fetch throws is caught as well, because an exception that leaves a
        // thread function ends the program.
        XLOG(app::newChannelWizardGroup) << "Couldn't get the initial feed - unknown error." << std::endl;
        request->errorMsg = istring(20603);
    }
    // Must come before the post: afterwards the main thread may be using or deleting the channel.
    channel->getSettings().setAllowEmptyFeeds(allowEmpty);
    postCompletion(request);
    XLOG(app::newChannelWizardGroup) << "GetInitialFeed worker thread is ending." << std::endl;
}

// Ends the visible side of a fetch: it stops the timer, removes the panel and enables the disabled
// windows again. The windows are enabled even if the panel is missing.
void CNewChannelWizard::destroyProgressPanel() {
    panelTimer_.stop();
    if (!panel_) {
        XLOG(app::newChannelWizardGroup) << "Internal error - missing GetInitialFeed sub-dialog." << std::endl;
    } else {
        XLOG(app::newChannelWizardGroup) << "Destroying the GetInitialFeed sub-dialog." << std::endl;
        panel_->destroy();
        panel_.reset();
    }
    uiLib::restoreEnabledWindows();
    // The placeholder stays hidden.
    if (QWidget* placeholder = getDlgItem(this, kIdProgressPlaceholder)) placeholder->hide();
}

// The worker is not interrupted; its result is refused when it arrives. For example, a fetch
// started with token 5 completes after token_ became 0, the tokens differ, and the request's
// destructor passes the channel to addAbandonedChannel.
void CNewChannelWizard::onGetInitialFeedCancelled() {
    XLOG(app::newChannelWizardGroup) << "Getting the initial feed is being cancelled." << std::endl;
    destroyProgressPanel();
    token_ = 0;
}

void CNewChannelWizard::onGetInitialFeedCompleted(GetInitialFeedRequest* request) {
    // If the request isn't pending, it may already be deleted, so nothing in it is read.
    if (!cancelGetInitialFeed(request)) return;
    // From here on each return deletes the request, and a channel the handlers left in it is
    // disposed of by its destructor.
    std::unique_ptr<GetInitialFeedRequest> owned(request);
    XLOG(app::newChannelWizardGroup) << "GetInitialFeed request has completed: pRequest=" << describe(request)
                                     << " ; errorMsg=" << request->errorMsg << std::endl;
    if (request->token != token_ || request->owner != this) {
        XLOG(app::newChannelWizardGroup) << "Unexpected GetInitialFeed token (got " << request->token << ", expecting "
                                         << token_ << ") - abandoning the message." << std::endl;
        return;
    }
    token_ = 0;
    destroyProgressPanel();
    if (!request->errorMsg.empty()) {
        onFetchFailed(*request);
        return;
    }
    if (request->feed) {
        onFeedArrived(*request);
        return;
    }
    // Neither error nor feed: the user gets a message and the wizard stays where it is. The
    // channel goes with the request.
    XLOG(app::newChannelWizardGroup) << "ERROR: Got a NULL feed." << std::endl;
    uiLib::appMessageBox(istring(20322), uiLib::MB_OK);
}

void CNewChannelWizard::onFeedArrived(GetInitialFeedRequest& request) {
    XLOG(app::newChannelWizardGroup) << "Got the initial feed OK - all done." << std::endl;
    // The channel comes back to the wizard before the request dies, and the pages get it before
    // Next is pressed.
    channel_ = std::move(request.channel);
    initialFeed_ = std::move(request.feed);
    gotInitialFeed_ = true;
    handChannelToPages();
    PressButton(PSBTN_NEXT);
}

// For an RSS channel, first looks for other feeds at the failed address, when a discovery function
// is installed. With nothing new found, the error dialog lets the user continue without a feed or
// go back; otherwise the wizard closes and its findings are used.
void CNewChannelWizard::onFetchFailed(GetInitialFeedRequest& request) {
    channels::Channel* channel = request.channel.get();
    const std::string feedUrl = channel && channel->hasFeedUrl() ? channel->getFeedUrl().toString() : std::string();
    DiscoveredFeedList definite, possible;
    if (dynamic_cast<channels::RssChannel*>(channel) && feedAutoDiscovery()) {
        XLOG(app::newChannelWizardGroup) << "Getting the initial feed failed - doing auto-discovery." << std::endl;
        try {
            CSafeWaitCursor wait;
            feedAutoDiscovery()(feedUrl, definite, possible);
        } catch (...) {
            XLOG(app::newChannelWizardGroup) << "- WARNING: Auto-discovery failed." << std::endl;
            // Lists that a failed discovery filled only in part are not used, which leads to the
            // error dialog.
            definite.clear();
            possible.clear();
        }
    }
    bool logged = false;
    // Keeps the wizard from going round in circles. Say A fails and B is discovered, so the wizard
    // restarts on B; if B fails as well and discovery returns A and B, both are removed and the
    // error dialog appears.
    auto dropAttempted = [&logged](DiscoveredFeedList& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&logged](const DiscoveredFeed& feed) {
                                      if (!wasAttempted(feed.url)) return false;
                                      if (!logged) {
                                          XLOG(app::newChannelWizardGroup) << "Removing attempted URL's:" << std::endl;
                                      }
                                      logged = true;
                                      XLOG(app::newChannelWizardGroup) << "<" << feed.url << ">"
                                                                       << " => " << feed.title << std::endl;
                                      return true;
                                  }),
                   list.end());
    };
    dropAttempted(definite);
    dropAttempted(possible);
    if (definite.empty() && possible.empty()) {
        XLOG(app::newChannelWizardGroup) << "Showing the error dialog to the user." << std::endl;
        // Validation is offered only for a channel that uses neither a SOAP request file nor XSLT
        // files.
        const bool offerValidate = channel && channel->getConfig().getSoapRequestFilename().isEmpty() &&
                                   channel->getConfig().getXsltFilenameCount() == 0;
        CXmlErrorDlg error(istring(20902), feedUrl, readableFetchError(request.errorMsg, feedUrl),
                           channel ? channel->getXmlFilename().str() : std::string(), offerValidate, true,
                           AppUrlSettings::instance().channelFeedErrorsMoreInfoUrl, 0x2F090, this);
        if (error.DoModal() == uiLib::IDOK) {
            // Continue: as on success, without a feed.
            XLOG(app::newChannelWizardGroup) << "Continuing without the initial feed." << std::endl;
            channel_ = std::move(request.channel);
            initialFeed_.reset();
            // True means the fetch step is finished, not that a feed exists: here initialFeed_ is
            // empty, so code using the feed must check it.
            gotInitialFeed_ = true;
            handChannelToPages();
            PressButton(PSBTN_NEXT);
        } else {
            // Back on the page that fetched: its next Next makes a new
            // channel. The parameters page may still show this one.
            discardChannel(std::move(request.channel));
        }
        return;
    }
    // The wizard closes first; what it found goes to the main window once
    // it has (DoModal), so that the next wizard may open.
    QTimer::singleShot(0, this, [this] { pressButtonNow(PSBTN_CANCEL); });
    // One definite feed and no possible ones leaves nothing to choose, so the wizard restarts on
    // it. One definite and two possible feeds go to the selection dialog instead.
    if (definite.size() == 1 && possible.empty()) {
        XLOG(app::newChannelWizardGroup) << "Auto-discovered 1 URL - restarting the New Channel Wizard." << std::endl;
        restartUrl_ = definite.front().url;
        return;
    }
    uiLib::appMessageBox(istring(20323), uiLib::MB_OK);
    discovered_ = std::make_unique<AutoDiscoveryLists>(AutoDiscoveryLists{std::move(definite), std::move(possible)});
}

// Posts what a failed fetch found, then clears it so that it is sent only once. Without findings
// it does nothing.
void CNewChannelWizard::postFindings() {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    if (!restartUrl_.empty()) {
        // Bit 16 carries "create now" and the low bits are 1: the value is 65537 with it and 1
        // without. Neither has all of its low 32 bits set, which is the mark of the search form in
        // handleNewChannelWizardMessage.
        const int64_t wParam = (static_cast<int64_t>(createNow_ ? 1 : 0) << 16) | 1;
        bus.post(appMainWindow(), bus.registerMessage(bridgeMessages::kStartNewChannelWizard), wParam,
                 std::make_unique<bridgeMessages::UrlPayload>(restartUrl_));
        restartUrl_.clear();
    }
    if (discovered_) {
        bus.post(appMainWindow(), UM_SHOW_AUTO_DISCOVERY_DLG, 0,
                 std::make_unique<AutoDiscoveryPayload>(std::move(*discovered_)));
        discovered_.reset();
    }
}

// ---- The main window's side ------------------------------------------------------------

void setAutoDiscoveryDialog(AutoDiscoveryDialog dialog) { autoDiscoveryDialog() = std::move(dialog); }

// Opens the wizard from the event loop, after the caller has returned. The QPointer becomes null
// if the parent is destroyed before then, and nothing opens. The shared pointer keeps the query
// alive while the wizard, which gets a plain pointer, runs. Without a query, -1 is passed for both
// the description format and the score cutoff.
void openNewChannelWizard(QWidget* parent, const std::string& url, bool autoNext, bool createNow,
                          std::unique_ptr<SearchQueryRequest> search) {
    QPointer<QWidget> owner(parent);
    std::shared_ptr<SearchQueryRequest> query(std::move(search));
    QTimer::singleShot(0, parent, [owner, url, autoNext, createNow, query] {
        if (!owner) return;
        if (!CNewChannelWizard::canOpen(true, false)) return;
        CNewChannelWizard wizard(owner, url, query.get(), query ? query->feedItemDescriptionFormat : -1,
                                 query ? query->scoreCutoff : -1.0f, 0, autoNext, createNow);
        wizard.DoModal();
    });
}

// Returns true when the message was meant for this code, even if its payload was unusable, and
// false to let the main window handle it.
bool handleNewChannelWizardMessage(QWidget* mainWindow, uiLib::MessageId id, int64_t wParam,
                                   std::unique_ptr<uiLib::MessagePayload>& payload) {
    if (id == UM_GET_INITIAL_FEED_COMPLETED) {
        auto* message = dynamic_cast<GetInitialFeedPayload*>(payload.get());
        if (!message) return true;
        // The payload gives up the request here, so one of the two branches below must dispose of
        // it.
        GetInitialFeedRequest* request = message->take();
        // The open wizard need not be the one that started the fetch; onGetInitialFeedCompleted
        // checks owner and token and drops a stranger's request.
        if (CNewChannelWizard* wizard = CNewChannelWizard::getCurrent())
            wizard->onGetInitialFeedCompleted(request);
        else
            CNewChannelWizard::discardGetInitialFeedRequest(request);
        return true;
    }
    if (id == UM_SHOW_AUTO_DISCOVERY_DLG) {
        auto* lists = dynamic_cast<AutoDiscoveryPayload*>(payload.get());
        if (lists && autoDiscoveryDialog())
            autoDiscoveryDialog()(std::move(lists->value.definite), std::move(lists->value.possible));
        else
            frameSettings::beep();
        return true;
    }
    // The URL form is the main window's own (its entry point); the search
    // form carries a query.
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    // Only the low 32 bits are compared, so a wParam of -1 is recognised as the search form, while
    // 1 or 65537 returns false.
    if (id != bus.registerMessage(bridgeMessages::kStartNewChannelWizard) || (wParam & 0xFFFFFFFF) != 0xFFFFFFFF)
        return false;
    auto* search = dynamic_cast<SearchQueryRequestPayload*>(payload.get());
    if (!search) {
        frameSettings::beep();
        return true;
    }
    // The query is copied, because the payload stays with the caller and the wizard opens later.
    openNewChannelWizard(mainWindow, {}, false, false, std::make_unique<SearchQueryRequest>(search->value));
    return true;
}
