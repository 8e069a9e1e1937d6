/*
 * Builds the docking pane with the channel, search and plugin tabs, and tells the main frame what
 * is selected in them. The constructor creates the three panes, connects their callbacks and then
 * fills them; one static pointer makes the bar reachable from elsewhere. Requests to show a tab
 * pass through activateTab, which shows the bar, switches, moves the focus and renews the caption.
 * Selection can be asked for in two ways: the getSelected methods answer only for the visible,
 * current tab, while selectionOn reads the given tab whatever is showing.
 */
#include "pellard/frame/workspaceBar.h"

#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterAppPluginsWnd.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelTree/controlCenterMyChannelsWrapperWnd.h"
#include "pellard/channelTree/controlCenterMySearchesWnd.h"
#include "pellard/common/channelTreeSource.h"
#include "pellard/common/engineChannelTreeSource.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/widgets/imageList.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>

#include <vector>

namespace {

// Set by the constructor and cleared by the destructor of the same bar, so it is null while no bar
// exists.
CWorkspaceBar* theBar = nullptr;
MessageGroup workspaceBarSetFocusGroup("SetFocus");

}  // namespace

// Null arguments are allowed: a missing source is replaced by one the bar owns, missing searches
// or plugins by empty lists. Under a parent that is not a CMainFrame the bar still works, but
// without command handling, context menu preparation, the activity log or registration with the
// options.
CWorkspaceBar::CWorkspaceBar(QWidget* parent, IChannelTreeSource* source, const MySearchesSource* searches,
                             const CControlCenterAppPluginsWnd::PluginList* plugins)
    : CAppDockingControlBar(QStringLiteral("Control Center"), parent) {
    theBar = this;
    setObjectName(QString::number(kBarId));
    if (!source) {
        ownSource_ = std::make_unique<EngineChannelTreeSource>(mainWindowOf(parent));
        source = ownSource_.get();
    }
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QString::number(kTabWindowId));
    tabs_->setDocumentMode(true);
    // A stored value of 1 puts the tabs on top, and every other value puts them at the bottom.
    tabs_->setTabPosition(options::GlobalOptions::instance().basic().getControlCenterTabPos() == 1 ? QTabWidget::North
                                                                                                   : QTabWidget::South);
    uiLib::ImageList icons;
    icons.load(525, 525, 147, 0xFF00FF, 16, 16);
    // An index past the loaded images gives an empty icon, so a missing bitmap costs the tabs
    // their pictures but nothing else.
    auto icon = [&](int i) { return i < icons.count() ? QIcon(icons.image(i)) : QIcon(); };

    wrapper_ = new CControlCenterMyChannelsWrapperWnd(source, tabs_);
    searches_ = new CControlCenterMySearchesWnd(searches ? *searches : MySearchesSource{}, tabs_);
    plugins_ = new CControlCenterAppPluginsWnd(plugins ? *plugins : CControlCenterAppPluginsWnd::PluginList{}, tabs_);
    // The order here fixes the tab indexes. It must agree with kMyChannels, kMySearches and
    // kPlugins, which are used directly as indexes into tabs_.
    tabs_->addTab(wrapper_, icon(0), QStringLiteral("My Channels"));
    tabs_->addTab(searches_, icon(1), QStringLiteral("My Searches"));
    tabs_->addTab(plugins_, icon(2), QStringLiteral("Plugins"));
    setWidget(tabs_);

    CControlCenterMyChannelsWnd* tree = wrapper_->tree();
    // Both callbacks hold a bare pointer to this bar, so the tree must not outlive it; the
    // destructor sees to that by deleting the tabs.
    tree->setCaptionChanged([this] { updateCaption(); });
    tree->setTabLabelChanged([this](const std::string& text) { setMyChannelsTabLabel(text); });
    if (auto* frame = dynamic_cast<CMainFrame*>(parent)) {
        wrapper_->setCommandHandler([frame](int32_t id) { frame->runCommand(static_cast<uint32_t>(id)); });
        // The tree's context menu: the main window fills it; the commands
        // the pane leaves reach the main window through the pane's own
        // posting, on the item right-clicked.
        // An entry the main window would not run on what is selected (a
        // channel's commands on a folder, any on the empty space) is
        // disabled, as on the main menu, instead of answering that the
        // command is not available.
        tree->setContextMenuPreparer([frame, tree](QMenu* menu) {
            // Comes before the walk below, so that entries the frame puts in the menu are checked
            // too.
            frame->prepareMenu(menu);
            std::vector<QMenu*> menus{menu};
            // Walks the submenus with a growing list instead of recursion. The outer loop goes by
            // index because push_back may move the vector's storage, which would invalidate
            // iterators.
            for (size_t at = 0; at < menus.size(); ++at)
                for (QAction* action : menus[at]->actions()) {
                    if (QMenu* sub = action->menu()) {
                        menus.push_back(sub);
                        continue;
                    }
                    const uint32_t id = action->data().toUInt();
                    uiLib::CommandState own;
                    // An id of 0 means the action carries no command, as with a separator.
                    // Commands the tree answers for itself are left alone, and the state it fills
                    // in is not used here.
                    if (id == 0 || tree->onUpdateCommand(id, own)) continue;
                    // Entries are only ever disabled here; one that was disabled before is not
                    // enabled again.
                    if (!frame->router().update(id).enabled) action->setEnabled(false);
                }
        });
        ChannelsTreeCtrlManager::setActivityLog(
            [frame](const std::string& text) { frame->addActivityLogMsg(static_cast<int64_t>(time(nullptr)), text); });
        // Remembered so that the destructor can sign off. It is set only under a main frame, and
        // the destructor tests it for that reason.
        viewOf_ = &options::GlobalOptions::instance();
        viewOf_->setMySearchesView(this);
    }
    wrapper_->createToolbar();
    searches_->create();
    plugins_->create();
    searches_->fillSearchAgentTree();
    plugins_->populateTree();
    // Connected only now because QTabWidget already emits currentChanged when its first tab is
    // added, at a time when the panes are not filled. The direct call below sets the first caption
    // instead.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int) { updateCaption(); });
    updateCaption();
}

