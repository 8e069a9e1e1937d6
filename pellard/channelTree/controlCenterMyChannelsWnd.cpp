/*
 * Shows the channels in their folder tree: source_ answers questions about channels, manager_
 * builds and updates the rows, and this window supplies each row's image, weight and colours from
 * the two. UI events and bus messages end in a manager update of one channel, of all images, or in
 * a full reload. Search agent matches are kept in a table under agentsLock_, and changes to it
 * reach the rows only after the lock is released. Since the folder tree can be replaced while the
 * window lives, several event handlers first check that the rows still belong to the current one.
 */
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"

#include "pellard/dialogs/startChannelWizardDropTarget.h"

#include "channels/channel.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/common/channelTreeSource.h"
#include "pellard/common/engineChannelTreeSource.h"
#include "pellard/dialogs/startChannelWizardDropTarget.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/middleMouseButtonHandler.h"
#include "search/searchManager.h"
#include "shared/channelFolders.h"
#include "uiLib/messageSink.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QFocusEvent>
#include <QResizeEvent>

namespace {

MessageGroup searchAgentsGroup("MyChannelsSearchAgents", "the search agents My Channels shows for each channel");

options::GlobalOptions& globalOptions() { return options::GlobalOptions::instance(); }

// Binding the event to its base makes getChannel resolve in UiEvent, whatever the derived event
// class declares.
const UiEvent& asUiEvent(const UiEvent& event) { return event; }

// The result can be null, so callers test it before use.
search::SearchManager* searchManager() { return feedEngine::FeedEngine::instance().getSearchManager(); }

}  // namespace

