/*
 * Puts a channel's item list and its summary page side by side or stacked in a splitter, and keeps
 * the two in step. A command is offered to the item list first, then to the window's own switch,
 * then to the summary view and last to the base window. The window holds its own choice of which
 * items to show and how, next to a copy of the channel's settings, so it can tell a local choice
 * from a changed setting. Changing a choice rebuilds the list, refreshes the page and then asks
 * whether the channel should keep it. The channel pointer is borrowed: it is set to null on
 * deletion, and late paths check it with the manager before use. Closing and destruction share one
 * teardown that runs once.
 */
#include "pellard/channelWindow/channelMdiChildWnd.h"

#include "archive/feedItemCache.h"
#include "archive/item.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/common/channelWindowDisplayOptions.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/middleMouseButtonHandler.h"
#include "shared/channelDesktopSettings.h"
#include "tools/displayNames.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

namespace {

// The constant exists for its side effect: initialising it registers the tab menu, so no start-up
// code has to call anything for it.
const bool channelTabMenuRegistered = [] {
    registerContextMenu(CChannelMdiChildWnd::kTabContextMenu, {{kCmdUpdateNow, "&Update now"},
                                                               {AppMdiArea::kSendToPlaceholder, "&Send to"},
                                                               {kCmdAddToFavorites, "&Add to favorites"},
                                                               {kCmdRemoveFromFavorites, "&Remove from favorites"},
                                                               {kCmdShowSummary, "Show su&mmary"},
                                                               {kCmdShowLastFeed, "Show &last feed"},
                                                               {CAppMdiChildWnd::ID_TOGGLE_NAVBAR, "Show na&vbar"},
                                                               {57602, "&Close"},
                                                               {kCmdProperties, "&Properties"}});
    return true;
}();

channels::ChannelManager* channelMdiChildWndChannelManager() {
    return feedEngine::FeedEngine::instance().getChannelManager();
}

// A null channel and a stopped engine without a manager both give false, so callers need no null
// test of their own before they use the channel.
bool channelMdiChildWndIsValidChannel(const channels::Channel* channel) {
    channels::ChannelManager* manager = channelMdiChildWndChannelManager();
    return channel && manager && manager->isValidChannel(channel);
}

// Gives an empty string for a null channel, because the handler name can still be asked for after
// the channel has been deleted.
std::string channelMdiChildWndShortName(const channels::Channel* channel) {
    return channel ? channel->getDisplayName(tools::DisplayNameMode::shortened, true, -1).asText() : std::string();
}

// Layouts 1 and 3 put the panes side by side, so the item pane's size is a width; in 0 and 2 they
// are stacked and it is a height. Code that reads, sets or stores the pane size has to ask this
// first.
bool besideSummary(int32_t layout) { return layout == 1 || layout == 3; }

// The time windows of the commands 33032 to 33037.
constexpr int32_t kItemWindows[] = {7, 14, 31, -10, -25, -50};

// The opener lives in a function-local static, so it exists by the time anything sets it, however
// early that is. It stays empty until then, and showProperties tests for that.
CChannelMdiChildWnd::PropertySheetOpener& propertySheetOpener() {
    static CChannelMdiChildWnd::PropertySheetOpener opener;
    return opener;
}

// The presentation menu of the summary toolbar's "Format" button.
struct MenuEntry {
    // An id of 0 makes the entry a separator, and its text is then not read.
    uint32_t id;
    const char* text;
};
// The ids are passed to onUpdateCommand for their state and to onCommand when chosen, so an entry
// added here needs a case in both.
const MenuEntry kPresentationMenu[] = {
    {32986, "&Full content"}, {32987, "&Excerpt"},     {32988, "&Plain text"}, {0, ""},
    {32981, "&All items"},    {32984, "&Unread only"}, {32985, "&New only"},   {0, ""},
    {33032, "1 &week"},       {33033, "2 w&eeks"},     {33034, "1 &month"},    {33035, "&10 items"},
    {33036, "&25 items"},     {33037, "&50 items"},
};

}  // namespace

