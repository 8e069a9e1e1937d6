/*
 * Shows channels as rows of a tree, one row for each shown folder a channel is filed in. rebuild
 * reads folders and channels from the source and places the channels as one sorted batch; a later
 * change goes through updateChannel, which keeps, removes or replaces that channel's rows. One
 * index leads from folder nodes to rows, another from channels to linked lists of rows; insertion
 * fills them and the rows' destructors, through onDeleteItem, empty them. Updates that arrive
 * during a label edit wait until the editor has closed. initTreeCtrl has to run first, as most
 * operations do nothing without a tree.
 */
#include "pellard/common/channelsTreeCtrlManager.h"

#include "esync/channelStore.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/common/channelTreeSource.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/imageList.h"
#include "shared/channelFolders.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QCursor>

#include <algorithm>
#include <cctype>

namespace {

MessageGroup updateChannelGroup("MyChannelsUpdateChannel");
MessageGroup sortingGroup("MyChannelsSorting");

// These settings belong to the process and not to one manager. initTreeCtrl reads the first two
// when it sets the scroll bar, so loadDebugSettings has to run before it for changed values to
// count there.
int minLength = 5;
bool noHorzScrollBar = true;
int fudgeFactor = 2;

// _stricmp order on narrow text: bytes compared after ASCII lower-casing.
inline int lowerAscii(char c) {
    // The cast keeps bytes above 127 positive where char is signed, so they sort after the ASCII
    // letters. Just A to Z are folded; other bytes compare as they are.
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

// Gives -1, 0 or 1. A string that is the beginning of the other sorts first, so "News" comes
// before "newsletter". "News" and "NEWS" give 0, so a caller that needs a fixed order between such
// names has to break the tie itself, as insertFolderSorted does.
int compareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = lowerAscii(a[i]);
        const int y = lowerAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A null parent means the top level of the tree. Null and an item that is not under the given
// parent both give -1, which newItem turns into the first position.
int childIndex(QTreeWidgetItem* parent, QTreeWidgetItem* item, QTreeWidget* tree) {
    if (!item) return -1;
    return parent ? parent->indexOfChild(item) : tree->indexOfTopLevelItem(item);
}

}  // namespace

// With these defaults a channel can be checked, and the false from getChannelItemImage leaves the
// choice of image and bold text to updateChannelItemImage. A host overrides just what it wants to
// decide or hear about.
bool IChannelTreeCtrl::canCheckChannelItem(QTreeWidgetItem*, bool) { return true; }
bool IChannelTreeCtrl::getChannelItemImage(QTreeWidgetItem*, int&, bool&) { return false; }
void IChannelTreeCtrl::onBeforeChannelUpdate(channels::Channel*) {}
void IChannelTreeCtrl::onAfterChannelUpdate(channels::Channel*) {}
void IChannelTreeCtrl::onChannelItemRemoved(channels::Channel*) {}
void IChannelTreeCtrl::onChannelItemChecked(channels::Channel*, bool) {}
// A null text stands for a cancelled edit, which is how the closeEditor handler in initTreeCtrl
// reports one. A host that overrides this sees the edit before the manager does.
bool IChannelTreeCtrl::onEndLabelEdit(QTreeWidgetItem* item, const std::string* text) {
    return hostedManager && hostedManager->onEndLabelEdit(item, text);
}

// ---- Items

ChannelTreeItem::ChannelTreeItem(ChannelsTreeCtrlManager* manager, tools::ChannelFolderNode* folder)
    : QTreeWidgetItem(kType), manager_(manager), info_(std::in_place_index<1>, folder) {
    // Items of a QTreeWidget are not editable by default; without this flag the view would open no
    // label editor.
    setFlags(flags() | Qt::ItemIsEditable);
}

ChannelTreeItem::ChannelTreeItem(ChannelsTreeCtrlManager* manager, channels::Channel* channel)
    : QTreeWidgetItem(kType), manager_(manager), info_(std::in_place_index<2>, channel) {
    setFlags(flags() | Qt::ItemIsEditable);
}

// However a row comes to be deleted, it passes here, and this keeps the manager's indexes from
// holding its address. A row without a manager skips the call.
ChannelTreeItem::~ChannelTreeItem() {
    if (manager_) manager_->onDeleteItem(this);
}

// The text, the name to edit and the tip are asked of the manager at the moment the view wants
// them and are not stored in the item. A changed channel therefore needs just refreshText to be
// drawn anew. A row whose info has been emptied falls through to the values Qt holds.
QVariant ChannelTreeItem::data(int column, int role) const {
    if (column == 0 && manager_ && info_.index() != 0) {
        if (role == Qt::DisplayRole) return QString::fromStdString(manager_->itemText(this));
        if (role == Qt::EditRole) return QString::fromStdString(manager_->itemName(this));
        if (role == Qt::DecorationRole) {
            const QIcon* icon = hasImage_ ? manager_->imageIcon(image_) : nullptr;
            return icon ? QVariant(*icon) : QVariant();
        }
        if (role == Qt::ToolTipRole) {
            const std::string tip = manager_->infoTip(this);
            return tip.empty() ? QVariant() : QVariant(plainToolTip(QString::fromStdString(tip)));
        }
    }
    if (column == 0 && role == ChannelsTreeCtrlManager::kImageIndexRole)
        return hasImage_ ? QVariant(image_) : QVariant();
    return QTreeWidgetItem::data(column, role);
}

void ChannelTreeItem::refreshText() {
    // The view hears of a change only from an item with a column of
    // values: an item without any gets one value of its own first.
    constexpr int kShownRole = Qt::UserRole + 40;
    if (columnCount() == 0) QTreeWidgetItem::setData(0, kShownRole, true);
    emitDataChanged();
}

void ChannelTreeItem::setImageIndex(int image) {
    // hasImage_ is tested too because image_ may already equal the new index without an image
    // having been set. A row that is not in a tree yet sends no notice.
    const bool changed = !hasImage_ || image_ != image;
    hasImage_ = true;
    image_ = image;
    if (changed && treeWidget()) refreshText();
}

void ChannelTreeItem::setData(int column, int role, const QVariant& value) {
    // The typed text is not kept in the item. It goes to the host through the manager, and the
    // label goes on coming from data().
    if (column == 0 && role == Qt::EditRole && manager_) {
        const std::string text = value.toString().toStdString();
        manager_->labelEdited(this, &text);
        return;
    }
    if (column == 0 && role == ChannelsTreeCtrlManager::kImageIndexRole) {
        const bool had = hasImage_;
        const int before = image_;
        bool isNumber = false;
        // A value that is invalid or no number takes the image away. The state before is compared
        // with the state after, so setting the same index again causes no redraw.
        const int image = value.toInt(&isNumber);
        hasImage_ = value.isValid() && isNumber;
        image_ = hasImage_ ? image : 0;
        if ((had != hasImage_ || before != image_) && treeWidget()) refreshText();
        return;
    }
    // The icon is the image's (the tree sets both from the same strip):
    // the image index, set just before, has told the view of the change.
    if (column == 0 && role == Qt::DecorationRole && manager_ && info_.index() != 0) return;
    QTreeWidgetItem::setData(column, role, value);
}

// ---- The manager

ChannelsTreeCtrlManager::ChannelsTreeCtrlManager(IChannelTreeCtrl* host, IChannelTreeSource* source)
    : host_(host), source_(source), alive_(std::make_shared<bool>(true)) {
    // The alive_ flag made above is copied into the callbacks given to Qt. One that runs after
    // this manager has died finds it false and leaves without touching the object.
    host_->hostedManager = this;
}

// A committed edit arrives here through the item's setData before the delegate signals
// closeEditor. committed_ carries that fact over to the closeEditor handler, which would otherwise
// report the same edit as cancelled.
bool ChannelsTreeCtrlManager::labelEdited(QTreeWidgetItem* item, const std::string* text) {
    // Only an open editor's commit stands for the edit's end; a value set
    // from elsewhere is not followed by the editor's close.
    committed_ = isLabelEditing();
    return host_->onEndLabelEdit(item, text);
}

ChannelsTreeCtrlManager::~ChannelsTreeCtrlManager() {
    *alive_ = false;
    // The items' data refers to this manager: they go first, while the
    // tree still exists.
    if (tree_) {
        // Backwards, since deleting a top-level item moves the later ones down by one index.
        for (int i = tree_->topLevelItemCount() - 1; i >= 0; --i) {
            QTreeWidgetItem* top = tree_->topLevelItem(i);
            std::vector<QTreeWidgetItem*> all{top};
            // The vector grows while it is walked: each item appends its children, so at the end
            // it holds the whole subtree, parents before children.
            for (size_t k = 0; k < all.size(); ++k)
                for (int c = 0; c < all[k]->childCount(); ++c) all.push_back(all[k]->child(c));
            // The whole subtree is detached before the delete, so that the rows' destructors do
            // not call onDeleteItem on a manager that is itself being torn down.
            for (QTreeWidgetItem* item : all)
                if (auto* own = ownItem(item)) own->detach();
            delete top;
        }
    }
    // The temporary channels made by populate go last, when no row refers to them by pointer any
    // more.
    for (channels::Channel* channel : ownedChannels_) source_->destroyTemporaryChannel(channel);
}

void ChannelsTreeCtrlManager::loadDebugSettings() {
    minLength = uiLib::getDebugInt("MinChannelDisplayNameLength", 5);
    noHorzScrollBar = uiLib::getDebugBool("DisableMyChannelsHorzScrollBar", true);
    fudgeFactor = uiLib::getDebugInt("HorzScrollBarFudgeFactor", 2);
}
int ChannelsTreeCtrlManager::minChannelDisplayNameLength() { return minLength; }
bool ChannelsTreeCtrlManager::disableHorzScrollBar() { return noHorzScrollBar; }
int ChannelsTreeCtrlManager::horzScrollBarFudgeFactor() { return fudgeFactor; }

CAppTreeCtrl* ChannelsTreeCtrlManager::tree() const { return tree_.data(); }

void ChannelsTreeCtrlManager::initTreeCtrl() {
    tree_ = host_->getTreeCtrl();
    if (!tree_) return;
    // The view's own drag and drop stays off: the tree drags its items
    // itself (CAppTreeCtrl's drag, which its host switches on).
    tree_->QAbstractItemView::setDragEnabled(false);
    tree_->setOneClick(options::GlobalOptions::instance().mouse().getOneClickMode());
    // The manager owns the strip and the tree gets a plain pointer to it. A second call finds the
    // strip loaded and uses it again.
    if (!imageList_) {
        imageList_ = std::make_unique<uiLib::ImageList>();
        imageList_->load(513, 513, 514, 0xFF00FF, 16, 16);
    }
    tree_->setImageList(imageList_.get(), kImageOpenFolder, kImageClosedFolder, kImageRoot);
    tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // Either setting is enough to switch the bar off. With the default minimum length of 5 it is
    // off whatever the other says; a bar needs a minimum below 1 and noHorzScrollBar false.
    noHorzScroll_ = minLength >= 1 || noHorzScrollBar;
    tree_->setHorizontalScrollBarPolicy(noHorzScroll_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // A cancelled edit sets nothing: the channel changes put off meanwhile
    // are applied once the editor has gone.
    QObject::connect(tree_->itemDelegate(), &QAbstractItemDelegate::closeEditor, tree_,
                     [this, alive = alive_](QWidget*, QAbstractItemDelegate::EndEditHint) {
                         if (!*alive) return;
                         // Nothing was committed: the edit was cancelled.
                         if (!committed_ && tree_) host_->onEndLabelEdit(tree_->currentItem(), nullptr);
                         // Reset for the next edit. The waiting updates are posted and not run on
                         // the spot, because processPendingUpdates does nothing while the view
                         // still counts as editing.
                         committed_ = false;
                         postPendingUpdates();
                     });
}

void ChannelsTreeCtrlManager::postPendingUpdates() {
    // At most one call is queued at a time, however many edits end before it runs. The tree is the
    // context object of the call, so Qt drops it if the tree is destroyed first; alive_ covers the
    // case where the manager goes first.
    if (!tree_ || pendingPosted_) return;
    pendingPosted_ = true;
    QMetaObject::invokeMethod(
        tree_,
        [this, alive = alive_] {
            if (!*alive) return;
            // Cleared before the work, so that updates put off during it can post a new call.
            pendingPosted_ = false;
            processPendingUpdates();
        },
        Qt::QueuedConnection);
}

void ChannelsTreeCtrlManager::processPendingUpdates() {
    // Another edit may have begun before the queued call ran. The set is then left as it is, and
    // the close of that editor posts the call again.
    if (isLabelEditing()) return;
    UpdateGuard guard(*this);
    // The set is moved out before the walk because updateChannel inserts into the member again if
    // an edit is open by then, which must not happen to the set being walked. A moved-from set has
    // unspecified contents, hence the clear. Being a set, it holds a channel once however often
    // that channel changed during the edit.
    const std::set<channels::Channel*> pending = std::move(pendingChannelUpdates_);
    pendingChannelUpdates_.clear();
    for (channels::Channel* channel : pending) updateChannel(channel, nullptr);
}

namespace {
// The view keeps its editing state to itself; the open editor is the one
// sign of a label being edited.
struct ViewState : QAbstractItemView {
    using QAbstractItemView::EditingState;
    using QAbstractItemView::state;
};
}  // namespace

bool ChannelsTreeCtrlManager::isLabelEditing() const {
    if (!tree_) return false;
    const QAbstractItemView* view = tree_.data();
    // state() is protected in QAbstractItemView. Naming it through the derived struct yields a
    // pointer to the base's member, which can be applied to this view although the view is no
    // ViewState.
    return (view->*(&ViewState::state))() == ViewState::EditingState;
}

QTreeWidgetItem* ChannelsTreeCtrlManager::newItem(QTreeWidgetItem* parent, QTreeWidgetItem* after,
                                                  ChannelTreeItem* item, int image) {
    // Its looks are set while it is on its own, so the view hears of the
    // item once, when it arrives.
    if (image >= 0) setImage(item, image);
    // The row has no parent yet while its image is chosen, so pendingItem_ and pendingParent_ hold
    // the row and its future parent for just that time. The false leaves out the text refresh,
    // which a row outside the view does not need.
    if (getChannelItemInfo(item)) {
        pendingItem_ = item;
        pendingParent_ = parent;
        updateChannelItemImage(item, false);
        pendingItem_ = pendingParent_ = nullptr;
    }
    // Without an `after` the index is -1 + 1 = 0, the first place; after the child at index 2 the
    // new row goes to 3.
    const int at = childIndex(parent, after, tree_) + 1;
    if (parent)
        parent->insertChild(at, item);
    else
        tree_->insertTopLevelItem(at, item);
    return item;
}

// As the tree sets an image; the item's icon follows its index.
void ChannelsTreeCtrlManager::setImage(QTreeWidgetItem* item, int image) {
    if (auto* own = ownItem(item)) {
        own->setImageIndex(image);
        return;
    }
    // An item that is not one of ours has no data() that works out the icon, so index and icon are
    // both stored in it.
    item->setData(0, kImageIndexRole, image);
    if (const QIcon* icon = imageIcon(image)) item->setIcon(0, *icon);
}

// The icons are made once, from the manager's strip.
const QIcon* ChannelsTreeCtrlManager::imageIcon(int index) {
    // The vector is filled in one go at the first request that needs it. An index below zero or
    // past the strip gives null, which data() shows as no icon.
    if (index < 0) return nullptr;
    if (icons_.empty() && imageList_)
        for (int i = 0; i < imageList_->count(); ++i) icons_.emplace_back(imageList_->image(i));
    return static_cast<size_t>(index) < icons_.size() ? &icons_[static_cast<size_t>(index)] : nullptr;
}

// The keys and their numbers stay; just the remembered rows go, so the next request looks them up
// again. onDeleteItem calls this for a folder row, as a remembered pointer to it would dangle.
void ChannelsTreeCtrlManager::forgetBatchFolderItems() {
    for (auto& looked : batchFolderItems_) looked = {false, nullptr};
}

// Deleting a row runs onDeleteItem, which uses the parent to lower the folder's channel count and
// to refresh the texts above. Null is accepted and does nothing.
void ChannelsTreeCtrlManager::destroyItem(QTreeWidgetItem* item) {
    if (!item) return;
    // Children first, so that each one still finds its parent.
    while (item->childCount() > 0) destroyItem(item->child(item->childCount() - 1));
    delete item;
}

void ChannelsTreeCtrlManager::refresh() {
    // A copy, because rebuild takes its filter by reference and assigns it to filter_ on the way.
    // The null passed next means that the folders open now are opened again.
    const shared::ChannelFilter current = filter_;
    rebuild(current, nullptr);
}

void ChannelsTreeCtrlManager::rebuild(const shared::ChannelFilter& filter, const std::set<std::string>* expandedKeys) {
    if (!tree_) return;
    std::string folderKey, channelGuid;
    // The selection is remembered as strings, since the selected row is deleted before the new one
    // exists.
    getSelectionKeys(folderKey, channelGuid);
    {
        UpdateGuard guard(*this);
        if (expandedKeys) {
            pendingExpandedFolders_ = *expandedKeys;
        } else {
            // Has to be read before deleteAllItems, while the rows still know whether they are
            // open. The result also takes in folders that were already waiting to be opened.
            std::set<std::string> now;
            getExpandedFolders(now);
            pendingExpandedFolders_ = std::move(now);
        }
        deleteAllItems();
        // A store shown earlier by load no longer answers folder lookups; from here findFolderNode
        // asks the source's folders again.
        storeRoot_ = nullptr;
        storeFolderIndex_.clear();
        // The tree is built while it is out of the view, which then hears
        // of it once. Out of a view an item cannot open, so the folders to
        // open stay pending until it is back.
        buildingOutOfView_ = true;
        insertGlobalFolderTree();
        filter_ = filter;
        applyChannelFilter();
        buildingOutOfView_ = false;
        // insertFolderTree took the root out of the tree after creating it, and folders and
        // channels were hung below it meanwhile. It now returns with everything under it, and its
        // folders can be opened.
        if (QTreeWidgetItem* rootItem = detachedRoot_) {
            detachedRoot_ = nullptr;
            tree_->insertTopLevelItem(0, rootItem);
            rootItem->setExpanded(true);
            // An entry is dropped once its folder has been opened. Keys without a row stay in the
            // set, so a folder that gets its row later, for instance with its first channel, is
            // opened by insertFolderSorted then.
            if (!pendingExpandedFolders_.empty())
                for (const auto& [folder, item] : folderItems_) {
                    const auto pending = pendingExpandedFolders_.find(folder->getData().first);
                    if (pending == pendingExpandedFolders_.end()) continue;
                    tree_->expandItem(item, CAppTreeCtrl::Expand::Expand);
                    pendingExpandedFolders_.erase(pending);
                }
        }
        // The filter's folders decide what is open and selected when the automatic mode is on.
        // Otherwise the earlier selection is looked up by its keys, which selects nothing if its
        // folder or channel has no row now.
        if (autoToggleFolders_ && !filter_.getChannelFolders().empty())
            collectAutoToggled();
        else
            selectItemByKeys(channelGuid, folderKey);
    }
    validate();
}

// Expands exactly the folders the filter names (and their ancestors) and
// selects the first of their channels.
void ChannelsTreeCtrlManager::collectAutoToggled() {
    std::set<QTreeWidgetItem*> collected;
    // folderPasses respects the inverted filter, so with inversion the collected folders are those
    // the filter does not name.
    for (const auto& [folder, item] : folderItems_)
        if (folderPasses(folder->getData().first)) collected.insert(item);
    if (collected.empty()) {
        return;
    }
    ++treeWalks_;
    QTreeWidgetItem* first = nullptr;
    std::vector<QTreeWidgetItem*> stack;
    // Pushed from last to first, here and for the children below, so rows are popped in their
    // order from the top. That makes `first` the topmost collected folder.
    for (int i = tree_->topLevelItemCount() - 1; i >= 0; --i) stack.push_back(tree_->topLevelItem(i));
    // Tells whether a row lies strictly below a collected folder; `holds` tells whether it is a
    // collected folder or an ancestor of one.
    auto under = [&](QTreeWidgetItem* item) {
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
            if (collected.count(p)) return true;
        return false;
    };
    auto holds = [&](QTreeWidgetItem* item) {
        for (QTreeWidgetItem* c : collected)
            for (QTreeWidgetItem* p = c; p; p = p->parent())
                if (p == item) return true;
        return false;
    };
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        // With B collected in A/B/C and a further folder D beside A, A and B are opened, D is
        // closed, and C, being below B, is left as it is. Rows without children have nothing to
        // open.
        if (item->childCount() > 0) {
            if (holds(item)) {
                tree_->expandItem(item, CAppTreeCtrl::Expand::Expand);
            } else if (!under(item)) {
                tree_->expandItem(item, CAppTreeCtrl::Expand::Collapse);
            }
        }
        if (!first && collected.count(item)) first = item;
        for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
    }
    if (!first) return;
    tree_->scrollToItem(first, QAbstractItemView::PositionAtTop);
    auto inCollected = [&](QTreeWidgetItem* item) { return collected.count(item) || under(item); };
    QTreeWidgetItem* found = nullptr;
    // The first pass looks for a channel without going into collapsed folders, and the second
    // takes those in too. A walk ends when it has come round to `first` or has no further row. If
    // neither finds a channel, the folder itself is selected.
    for (bool collapsedToo : {false, true}) {
        for (QTreeWidgetItem* i = getNextTreeItem(tree_, first, true, collapsedToo); i && i != first && !found;
             i = getNextTreeItem(tree_, i, true, collapsedToo))
            if (getChannelItemInfo(i) && inCollected(i)) found = i;
        if (found) break;
    }
    tree_->setCurrentItem(found ? found : first);
}

void ChannelsTreeCtrlManager::deleteAllItems() {
    if (!tree_) return;
    UpdateGuard guard(*this);
    // Taken out of the view first, the subtree goes without a notice to the
    // view for every row. Every item goes, so the maps are emptied at once
    // instead of item by item (out of the view no folder counts as open,
    // so none joins the folders to open again).
    std::vector<QTreeWidgetItem*> tops;
    while (tree_->topLevelItemCount() > 0) tops.push_back(tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1));
    clearingAll_ = true;
    for (QTreeWidgetItem* top : tops) {
        // With clearingAll_ set, onDeleteItem returns at once, so Qt may delete the whole subtree
        // without any upkeep of the indexes.
        if (ownItem(top) || !top->childCount()) {
            delete top;
        } else {
            // A foreign item's children may be ours: they go one by one.
            clearingAll_ = false;
            destroyItem(top);
            clearingAll_ = true;
        }
    }
    clearingAll_ = false;
    if (!veryLongNameItems_.empty()) {
        channelItems_.forEach([this](channels::Channel*, ChannelTreeItem* first) {
            for (ChannelTreeItem* item = first; item; item = item->nextOfChannel) veryLongNameItems_.erase(item);
        });
        for (const auto& [folder, item] : folderItems_) veryLongNameItems_.erase(item);
    }
    forgetBatchFolderItems();
    channelItems_.clear();
    folderItems_.clear();
    folderChannelCounts_.clear();
}