// The lowest byte is red, the next green, the third blue, and the top byte is ignored: 0x00FF8040
// gives red 64, green 128, blue 255. The unsigned cast keeps a negative option value from being
// shifted with its sign.
QColor treeColourFromColorRef(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

CControlCenterMyChannelsWnd::CControlCenterMyChannelsWnd(IChannelTreeSource* source, QWidget* parent)
    : CAppTreeCtrl(nullptr, parent),
      search::EventListener("ControlCenterMyChannelsWnd"),
      source_(source),
      manager_(this, source) {
    setObjectName(QStringLiteral("1"));
    setHeaderHidden(true);
    setRootLocked(true);
    setContextMenu(kContextMenu, kCmdOpen);
    // What the pane does not carry out itself the main window does, for
    // the selected item.
    connect(this, &CAppTreeCtrl::commandChosen, this, [](uint32_t id) { UiHandler::frame().postCommand(id); });
    setDragEnabled(true);
    handle_ = uiLib::MessageBus::instance().addWindow(this, "ControlCenterMyChannelsWnd");
    if (UiHandler* handler = UiHandler::getCurrent()) handler->addEventHandler(this);
}

CControlCenterMyChannelsWnd::~CControlCenterMyChannelsWnd() {
    if (savesExpandedFolders_) {
        // The environment's callback captures this window, so it has to be cleared before the
        // window goes; a later save of the folder tree would otherwise call into a destroyed
        // object.
        options::GlobalOptionsEnvironment env = globalOptions().environment();
        env.expandedFolders = nullptr;
        globalOptions().setEnvironment(std::move(env));
    }
    // The folders open now are opened again at the next start (the options
    // keep them with the folder tree).
    if (topLevelItemCount() > 0) {
        // Done only for a filled tree: an empty one would replace the kept folders with an empty
        // set.
        std::set<std::string> expanded;
        manager_.getExpandedFolders(expanded);
        globalOptions().channelFolders().setExpandedFolders(expanded);
    }
    if (listening_)
        if (search::SearchManager* m = searchManager()) m->removeHandler(this);
    {
        CThreadSafetyExLock guard(&agentsLock_);
        matchingAgents_.clear();
    }
    if (UiHandler* handler = UiHandler::getCurrent()) handler->removeEventHandler(this);
    uiLib::MessageBus::instance().removeWindow(handle_);
}

// Only the program's own source has search agents to analyse.
void CControlCenterMyChannelsWnd::listenToSearches() {
    // The flag makes repeated calls harmless. create, onChannelsLoaded and followFolderTree all
    // call this because the search manager may not exist at the first attempt; the flag is set
    // only once the handler has really been added.
    if (listening_ || !dynamic_cast<EngineChannelTreeSource*>(source_)) return;
    if (search::SearchManager* m = searchManager()) {
        m->addHandler(this);
        listening_ = true;
    }
}

// Builds a complete new table and swaps it in, then posts a message instead of touching rows here.
// The images are recomputed when onMessage handles it.
void CControlCenterMyChannelsWnd::onSearchAgentsRunComplete(const search::SearchAgentsRunCompleteEvent&) {
    if (uiLib::MessageBus::instance().isShuttingDown()) return;
    {
        // Held through the whole analysis, so that an onBeforeChannelUpdate running meanwhile
        // waits and applies its newer matches on top of this table instead of being overwritten by
        // it.
        CThreadSafetyExLock guard(&agentsLock_);
        std::map<channels::Channel*, std::vector<std::string>> table;
        // Interrupted: the table of the run before stays.
        if (!source_->analyseSearchAgentResults(table)) return;
        for (const auto& [channel, names] : table) {
            XLOG(searchAgentsGroup) << "My Channels: " << names.size() << " search agent(s) match "
                                    << channels::getShortChannelName(channel, false) << std::endl;
        }
        matchingAgents_ = std::move(table);
        // From now on onBeforeChannelUpdate keeps single channels up to date between runs.
        analysed_ = true;
    }
    uiLib::MessageBus::instance().post(handle_, kRefreshChannelImagesMsg);
}

// The source hears of the count first, because the row update that follows reads the unread count
// from it. A channel that the source no longer recognises gets no row update.
void CControlCenterMyChannelsWnd::onChannelCounted(channels::Channel* channel) {
    if (auto* engine = dynamic_cast<EngineChannelTreeSource*>(source_)) engine->onCounted(channel);
    if (source_->isValidChannel(channel)) manager_.updateChannel(channel);
}

// The order matters: the base control must exist before the manager sets it up, and colours and
// folder locking are in place before reload builds the first rows. If the base fails, nothing else
// is started.
bool CControlCenterMyChannelsWnd::create(const std::string& settingsSection) {
    ChannelsTreeCtrlManager::loadDebugSettings();
    if (!CAppTreeCtrl::create(settingsSection)) return false;
    manager_.initTreeCtrl();
    applyDisplayOptions();
    setAllFoldersLocked(globalOptions().basic().getLockMyChannelsFoldersExpanded());
    reload(true);
    listenToSearches();
    // Each save of the folder tree (the last one at the exit) keeps the
    // folders open then, to open them again at the next start.
    if (!savesExpandedFolders_ && dynamic_cast<EngineChannelTreeSource*>(source_)) {
        // The environment is copied, changed in one member and set back, so its other members
        // survive. savesExpandedFolders_ tells the destructor to undo this.
        options::GlobalOptionsEnvironment env = globalOptions().environment();
        env.expandedFolders = [this] { return expandedFoldersToKeep(); };
        globalOptions().setEnvironment(std::move(env));
        savesExpandedFolders_ = true;
    }
    // A web or feed URL dropped from another program starts the new
    // channel wizard (the tree's own drags do not go through drag events).
    if (!dropTarget_) dropTarget_ = new CStartChannelWizardOleDropTarget(viewport());
    return true;
}

// Can be called on any thread. The GUI thread reads the rows directly; another thread asks through
// the bus, since widgets may be touched only on the GUI thread.
std::set<std::string> CControlCenterMyChannelsWnd::expandedFoldersToKeep() {
    std::set<std::string> expanded;
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    if (bus.isGuiThread()) {
        // Not filled yet: what the last run kept still holds.
        if (topLevelItemCount() == 0) return globalOptions().channelFolders().getExpandedFolders();
        manager_.getExpandedFolders(expanded);
        return expanded;
    }
    // onMessage fills the local set through the pointer in the payload. If the send does not
    // report Ok, the folders kept earlier are returned, so that a failed request does not wipe
    // them.
    if (bus.send(handle_, kGetExpandedFoldersMsg, 0,
                 std::make_unique<uiLib::TPayload<std::set<std::string>*>>(&expanded),
                 nullptr) != uiLib::SendResult::Ok)
        return globalOptions().channelFolders().getExpandedFolders();
    return expanded;
}

// Caches the colours and flags that getChannelItemImage and itemColours read. Channel rows carry
// colours of their own, so existing ones change only when their images are updated afterwards, as
// onGlobalOptionsChanged does.
void CControlCenterMyChannelsWnd::applyDisplayOptions() {
    auto& display = globalOptions().display();
    folderColour_ = treeColourFromColorRef(display.getControlCenterMyChannelsFolderNamesFgdCol());
    background_ = treeColourFromColorRef(display.getControlCenterMyChannelsBgdCol());
    autoUpdateColour_ = treeColourFromColorRef(display.getControlCenterAutoUpdateChannelFgdCol());
    nonAutoUpdateColour_ = treeColourFromColorRef(display.getControlCenterNonAutoUpdateChannelFgdCol());
    errorColour_ = treeColourFromColorRef(display.getControlCenterErrorModeChannelFgdCol());
    boldFonts_ = display.getEnableMyChannelsBoldFonts();
    setWindowFont(this, display.getControlCenterMyChannelsFontName(), display.getControlCenterMyChannelsFontSize(),
                  folderColour_, background_);
    setRootIsDecorated(display.getShowTreeCtrlLinesInMyChannels());
    showUnread_ = globalOptions().basic().getShowUnreadItemsInMyChannels();
}

// Hands the display options to the manager before applyChannelFilter rebuilds the tree, so that
// the new rows follow them.
void CControlCenterMyChannelsWnd::reload(bool restoreExpandedFolders) {
    auto& basic = globalOptions().basic();
    manager_.setHideEmptyFolders(basic.getHideEmptyFoldersInMyChannels());
    manager_.setAutoToggleFolders(basic.getAutoToggleMyChannelsFolders());
    manager_.setShowFolderChannelCounts(basic.getShowFolderChannelCountsInMyChannels());
    manager_.setAlwaysShowErrorModeChannels(basic.getAlwaysShowErrorModeChannelsInMyChannels());
    showUnread_ = basic.getShowUnreadItemsInMyChannels();
    applyChannelFilter(globalOptions().channelFilters().getCurrentChannelFilter(), restoreExpandedFolders);
}

// Rebuilds the rows for the filter, makes it the current one and tells the owner. With
// restoreExpandedFolders unset, the manager receives null instead of the kept set of open folders.
void CControlCenterMyChannelsWnd::applyChannelFilter(const shared::ChannelFilter& filter, bool restoreExpandedFolders) {
    std::set<std::string> expanded;
    if (restoreExpandedFolders) expanded = globalOptions().channelFolders().getExpandedFolders();
    manager_.rebuild(filter, restoreExpandedFolders ? &expanded : nullptr);
    globalOptions().channelFilters().setCurrentChannelFilter(filter);
    // Options that belong to no profile have nowhere to keep it.
    if (globalOptions().environment().userStore) try {
            globalOptions().channelFilters().saveCurrentChannelFilter();
        } catch (const std::exception& e) {
            // A failed save is only reported: the filter stays applied and the callbacks below
            // still run.
            uiLib::appMessageBox(e.what());
        }
    channelsChanged();
    // The filter box names the filter whichever road chose it (the new
    // filter wizard, the organiser), not only a choice in the box itself.
    if (filterApplied_) filterApplied_();
}

// Parentheses mark a tree that shows only part of the channels: 40 shown out of 50 gives "(My
// Channels)", 50 out of 50 the plain name. Until the source is running the label stays plain.
std::string CControlCenterMyChannelsWnd::tabLabel() const {
    const bool fewer = source_->isRunning() && manager_.channelsShown() < source_->channelCount();
    return fewer ? "(My Channels)" : "My Channels";
}

void CControlCenterMyChannelsWnd::channelsChanged() {
    if (captionChanged_) captionChanged_();
    if (tabLabelChanged_) tabLabelChanged_(tabLabel());
}

// Returns no count itself; onChannelCounted updates the row once one is reported. Nothing is
// requested while unread counts are switched off.
void CControlCenterMyChannelsWnd::requestUnviewedItemCount(channels::Channel* channel) {
    if (!channel || !globalOptions().basic().getShowUnreadItemsInMyChannels()) return;
    source_->requestUnviewedCount(channel);
}

// Picks one image by rank: a search match wins over error mode, error mode over new content, and
// new content over the unread count. Returns false for a row that is no channel, leaving image and
// bold as they were.
bool CControlCenterMyChannelsWnd::getChannelItemImage(QTreeWidgetItem* item, int& image, bool& bold) {
    const ChannelsTreeCtrlManager::ChannelItemInfo* info = manager_.getChannelItemInfo(item);
    if (!info) return false;
    channels::Channel* channel = info->channel;
    image = ChannelsTreeCtrlManager::kImageNone;
    // An update that the user asked for does not count as fresh, so it brings neither the new
    // content image nor bold type.
    const bool fresh = source_->hasNewContent(channel) && !source_->lastUpdateUserRequested(channel);
    const bool error = source_->isInErrorMode(channel);
    if (hasMatchingAgents(channel)) {
        image = ChannelsTreeCtrlManager::kImageSearchMatch;
    } else if (error) {
        image = ChannelsTreeCtrlManager::kImageError;
    } else if (fresh) {
        image = ChannelsTreeCtrlManager::kImageNewContent;
    } else if (showUnread_) {
        // Counts 1 to 19 use the images that follow the search match one: 7 unread gives
        // kImageSearchMatch + 7. From 20 on one image serves all, so 20 and 250 look alike, and 0
        // keeps kImageNone.
        const int32_t n = source_->unviewedCount(channel);
        if (n >= 20)
            image = ChannelsTreeCtrlManager::kImageUnread20;
        else if (n >= 1)
            image = ChannelsTreeCtrlManager::kImageSearchMatch + n;
    }
    // Bold depends on freshness alone, so a channel whose image shows a match or an error can
    // still be bold.
    bold = boldFonts_ && fresh;
    // The colours go with the image: both change only when the channel does.
    const auto [text, back] = itemColours(item);
    item->setForeground(0, text);
    item->setBackground(0, back);
    return true;
}

std::pair<QColor, QColor> CControlCenterMyChannelsWnd::itemColours(QTreeWidgetItem* item) {
    const ChannelsTreeCtrlManager::ChannelItemInfo* info = manager_.getChannelItemInfo(item);
    if (!info) return {folderColour_, background_};
    channels::Channel* channel = info->channel;
    // Error mode is tested first, so a failing channel has the error colour whether or not it
    // updates automatically.
    QColor text = source_->isInErrorMode(channel)         ? errorColour_
                  : source_->isAutoUpdateEnabled(channel) ? autoUpdateColour_
                                                          : nonAutoUpdateColour_;
    return {text, background_};
}

// Replaces one channel's matches and updates each of its rows. The lock's scope ends before the
// rows are updated, because working out an image calls hasMatchingAgents, which takes the same
// lock.
void CControlCenterMyChannelsWnd::setMatchingAgents(channels::Channel* channel, std::vector<std::string> agents) {
    {
        CThreadSafetyExLock guard(&agentsLock_);
        // An empty list is erased rather than stored, since hasMatchingAgents takes the mere
        // presence of an entry as a match.
        if (agents.empty())
            matchingAgents_.erase(channel);
        else
            matchingAgents_[channel] = std::move(agents);
    }
    for (QTreeWidgetItem* item : manager_.channelItems(channel)) manager_.updateChannelItemImage(item);
}

bool CControlCenterMyChannelsWnd::hasMatchingAgents(channels::Channel* channel) const {
    CThreadSafetyExSharedLock guard(&agentsLock_);
    return matchingAgents_.count(channel) != 0;
}

// Returns a copy, which the caller can go on using after the lock is released and the table
// replaced.
std::vector<std::string> CControlCenterMyChannelsWnd::getMatchingSearchAgents(channels::Channel* channel) const {
    CThreadSafetyExSharedLock guard(&agentsLock_);
    auto found = matchingAgents_.find(channel);
    return found == matchingAgents_.end() ? std::vector<std::string>() : found->second;
}

// The channel's items change with its update: its matches are found again
// (once the agents' results have been analysed at all).
void CControlCenterMyChannelsWnd::onBeforeChannelUpdate(channels::Channel* channel) {
    CThreadSafetyExLock guard(&agentsLock_);
    // analysed_ is read under the lock, as onSearchAgentsRunComplete sets it there.
    if (!analysed_ || !channel) return;
    // Erased before anything else is decided, so a deleted channel or one that no longer matches
    // leaves no old entry behind.
    matchingAgents_.erase(channel);
    if (source_->isDeleted(channel)) return;
    std::vector<std::string> names = source_->matchingSearchAgents(channel);
    if (!names.empty()) matchingAgents_[channel] = std::move(names);
}
void CControlCenterMyChannelsWnd::onAfterChannelUpdate(channels::Channel*) { channelsChanged(); }
void CControlCenterMyChannelsWnd::onChannelItemRemoved(channels::Channel*) { channelsChanged(); }

// Walks on from the current row to the next channel row, opens its folders and selects it. Returns
// null when the walk comes back to its start, so a lone channel that is already selected is not
// found again.
QTreeWidgetItem* CControlCenterMyChannelsWnd::selectNextChannel() {
    QTreeWidgetItem* start = currentItem();
    QTreeWidgetItem* item = start;
    // Bounds the walk by the number of rows: 5 channel rows and 3 folders give 9. Without a
    // current row there is no starting point to recognise, so a walk that wraps round a tree
    // without channels would not end by itself.
    const int total =
        topLevelItemCount() ? 1 + static_cast<int>(manager_.countChannelInstances() + manager_.folderItemCount()) : 0;
    for (int step = 0; step <= total; ++step) {
        item = getNextTreeItem(this, item, true, true);
        if (!item || item == start) break;
        if (manager_.getChannelItemInfo(item)) {
            // The row may lie in closed folders; each ancestor is opened so that the selection is
            // visible.
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
            setCurrentItem(item);
            scrollToItem(item);
            return item;
        }
    }
    return nullptr;
}

// Keeps an existing selection, otherwise prefers a channel, and falls back to the first top-level
// row when there is none. An empty tree is left without a selection.
void CControlCenterMyChannelsWnd::ensureSelection() {
    if (currentItem()) return;
    if (selectNextChannel()) return;
    if (QTreeWidgetItem* first = topLevelItem(0)) setCurrentItem(first);
}

// Writes the selection as "folder/channel", or the folder key alone: keys 12 and 34 give "12/34",
// a selected folder 12 gives "12". selectSavedItem reads the same form.
std::string CControlCenterMyChannelsWnd::selectionPath() const {
    std::string folder, channel;
    manager_.getSelectionKeys(folder, channel);
    if (channel.empty()) return folder;
    return folder + "/" + channel;
}

// Splits at the first slash, so a folder key must not contain one. selectItemByKeys takes the
// channel key first, the reverse of getSelectionKeys: "12/34" becomes ("34", "12"), and "12"
// becomes ("", "12").
void CControlCenterMyChannelsWnd::selectSavedItem(const std::string& path) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos)
        manager_.selectItemByKeys(std::string(), path);
    else
        manager_.selectItemByKeys(path.substr(slash + 1), path.substr(0, slash));
}