// The order matters: the layout is read before the splitter is built from it, the summary view
// exists before its toolbar is taken as the navigation bar, and the window registers for events
// last, when both panes can answer them.
CChannelMdiChildWnd::CChannelMdiChildWnd(AppMdiArea* area, CAppDocument* document)
    : CAppMdiChildWnd(area, document), EventListener("ChannelMdiChildWnd:") {
    // Qt deletes the window after an accepted close, so a pointer to it must not be kept past that
    // point.
    setAttribute(Qt::WA_DeleteOnClose);
    // The layout openChannel read for this window, else the default one.
    layout_ = CChannelDoc::nextChannelWindowLayout();
    const int32_t layout = getLayout();

    auto* client = new QWidget;
    auto* box = new QVBoxLayout(client);
    box->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(besideSummary(layout) ? Qt::Horizontal : Qt::Vertical, client);
    splitter_->setObjectName(QStringLiteral("59648"));  // the first pane id
    // Lets the user drag the pane down to nothing, which toggleItemPane treats the same as hidden.
    splitter_->setChildrenCollapsible(true);
    itemView_ = new CChannelItemView(this);
    summaryView_ = new CChannelBrowserView(this);
    summaryView_->setObjectName(QStringLiteral("channelSummaryView"));
    // Layouts 2 and 3 put the list after the summary.
    if (layout == 2 || layout == 3) {
        splitter_->addWidget(summaryView_);
        splitter_->addWidget(itemView_);
    } else {
        splitter_->addWidget(itemView_);
        splitter_->addWidget(summaryView_);
    }
    // Extra room goes to the summary when the window is resized, while the list keeps its size.
    // The index is looked up because the order of the panes depends on the layout.
    splitter_->setStretchFactor(splitter_->indexOf(summaryView_), 1);
    splitter_->setStretchFactor(splitter_->indexOf(itemView_), 0);
    box->addWidget(splitter_);
    setWidget(client);
    // A failure is only logged: the window still opens, and its toolbar is used all the same.
    if (!summaryView_->create()) XLOG_ALWAYS() << "CChannelMdiChildWnd: no browser view for the summary." << std::endl;
    setNavBar(summaryView_->toolbar());
    // Zero means that no size is remembered, so the first toggle from hidden fits the pane to its
    // rows.
    savedItemPaneSize_ = 0;

    // Qt emits this signal when the user drags the handle but not for setSizes, so setItemPaneSize
    // has to save the size itself.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { saveItemPaneSize(); });
    connect(this, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates before, Qt::WindowStates now) {
        // Only a change of the active bit counts; maximising or minimising alone must not send
        // activation events.
        if ((before & Qt::WindowActive) != (now & Qt::WindowActive)) onActiveChanged(now & Qt::WindowActive);
    });

    if (channels::ChannelManager* manager = channelMdiChildWndChannelManager()) manager->addHandler(this);
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->addEventHandler(this);
    registered_ = true;
}

CChannelMdiChildWnd::~CChannelMdiChildWnd() {
    // The base still reports its state while it goes; this part is gone.
    disconnect(this, &QMdiSubWindow::windowStateChanged, this, nullptr);
    // Does nothing if closeEvent has already run it; it is needed here for a window deleted
    // without being closed.
    windowGone();
}

// Gives null when the document is of another kind or missing, so callers test the result.
CChannelDoc* CChannelMdiChildWnd::getDocument() const { return dynamic_cast<CChannelDoc*>(document()); }

// A stored -1 stands for the application's default layout. Whatever then lies outside 1 to 3
// becomes 0, the list above the summary: a 7 gives 0, a 3 stays 3.
int32_t CChannelMdiChildWnd::getLayout() const {
    int32_t layout = layout_;
    if (layout == -1) layout = shared::getChannelDesktopServices().defaultChannelWindowLayout;
    return layout >= 1 && layout <= 3 ? layout : 0;
}

// ---- Presentation

int32_t CChannelMdiChildWnd::getShowFeedItemsMode() const {
    // The member keeps the value as it was set. Code that needs the mode in effect, such as the
    // teardown, must come through here and not read the member.
    return channels::ChannelSettings::resolveShowFeedItemsMode(showFeedItemsMode_);
}
int32_t CChannelMdiChildWnd::getShowFeedItemsWindow() const {
    return channels::ChannelSettings::resolveShowFeedItemsWindow(showFeedItemsWindow_);
}
int32_t CChannelMdiChildWnd::getFeedItemDescriptionFormat() const {
    return channels::ChannelSettings::resolveFeedItemDescriptionFormat(feedItemDescriptionFormat_);
}

// Binding also starts the window's values and its copies of the channel's values off equal;
// onChannelConfigChanged relies on the copies to see which setting moved. With null only the
// pointers are dropped, and the new items and the presentation stay as they were.
void CChannelMdiChildWnd::setChannel(channels::Channel* channel) {
    channel_ = channel;
    summaryView_->setChannel(channel);
    if (!channel) return;
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel);
    {
        // The lock covers just the replacing of the set and is released before the settings are
        // cleared below.
        CThreadSafetyExLock guard(&newItemsLock_);
        const auto items = desktop.getNewFeedItems();
        newItems_ = std::set<uint32_t>(items.begin(), items.end());
    }
    // Must come after the copy above, since from here on this window's set is what answers which
    // items are new.
    desktop.clearNewFeedItems(false);
    const channels::ChannelSettings& settings = channel->getSettings();
    channelShowFeedItemsMode_ = showFeedItemsMode_ = settings.getShowFeedItemsMode(false);
    channelShowFeedItemsWindow_ = showFeedItemsWindow_ = settings.getShowFeedItemsWindow(false);
    channelFeedItemDescriptionFormat_ = feedItemDescriptionFormat_ = settings.getFeedItemDescriptionFormat(false);
}