tools::ChannelFolderNode* ChannelsTreeCtrlManager::findFolderNode(const std::string& key) const {
    // While a store is loaded its own index gives the whole answer; a key it lacks is not looked
    // up in the source's folders.
    if (storeRoot_) {
        const auto it = storeFolderIndex_.find(key);
        return it == storeFolderIndex_.end() ? nullptr : it->second;
    }
    shared::ChannelFolders* folders = source_->folders();
    if (!folders) return nullptr;
    CThreadSafetyExSharedLock guard(&folders->getLock());
    return folders->findFolder(key);
}

// Climbs from the folder to the root and puts each name in front: for News below a root named All,
// "/News" becomes "/All/News". Null gives "/".
std::string ChannelsTreeCtrlManager::folderPath(const tools::ChannelFolderNode* folder) const {
    std::string path;
    for (const tools::ChannelFolderNode* f = folder; f; f = f->getParent()) path = "/" + f->getData().second + path;
    return path.empty() ? "/" : path;
}

bool ChannelsTreeCtrlManager::folderPasses(const std::string& key) const {
    // With a store loaded the filter gets no folder tree, since the source's folders do not
    // describe what is shown. Inversion then swaps the answer, so a folder that the filter matches
    // is left out.
    const bool matched = filter_.matchesFolder(key, storeRoot_ ? nullptr : source_->folders());
    return filter_.getInvertFilter() ? !matched : matched;
}