// Losing the focus is when the selection is remembered; the option is written only if the path
// differs from the stored one.
void CControlCenterMyChannelsWnd::focusOutEvent(QFocusEvent* event) {
    const std::string path = selectionPath();
    auto& basic = globalOptions().basic();
    if (path != basic.getMyChannelsSel()) basic.setMyChannelsSel(path);
    CAppTreeCtrl::focusOutEvent(event);
}

// Collects the channels before marking the first, so mark may change rows without disturbing the
// search. The set holds a channel once even if it appears in several places, and finding none
// gives a beep.
void CControlCenterMyChannelsWnd::markFolderItemsViewed(int modifiers,
                                                        const std::function<void(channels::Channel*)>& mark) {
    std::set<channels::Channel*> channels;
    manager_.collectFolderChannels(currentItem(), (modifiers & 1) != 0, channels);
    if (channels.empty()) {
        frameSettings::beep();
        return;
    }
    for (channels::Channel* channel : channels) mark(channel);
}

// A top-level row has no parent and cannot be dragged.
bool CControlCenterMyChannelsWnd::canStartDrag(QTreeWidgetItem* item) { return item && item->parent(); }

// Only channel rows go to the UI handler; for a folder this returns false, meaning not handled
// here.
bool CControlCenterMyChannelsWnd::onItemActivated(QTreeWidgetItem* item) {
    const ChannelsTreeCtrlManager::ChannelItemInfo* info = manager_.getChannelItemInfo(item);
    if (!info) return false;
    if (UiHandler* handler = UiHandler::getCurrent()) return handler->onChannelActivate(info->channel);
    return false;
}