// Returns a copy made under the lock, so the caller can walk it while new items are being added.
std::set<uint32_t> CChannelMdiChildWnd::getNewItems() const {
    CThreadSafetyExSharedLock guard(&newItemsLock_);
    return newItems_;
}

bool CChannelMdiChildWnd::copyItemListIds(feedEngine::ItemIdList& out) {
    if (!itemView_) return false;
    itemView_->getListedItemIds(out);
    return true;
}

// Replaces the contents of the caller's set; ids it held before are lost.
void CChannelMdiChildWnd::copyItemIdSet(feedEngine::ItemIdSet& out) {
    CThreadSafetyExSharedLock guard(&newItemsLock_);
    out = newItems_;
}

void CChannelMdiChildWnd::setAsyncItemContentRequestId(uint32_t requestId) {
    if (summaryView_) summaryView_->setAsyncItemContentRequestId(requestId);
}

bool CChannelMdiChildWnd::isNewItem(uint32_t itemId) const {
    CThreadSafetyExSharedLock guard(&newItemsLock_);
    return newItems_.count(itemId) != 0;
}

void CChannelMdiChildWnd::onConsolidatedNewFeedItems(const channels::ConsolidatedNewFeedItemsEvent& event) {
    // Item ids are unique in the archive: other channels' ids never meet
    // this window's items, so the event's channel is not looked at.
    CThreadSafetyExLock guard(&newItemsLock_);
    // Inserting an id the set already holds changes nothing, so an item reported twice does no
    // harm.
    for (const archive::Item* item : event.getItems())
        if (item) newItems_.insert(item->getItemId());
}

// An unchanged mode returns at once, which spares the reload and the question. Otherwise the
// cached items go first, then the new value is set, and only then are the list, the page and the
// unread count rebuilt from it. The question comes last because its dialog blocks, and the window
// should already show the choice behind it.
void CChannelMdiChildWnd::setShowFeedItemsMode(int32_t mode) {
    if (mode == showFeedItemsMode_) return;
    if (CChannelDoc* document = getDocument(); document && channel_)
        archive::clearFeedItemCacheForParent(channel_->getLocalChannelId(), document->feedItemCacheLock(), false);
    showFeedItemsMode_ = mode;
    reloadItemView();
    summaryView_->refresh();
    UiHandler::frame().recountUnviewedItems(channel_);
    offerAsChannelDefault([mode](channels::ChannelSettings& s) { s.setShowFeedItemsMode(mode); });
}

// Takes the same steps as the mode. A positive window is a number of days and a negative one a
// number of items: 14 is two weeks, -25 the "25 items" entry.
void CChannelMdiChildWnd::setShowFeedItemsWindow(int32_t window) {
    if (window == showFeedItemsWindow_) return;
    if (CChannelDoc* document = getDocument(); document && channel_)
        archive::clearFeedItemCacheForParent(channel_->getLocalChannelId(), document->feedItemCacheLock(), false);
    showFeedItemsWindow_ = window;
    reloadItemView();
    summaryView_->refresh();
    UiHandler::frame().recountUnviewedItems(channel_);
    offerAsChannelDefault([window](channels::ChannelSettings& s) { s.setShowFeedItemsWindow(window); });
}

// The format changes how items look and not which ones are shown, so the cache is kept and nothing
// is recounted.
void CChannelMdiChildWnd::setFeedItemDescriptionFormat(int32_t format) {
    if (format == feedItemDescriptionFormat_) return;
    feedItemDescriptionFormat_ = format;
    itemView_->reloadItems(false, false, nullptr);  // the rows again, the items as they are
    summaryView_->refresh();
    offerAsChannelDefault([format](channels::ChannelSettings& s) { s.setFeedItemDescriptionFormat(format); });
}

