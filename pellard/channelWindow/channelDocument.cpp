/*
 * Keeps one document per open channel and connects the channel's stored items and events to its
 * window. A registry keyed by channel pointer decides whether opening returns the present document
 * or makes a window through the template, after which attaching enters the document in the
 * registry and subscribes it to UI events. Loading fills an owned item list and an index of
 * pointers into it, swapped in together under the item lock. Events about the document's channel
 * become title changes, view updates or a queued close. Detaching undoes all of this, on deletion
 * of the channel or of the document.
 */
#include "pellard/channelWindow/channelDocument.h"

#include "archive/feedItemCache.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QPointer>
#include <QThread>

#include <optional>

namespace {

MessageGroup focusGroup("ChannelWindowFocus", "Where a channel window puts the focus");

// The registry of open documents, by channel.
CThreadSafetyEx& registryLock() {
    static CThreadSafetyEx lock;
    return lock;
}
std::map<const channels::Channel*, CChannelDoc*>& registry() {
    static std::map<const channels::Channel*, CChannelDoc*> documents;
    return documents;
}

AppMultiDocTemplate* gChannelDocumentTemplate = nullptr;
int32_t gNextLayout = -1;
channels::Channel* gLastClosed = nullptr;

// Without an application object there is no GUI thread to compare with, and the caller counts as
// being on it.
bool channelDocumentOnGuiThread() { return !qApp || QThread::currentThread() == qApp->thread(); }

// No channel manager means that no channel is valid, so openChannel opens nothing then.
bool channelDocumentIsValidChannel(const channels::Channel* channel) {
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    return manager != nullptr && manager->isValidChannel(channel);
}

// Null when there is no current handler. Callers test for that and go on without event
// registration or update bracketing.
UiHandler* channelDocumentUiHandler() { return UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr; }

void channelDocumentBeep() { UiHandler::frame().beep(); }

// A null frame, or one whose top window is not an IMainWindow, is left alone.
void bringMainFrameToFront(CAppMdiChildWnd* frame) {
    if (!frame) return;
    if (auto* main = dynamic_cast<IMainWindow*>(frame->window())) main->bringToFront();
}

options::GlobalOptions::BasicOptions2& basicOptions() { return options::GlobalOptions::instance().basic(); }

// The channel's usage counters count one more opened item.
void noteItemOpened(channels::Channel* channel) {
    if (channel) channels::getChannelDesktopSettings(*channel).noteFeedItemOpened();
}

}  // namespace

CChannelDoc::CChannelDoc() = default;

CChannelDoc::~CChannelDoc() { detach(); }