// The UI handler gets the key first, with a null channel if none is selected; what it declines
// goes to the base tree.
bool CControlCenterMyChannelsWnd::onKey(int key, uint32_t modifiers) {
    if (UiHandler* handler = UiHandler::getCurrent())
        if (handler->onChannelTreeKey(manager_.getSelectedChannel(), key, static_cast<int>(modifiers))) return true;
    return CAppTreeCtrl::onKey(key, modifiers);
}

// The base has selected the row under the pointer already.
bool CControlCenterMyChannelsWnd::middleButton(bool doubleClick, uint32_t modifiers) {
    // Built anew from the stored option for every click, so a changed setting counts from the next
    // click on.
    MiddleMouseButtonHandler handler = MiddleMouseButtonHandler::myChannels();
    handler.setStored(globalOptions().mouse().getMyChannelsMiddleMouseButtonHandler());
    const MiddleClickTarget target{this, manager_.getSelectedChannel()};
    const auto flags = static_cast<int32_t>(modifiers);
    return doubleClick ? handler.onDoubleClick(flags, target) : handler.onClick(flags, target);
}

bool CControlCenterMyChannelsWnd::onMiddleClick(QTreeWidgetItem*, uint32_t modifiers) {
    return middleButton(false, modifiers);
}

bool CControlCenterMyChannelsWnd::onMiddleDoubleClick(QTreeWidgetItem*, uint32_t modifiers) {
    return middleButton(true, modifiers);
}