void ChannelsTreeCtrlManager::insertGlobalFolderTree() {
    shared::ChannelFolders* folders = source_->folders();
    if (!folders) return;
    // Held for the whole insertion, because the walk reads the nodes' names and child lists as it
    // goes.
    CThreadSafetyExSharedLock guard(&folders->getLock());
    insertFolderTree(folders->getRootFolder());
}

void ChannelsTreeCtrlManager::insertFolderTree(tools::ChannelFolderNode* root) {
    if (!root) return;
    insertFolderSorted(root, nullptr);
    // folderItems_ still leads to the root row after it is taken out, so everything below is
    // inserted through getFolderItem in the usual way, but without notices to the view.
    if (buildingOutOfView_ && tree_->topLevelItemCount() == 1) detachedRoot_ = tree_->takeTopLevelItem(0);
    // With empty folders hidden, just the root gets its row here. The others are made by
    // ensureFolderItem when a channel needs them.
    if (hideEmptyFolders_) return;
    // Depth first in the folder tree's order: unsorted, each folder goes
    // right after the sibling inserted before it.
    const bool sorted = options::GlobalOptions::instance().basic().getSortMyChannelsFolders();
    std::vector<tools::ChannelFolderNode*> stack{root};
    while (!stack.empty()) {
        tools::ChannelFolderNode* node = stack.back();
        stack.pop_back();
        QTreeWidgetItem* parentItem = getFolderItem(node);
        if (!parentItem) continue;
        QTreeWidgetItem* after = nullptr;
        for (tools::ChannelFolderNode* child : node->getChildren()) {
            if (getFolderItem(child)) continue;
            QTreeWidgetItem* item =
                sorted ? insertFolderSorted(child, parentItem) : insertFolderItem(child, parentItem, after);
            // insertFolderSorted opens waiting folders itself, while the plain insertFolderItem
            // does not, so the unsorted case does it here. During a rebuild both leave it to the
            // end of rebuild.
            if (!sorted && !buildingOutOfView_) {
                const auto pending = pendingExpandedFolders_.find(child->getData().first);
                if (pending != pendingExpandedFolders_.end()) {
                    tree_->expandItem(item, CAppTreeCtrl::Expand::Expand);
                    pendingExpandedFolders_.erase(pending);
                }
            }
            after = item;
        }
        const auto& children = node->getChildren();
        // Pushed in reverse, so the first child is popped first and its subtree is finished before
        // the next sibling's.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
}

QTreeWidgetItem* ChannelsTreeCtrlManager::getFolderItem(const tools::ChannelFolderNode* folder) const {
    const auto it = folderItems_.find(folder);
    return it == folderItems_.end() ? nullptr : it->second;
}

// Climbs to the nearest folder that has a row, noting those without one, then creates these from
// the top down. For A/B/C with just A shown, `missing` is C, B; read backwards, B goes under A and
// C under B. Without any shown ancestor the result is null and no row is made.
QTreeWidgetItem* ChannelsTreeCtrlManager::ensureFolderItem(tools::ChannelFolderNode* folder) {
    if (!folder) return nullptr;
    if (QTreeWidgetItem* item = getFolderItem(folder)) return item;
    // A folder tree without a cycle ends at its root; the cap keeps a
    // broken one from looping.
    std::vector<tools::ChannelFolderNode*> missing{folder};
    QTreeWidgetItem* parentItem = nullptr;
    for (tools::ChannelFolderNode* p = folder->getParent(); p && missing.size() < 10000; p = p->getParent()) {
        if ((parentItem = getFolderItem(p))) break;
        missing.push_back(p);
    }
    if (!parentItem) return nullptr;
    QTreeWidgetItem* item = nullptr;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        item = insertFolderSorted(*it, parentItem);
        parentItem = item;
    }
    return item;
}