// The tabs are deleted by hand because Qt would otherwise delete them in the base class's
// destructor, which runs after this class's members, ownSource_ among them, are gone. The test on
// theBar keeps an older bar from clearing the pointer to a newer one.
CWorkspaceBar::~CWorkspaceBar() {
    if (theBar == this) theBar = nullptr;
    if (viewOf_) viewOf_->setMySearchesView(nullptr);
    ChannelsTreeCtrlManager::setActivityLog(nullptr);
    // The panes go before the source they read.
    delete tabs_;
    tabs_ = nullptr;
}

CWorkspaceBar* CWorkspaceBar::instance() { return theBar; }

// Gives callers that know only the interface the same bar as instance(), or null when there is
// none.
IMainFrameWorkspace* IMainFrameWorkspace::controlCenter() { return theBar; }

void CWorkspaceBar::refillChannelFilters() {
    if (wrapper_) wrapper_->fillChannelFilterComboBox();
}

void CWorkspaceBar::deleteFolderItem(tools::ChannelFolderNode* folder) {
    if (CControlCenterMyChannelsWnd* pane = getMyChannelsPane()) pane->manager().deleteFolderItem(folder);
}

void CWorkspaceBar::refillSearchAgents() {
    if (searches_) searches_->fillSearchAgentTree();
}

void CWorkspaceBar::reloadMyChannels() {
    // The reload is sent as a message to the pane's handle, not made as a direct call. Without a
    // pane nothing is sent.
    if (CControlCenterMyChannelsWnd* pane = getMyChannelsPane())
        uiLib::MessageBus::instance().post(pane->handle(), bridgeMessages::kReloadMyChannels);
}

bool CWorkspaceBar::showChannelFilter(const shared::ChannelFilter& filter) {
    CControlCenterMyChannelsWnd* pane = getMyChannelsPane();
    if (!pane) return false;
    // The filter goes first, so that ensureSelection at the end works on the tree as the filter
    // left it. The result is false only when there is no pane.
    pane->applyChannelFilter(filter, false);
    activateTab(0);
    pane->ensureSelection();
    return true;
}

void CWorkspaceBar::showMySearchesTab() { activateTab(kMySearches); }

void CWorkspaceBar::refreshMySearchesTree() {
    // Asks for a repaint of the rows that are there; refillSearchAgents is the one that builds
    // them again.
    if (searches_) searches_->viewport()->update();
}

void CWorkspaceBar::insertSearchAgentItem(search::SearchAgent* agent) {
    if (!searches_ || !agent) return;
    // An agent the tree lists already (a refill came first) is only selected.
    QTreeWidgetItem* item = searches_->findAgentItem(agent);
    if (!item) item = searches_->insertSearchAgentItem(agent, false);
    searches_->setCurrentItem(item);
    searches_->scrollToItem(item);
}