// The row texts are refreshed only after the base has taken over the new size.
void CControlCenterMyChannelsWnd::resizeEvent(QResizeEvent* event) {
    CAppTreeCtrl::resizeEvent(event);
    manager_.refreshVisibleItemTexts();
}

// ---- Events

void CControlCenterMyChannelsWnd::onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent& event) {
    // Options loaded again (a sync data load) bring a new folder tree and
    // free the old one, whose folders the rows still name: the tree is
    // built over the new one before anything reads a row.
    followFolderTree();
    applyDisplayOptions();
    setOneClick(globalOptions().mouse().getOneClickMode());
    setAllFoldersLocked(globalOptions().basic().getLockMyChannelsFoldersExpanded());
    // The first flag asks for a rebuild, the second says whether the kept open folders are
    // restored with it.
    if (event.getFlag1()) reload(event.getFlag2());
    // Needed even without a rebuild: new colours and the bold setting reach existing rows through
    // their image update.
    manager_.updateAllChannelItemImages();
}

// The tree is filled before the engine has loaded its channels, from the
// options' folder tree; once the engine runs, its folder tree is the one the
// channels are filed in, and the tree is built again over it. Only the
// manager's start says that every channel is there: a channel's own event
// rebuilds it earlier, and no event at all may come (a channel not due for
// an update for a day sends none).
void CControlCenterMyChannelsWnd::onChannelsLoaded() {
    listenToSearches();
    reload(true);
}