// Takes the change as a function so that the three setters can share the question, the saving and
// the error message. Without a yes the choice holds for this window only.
void CChannelMdiChildWnd::offerAsChannelDefault(const std::function<void(channels::ChannelSettings&)>& store) {
    CHintDlg hint("ChannelContentPresentation", this);
    // The channel is checked after the dialog and not before it: the dialog runs its own event
    // loop, and the channel can be deleted while it is open.
    if (hint.DoModal() != uiLib::IDYES || !channelMdiChildWndIsValidChannel(channel_)) return;
    try {
        store(channel_->getSettings());
        channel_->save(true);
        // The window's values are the channel's now.
        channelShowFeedItemsMode_ = channel_->getSettings().getShowFeedItemsMode(false);
        channelShowFeedItemsWindow_ = channel_->getSettings().getShowFeedItemsWindow(false);
        channelFeedItemDescriptionFormat_ = channel_->getSettings().getFeedItemDescriptionFormat(false);
    } catch (const std::exception& e) {
        // The window keeps its new presentation even when saving fails; only the message tells the
        // user.
        uiLib::appMessageBox(std::string("Can't save the channel properties.\n\n") + e.what(),
                             uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

// ---- The item list

void CChannelMdiChildWnd::reloadItemView() { itemView_->reloadItems(true, false, nullptr); }

// With select false the row is only scrolled into view and the selection stays where it is, so no
// item is marked read by it. The result then says whether the item is listed at all.
bool CChannelMdiChildWnd::selectListItem(uint32_t itemId, bool select) {
    if (!select) {
        const int row = itemView_->list()->rows().findRowByData(static_cast<intptr_t>(itemId));
        if (row >= 0) itemView_->list()->scrollTo(itemView_->list()->rows().index(row, 0));
        return row >= 0;
    }
    return itemView_->selectItemById(itemId, true);
}

bool CChannelMdiChildWnd::selectItemInList(uint32_t itemId) { return selectListItem(itemId, true); }

// Falls back from the selected item to the first row, and to 0 for an empty list. With rows 41 and
// 42 and nothing selected the answer is 41.
uint32_t CChannelMdiChildWnd::getListedItemId() const {
    if (const uint32_t selected = itemView_->getSelectedItemId()) return selected;
    const AppListModel& rows = itemView_->list()->rows();
    return rows.count() > 0 ? static_cast<uint32_t>(rows.rowData(0)) : 0;
}

void CChannelMdiChildWnd::showNextItem() { itemView_->showNextItem(); }
void CChannelMdiChildWnd::showPreviousItem() { itemView_->showPreviousItem(); }

void CChannelMdiChildWnd::focusItemView() { itemView_->setFocus(); }
void CChannelMdiChildWnd::focusSummaryView() { summaryView_->setFocus(); }

// ---- Views

void CChannelMdiChildWnd::onDocumentUpdate(int32_t lHint, const uint32_t* itemId) {
    // Every update rebuilds the item pane; the first binds it.
    itemView_->onUpdate(itemId);
    // The summary view binds its channel on its first update, an item's
    // too (it loads nothing then): unbound, it would outlive the channel.
    summaryView_->onDocumentUpdate(lHint, itemId);
    // The upper 16 bits of the hint ask for the item to be selected: 0x10000 shifts down to 1 and
    // selects, 5 shifts down to 0 and does not. It comes after both updates because the row may
    // only exist once the list is rebuilt.
    if ((lHint >> 16) != 0 && itemId) selectListItem(*itemId, true);
}

void CChannelMdiChildWnd::showSummaryItem(const std::string& anchor, const uint32_t* itemId, bool select) {
    summaryView_->showItem(anchor, itemId, select);
}

void CChannelMdiChildWnd::navigateSummaryView(const std::string& url, bool focus) {
    summaryView_->navigateTo(url, focus);
}

void CChannelMdiChildWnd::showSummary() { navigateSummary(0, {}, false); }
void CChannelMdiChildWnd::showItem(uint32_t itemId, const std::string& url) { navigateSummary(itemId, url, true); }

// Shows the item if the document has it, else the given address, else the whole summary. Id 17,
// absent even after the reload and without an address, therefore ends on the summary page.
void CChannelMdiChildWnd::navigateSummary(uint32_t itemId, const std::string& url, bool select) {
    CChannelDoc* document = getDocument();
    // Hands back only a yes or no, so no item pointer leaves the lock, and the lock is free again
    // before a reload starts.
    auto held = [&](uint32_t id) {
        if (!document || id == 0) return false;
        CThreadSafetyExSharedLock guard(&document->itemLock());
        return document->findItem(id) != nullptr;
    };
    // Id 0 counts as not held, so asking for the summary rebuilds the list each time.
    if (!held(itemId)) {
        itemView_->reloadItems(true, false, itemId ? &itemId : nullptr);
    }
    if (itemId == 0) {
        // For an item, the document is asked a second time below, because the reload may have
        // brought it in.
        summaryView_->showItem({}, nullptr, false);
    } else if (held(itemId)) {
        // The page's anchor for an item is its id in decimal, so item 17 is at "17".
        summaryView_->showItem(std::to_string(itemId), &itemId, select);
        selectListItem(itemId, select);
    } else if (!url.empty()) {
        summaryView_->navigateTo(url, false);
    } else {
        summaryView_->showItem({}, nullptr, false);
    }
    if (channel_) channels::getChannelDesktopSettings(*channel_).clearNewFeedItems(false);
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->fireEvent(ChannelViewActivatedUiEvent(channel_, this, false));
}

// ---- The item pane

int CChannelMdiChildWnd::getItemPaneSize() const {
    // Sizes run along the splitter's direction, so this is a width or a height depending on the
    // layout. It is 0 for a hidden pane, and also when the list is not in the splitter.
    const QList<int> sizes = splitter_->sizes();
    const int at = splitter_->indexOf(itemView_);
    return at >= 0 && at < sizes.size() ? sizes[at] : 0;
}

void CChannelMdiChildWnd::setItemPaneSize(int size) {
    // The size is remembered as requested, before it is limited to the room there is; hideItemPane
    // has to work around this assignment.
    savedItemPaneSize_ = size;
    const int total = besideSummary(getLayout()) ? splitter_->width() : splitter_->height();
    // Never below 0, since std::clamp needs its upper bound to be no less than its lower one. With
    // a width of 805 and a handle of 5 the room is 800: a size of 300 leaves 500 for the summary,
    // and a size of 900 becomes 800 and leaves none.
    const int room = std::max(0, total - splitter_->handleWidth());
    const int item = std::clamp(size, 0, room);
    QList<int> sizes(2);
    // Indexed by view because the list comes second in layouts 2 and 3.
    sizes[splitter_->indexOf(itemView_)] = item;
    sizes[splitter_->indexOf(summaryView_)] = room - item;
    splitter_->setSizes(sizes);
    saveItemPaneSize();
}

void CChannelMdiChildWnd::hideItemPane() {
    // Read before hiding and put back after it, because setItemPaneSize(0) sets the remembered
    // size to 0 and the next toggle would have nothing to restore.
    const int size = getItemPaneSize();
    setItemPaneSize(0);
    savedItemPaneSize_ = size;
}

int CChannelMdiChildWnd::getMaxItemPaneSize() const {
    return ChannelWindowDisplayOptions::maxItemPaneSize(options::GlobalOptions::instance().basic().getMaxItemViewSize(),
                                                        getLayout(), splitter_->size());
}

// Side by side it is the widest row plus margins: a row of 200 with a height of 18 gives 208 + 18
// + 16 = 242, and an empty list gives 0. Stacked, it is the header plus the rows and one spare: a
// header of 24 and ten rows of 18 give 24 + 11 * 18 = 222.
int CChannelMdiChildWnd::getFitItemPaneSize() const {
    const int rows = itemView_->rowCount();
    const int rowHeight = itemView_->getRowHeight();
    if (besideSummary(getLayout())) {
        const int widest = rows > 0 ? itemView_->getWidestRowWidth() + 8 : 0;
        return widest > 0 ? widest + rowHeight + 16 : widest;
    }
    const int header = itemView_->list()->isHeaderHidden() ? 0 : itemView_->list()->header()->sizeHint().height();
    // The spare row keeps an empty list from shrinking to its header alone, and the minimum of 1
    // covers a row height of 0.
    return header + (rows + 1) * std::max(1, rowHeight);
}

void CChannelMdiChildWnd::sizeItemPaneToFit(bool applyMax, bool showHint) {
    int size = getFitItemPaneSize();
    bool limited = false;
    const int max = getMaxItemPaneSize();
    // A limit of 0 or less means no limit. A fit of 900 under a limit of 400 is set to 400, and
    // only such a cut brings up the hint.
    if (applyMax && max > 0 && max < size) {
        size = max;
        limited = true;
    }
    setItemPaneSize(size);
    if (limited && showHint) CHintDlg("SizeToFit", this).DoModal();
}

void CChannelMdiChildWnd::sizeToFitCommand(int64_t now) {
    // Twice in quick succession: every item, whatever the limit.
    // (A clock that went back counts as quick.)
    const bool applyMax = now - lastSizeToFitTime_ > 1;
    // Times are whole seconds, so after a first use at 100 another at 101 ignores the limit, while
    // one at 102 applies it again.
    sizeItemPaneToFit(applyMax, true);
    // Stores the moment the command arrived, so time spent in the hint dialog counts towards the
    // gap.
    lastSizeToFitTime_ = now;
    XLOG_ALWAYS() << "Resized the item pane - setting focus to the channel item view." << std::endl;
    focusItemView();
}

void CChannelMdiChildWnd::toggleItemPane() {
    if (getItemPaneSize() > 0) {
        hideItemPane();
        return;
    }
    // Nothing is remembered when the pane has not yet been sized, or when it was last set to 0; it
    // is then fitted to its rows within the limit.
    if (savedItemPaneSize_ <= 0)
        sizeItemPaneToFit(true, true);
    else
        setItemPaneSize(savedItemPaneSize_);
    // Brings the selected row back into view in the reopened pane; without a selection the scroll
    // position is left alone.
    if (const int row = itemView_->list()->firstSelected(); row >= 0)
        itemView_->list()->scrollTo(itemView_->list()->rows().index(row, 0));
    XLOG_ALWAYS() << "Showing the item pane - setting focus to the channel item view." << std::endl;
    focusItemView();
}

// Also runs on each move of the splitter handle. Width and height are stored separately, so
// changing between side-by-side and stacked layouts does not carry one over as the other. Without
// a store the size stays in the settings object only.
void CChannelMdiChildWnd::saveItemPaneSize() {
    if (!channelMdiChildWndIsValidChannel(channel_)) return;
    try {
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel_);
        const int size = getItemPaneSize();
        if (besideSummary(getLayout()))
            desktop.setChannelItemViewWidth(size);
        else
            desktop.setChannelItemViewHeight(size);
        if (config::Store* store = channel_->getStore()) desktop.saveItemViewSize(*store);
    } catch (const std::exception&) {
        // The size is only a convenience for the next opening.
    }
}

// ---- Frame

void CChannelMdiChildWnd::showNavBar(bool show) {
    summaryView_->setToolbarVisible(show);
    CAppMdiChildWnd::showNavBar(show);
}

// The base is not asked once the channel is gone, so the title is empty from then on.
std::string CChannelMdiChildWnd::getTitle() const { return channel_ ? CAppMdiChildWnd::getTitle() : std::string(); }

std::string CChannelMdiChildWnd::getHandlerName() const {
    return "CChannelMdiChildWnd: " + channelMdiChildWndShortName(channel_);
}

bool CChannelMdiChildWnd::onCommand(uint32_t id) {
    // The list comes first: an id it handles never reaches the cases below.
    if (itemView_->onCommand(id)) return true;
    switch (id) {
        case ID_PROPERTIES:
            showProperties();
            return true;
        case ID_UPDATE_NOW:
            updateNow();
            return true;
        case ID_NEXT_ITEM:
            showNextItem();
            return true;
        case ID_PREVIOUS_ITEM:
            showPreviousItem();
            return true;
        case ID_SHOW_SUMMARY:
            showSummary();
            return true;
        case ID_TOGGLE_ITEM_PANE:
            toggleItemPane();
            return true;
        case ID_SIZE_TO_FIT:
            sizeToFitCommand(static_cast<int64_t>(std::time(nullptr)));
            return true;
        case ID_ALL_ITEMS:
            setShowFeedItemsMode(0);
            return true;
        case ID_UNREAD_ONLY:
            setShowFeedItemsMode(1);
            return true;
        case ID_NEW_ONLY:
            setShowFeedItemsMode(2);
            return true;
        case ID_FULL_CONTENT:
        case ID_EXCERPT:
        case ID_PLAIN_TEXT:
            // Relies on the three ids being consecutive and in the order of the formats: full
            // content is 0, excerpt 1 and plain text 2.
            setFeedItemDescriptionFormat(static_cast<int32_t>(id - ID_FULL_CONTENT));
            return true;
        default:
            break;
    }
    if (id >= ID_ONE_WEEK && id <= ID_FIFTY_ITEMS) {
        // The ids must run without a gap in the order of the table. The fourth one, "10 items",
        // has index 3 and picks -10.
        setShowFeedItemsWindow(kItemWindows[id - ID_ONE_WEEK]);
        return true;
    }
    // The summary toolbar's commands work from the window too.
    if (summaryView_->onCommand(static_cast<int32_t>(id))) return true;
    return CAppMdiChildWnd::onCommand(id);
}

// True means the state has been filled in. The list is asked first, as in onCommand, so that the
// state and the action of an id come from the same place.
bool CChannelMdiChildWnd::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    if (itemView_->onUpdateCommand(id, state)) return true;
    if (id == ID_PROPERTIES || id == ID_UPDATE_NOW) {
        state.enabled = channel_ != nullptr;
        return true;
    }
    auto check = [&](bool on) {
        state.enabled = true;
        state.checked = on ? 1 : 0;
        return true;
    };
    switch (id) {
        case ID_NEXT_ITEM:
        case ID_PREVIOUS_ITEM:
            state.enabled = itemView_->rowCount() > 0;
            return true;
        case ID_SHOW_SUMMARY:
        case ID_TOGGLE_ITEM_PANE:
        case ID_SIZE_TO_FIT:
            state.enabled = true;
            return true;
        case ID_ALL_ITEMS:
            // Compares the value as set, not the resolved one, so none of the three is checked
            // while the window holds anything but 0, 1 or 2.
            return check(showFeedItemsMode_ == 0);
        case ID_UNREAD_ONLY:
            return check(showFeedItemsMode_ == 1);
        case ID_NEW_ONLY:
            return check(showFeedItemsMode_ == 2);
        case ID_FULL_CONTENT:
        case ID_EXCERPT:
        case ID_PLAIN_TEXT:
            // The format applies to the summary page, so while something else is shown, such as an
            // item's web page, the three commands are disabled and unchecked.
            if (!summaryView_->isSummaryPageShown()) {
                state.enabled = false;
                state.checked = 0;
                return true;
            }
            return check(feedItemDescriptionFormat_ == static_cast<int32_t>(id - ID_FULL_CONTENT));
        default:
            break;
    }
    if (id >= ID_ONE_WEEK && id <= ID_FIFTY_ITEMS) return check(showFeedItemsWindow_ == kItemWindows[id - ID_ONE_WEEK]);
    return CAppMdiChildWnd::onUpdateCommand(id, state);
}

// Replaces the opener for all channel windows; an empty one brings back the logged refusal in
// showProperties.
void CChannelMdiChildWnd::setPropertySheetOpener(PropertySheetOpener opener) {
    propertySheetOpener() = std::move(opener);
}

// Serves the summary toolbar's buttons that act on the whole window; false tells the caller that
// the id is not one of them.
bool CChannelMdiChildWnd::runWindowCommand(int32_t id) {
    switch (id) {
        case CChannelBrowserView::ID_CHANNEL_PROPERTIES:
            showProperties();
            return true;
        case CChannelBrowserView::ID_UPDATE_CHANNEL:
            updateNow();
            return true;
        case CChannelBrowserView::ID_FULL_SCREEN:
            toggleFullScreen();
            return true;
        case CChannelBrowserView::ID_PRESENTATION_MENU: {
            // The menu opens just below its button. If the button or its widget can't be found, it
            // opens at the summary's top left corner instead.
            QAction* button = summaryView_->toolbar()->findButton(id);
            QWidget* widget = button ? summaryView_->toolbar()->widgetForAction(button) : nullptr;
            showPresentationMenu(widget ? widget->mapToGlobal(QPoint(0, widget->height()))
                                        : summaryView_->mapToGlobal(QPoint(0, 0)));
            return true;
        }
        default:
            return false;
    }
}

// The menu is built anew each time, so its states are those of the moment it opens.
void CChannelMdiChildWnd::showPresentationMenu(const QPoint& globalPoint) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("presentationMenu"));
    for (const MenuEntry& entry : kPresentationMenu) {
        if (entry.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(entry.text));
        action->setData(entry.id);
        uiLib::CommandState state;
        onUpdateCommand(entry.id, state);
        action->setEnabled(state.enabled);
        // Must precede setChecked, as only a checkable action can show a check.
        action->setCheckable(true);
        action->setChecked(state.checked == 1);
    }
    // The chosen action belongs to the menu on the stack, so its id is read before the function
    // ends; null means nothing was chosen.
    if (QAction* chosen = runContextMenu(&menu, globalPoint)) onCommand(chosen->data().toUInt());
}