void CWorkspaceBar::deleteSearchAgentItem(search::SearchAgent* agent) {
    if (searches_) searches_->removeSearchAgentItem(agent);
}

// The tab's page is the wrapper and the tree lies inside it, so code that needs the tree must come
// through here and not through tabs_->widget().
CControlCenterMyChannelsWnd* CWorkspaceBar::getMyChannelsPane() const { return wrapper_ ? wrapper_->tree() : nullptr; }

uint32_t CWorkspaceBar::myChannelsWindow() const {
    const CControlCenterMyChannelsWnd* pane = getMyChannelsPane();
    // 0 stands for no window.
    return pane ? pane->handle() : 0;
}

void CWorkspaceBar::activateTab(int tab) {
    // An index without a tab is ignored: the bar is neither shown nor raised.
    if (tab < 0 || tab >= tabs_->count()) return;
    // Showing comes first because getActiveTab() reports -1 for as long as the bar is hidden.
    if (!isVisible()) show();
    raise();
    tabs_->setCurrentIndex(tab);
    XLOG(workspaceBarSetFocusGroup) << "Activated workspace bar tab " << tab << std::endl;
    // For My Channels the focus goes to the tree inside the page; for the other tabs the page
    // itself is the tree.
    QWidget* window = tab == kMyChannels ? static_cast<QWidget*>(getMyChannelsPane()) : tabs_->widget(tab);
    window->setFocus(Qt::OtherFocusReason);
    // Called directly because currentChanged is not emitted when the tab was already the current
    // one.
    updateCaption();
}

void CWorkspaceBar::updateCaption() {
    std::string caption = "Control Center";
    if (tabs_ && tabs_->currentIndex() == kMyChannels) {
        CControlCenterMyChannelsWnd* tree = getMyChannelsPane();
        IChannelTreeSource* source = tree ? tree->source() : nullptr;
        if (source && source->isRunning()) {
            const size_t shown = tree->channelsShown(), total = source->channelCount();
            // With 12 of 40 channels shown the title reads "Control Center (12/40)". With all 40
            // shown, on another tab, or while the source is not running, it stays plain.
            if (shown != total) caption += " (" + std::to_string(shown) + "/" + std::to_string(total) + ")";
        }
    }
    setWindowTitle(QString::fromStdString(caption));
}

// Hidden counts as no active tab, also when it is a parent that is hidden. The getSelected methods
// rest on this and return null then.
int CWorkspaceBar::getActiveTab() const { return isVisible() ? tabs_->currentIndex() : -1; }

QWidget* CWorkspaceBar::getActiveTreeCtrl() const {
    const int tab = getActiveTab();
    if (tab < 0) return nullptr;
    return tab == kMyChannels ? static_cast<QWidget*>(getMyChannelsPane()) : tabs_->widget(tab);
}

bool CWorkspaceBar::isTabFocused(int tab) const {
    QWidget* window = getActiveTreeCtrl();
    // Asks whether the tree itself has the focus. An editor open inside it does not count here,
    // whereas focusedTab() accepts it.
    return window && getActiveTab() == tab && window->hasFocus();
}

channels::Channel* CWorkspaceBar::getSelectedChannel() const {
    // The pane needs no null test: the channels tab can be current only once the wrapper and its
    // tree exist.
    return getActiveTab() == kMyChannels ? getMyChannelsPane()->manager().getSelectedChannel() : nullptr;
}

tools::ChannelFolderNode* CWorkspaceBar::getSelectedFolder() const {
    return getActiveTab() == kMyChannels ? getMyChannelsPane()->manager().getSelectedFolder() : nullptr;
}

channels::AppPlugin* CWorkspaceBar::getSelectedAppPlugin() const {
    return getActiveTab() == kPlugins ? CControlCenterAppPluginsWnd::pluginOf(plugins_->currentItem()) : nullptr;
}

search::SearchAgent* CWorkspaceBar::getSelectedSearchAgent() const {
    return getActiveTab() == kMySearches ? searches_->selectedAgent() : nullptr;
}

void CWorkspaceBar::focusTab(int tab) {
    // Must come first, since getActiveTreeCtrl() looks at the tab that is current at that moment.
    activateTab(tab);
    if (auto* tree = qobject_cast<CAppTreeCtrl*>(getActiveTreeCtrl())) tree->ensureSelection();
}

void CWorkspaceBar::focusMyChannels() { focusTab(kMyChannels); }
void CWorkspaceBar::focusMySearches() { focusTab(kMySearches); }
void CWorkspaceBar::focusPlugins() { focusTab(kPlugins); }