// The current root folder having no row means the rows were built over another folder tree, and
// only then is everything rebuilt. Otherwise this returns early, so event handlers can call it
// each time before they use a row.
void CControlCenterMyChannelsWnd::followFolderTree() {
    listenToSearches();
    shared::ChannelFolders* folders = source_->folders();
    if (!folders || !folders->getRootFolder() || manager_.getFolderItem(folders->getRootFolder())) return;
    reload(true);
}

void CControlCenterMyChannelsWnd::onChannelCreated(const ChannelCreatedUiEvent& event) {
    followFolderTree();
    std::set<QTreeWidgetItem*> items;
    manager_.updateChannel(asUiEvent(event).getChannel(), &items);
    // The channel may have no row, for example when the filter hides it; the selection then stays
    // where it is.
    if (items.empty()) return;
    // The set is ordered by address, so which of several rows is selected does not follow their
    // order in the tree.
    QTreeWidgetItem* first = *items.begin();
    for (QTreeWidgetItem* p = first->parent(); p; p = p->parent()) p->setExpanded(true);
    setCurrentItem(first);
    scrollToItem(first);
}

void CControlCenterMyChannelsWnd::onChannelDeleted(const ChannelDeletedUiEvent& event) {
    manager_.removeChannel(asUiEvent(event).getChannel());
}