// May run twice: onChannelDeleted calls it and the destructor calls it again. The second pass
// finds no entry of its own, empty members and registered_ false, so it changes nothing.
void CChannelDoc::detach() {
    {
        CThreadSafetyExLock guard(&registryLock());
        auto it = registry().find(channel_);
        // The entry must still be this document. When a channel is reopened while its old window
        // is closing, openChannel replaces the entry, and the old document's destructor must not
        // remove the new one.
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    {
        // The index holds plain pointers into items_, so both are emptied under one exclusive
        // lock; a reader in between would otherwise find pointers to freed items.
        CThreadSafetyExLock guard(&itemLock_);
        items_.reset();
        itemIndex_.clear();
    }
    if (registered_) {
        if (UiHandler* handler = channelDocumentUiHandler()) handler->removeEventHandler(this);
        registered_ = false;
    }
    {
        CThreadSafetyExLock guard(&cacheLockGuard_);
        itemCacheLock_.reset();
    }
}

// ---- Opening

void CChannelDoc::setDocTemplate(AppMultiDocTemplate* docTemplate) { gChannelDocumentTemplate = docTemplate; }
AppMultiDocTemplate* CChannelDoc::docTemplate() { return gChannelDocumentTemplate; }

std::unique_ptr<AppMultiDocTemplate> CChannelDoc::makeDocTemplate(AppMdiArea* area,
                                                                  AppMultiDocTemplate::Factory frames) {
    return std::make_unique<AppMultiDocTemplate>(
        area, std::move(frames), [] { return new CChannelDoc; }, 646);
}

int32_t CChannelDoc::nextChannelWindowLayout() { return gNextLayout; }
void CChannelDoc::setLastClosedChannel(channels::Channel* channel) { gLastClosed = channel; }
channels::Channel* CChannelDoc::lastClosedChannel() { return gLastClosed; }

// A document whose window is closing may still be registered, but counts as not found here. The
// lock covers the lookup only, so the pointer returned is not protected afterwards; other threads
// use withOpenWindow instead.
CChannelDoc* CChannelDoc::findDocument(const channels::Channel* channel) {
    if (!channel) return nullptr;
    CThreadSafetyExSharedLock guard(&registryLock());
    auto it = registry().find(channel);
    return it == registry().end() || it->second->isClosing() ? nullptr : it->second;
}

// A document that has no window yet is not closing.
bool CChannelDoc::isClosing() const { return frame_ && frame_->isDestroying(); }

// The shared lock is held for the whole run of f, and windowGoing needs the same lock exclusively.
// A slow f therefore holds up the closing of the window.
bool CChannelDoc::withOpenWindow(const channels::Channel* channel, const std::function<void(CChannelDoc&)>& f) {
    if (!channel) return false;
    CThreadSafetyExSharedLock guard(&registryLock());
    auto it = registry().find(channel);
    if (it == registry().end() || it->second->windowGone_ || !it->second->frame_) return false;
    f(*it->second);
    return true;
}

// The flag is never set back. The document may stay registered for a while after this, and
// withOpenWindow refuses it by the flag alone.
void CChannelDoc::windowGoing() {
    CThreadSafetyExLock guard(&registryLock());
    windowGone_ = true;
}

// The guard stays held during the clear, so that loadItems or detach on another thread cannot
// destroy the cache lock while the archive is using it.
bool CChannelDoc::clearCachedFeedItems(uint32_t localChannelId) const {
    CThreadSafetyExSharedLock guard(&cacheLockGuard_);
    return archive::clearFeedItemCacheForParent(localChannelId, itemCacheLock_.get(), true);
}

// Counts registry entries, so a document whose window is closing is included until it detaches or
// is replaced.
size_t CChannelDoc::openDocumentCount() {
    CThreadSafetyExSharedLock guard(&registryLock());
    return registry().size();
}

// Four outcomes: a live document is returned untouched; a closing one loses its registry entry and
// the search goes on as if there were none; without create, or for a channel the manager does not
// know, the result is null; otherwise a window is made, attached, updated and, unless in the
// background, given the focus.
CChannelDoc* CChannelDoc::openChannel(channels::Channel* channel, bool create, bool background, bool showItemHint,
                                      const uint32_t* hint) {
    if (!channel) return nullptr;
    CThreadSafetyExSharedLock guard(&registryLock());
    if (auto it = registry().find(channel); it != registry().end()) {
        if (!it->second->isClosing()) return it->second;
        // The window has been closed and goes with the next turn of the
        // event loop: the channel gets a new one.
        CThreadSafetyExLock exclusive(&registryLock());
        registry().erase(it);
    }
    if (!create || !channelDocumentIsValidChannel(channel)) return nullptr;

    UiHandler* handler = channelDocumentUiHandler();
    // Each beginUpdate needs its endUpdate, so both the failure return and the normal path below
    // call it.
    if (handler) handler->beginUpdate();
    // Must be set before the template runs, since the window can ask for it through
    // nextChannelWindowLayout while it is being created. The value stays until the next window is
    // opened.
    gNextLayout = channels::getChannelDesktopSettings(*channel).getChannelWindowLayout();
    CAppDocument* opened = nullptr;
    if (gChannelDocumentTemplate)
        opened = background ? gChannelDocumentTemplate->openDocumentFileInBackground()
                            : gChannelDocumentTemplate->openDocumentFile(std::string(), true);
    auto* document = dynamic_cast<CChannelDoc*>(opened);
    if (document) document->setFrame(gChannelDocumentTemplate->lastOpened());
    if (!document || !document->getFrame()) {
        // A template that made no channel document or no channel window
        // gives nothing to show the channel in.
        if (opened && gChannelDocumentTemplate->lastOpened()) gChannelDocumentTemplate->lastOpened()->close();
        if (handler) handler->endUpdate(nullptr, nullptr);
        return nullptr;
    }

    // The channel is attached before the views are updated, so that the window already knows its
    // channel when the first update reaches it.
    document->attachChannel(channel);
    document->updateAllViews(showItemHint ? kChannelDocShowItem : kChannelDocRefresh, hint);
    if (!background) document->setInitialFocus(false);
    if (handler) handler->endUpdate(nullptr, document->getFrameWnd());

    // The command is a toggle and not a setter, so it is sent only when the bar's state differs
    // from the wanted one. Mode 2 is the one value that wants no bar: with mode 2 and a visible
    // bar it is sent, with mode 2 and a hidden bar it is not.
    const bool wantBar = frameSettings::navBarMode() != 2;
    if (CAppMdiChildWnd* frame = document->getFrameWnd(); frame && wantBar != frame->isNavBarVisible()) {
        // The command runs in a later turn of the event loop, when the window may be gone. The
        // QPointer is null by then and the command is dropped.
        QPointer<CAppMdiChildWnd> target(frame);
        QMetaObject::invokeMethod(
            frame,
            [target] {
                if (target) target->onCommand(CAppMdiChildWnd::ID_TOGGLE_NAVBAR);
            },
            Qt::QueuedConnection);
    }
    // Reached only for a newly made window; returning an existing document does not count as
    // opening the channel.
    channels::getChannelDesktopSettings(*channel).noteChannelOpened();
    return document;
}

// openChannel gets no item id here, because it sends no update to a document that already exists.
// showItem picks the item afterwards, which works for new and existing windows alike.
void CChannelDoc::openAndShowItem(channels::Channel* channel, uint32_t itemId, bool reloadItems) {
    if (CChannelDoc* document = openChannel(channel, true, false, true, nullptr))
        document->showItem(itemId, reloadItems);
    else
        channelDocumentBeep();
}

void CChannelDoc::openAndShowItemPage(channels::Channel* channel, uint32_t itemId, const std::string& url) {
    if (CChannelDoc* document = openChannel(channel, true, false, true, nullptr))
        document->showItemPage(itemId, url);
    else
        channelDocumentBeep();
}

void CChannelDoc::openItemExternally(IMainProgram& program, const std::string& url, uint32_t itemId,
                                     channels::Channel* channel) {
    // Only an item of a known channel is marked read.
    openFeedItemUrl(program, url, channel ? std::optional<int64_t>(itemId) : std::nullopt,
                    channel ? std::to_string(channel->getLocalChannelId()) : std::string());
    noteItemOpened(channel);
}

// Uses the mode and time window from the channel's settings, not the mode of an open window, so
// the result can differ from what such a window lists. A null channel leaves itemIds as it was.
void CChannelDoc::getFeedItemIdsFromArchive(channels::Channel* channel, std::vector<uint32_t>& itemIds) {
    if (!channel) return;
    try {
        const shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
        archive2::ArchiveDb* archive = services.archive ? services.archive() : nullptr;
        if (!archive) throw std::runtime_error("the archive is not open");
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel);
        const channels::ChannelSettings& settings = channel->getSettings();
        const shared::FeedItemIdSet newItems = desktop.getNewFeedItems();
        int32_t count = 0;
        shared::getFeedItemIdsForDisplay(desktop, *archive, settings.getShowFeedItemsMode(true),
                                         settings.getShowFeedItemsWindow(true), 0, &newItems, nullptr, itemIds, count);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't get the feed item ID's: " << e.what() << std::endl;
    }
}