// Returns true even when nothing could be opened: the command counts as handled, and the beep is
// the answer.
bool CChannelMdiChildWnd::showProperties() {
    if (!channelMdiChildWndIsValidChannel(channel_)) {
        UiHandler::frame().beep();
        return true;
    }
    if (const PropertySheetOpener& opener = propertySheetOpener(); opener) {
        if (!opener(channel_, this)) UiHandler::frame().beep();
        return true;
    }
    XLOG_ALWAYS() << "CChannelMdiChildWnd: no main window to open the channel's Properties over." << std::endl;
    UiHandler::frame().beep();
    return true;
}

bool CChannelMdiChildWnd::updateNow() {
    channels::ChannelManager* manager = channelMdiChildWndChannelManager();
    // The tests stop at the first failure, so the manager is only asked about a channel it knows;
    // each way of failing ends in the same beep.
    if (!manager || !channelMdiChildWndIsValidChannel(channel_) ||
        !manager->requestUpdate(channel_, channels::kUpdateUserRequested | channels::kUpdateDuringBlackout))
        UiHandler::frame().beep();
    return true;
}

bool CChannelMdiChildWnd::showFeedXml() {
    const auto& show = middleClickChannelActions().showFeedXml;
    // The action may not have been set, so it is tested before it is called.
    if (!channelMdiChildWndIsValidChannel(channel_) || !show || !show(channel_)) UiHandler::frame().beep();
    return true;
}