QTreeWidgetItem* ChannelsTreeCtrlManager::getFolderItemByKey(const std::string& key) {
    return ensureFolderItem(findFolderNode(key));
}

QTreeWidgetItem* ChannelsTreeCtrlManager::insertFolderSorted(tools::ChannelFolderNode* folder,
                                                             QTreeWidgetItem* parent) {
    QTreeWidgetItem* after = nullptr;
    if (parent && options::GlobalOptions::instance().basic().getSortMyChannelsFolders()) {
        const std::string& name = folder->getData().second;
        // Channel rows are passed over without moving `after`, so a new folder lands behind the
        // last folder that does not sort later, and ahead of the channels. If it sorts before all
        // of them, `after` stays null and it goes first.
        for (int i = 0; i < parent->childCount(); ++i) {
            QTreeWidgetItem* child = parent->child(i);
            const FolderItemInfo* info = getFolderItemInfo(child);
            if (!info) continue;
            const std::string& other = info->folder->getData().second;
            int rc = compareNoCase(name, other);
            // Names that differ just in case get a fixed order by their bytes: "News" goes before
            // "news", whichever was inserted first.
            if (rc == 0) rc = name.compare(other);
            if (rc < 0) break;
            after = child;
        }
    } else if (parent && folder->getParent()) {
        // The nearest earlier sibling that is shown; in a rebuild that is
        // the one just before, so the walk back ends at once.
        const auto& siblings = folder->getParent()->getChildren();
        auto it = std::find(siblings.begin(), siblings.end(), folder);
        while (it != siblings.begin() && !after) after = getFolderItem(*--it);
    }
    QTreeWidgetItem* item = insertFolderItem(folder, parent, after);
    const auto pending =
        buildingOutOfView_ ? pendingExpandedFolders_.end() : pendingExpandedFolders_.find(folder->getData().first);
    if (pending != pendingExpandedFolders_.end()) {
        // Open now, even before it has children, so that its first one
        // shows.
        tree_->expandItem(item, CAppTreeCtrl::Expand::Expand);
        item->setExpanded(true);
        pendingExpandedFolders_.erase(pending);
    }
    return item;
}

QTreeWidgetItem* ChannelsTreeCtrlManager::insertFolderItem(tools::ChannelFolderNode* folder, QTreeWidgetItem* parent,
                                                           QTreeWidgetItem* after) {
    if (!tree_ || !folder) return nullptr;
    QTreeWidgetItem* item =
        newItem(parent, after, new ChannelTreeItem(this, folder), parent ? kImageClosedFolder : kImageRoot);
    // A folder without a parent is the root. It is open from the start, which is why
    // getExpandedFolders does not list it.
    if (!parent) item->setExpanded(true);
    folderItems_[folder] = item;
    validate();
    return item;
}

void ChannelsTreeCtrlManager::getExpandedFolders(std::set<std::string>& out) const {
    // Folders still waiting to be opened count as open. Without them, a rebuild that comes before
    // their rows exist would lose them.
    out = pendingExpandedFolders_;
    for (const auto& [folder, item] : folderItems_)
        if (item->parent() && item->isExpanded())
            if (const FolderItemInfo* info = getFolderItemInfo(item)) out.insert(info->key);
}

// Adds to what `out` already holds. As it is a set, a channel filed in two of the sub-folders
// appears once. A row that is no folder adds nothing.
void ChannelsTreeCtrlManager::collectFolderChannels(QTreeWidgetItem* folderItem, bool recursive,
                                                    std::set<channels::Channel*>& out) const {
    if (!getFolderItemInfo(folderItem)) return;
    std::vector<QTreeWidgetItem*> stack{folderItem};
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            if (const ChannelItemInfo* info = getChannelItemInfo(child)) out.insert(info->channel);
            if (recursive) stack.push_back(child);
        }
    }
}

// Stops at the first child that is not a folder, relying on the rule that a folder's sub-folders
// stand before its channels. Where there is no sub-folder the caller's default comes back, and so
// it does for a null parent.
QTreeWidgetItem* ChannelsTreeCtrlManager::lastFolderChild(QTreeWidgetItem* parent, QTreeWidgetItem* byDefault) const {
    if (!parent) return byDefault;
    QTreeWidgetItem* last = nullptr;
    for (int i = 0; i < parent->childCount() && getFolderItemInfo(parent->child(i)); ++i) last = parent->child(i);
    return last ? last : byDefault;
}

// Walks the folder nodes and not the rows, so sub-folders without a row are looked at too. It adds
// up rows and not channels: one channel shown in two of the folders counts twice. A folder missing
// from the counts adds 0.
int ChannelsTreeCtrlManager::subtreeChannelCount(const tools::ChannelFolderNode* folder) const {
    if (!folder) return 0;
    int total = 0;
    std::vector<const tools::ChannelFolderNode*> stack{folder};
    while (!stack.empty()) {
        const tools::ChannelFolderNode* node = stack.back();
        stack.pop_back();
        const auto it = folderChannelCounts_.find(node);
        if (it != folderChannelCounts_.end()) total += it->second;
        for (const tools::ChannelFolderNode* child : node->getChildren()) stack.push_back(child);
    }
    return total;
}

void ChannelsTreeCtrlManager::pruneEmptyFolders(QTreeWidgetItem* item) {
    if (!hideEmptyFolders_) return;
    {
        UpdateGuard guard(*this);
        // Removing a folder can leave its parent empty as well, so the walk climbs until a folder
        // with channels below it. If A/B/C loses its last channel, C, B and A go in turn. The root
        // has no parent and therefore stays. The parent is read before the row is destroyed.
        while (item && item->parent()) {
            const FolderItemInfo* info = getFolderItemInfo(item);
            if (!info || subtreeChannelCount(info->folder) > 0) break;
            QTreeWidgetItem* parent = item->parent();
            destroyItem(item);
            item = parent;
        }
    }
    validate();
}

QTreeWidgetItem* ChannelsTreeCtrlManager::moveFolderItem(QTreeWidgetItem* folderItem, QTreeWidgetItem* newParent,
                                                         QTreeWidgetItem* after) {
    const FolderItemInfo* moved = getFolderItemInfo(folderItem);
    const FolderItemInfo* target = getFolderItemInfo(newParent);
    // The root cannot be moved, both ends have to be folders, and `after` has to be null or a
    // folder row, because folders stay ahead of channels.
    if (!moved || !target || !folderItem->parent() || (after && !getFolderItemInfo(after))) return nullptr;
    // Climbing from the new parent must not meet the moved folder; otherwise the folder would end
    // up inside its own subtree.
    for (QTreeWidgetItem* p = newParent; p; p = p->parent())
        if (p == folderItem) return nullptr;
    shared::ChannelFolders* folders = source_->folders();
    if (!storeRoot_ && folders) {
        // The caller names the folder to go behind, while the folder tree wants the one to go in
        // front of: with the siblings A, B, C and `after` = B, that is C.
        tools::ChannelFolderNode* before = nullptr;
        const auto& siblings = target->folder->getChildren();
        if (!after) {
            before = siblings.empty() ? nullptr : siblings.front();
        } else {
            const FolderItemInfo* afterInfo = getFolderItemInfo(after);
            auto it = std::find(siblings.begin(), siblings.end(), afterInfo->folder);
            if (it != siblings.end() && ++it != siblings.end()) before = *it;
        }
        if (before == moved->folder) before = nullptr;
        CThreadSafetyExLock guard(&folders->getLock());
        // The folder tree is changed before the rows, so a refusal returns with the display as it
        // was.
        if (!folders->moveFolder(moved->folder, target->folder, before)) return nullptr;
    }
    if (!storeRoot_) source_->saveFolders();
    {
        UpdateGuard guard(*this);
        QTreeWidgetItem* oldParent = folderItem->parent();
        // The subtree moves as it is: item data, check states and images go
        // with it; Qt forgets the expanded states of taken items.
        std::vector<QTreeWidgetItem*> expanded;
        // The open rows have to be noted before the take, and can be opened again just once they
        // are back in the view.
        std::vector<QTreeWidgetItem*> stack{folderItem};
        while (!stack.empty()) {
            QTreeWidgetItem* i = stack.back();
            stack.pop_back();
            if (i->isExpanded()) expanded.push_back(i);
            for (int c = 0; c < i->childCount(); ++c) stack.push_back(i->child(c));
        }
        moving_ = true;
        oldParent->takeChild(oldParent->indexOfChild(folderItem));
        // The index is read after the take, which matters for a move within one parent. Moving A
        // behind C in A, B, C: after the take C is at 1, so A goes to 2 and the order becomes B,
        // C, A. The channel counts belong to the folder nodes and need no change.
        newParent->insertChild(after ? newParent->indexOfChild(after) + 1 : 0, folderItem);
        moving_ = false;
        for (QTreeWidgetItem* i : expanded) i->setExpanded(true);
        // The old place and the new one have different ancestors, so both chains are refreshed.
        // The old parent may have lost its last channels, hence the pruning that follows.
        refreshAncestorTexts(oldParent);
        refreshAncestorTexts(folderItem);
        pruneEmptyFolders(oldParent);
    }
    validate();
    return folderItem;
}