// ---- The open document

void CChannelDoc::setFrame(CAppMdiChildWnd* frame) {
    frame_ = frame;
    frameApi_ = dynamic_cast<IChannelDocFrame*>(frame);
}

// The registry entry is written without looking at what was there, so the caller must have ruled
// out another live document for the channel, as openChannel does. registered_ keeps a repeated
// call from adding the event handler twice.
void CChannelDoc::attachChannel(channels::Channel* channel) {
    channel_ = channel;
    {
        CThreadSafetyExLock guard(&registryLock());
        registry()[channel] = this;
    }
    if (frameApi_) frameApi_->setChannel(channel);
    setTitleText(channel ? channel->getDisplayName(0, false, -1).asText() : std::string());
    if (UiHandler* handler = channelDocumentUiHandler(); handler && !registered_) {
        handler->addEventHandler(this);
        registered_ = true;
    }
}

void CChannelDoc::updateAllViews(int32_t lHint, const uint32_t* hint) {
    if (frameApi_) frameApi_->onDocumentUpdate(lHint, hint);
}

// With the item list visible, the focus goes there when the option is 0 or the channel does not
// use the compact summary. Option 1 with a compact summary goes to the summary view. Any other
// option, such as 5, does the same after logging it as unknown. A hidden list always means the
// summary view.
void CChannelDoc::setInitialFocus(bool reloadItems) {
    if (!frame_ || !frameApi_) return;
    CAppMdiChildWnd::restoreMinimizedFrame(frame_);
    frame_->activateFrame();
    // The reload comes before the focus is placed, so the focus lands in a view that already lists
    // the fresh items.
    if (reloadItems) frameApi_->reloadItemView();
    const int32_t option = basicOptions().getChannelWindowInitialFocus();
    const bool compact = channel_ && channels::getChannelDesktopSettings(*channel_).useCompactChannelSummary();
    // A hidden item list cannot take the focus, whatever the option says.
    const bool listHidden = frameApi_->getItemPaneSize() <= 0;
    if (!listHidden && (option == 0 || !compact)) {
        XLOG(focusGroup) << "Channel doc activated - setting focus to the channel item view." << std::endl;
        frameApi_->focusItemView();
        return;
    }
    if (option != 1 && !listHidden)
        XLOG(focusGroup) << "Channel doc activated - unknown ChannelWindowInitialFocus: " << option << std::endl;
    else
        XLOG(focusGroup) << "Channel doc activated - setting focus to the channel browser view." << std::endl;
    frameApi_->focusSummaryView();
}