void CControlCenterMyChannelsWnd::onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) {
    followFolderTree();
    manager_.updateChannel(static_cast<const UiEvent&>(event).getChannel());
}

void CControlCenterMyChannelsWnd::onChannelFeedUpdated(const ChannelFeedUpdatedUiEvent& event) {
    if (uiLib::MessageBus::instance().isShuttingDown()) return;
    // Comes before the row update, which would otherwise look for the channel among rows of a
    // replaced folder tree.
    followFolderTree();
    channels::Channel* channel = asUiEvent(event).getChannel();
    // The update brought new items: the old count no longer holds.
    requestUnviewedItemCount(channel);
    manager_.updateChannel(channel);
}

void CControlCenterMyChannelsWnd::onChannelViewActivated(const ChannelViewActivatedUiEvent& event) {
    channels::Channel* channel = asUiEvent(event).getChannel();
    ChannelsTreeCtrlManager::UpdateGuard guard(manager_);
    // Cleared before the row is updated, so that getChannelItemImage no longer sees the channel as
    // fresh and drops the bold type.
    if (channel) source_->clearNewContentFlag(channel);
    manager_.updateChannel(channel);
}

void CControlCenterMyChannelsWnd::onChannelViewDeactivated(const ChannelViewDeactivatedUiEvent& event) {
    channels::Channel* channel = asUiEvent(event).getChannel();
    // A view can outlast its channel's place in the source, so the channel is checked before its
    // flag is touched.
    if (!channel || !source_->isValidChannel(channel)) return;
    // Content that arrived while the view was open counts as seen when the user leaves it.
    source_->clearNewContentFlag(channel);
    manager_.updateChannel(channel);
}

// Redraws from the matches already in the table; no new analysis starts here.
void CControlCenterMyChannelsWnd::onSearchAgentConfigChanged(const SearchAgentConfigChangedUiEvent&) {
    manager_.updateAllChannelItemImages();
}

void CControlCenterMyChannelsWnd::onMarkFeedItemsAsViewed(const MarkFeedItemsAsViewedUiEvent& event) {
    channels::Channel* channel = static_cast<const UiEvent&>(event).getChannel();
    // Marking items makes the old count stale, so a new one is requested before the row is
    // updated.
    requestUnviewedItemCount(channel);
    manager_.updateChannel(channel);
}

// Carries out the window's bus messages. A missing payload or one of another type makes the
// dynamic_cast give null, and the message is then ignored.
int64_t CControlCenterMyChannelsWnd::onMessage(uiLib::MessageId id, int64_t wParam,
                                               std::unique_ptr<uiLib::MessagePayload>& payload) {
    switch (id) {
        case kRefreshChannelImagesMsg:
            if (!uiLib::MessageBus::instance().isShuttingDown()) manager_.updateAllChannelItemImages();
            return 0;
        case kReloadMsg:
            // Passes false, so the kept set of open folders is not applied.
            reload(false);
            return 0;
        case kGetExpandedFoldersMsg:
            // The payload holds a pointer to the set in expandedFoldersToKeep, and the answer is
            // written straight into it.
            if (auto* out = dynamic_cast<uiLib::TPayload<std::set<std::string>*>*>(payload.get()); out && out->value)
                manager_.getExpandedFolders(*out->value);
            return 0;
        case kDeleteFolderMsg:
            if (auto* folder = dynamic_cast<uiLib::TPayload<tools::ChannelFolderNode*>*>(payload.get()))
                manager_.deleteFolderItem(folder->value);
            return 0;
        case kCountedMsg:
            if (auto* counted = dynamic_cast<uiLib::TPayload<channels::Channel*>*>(payload.get()))
                onChannelCounted(counted->value);
            return 0;
        default:
            (void)wParam;
            return 0;
    }
}