void ChannelsTreeCtrlManager::deleteFolderItem(tools::ChannelFolderNode* folder) {
    QTreeWidgetItem* item = getFolderItem(folder);
    if (!item) return;
    // Keys and channels are gathered first, since the rows they are read from are destroyed
    // further down.
    std::set<std::string> keys;
    std::set<channels::Channel*> channels;
    std::vector<QTreeWidgetItem*> stack{item};
    while (!stack.empty()) {
        QTreeWidgetItem* i = stack.back();
        stack.pop_back();
        if (const FolderItemInfo* f = getFolderItemInfo(i)) {
            // The root's key is left out here and below: the root is emptied and not deleted, so a
            // channel filed in it stays filed in it.
            if (i->parent()) keys.insert(f->folder->getData().first);
        } else if (const ChannelItemInfo* c = getChannelItemInfo(i)) {
            channels.insert(c->channel);
        }
        for (int k = 0; k < i->childCount(); ++k) stack.push_back(i->child(k));
    }
    // The folder tree's own sub-folders count too, shown or not.
    std::vector<const tools::ChannelFolderNode*> nodes{folder};
    while (!nodes.empty()) {
        const tools::ChannelFolderNode* n = nodes.back();
        nodes.pop_back();
        if (n->getParent()) keys.insert(n->getData().first);
        for (const tools::ChannelFolderNode* c : n->getChildren()) nodes.push_back(c);
    }
    {
        UpdateGuard guard(*this);
        for (channels::Channel* channel : channels) {
            // Just the keys of the deleted folders are taken away. A channel filed in A and B
            // keeps B when A is deleted, and with it the row it has there.
            std::set<std::string> ids = source_->folderIds(channel);
            for (const std::string& key : keys) ids.erase(key);
            source_->setFolderIds(channel, ids);
            source_->saveChannel(channel);  // a failure leaves the others to do
        }
        QTreeWidgetItem* parent = item->parent();
        // The root stays, emptied (the folder tree empties its root too);
        // its channels come back below as they are filed now.
        if (parent)
            destroyItem(item);
        else
            while (item->childCount() > 0) destroyItem(item->child(item->childCount() - 1));
        // A deleted folder that was open opens nowhere again.
        for (const std::string& key : keys) pendingExpandedFolders_.erase(key);
        // The nodes are deleted after the rows, because onDeleteItem still reads a folder row's
        // node. With a store loaded the source's folders are not what is shown, so they are left
        // alone.
        if (shared::ChannelFolders* folders = source_->folders(); folders && !storeRoot_) {
            CThreadSafetyExLock guard2(&folders->getLock());
            folders->deleteFolder(folder);
        }
        if (!storeRoot_) source_->saveFolders();
        if (parent) pruneEmptyFolders(parent);
        // A channel that is now filed nowhere is placed again: insertChannel puts one without keys
        // under the root, provided it passes the filter.
        for (channels::Channel* channel : channels)
            if (source_->folderIds(channel).empty()) updateChannel(channel, nullptr);
    }
    validate();
}

// Undoes what insertChannelItem and insertFolderItem recorded. It runs from the row's destructor,
// while the parent can still be asked for. During deleteAllItems it does nothing, as the indexes
// are cleared there in one step.
void ChannelsTreeCtrlManager::onDeleteItem(QTreeWidgetItem* item) {
    if (clearingAll_) return;
    auto* own = ownItem(item);
    if (!own || !own->info()) return;
    if (own->info()->kind == ItemInfo::Channel) {
        const auto* c = static_cast<const ChannelItemInfo*>(own->info());
        if (ChannelTreeItem** first = channelItems_.find(c->channel)) {
            // `link` points at the pointer that leads to the current row, be it the list's head or
            // the link of the row before. Removing the first row and removing a later one are
            // therefore the same assignment.
            for (ChannelTreeItem** link = first; *link; link = &(*link)->nextOfChannel)
                if (*link == own) {
                    *link = own->nextOfChannel;
                    break;
                }
            own->nextOfChannel = nullptr;
            // An entry without rows is dropped, because insertChannel takes the presence of an
            // entry to mean that the channel has rows.
            if (!*first) channelItems_.erase(c->channel);
        }
        if (!moving_)
            if (const FolderItemInfo* parent = getFolderItemInfo(item->parent())) {
                // Matches the increment in insertChannelItem. pruneEmptyFolders relies on these
                // counts to tell an empty folder.
                auto count = folderChannelCounts_.find(parent->folder);
                if (count != folderChannelCounts_.end()) --count->second;
            }
        refreshAncestorTexts(item->parent());
    } else if (own->info()->kind == ItemInfo::Folder) {
        const auto* f = static_cast<const FolderItemInfo*>(own->info());
        forgetBatchFolderItems();
        folderItems_.erase(f->folder);
        if (!moving_) folderChannelCounts_.erase(f->folder);
        // An open folder whose row goes, for example because it became empty, will be opened again
        // when its row returns. deleteFolderItem takes these keys out afterwards, since its
        // folders do not come back.
        if (item->parent() && item->isExpanded()) pendingExpandedFolders_.insert(f->folder->getData().first);
    }
    // Comes last, because `c` and `f` above point into this info. From here data() has nothing to
    // ask the manager about this row.
    own->forgetInfo();
    veryLongNameItems_.erase(item);
}

// The item's type tells our items from others and the data's kind the
// folder from the channel, without a cast search.
const ChannelsTreeCtrlManager::FolderItemInfo* ChannelsTreeCtrlManager::getFolderItemInfo(
    const QTreeWidgetItem* item) const {
    // Null and items of another type give null, so callers can pass a parent or a neighbour
    // without testing it first.
    if (!item || item->type() != ChannelTreeItem::kType) return nullptr;
    const ItemInfo* info = static_cast<const ChannelTreeItem*>(item)->info();
    return info && info->kind == ItemInfo::Folder ? static_cast<const FolderItemInfo*>(info) : nullptr;
}

const ChannelsTreeCtrlManager::ChannelItemInfo* ChannelsTreeCtrlManager::getChannelItemInfo(
    const QTreeWidgetItem* item) const {
    if (!item || item->type() != ChannelTreeItem::kType) return nullptr;
    const ItemInfo* info = static_cast<const ChannelTreeItem*>(item)->info();
    return info && info->kind == ItemInfo::Channel ? static_cast<const ChannelItemInfo*>(info) : nullptr;
}

tools::ChannelFolderNode* ChannelsTreeCtrlManager::getSelectedFolder() const {
    if (!tree_) return nullptr;
    const FolderItemInfo* info = getFolderItemInfo(tree_->currentItem());
    return info ? info->folder : nullptr;
}

channels::Channel* ChannelsTreeCtrlManager::getSelectedChannel(tools::ChannelFolderNode** folder) const {
    // Set at the start, so that an early return leaves null behind. The folder is that of the
    // selected row, which matters when the channel has rows in several folders.
    if (folder) *folder = nullptr;
    if (!tree_) return nullptr;
    QTreeWidgetItem* item = tree_->currentItem();
    const ChannelItemInfo* info = getChannelItemInfo(item);
    if (!info) return nullptr;
    if (folder)
        if (const FolderItemInfo* parent = getFolderItemInfo(item->parent())) *folder = parent->folder;
    return info->channel;
}

QTreeWidgetItem* ChannelsTreeCtrlManager::getSelectionKeys(std::string& folderKey, std::string& channelGuid) const {
    folderKey.clear();
    channelGuid.clear();
    if (!tree_) return nullptr;
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item) return nullptr;
    // A selected folder leaves channelGuid empty, and selectItemByKeys takes an empty one to mean
    // the folder itself. A channel gives both keys, so the same one of its rows can be found
    // again.
    if (const FolderItemInfo* f = getFolderItemInfo(item)) {
        folderKey = f->key;
    } else if (const ChannelItemInfo* c = getChannelItemInfo(item)) {
        channelGuid = source_->channelGuid(c->channel);
        if (const FolderItemInfo* parent = getFolderItemInfo(item->parent())) folderKey = parent->key;
    }
    return item;
}