void CChannelDoc::showSummary() {
    if (frameApi_) frameApi_->showSummaryItem(std::string(), nullptr, false);
}

// The order matters: setInitialFocus looks at the size of the item pane, so the automatic hiding
// comes last, after the focus has been decided with the pane as the user had it.
void CChannelDoc::showItem(uint32_t itemId, bool reloadItems) {
    if (!frameApi_) return;
    frameApi_->selectItemInList(itemId);
    bringMainFrameToFront(frame_);
    setInitialFocus(reloadItems);
    frameApi_->showSummaryItem(std::to_string(itemId), &itemId, true);
    if (basicOptions().getAutoHideFeedItems()) frameApi_->hideItemPane();
}

void CChannelDoc::showItemPage(uint32_t itemId, const std::string& url) {
    if (!frameApi_) return;
    bringMainFrameToFront(frame_);
    setInitialFocus(false);
    if (channel_) {
        // Marking the item as viewed writes state that the page does not depend on. A failure is
        // logged and the page is still shown.
        try {
            channels::getChannelDesktopSettings(*channel_).markFeedItemAsViewed(itemId, true, true, true);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't mark the feed item as viewed: " << e.what() << std::endl;
        }
    }
    frameApi_->navigateSummaryView(url, true);
    if (basicOptions().getAutoHideFeedItems()) frameApi_->hideItemPane();
    noteItemOpened(channel_);
}