void CChannelMdiChildWnd::onGlobalOptionsChanged() {
    reloadItemView();
    summaryView_->refresh();
    CAppMdiChildWnd::onGlobalOptionsChanged();
}

void CChannelMdiChildWnd::onActiveChanged(bool active) {
    // Windows opened in the background become active for a moment without the user turning to
    // them, so no event is sent for that.
    if (AppMultiDocTemplate::openingInBackground() || !channel_ || !UiHandler::hasCurrent()) return;
    // A window that goes after the engine has stopped (the main window
    // destroyed at the end of the run) has a channel that is gone.
    if (!channelMdiChildWndIsValidChannel(channel_)) return;
    if (active) {
        UiHandler::getCurrent()->fireEvent(ChannelViewActivatedUiEvent(channel_, this, false));
        return;
    }
    UiHandler::getCurrent()->fireEvent(ChannelViewDeactivatedUiEvent(channel_, this));
    // A summary update held back while the window was in use is delivered when the user leaves it.
    // The flag is cleared first, so an update that is put off again during the delivery is not
    // lost.
    if (summaryUpdatePending_) {
        summaryUpdatePending_ = false;
        if (CChannelDoc* document = CChannelDoc::openChannel(channel_, false))
            document->updateAllViews(kChannelDocRefresh, nullptr);
    }
}