QTreeWidgetItem* ChannelsTreeCtrlManager::selectItemByKeys(const std::string& channelGuid,
                                                           const std::string& folderKey) {
    if (!tree_ || folderKey.empty()) return nullptr;
    QTreeWidgetItem* found = nullptr;
    tools::ChannelFolderNode* folder = findFolderNode(folderKey);
    // Just looks for the row and does not create one: a folder that is not shown ends the search
    // without a change to the selection.
    QTreeWidgetItem* folderItem = getFolderItem(folder);
    if (!folderItem) return nullptr;
    if (!channelGuid.empty()) {
        channels::Channel* channel = source_->findChannelByGuid(channelGuid);
        if (!channel) return nullptr;
        // The channel may have rows in several folders; the one below the remembered folder is
        // wanted.
        for (QTreeWidgetItem* item : channelItems(channel))
            if (item->parent() == folderItem) found = item;
    } else {
        found = folderItem;
    }
    if (!found) return nullptr;
    tree_->setCurrentItem(found);
    QTreeWidgetItem* above = found;
    // Goes up to two rows above the found one and brings that into view first, so the selection
    // has some context over it: for a row at position 10, that is position 8. Near the top it
    // stops at the first row. The second scroll then makes sure of the selected row itself.
    for (int i = 0; i < 2; ++i)
        if (QTreeWidgetItem* up = tree_->itemAbove(above)) above = up;
    tree_->scrollToItem(above, QAbstractItemView::EnsureVisible);
    tree_->scrollToItem(found, QAbstractItemView::EnsureVisible);
    return found;
}

std::string ChannelsTreeCtrlManager::describeItem(const QTreeWidgetItem* item) const { return describeTreeItem(item); }

// The caller gets a set of its own, which lets removeChannel and insertChannel delete rows, and so
// change the linked list, while they walk the result.
std::set<QTreeWidgetItem*> ChannelsTreeCtrlManager::channelItems(channels::Channel* channel) const {
    std::set<QTreeWidgetItem*> items;
    if (ChannelTreeItem* const* first = channelItems_.find(channel))
        for (ChannelTreeItem* item = *first; item; item = item->nextOfChannel) items.insert(item);
    return items;
}