// channel_ must not be null; loadItems checks that before calling. An exception ends the load with
// whatever the list holds at that moment, and loadItems installs that list all the same.
void CChannelDoc::loadFeedItems(archive::ItemList& items, int32_t itemsWindow, const uint32_t* itemHint) {
    CSafeWaitCursor wait;
    // Reset first, so a failed or ordinary load does not keep the mark of an earlier single-item
    // load.
    singleItemShown_ = 0;
    try {
        const shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
        archive2::ArchiveDb* archive = services.archive ? services.archive() : nullptr;
        if (!archive) throw std::runtime_error("the archive is not open");
        // The window's own new items and mode take precedence; without a window the set is empty
        // and the mode comes from the channel's settings.
        const std::set<uint32_t> newItems = frameApi_ ? frameApi_->getNewItems() : std::set<uint32_t>();
        const int32_t mode = channels::ChannelSettings::resolveShowFeedItemsMode(
            frameApi_ ? frameApi_->getRawShowFeedItemsMode() : channel_->getSettings().getShowFeedItemsMode(false));
        int32_t count = 0;
        shared::loadFeedItemsForDisplay(channels::getChannelDesktopSettings(*channel_), *archive, mode, itemsWindow, 0,
                                        0, &newItems, nullptr, items, count);
        // An item id of 0 means the same as no hint. Example: if the rule lists 7 and 9, a hint of
        // 9 keeps both; a hint of 42 leaves 42 alone in the list if the archive has it, and
        // otherwise 7 and 9 stay.
        const uint32_t wanted = itemHint ? *itemHint : 0;
        if (wanted == 0) return;
        for (const archive::Item* item : items.items())
            if (item->getItemId() == wanted) return;
        // Outside the display rule: the item alone, when the archive has it.
        if (std::unique_ptr<archive::Item> item = archive->loadItem(wanted, false)) {
            items.deleteItems();
            items.add(std::move(item));
            singleItemShown_ = 1;
        }
    } catch (const std::exception& e) {
        const std::string title = "Can't load the feed items.";
        // A message box may only be shown from the GUI thread. Elsewhere the error goes to the
        // showError service, and is dropped if none is set.
        if (channelDocumentOnGuiThread()) {
            uiLib::appMessageBox(title + "\n\n" + e.what(), uiLib::MB_OK);
        } else if (auto showError = shared::getChannelDesktopServices().showError) {
            showError(title, e.what());
        }
    }
}

// The list is filled before itemLock_ is taken, so readers on other threads see the old items
// during a slow load and wait only for the swap. Without a channel the document ends up with an
// empty list and no cache lock.
void CChannelDoc::loadItems(int32_t itemsWindow, const uint32_t* itemHint) {
    auto list = std::make_unique<archive::ItemList>(true);
    std::unique_ptr<archive::FeedItemCacheLock> cacheLock;
    if (channel_) {
        // Taken before the load, so that the channel's cached lists are already held while the
        // items are read. The previous lock is released only at the end, which leaves no gap
        // between the two when the channel is the same.
        cacheLock = std::make_unique<archive::FeedItemCacheLock>(channel_->getLocalChannelId());
        loadFeedItems(*list, itemsWindow, itemHint);
    }
    {
        CThreadSafetyExLock guard(&itemLock_);
        // The assignment deletes the old items, which leaves the old index pointing at freed
        // memory until it is rebuilt below. Both steps must stay inside this exclusive lock.
        items_ = std::move(list);
        itemIndex_.clear();
        for (archive::Item* item : items_->items()) itemIndex_[item->getItemId()] = item;
    }
    CThreadSafetyExLock guard(&cacheLockGuard_);
    itemCacheLock_ = std::move(cacheLock);
}