bool CChannelMdiChildWnd::getSelectedItem(std::optional<MdiSelectedItem>* item) {
    // Emptied first, so an optional without a value means no selection. The result is true either
    // way and says nothing about whether an item was found.
    if (item) item->reset();
    if (!item || !itemView_ || !channel_) return true;
    if (const uint32_t selected = itemView_->getSelectedItemId())
        *item = MdiSelectedItem{selected, channel_->getChannelGuid()};
    return true;
}

void CChannelMdiChildWnd::onChannelDeleted(const ChannelDeletedUiEvent& event) {
    if (event.getChannel() == channel_ && channel_) {
        // Must come before close(), which leads into windowGone: with a null pointer the teardown
        // skips everything that would read or save the channel's settings.
        channel_ = nullptr;  // gone: nothing of it is touched from here on
        summaryView_->setChannel(nullptr);
        itemView_->forgetChannel();
        close();
    }
}

void CChannelMdiChildWnd::onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) {
    if (event.getChannel() != channel_ || !channel_) return;
    // A choice made in the window survives changes that leave its setting.
    const channels::ChannelSettings& settings = channel_->getSettings();
    // Compared with the copy and not with the window's value. If the channel says 0 and the user
    // picked 1 here, a change elsewhere leaves 0 equal to 0 and the 1 stays; if the channel moves
    // to 2, the window follows to 2.
    if (const int32_t v = settings.getShowFeedItemsMode(false); v != channelShowFeedItemsMode_)
        channelShowFeedItemsMode_ = showFeedItemsMode_ = v;
    if (const int32_t v = settings.getShowFeedItemsWindow(false); v != channelShowFeedItemsWindow_)
        channelShowFeedItemsWindow_ = showFeedItemsWindow_ = v;
    if (const int32_t v = settings.getFeedItemDescriptionFormat(false); v != channelFeedItemDescriptionFormat_)
        channelFeedItemDescriptionFormat_ = feedItemDescriptionFormat_ = v;
    // Done even if none of the three values moved, because the event may stand for another setting
    // that affects the rows or the page.
    reloadItemView();
    summaryView_->refresh();
}