std::vector<std::pair<channels::Channel*, std::vector<QTreeWidgetItem*>>> ChannelsTreeCtrlManager::sortedChannelIndex()
    const {
    std::vector<std::pair<channels::Channel*, std::vector<QTreeWidgetItem*>>> index;
    index.reserve(channelItems_.size());
    channelItems_.forEach([&index](channels::Channel* channel, ChannelTreeItem* first) {
        std::vector<QTreeWidgetItem*> items;
        for (ChannelTreeItem* item = first; item; item = item->nextOfChannel) items.push_back(item);
        // std::less gives a total order even for pointers to unrelated objects, which the plain <
        // operator does not promise.
        std::sort(items.begin(), items.end(), std::less<>());
        index.emplace_back(channel, std::move(items));
    });
    std::sort(index.begin(), index.end(), [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
    return index;
}

std::vector<QTreeWidgetItem*> ChannelsTreeCtrlManager::sortedChannelItems() const {
    std::vector<QTreeWidgetItem*> all;
    for (auto& [channel, items] : sortedChannelIndex()) all.insert(all.end(), items.begin(), items.end());
    return all;
}

// Counts rows and not channels: a channel shown in three folders adds 3.
size_t ChannelsTreeCtrlManager::countChannelInstances() const {
    size_t n = 0;
    channelItems_.forEach([&n](channels::Channel*, ChannelTreeItem* first) {
        for (ChannelTreeItem* item = first; item; item = item->nextOfChannel) ++n;
    });
    return n;
}

// ---- Placement

void ChannelsTreeCtrlManager::updateChannel(channels::Channel* channel, std::set<QTreeWidgetItem*>* outItems) {
    if (!channel) return;
    XLOG(updateChannelGroup) << "Updating channel: " << source_->shortName(channel) << std::endl;
    if (!tree_) return;
    // Rows are not moved or removed under an open editor. The channel waits in the set for
    // processPendingUpdates, and outItems is left as it was.
    if (isLabelEditing()) {
        pendingChannelUpdates_.insert(channel);
        return;
    }
    {
        UpdateGuard guard(*this);
        host_->onBeforeChannelUpdate(channel);
        // A rebuild's row says what it has read of the channel.
        const BatchRow* row = batchRow_ && batchRow_->channel == channel ? batchRow_ : nullptr;
        const bool passes = row || source_->passes(channel, filter_, alwaysShowErrorModeChannels_);
        // A channel that is filtered out or deleted loses its rows; any other goes through
        // insertChannel, which handles new and existing rows alike. The host hears of the update
        // before and after in both cases.
        if (!passes || (row ? row->deleted : source_->isDeleted(channel))) {
            XLOG(updateChannelGroup) << "- Channel has been filtered out - removing it." << std::endl;
            removeChannel(channel);
        } else {
            insertChannel(channel);
        }
        host_->onAfterChannelUpdate(channel);
        if (outItems) *outItems = channelItems(channel);
    }
    validate();
}

void ChannelsTreeCtrlManager::insertChannel(channels::Channel* channel) {
    const BatchRow* row = batchRow_ && batchRow_->channel == channel ? batchRow_ : nullptr;
    // Folders are filtered one by one just when the filter names some and the option that always
    // shows channels in error mode is off.
    const bool folderFiltered =
        !filter_.getChannelFolders().empty() &&
        !options::GlobalOptions::instance().basic().getAlwaysShowErrorModeChannelsInMyChannels();
    if (row && !folderFiltered && !channelItems_.find(channel)) {
        // A rebuild's channel, without items yet and with every folder of
        // its own to fill: an item in each, straight from the row's keys.
        const uint32_t* keys = batchKeyRefs_.data() + row->firstKey;
        size_t count = row->keyCount;
        uint32_t rootKey = 0;
        // A channel filed nowhere is shown under the root. Its key is put into a local variable,
        // so the loops below can read it through the same pointer as the row's own keys.
        if (!count) {
            rootKey = batchKeyOf(storeRoot_ ? storeRoot_->getData().first : shared::kRootChannelFolderGuid);
            keys = &rootKey;
            count = 1;
        }
        XLOG(updateChannelGroup) << "- Channel is in these folders:" << std::endl;
        for (size_t i = 0; i < count; ++i) XLOG(updateChannelGroup) << "  - " << batchKeys_[keys[i]] << std::endl;
        XLOG(updateChannelGroup) << "- Inserting new channel instances into the tree control..." << std::endl;
        for (size_t i = 0; i < count; ++i) placeInBatchFolder(channel, keys[i]);
        return;
    }
    // This set becomes the list of folders that still need a row. Take a channel shown in A and B
    // that is now filed in B and C: its row in A is removed, the row in B is in order and strikes
    // B off, and C is left for the insertion at the end.
    std::set<std::string> keys;
    if (row)
        for (uint32_t i = 0; i < row->keyCount; ++i) keys.insert(batchKeys_[batchKeyRefs_[row->firstKey + i]]);
    else
        keys = source_->folderIds(channel);
    if (keys.empty()) keys.insert(storeRoot_ ? storeRoot_->getData().first : shared::kRootChannelFolderGuid);
    XLOG(updateChannelGroup) << "- Channel is in these folders:" << std::endl;
    for (const std::string& key : keys) XLOG(updateChannelGroup) << "  - " << key << std::endl;
    if (folderFiltered) {
        for (auto it = keys.begin(); it != keys.end();) {
            if (folderPasses(*it)) {
                ++it;
                continue;
            }
            XLOG(updateChannelGroup) << "Ignoring channel folder because it is being filtered: " << *it << std::endl;
            // erase returns the iterator after the removed key, so the loop goes on without using
            // the one that became invalid.
            it = keys.erase(it);
        }
    }
    // The row the person has selected, if it has to move: the new one in
    // the same folder is selected in its place, so that the selection
    // (and an open or a key the person gave it, still queued) stays with
    // the channel.
    std::string selectedKey;
    // A rebuild's channels have no items yet: the set is copied (the
    // loop below changes it) only when there is one.
    if (channelItems_.find(channel)) {
        const std::set<QTreeWidgetItem*> existing = channelItems(channel);
        XLOG(updateChannelGroup) << "- Checking each existing channel instance in the tree control..." << std::endl;
        for (QTreeWidgetItem* item : existing) {
            XLOG(updateChannelGroup) << "  - Checking channel instance: " << describeItem(item) << std::endl;
            const ChannelItemInfo* info = getChannelItemInfo(item);
            const FolderItemInfo* parent = getFolderItemInfo(item->parent());
            if (!info || !parent) continue;
            XLOG(updateChannelGroup) << "  - The channel is in a folder: " << folderPath(parent->folder) << std::endl;
            const std::string& key = parent->folder->getData().first;
            if (!keys.count(key)) {
                XLOG(updateChannelGroup) << "  - The channel should not be in this folder - removing it." << std::endl;
                removeChannelItem(item);
            } else if (checkSortOrder(item, *info, false)) {
                XLOG(updateChannelGroup) << "- The channel is correctly positioned - leaving it in place." << std::endl;
                keys.erase(key);
                updateChannelItemImage(item);
            } else {
                XLOG(updateChannelGroup) << "  - The channel is not in the correct sort order - removing it."
                                         << std::endl;
                if (tree_->currentItem() == item) selectedKey = key;
                // The key stays in the set, so the loop below makes a new row in the same folder
                // at its proper place. If this removal took the emptied folder's row away too,
                // getFolderItemByKey creates that again.
                removeChannelItem(item);
            }
        }
    }
    XLOG(updateChannelGroup) << "- Inserting new channel instances into the tree control..." << std::endl;
    for (const std::string& key : keys) placeInFolder(channel, key);
    if (selectedKey.empty()) return;
    for (QTreeWidgetItem* item : channelItems(channel)) {
        const FolderItemInfo* parent = getFolderItemInfo(item->parent());
        if (parent && parent->folder->getData().first == selectedKey) {
            tree_->setCurrentItem(item);
            return;
        }
    }
}

void ChannelsTreeCtrlManager::placeInFolder(channels::Channel* channel, const std::string& key) {
    if (sortedBatch_) {
        placeInBatchFolder(channel, batchKeyOf(key));
        return;
    }
    XLOG(updateChannelGroup) << "  - Inserting new channel instance into folder: " << key << std::endl;
    // A key without a folder gives no row, and the channel is then not shown for that key.
    if (QTreeWidgetItem* folderItem = getFolderItemByKey(key)) insertChannelSorted(channel, folderItem);
}

void ChannelsTreeCtrlManager::placeInBatchFolder(channels::Channel* channel, uint32_t key) {
    XLOG(updateChannelGroup) << "  - Inserting new channel instance into folder: " << batchKeys_[key] << std::endl;
    // A rebuild asks for the same folders over and over.
    if (!batchFolderItems_[key].first) batchFolderItems_[key] = {true, getFolderItemByKey(batchKeys_[key])};
    if (QTreeWidgetItem* folderItem = batchFolderItems_[key].second) insertChannelSorted(channel, folderItem);
}

// Numbers the keys 0, 1, 2 and so on in the order they are first seen. batchKeys_ and
// batchFolderItems_ grow together here, so one number serves as the index into both.
uint32_t ChannelsTreeCtrlManager::batchKeyOf(const std::string& key) {
    const auto [at, added] = batchKeyIndex_.try_emplace(key, static_cast<uint32_t>(batchKeys_.size()));
    if (added) {
        batchKeys_.push_back(key);
        batchFolderItems_.emplace_back(false, nullptr);
    }
    return at->second;
}

QTreeWidgetItem* ChannelsTreeCtrlManager::insertChannelSorted(channels::Channel* channel, QTreeWidgetItem* folderItem) {
    // A rebuild in name order places its channels in that order, and a
    // folder's channels come after its sub-folders: the new one goes last,
    // where the walk below would put it.
    if (batchInNameOrder_) {
        const int count = folderItem->childCount();
        return insertChannelItem(channel, folderItem, count ? folderItem->child(count - 1) : nullptr);
    }
    QTreeWidgetItem* after = nullptr;
    // By name alone (without the sorting log), the new channel's name is
    // read once.
    const int order = filter_.getSortOrder();
    // Orders 2 to 4 have measures of their own; any other value sorts by name. With the sorting
    // log on, the comparisons go through compareChannels, which writes them to it.
    const bool byName = (order < 2 || order > 4) && !sortingGroup.enabled();
    const std::string name = byName ? source_->displayName(channel) : std::string();
    // A rebuild places its channels in the tree's order into folders it
    // has sorted itself: a channel that sorts after the folder's last one
    // goes at the end, as the walk below would put it.
    if (sortedBatch_ && folderItem->childCount() > 0) {
        QTreeWidgetItem* last = folderItem->child(folderItem->childCount() - 1);
        if (const ChannelItemInfo* info = getChannelItemInfo(last)) {
            const int rc = byName ? compareNoCase(name, source_->displayName(info->channel))
                                  : compareChannels(channel, info->channel);
            // An equal channel also goes to the end. If the new one sorts before the last, the
            // walk below finds its place.
            if (rc >= 0) return insertChannelItem(channel, folderItem, last);
        }
    }
    // Sub-folders have no channel info, so they just move `after` along and stay ahead of the
    // channels. The walk stops at the first channel that sorts later, so equals keep the order
    // they came in: into B, D, F a second D goes between D and F.
    for (int i = 0; i < folderItem->childCount(); ++i) {
        QTreeWidgetItem* child = folderItem->child(i);
        if (const ChannelItemInfo* info = getChannelItemInfo(child)) {
            const int rc = byName ? compareNoCase(name, source_->displayName(info->channel))
                                  : compareChannels(channel, info->channel);
            if (rc < 0) break;
        }
        after = child;
    }
    return insertChannelItem(channel, folderItem, after);
}

QTreeWidgetItem* ChannelsTreeCtrlManager::insertChannelItem(channels::Channel* channel, QTreeWidgetItem* folderItem,
                                                            QTreeWidgetItem* after) {
    if (!tree_ || !channel) return nullptr;
    // The image comes from the host's rules at once; the new item's text is
    // asked for when it is first shown.
    auto* item = new ChannelTreeItem(this, channel);
    newItem(folderItem, after, item, -1);
    ChannelTreeItem*& first = channelItems_[channel];
    // The new row becomes the head of the channel's list, so no walk is needed to add it.
    // onDeleteItem unlinks it again.
    item->nextOfChannel = first;
    first = item;
    if (const FolderItemInfo* parent = getFolderItemInfo(folderItem)) ++folderChannelCounts_[parent->folder];
    refreshAncestorTexts(item);
    validate();
    return item;
}

void ChannelsTreeCtrlManager::removeChannelItem(QTreeWidgetItem* item) {
    const ChannelItemInfo* info = getChannelItemInfo(item);
    if (!info) return;
    // The channel and the parent are read first, since the info lives in the row that is about to
    // be destroyed. The host is told at the end, when the row and any folders it left empty are
    // gone.
    channels::Channel* channel = info->channel;
    QTreeWidgetItem* parent = item->parent();
    destroyItem(item);
    pruneEmptyFolders(parent);
    validate();
    host_->onChannelItemRemoved(channel);
}

void ChannelsTreeCtrlManager::removeChannel(channels::Channel* channel) {
    for (QTreeWidgetItem* item : channelItems(channel)) removeChannelItem(item);
}

void ChannelsTreeCtrlManager::updateChannelItemImage(QTreeWidgetItem* item) { updateChannelItemImage(item, true); }

void ChannelsTreeCtrlManager::updateChannelItemImage(QTreeWidgetItem* item, bool refreshText) {
    if (!tree_ || !item) return;
    int image = kImageNone;
    bool bold = false;
    // A host that returns true has settled the image and the weight. Otherwise a channel row shows
    // the error image if it cannot be checked, else the checked or unchecked one, and just the
    // checked one is bold.
    if (!host_->getChannelItemImage(item, image, bold) && getChannelItemInfo(item)) {
        if (!host_->canCheckChannelItem(item, false)) {
            image = kImageError;
            bold = false;
        } else if (isChannelItemChecked(item)) {
            image = kImageChecked;
            bold = true;
        } else {
            image = kImageUnchecked;
            bold = false;
        }
    }
    // Goes over the host's choice too.
    if (boldAllChannels_) bold = true;
    if (auto* own = ownItem(item)) {
        own->setImageIndex(image);
    } else {
        const QVariant shown = item->data(0, kImageIndexRole);
        if (!shown.isValid() || shown.toInt() != image) setImage(item, image);
    }
    const QVariant fontData = item->data(0, Qt::FontRole);
    // A row without a font of its own is drawn in the default font, so that font's weight is the
    // one to compare with. Setting a font just on a difference spares the row a stored font and
    // the view a notice.
    if ((fontData.isValid() ? fontData.value<QFont>().bold() : QFont().bold()) != bold) {
        QFont font = item->font(0);
        font.setBold(bold);
        item->setFont(0, font);
    }
    if (refreshText)
        if (auto* own = ownItem(item)) own->refreshText();
}

void ChannelsTreeCtrlManager::updateAllChannelItemImages() {
    // In the order of the channels' addresses and then the items', as
    // every walk of the index goes that the host can see.
    for (QTreeWidgetItem* item : sortedChannelItems()) updateChannelItemImage(item);
}

void ChannelsTreeCtrlManager::applyChannelFilter() {
    // Until the source runs, no channels are placed and the tree shows just its folders.
    if (!source_->isRunning()) return;
    // In name order (the default), each channel goes at the end of its
    // folders without a walk of them.
    const int order = filter_.getSortOrder();
    const bool byName = (order < 2 || order > 4) && !sortingGroup.enabled();
    // One pass over the channels: each one's record is read while it is at
    // hand, not again in every step of the placement.
    batchRows_.clear();
    batchKeyRefs_.clear();
    batchKeys_.clear();
    batchKeyIndex_.clear();
    batchFolderItems_.clear();
    // batchNames_ is not emptied with the other lists, so its strings can be filled again without
    // new allocations. `names` says how many of its entries belong to this pass; those beyond it
    // are left over and must not be sorted in.
    size_t names = 0;
    uint32_t lastKey = UINT32_MAX;
    for (channels::Channel* channel : source_->allChannels()) {
        if (!source_->passes(channel, filter_, alwaysShowErrorModeChannels_)) continue;
        BatchRow row{channel, static_cast<uint32_t>(batchKeyRefs_.size()), 0, source_->isDeleted(channel)};
        // A deleted channel is only removed: its folders are not needed.
        if (!row.deleted)
            source_->visitFolderIds(channel, [this, &lastKey](const std::string& id) {
                // Channels of a folder often come together: the key of the
                // one before is compared before any is hashed.
                if (lastKey == UINT32_MAX || batchKeys_[lastKey] != id) lastKey = batchKeyOf(id);
                batchKeyRefs_.push_back(lastKey);
            });
        // The keys of all channels stand in one list, and a row notes its own stretch of it. If
        // five keys stood there before and this channel added two, firstKey is 5 and keyCount is 7
        // - 5 = 2.
        row.keyCount = static_cast<uint32_t>(batchKeyRefs_.size() - row.firstKey);
        if (byName) {
            // Names lower-cased once compare byte by byte as compareNoCase
            // does.
            if (names == batchNames_.size()) batchNames_.emplace_back();
            auto& [key, at] = batchNames_[names++];
            key = source_->displayName(channel);
            // std::string compares its bytes as unsigned values, as compareNoCase does through
            // lowerAscii, so bytes above 127 sort alike in both.
            for (char& c : key) c = static_cast<char>(lowerAscii(c));
            at = static_cast<uint32_t>(batchRows_.size());
        }
        batchRows_.push_back(row);
    }
    UpdateGuard guard(*this);
    // The wait cursor appears from 50 channels on, and just where an application object exists to
    // set it. The same flag decides on the restore at the end, which keeps the two calls paired.
    const bool wait = batchRows_.size() >= 50 && QApplication::instance();
    if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
    // Channels of the same name keep the order the walk would leave them
    // in, their rows' order. The pairs move with the sort, which so reads
    // its keys in a row instead of all over the table.
    if (byName) std::sort(batchNames_.begin(), batchNames_.begin() + static_cast<ptrdiff_t>(names));
    channelItems_.reserve(batchRows_.size());
    // Each has just passed the filter: placing it does not test it again.
    sortedBatch_ = true;
    // Lets insertChannelSorted append without comparing. That gives the right order just while
    // channels arrive sorted, into folders holding none that were placed before this pass.
    batchInNameOrder_ = byName;
    for (size_t i = 0; i < batchRows_.size(); ++i) {
        // With beta as row 0 and alpha as row 1, the sorted names are (alpha, 1), (beta, 0), so
        // row 1 is placed first. In the other sort orders the rows go in as they were read, and
        // insertChannelSorted finds their places.
        batchRow_ = &batchRows_[byName ? batchNames_[i].second : i];
        updateChannel(batchRow_->channel, nullptr);
    }
    // The batch state is dropped, so a later updateChannel for one of these channels asks the
    // source again and does not rely on what was read here.
    batchRow_ = nullptr;
    sortedBatch_ = false;
    batchInNameOrder_ = false;
    forgetBatchFolderItems();
    if (wait) QApplication::restoreOverrideCursor();
}

int ChannelsTreeCtrlManager::compareChannels(channels::Channel* c1, channels::Channel* c2) {
    XLOG(sortingGroup) << "COMPARE CHANNELS: channel1=" << source_->shortName(c1)
                       << " ; channel2=" << source_->shortName(c2) << std::endl;
    int rc = 0;
    // A negative result puts c1 above c2. The three measures show the larger value first, so the
    // signs are turned round: 5 unviewed items against 2 give -1. Equal values, and the orders
    // without a case, are decided by the display names.
    switch (filter_.getSortOrder()) {
        case 2: {
            const int32_t n1 = source_->unviewedCount(c1), n2 = source_->unviewedCount(c2);
            XLOG(sortingGroup) << "- nUnviewedFeedItems1=" << n1 << " ; nUnviewedFeedItems2=" << n2 << std::endl;
            rc = n1 < n2 ? 1 : (n1 > n2 ? -1 : 0);
            break;
        }
        case 3: {
            const int64_t t1 = source_->lastFetchTime(c1), t2 = source_->lastFetchTime(c2);
            XLOG(sortingGroup) << "- lastFeedUpdateTime1=" << t1 << " ; lastFeedUpdateTime2=" << t2 << std::endl;
            rc = t1 < t2 ? 1 : (t1 > t2 ? -1 : 0);
            break;
        }
        case 4: {
            const int64_t t1 = source_->lastNewItemTime(c1), t2 = source_->lastNewItemTime(c2);
            XLOG(sortingGroup) << "- lastNewItemTime1=" << t1 << " ; lastNewItemTime2=" << t2 << std::endl;
            rc = t1 < t2 ? 1 : (t1 > t2 ? -1 : 0);
            break;
        }
        default:
            break;
    }
    if (rc == 0) {
        XLOG(sortingGroup) << "- Falling back to alphabetical ordering of the display names." << std::endl;
        rc = compareNoCase(source_->displayName(c1), source_->displayName(c2));
    }
    XLOG(sortingGroup) << "- Returning rc=" << rc << std::endl;
    return rc;
}

bool ChannelsTreeCtrlManager::checkSortOrder(QTreeWidgetItem* item, const ChannelItemInfo& info, bool throwOnError) {
    QTreeWidgetItem* parent = item->parent();
    const int at = childIndex(parent, item, tree_);
    // Just the two direct neighbours are compared, which is enough when the other rows are in
    // order among themselves. A folder row or a missing neighbour has no channel info and so
    // cannot be in the wrong order; an equal one is accepted on either side.
    QTreeWidgetItem* prev = at > 0 ? (parent ? parent->child(at - 1) : tree_->topLevelItem(at - 1)) : nullptr;
    QTreeWidgetItem* next = parent ? parent->child(at + 1) : tree_->topLevelItem(at + 1);
    const ChannelItemInfo* neighbour = nullptr;
    const char* which = nullptr;
    if (const ChannelItemInfo* p = getChannelItemInfo(prev); p && compareChannels(p->channel, info.channel) > 0) {
        neighbour = p;
        which = "- prev channel = ";
    } else if (const ChannelItemInfo* n = getChannelItemInfo(next);
               n && compareChannels(n->channel, info.channel) < 0) {
        neighbour = n;
        which = "- next channel = ";
    }
    if (!neighbour) return true;
    // insertChannel passes false and takes the answer as a reason to place the row anew. With
    // true, the error text names both channels and adds the filter, whose sort order decides the
    // comparison.
    if (!throwOnError) return false;
    std::ostringstream text;
    text << "Sort order error for \"" << source_->displayName(info.channel) << "\":\n"
         << which << "\"" << source_->displayName(neighbour->channel) << "\"\n- channel filter:\n";
    std::ostringstream dump;
    filter_.dump(dump, "    ");
    text << dump.str();
    throw std::runtime_error(text.str());
}

// ---- Channel stores

void ChannelsTreeCtrlManager::load(const esync::ChannelStore& store,
                                   std::map<channels::Channel*, const esync::ChannelEntry*>* map) {
    if (!tree_) return;
    {
        UpdateGuard guard(*this);
        deleteAllItems();
        // Switches the lookups to the store. As long as it is set, moving or deleting a folder
        // changes the rows without saving to the source's folders.
        storeRoot_ = store.getRootFolder();
        storeFolderIndex_.clear();
        std::vector<tools::ChannelFolderNode*> stack{store.getRootFolder()};
        while (!stack.empty()) {
            tools::ChannelFolderNode* node = stack.back();
            stack.pop_back();
            // The index has to be complete before populate runs, because updateChannel finds a
            // channel's folder through it by key.
            storeFolderIndex_[node->getData().first] = node;
            for (tools::ChannelFolderNode* child : node->getChildren()) stack.push_back(child);
        }
        insertFolderTree(store.getRootFolder());
        populate(store, store.getRootFolder(), map);
    }
    validate();
}

void ChannelsTreeCtrlManager::populate(const esync::ChannelStore& store, const tools::ChannelFolderNode* folder,
                                       std::map<channels::Channel*, const esync::ChannelEntry*>* map) {
    if (const esync::ChannelEntryList* entries = store.getFolderChannels(folder))
        for (const auto& entry : *entries) {
            channels::Channel* channel = source_->createTemporaryChannel(
                entry->name, entry->feedUrl.toString(), entry->homeUrl.toString(), folder->getData().first);
            // An entry that no channel could be made from is passed over, and the rest of the
            // folder goes on.
            if (!channel) continue;
            // Recorded before the channel is shown, so the destructor also destroys one that the
            // filter keeps out of the tree.
            ownedChannels_.insert(channel);
            updateChannel(channel, nullptr);
            // The map takes in the channels that were created, with or without a row. Its entry
            // pointers belong to the store, which therefore has to outlive their use.
            if (map) (*map)[channel] = entry.get();
        }
    for (const tools::ChannelFolderNode* child : folder->getChildren()) populate(store, child, map);
}