// Gives 0 before the first load and after detach.
size_t CChannelDoc::getItemCount() const {
    CThreadSafetyExSharedLock guard(&itemLock_);
    return items_ ? items_->size() : 0;
}

archive::Item* CChannelDoc::findItem(uint32_t itemId) const {
    // No lock is taken here, because one released on return could not protect the item the caller
    // receives. The next loadItems or detach frees that item.
    auto it = itemIndex_.find(itemId);
    return it == itemIndex_.end() ? nullptr : it->second;
}

// Returns a copy, which stays usable after the items are reloaded.
std::vector<uint32_t> CChannelDoc::getItemIds() const {
    CThreadSafetyExSharedLock guard(&itemLock_);
    std::vector<uint32_t> ids;
    if (items_)
        for (const archive::Item* item : items_->items()) ids.push_back(item->getItemId());
    return ids;
}

// The guard covers only the reading of the pointer. The object itself lives until the next
// loadItems or detach.
const archive::FeedItemCacheLock* CChannelDoc::feedItemCacheLock() const {
    CThreadSafetyExSharedLock guard(&cacheLockGuard_);
    return itemCacheLock_.get();
}

// ---- UI events

void CChannelDoc::followChannelName() {
    // The window's tab shows the document's title: a renamed channel gets
    // its new name there.
    setTitleText(channel_->getDisplayName(0, false, -1).asText());
    CAppMdiChildWnd::forEachAppMdiChildWnd([](CAppMdiChildWnd* child, void*) { child->updateTabText(); }, nullptr);
}

void CChannelDoc::onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) {
    // Channels are compared by address. channel_ is null once the channel has been deleted, so
    // late events are ignored.
    if (!channel_ || event.getChannel() != channel_) return;
    followChannelName();
}

void CChannelDoc::onChannelFeedUpdated(const ChannelFeedUpdatedUiEvent& event) {
    if (!channel_ || event.getChannel() != channel_) return;
    // A window opened before its channel's first fetch is titled with the
    // feed's address; the name the feed brings is no part of the page being
    // read, so it shows even when the page's own update waits.
    if (getTitle() != cutTitle(channel_->getDisplayName(0, false, -1).asText())) followChannelName();
    // A requested update reloads at once, even in the active window. An update nobody asked for
    // refreshes an inactive window at once but is only marked as pending in the active one, unless
    // the debug setting turns deferral off.
    const bool userRequested = event.isUserRequestedUpdate();
    const bool active = frame_ && UiHandler::frame().activeChildWindow() == frame_;
    if (active && !userRequested && !uiLib::getDebugBool("DisableDeferredChannelSummaryUpdates", false)) {
        // The page the user is reading stays as it is until the window is
        // left.
        if (frameApi_) frameApi_->setSummaryUpdatePending(true);
        return;
    }
    updateAllViews(userRequested ? kChannelDocReload : kChannelDocRefresh, nullptr);
}

void CChannelDoc::onChannelDeleted(const ChannelDeletedUiEvent& event) {
    if (!channel_ || event.getChannel() != channel_) return;
    // The channel goes: no lookup may find this document any more, and its
    // window closes (taking the document with it).
    detach();
    // Cleared only after detach, which needs the pointer to find the registry entry.
    channel_ = nullptr;
    if (frame_ && !frame_->isDestroying()) {
        // The window owns this document, so closing it right here could destroy the object while
        // its own handler is still running. The close is queued, and the QPointer covers a window
        // that goes before its turn comes.
        QPointer<CAppMdiChildWnd> frame(frame_);
        QMetaObject::invokeMethod(
            frame_,
            [frame] {
                if (frame) frame->close();
            },
            Qt::QueuedConnection);
    }
}

// After the channel's deletion the name is the bare prefix.
std::string CChannelDoc::getHandlerName() const {
    return "CChannelDoc: " + (channel_ ? channels::getShortChannelName(channel_, false) : std::string());
}