void CChannelMdiChildWnd::closeEvent(QCloseEvent* event) {
    // The base decides first. A refused close must leave the window registered and working, so the
    // teardown waits for acceptance.
    CAppMdiChildWnd::closeEvent(event);
    if (event->isAccepted()) windowGone();
}

// The order is fixed: outside readers are shut out, the views wind up, the window unregisters, and
// only then are the channel's settings brought up to date, if the channel still exists.
void CChannelMdiChildWnd::windowGone() {
    if (gone_) return;
    // Set before the work starts, so a call that comes back here during the teardown returns at
    // once.
    gone_ = true;
    // The local interface's threads read the window through its document:
    // none may be inside it once its parts begin to go.
    if (CChannelDoc* document = getDocument()) document->windowGoing();
    // The list deselects its rows here, which marks the selected item read, so this comes before
    // the unread count further down.
    itemView_->onDestroy();
    summaryView_->windowGone();
    if (registered_) {
        if (channels::ChannelManager* manager = channelMdiChildWndChannelManager()) manager->removeHandler(this);
        if (UiHandler::hasCurrent()) UiHandler::getCurrent()->removeEventHandler(this);
        registered_ = false;
    }
    if (!channelMdiChildWndIsValidChannel(channel_)) return;
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel_);
    // The flag is true only if the mode in effect is 2, new items only.
    desktop.clearNewFeedItems(getShowFeedItemsMode() == 2);
    const channels::ChannelSettings& settings = channel_->getSettings();
    // If the window showed another choice of items than the channel's settings call for, the cache
    // and the unread count reflect the window's choice. Both are renewed so that they match the
    // settings once it is closed.
    if (showFeedItemsMode_ != settings.getShowFeedItemsMode(false) ||
        showFeedItemsWindow_ != settings.getShowFeedItemsWindow(false)) {
        CChannelDoc* document = getDocument();
        archive::clearFeedItemCacheForParent(channel_->getLocalChannelId(),
                                             document ? document->feedItemCacheLock() : nullptr, false);
        UiHandler::frame().recountUnviewedItems(channel_);
    }
    // Not reached for a deleted channel, so a pointer the manager no longer knows is never
    // recorded as the last closed one.
    CChannelDoc::setLastClosedChannel(channel_);
}