void CWorkspaceBar::setMyChannelsTabLabel(const std::string& text) {
    if (tabs_) tabs_->setTabText(kMyChannels, QString::fromStdString(text));
}

// An index without a tab gives an empty string.
std::string CWorkspaceBar::tabLabel(int tab) const { return tabs_->tabText(tab).toStdString(); }

// ---- What the frame's commands act on ----------------------------------------

int CWorkspaceBar::focusedTab() const {
    const int tab = getActiveTab();
    if (tab < 0) return -1;
    QWidget* window = getActiveTreeCtrl();
    QWidget* focus = QApplication::focusWidget();
    // Widgets inside the tree count as well, so while an item's name is being edited in place the
    // tab still counts as focused.
    return window && focus && (focus == window || window->isAncestorOf(focus)) ? tab : -1;
}

void CWorkspaceBar::showTab(int tab, bool focusTree) {
    // Either way the focus moves to the tab's window; focusTree adds that the tree makes sure
    // something is selected.
    if (focusTree)
        focusTab(tab);
    else
        activateTab(tab);
}

// Works on a tab that is hidden or not current. With nothing selected, or an unknown tab, the
// result keeps its default kind and a caller must look at that before using a pointer.
FrameSelection CWorkspaceBar::selectionOn(int tab) const {
    FrameSelection s;
    switch (tab) {
        case kMyChannels: {
            CControlCenterMyChannelsWnd* pane = getMyChannelsPane();
            if (!pane) break;
            // The assignments inside the conditions are intended: each one stores the pointer and
            // tests it. The folder is asked for only when no channel is selected.
            if ((s.channel = pane->manager().getSelectedChannel()))
                s.kind = SelectionKind::Channel;
            else if ((s.folder = pane->manager().getSelectedFolder()))
                s.kind = SelectionKind::Folder;
            break;
        }
        case kMySearches:
            if ((s.searchAgent = searches_ ? searches_->selectedAgent() : nullptr)) s.kind = SelectionKind::SearchAgent;
            break;
        case kPlugins:
            if ((s.appPlugin = plugins_ ? CControlCenterAppPluginsWnd::pluginOf(plugins_->currentItem()) : nullptr))
                s.kind = SelectionKind::AppPlugin;
            break;
        default:
            break;
    }
    return s;
}

bool CWorkspaceBar::hasSelectedChannelItem() const {
    CControlCenterMyChannelsWnd* pane = getMyChannelsPane();
    // Any current item will do, a folder as well as a channel.
    return pane && pane->currentItem() != nullptr;
}

bool CWorkspaceBar::renameSelected(int maxLength) {
    CControlCenterMyChannelsWnd* pane = getMyChannelsPane();
    QTreeWidgetItem* item = pane ? pane->currentItem() : nullptr;
    // Items that do not allow editing are refused here, before an editor is opened.
    if (!item || !(item->flags() & Qt::ItemIsEditable)) return false;
    pane->editItem(item);
    // The editor exists only after editItem(), so its length limit cannot be set sooner. The true
    // returned below means that editing has begun, not that the name has changed.
    if (auto* editor = pane->findChild<QLineEdit*>()) editor->setMaxLength(maxLength);
    return true;
}

bool CWorkspaceBar::newFolder() {
    CControlCenterMyChannelsWnd* pane = getMyChannelsPane();
    return pane && pane->createFolder() != nullptr;
}

size_t CWorkspaceBar::channelItemCount() const {
    CControlCenterMyChannelsWnd* pane = getMyChannelsPane();
    // The same count as the first number in the caption: the channels shown under the current
    // filter, not all that the source has.
    return pane ? pane->channelsShown() : 0;
}

bool CWorkspaceBar::selectNextChannel() {
    CControlCenterMyChannelsWnd* pane = getMyChannelsPane();
    return pane && pane->selectNextChannel() != nullptr;
}

std::vector<channels::Channel*> CWorkspaceBar::selectedFolderChannels(bool withSubFolders) const {
    CControlCenterMyChannelsWnd* pane = getMyChannelsPane();
    if (!pane || !pane->manager().getSelectedFolder()) return {};
    // The set lists a channel once even if it is met in several subfolders. It orders by pointer,
    // so the result does not follow the order of the tree.
    std::set<channels::Channel*> found;
    pane->manager().collectFolderChannels(pane->currentItem(), withSubFolders, found);
    return {found.begin(), found.end()};
}
