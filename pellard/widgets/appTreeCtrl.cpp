/*
 * A tree widget that decides selection, folder opening, dragging and its context menu itself and
 * offers keys, clicks and commands to an owner. A left press notes its point in buttonDown_; a
 * move far enough from there begins a drag, the timer then scrolls and opens folders, and the
 * release queues onDrop. A folder's state lives in the view while it has children and in its image
 * number while it has none, so the folder routines keep the two in step. The timing values and the
 * current tree are shared by the trees of the process, and the current tree follows the focus and
 * the last context menu.
 */
#include "pellard/widgets/appTreeCtrl.h"

#include "config/iniFileStore.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/imageList.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/widgets/treeCtrlIterator.h"
#include "uiLib/debugSettings.h"
#include "users/userProfile.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

// These defaults answer false, "not handled": a key then goes on to the tree's own handling, and a
// menu command is emitted as commandChosen.
bool CAppTreeCtrlParent::onTreeCommand(CAppTreeCtrl*, uint32_t) { return false; }
bool CAppTreeCtrlParent::onTreeUpdateCommandUI(CAppTreeCtrl*, uint32_t, uiLib::CommandState&) { return false; }
bool CAppTreeCtrlParent::onTreeItemActivated(CAppTreeCtrl*, QTreeWidgetItem*) { return false; }
bool CAppTreeCtrlParent::onTreeKey(CAppTreeCtrl*, int, uint32_t) { return false; }
void CAppTreeCtrlParent::onTreeItemCheckChanged(CAppTreeCtrl*, QTreeWidgetItem*, bool) {}
bool CAppTreeCtrlParent::onTreeMiddleClick(CAppTreeCtrl*, QTreeWidgetItem*, uint32_t) { return false; }
bool CAppTreeCtrlParent::onTreeMiddleDoubleClick(CAppTreeCtrl*, QTreeWidgetItem*, uint32_t) { return false; }

namespace {
constexpr int kImageRole = Qt::UserRole + 1;  // as the list and tree routines keep it

// Shared by every tree, rewritten by each create().
struct TreeTuning {
    bool noClickHack = false;
    int timerInterval = 50;
    // Height in rows of the zone at the top and bottom edge where a drag scrolls.
    int scrollLines = 2;
    // Ticks between two scroll steps, so a smaller number scrolls faster: 5 ticks of 50 ms give
    // one row every 250 ms, and the 2 used outside the view one row every 100 ms.
    int scrollSpeed = 5;
    int scrollSpeedOutside = 2;
    int autoOpenTicks = 20;
};
TreeTuning gTuning;
// A QPointer, so it turns null by itself when the tree it points to is destroyed.
QPointer<CAppTreeCtrl> gCurrentTree;

// The editor of a row gets the row's text once, when it opens. A row
// refreshed while it is open (its count, its image, a new folder's first
// paint) would put the text back, dropping the selection the editor opened
// with and what the person had typed.
class OpenEditorKeeper : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        // The mark sits on the editor widget, not on the row, so each newly created editor is
        // filled once and later refreshes of the row pass it by.
        if (editor->property(kFilled).toBool()) return;
        editor->setProperty(kFilled, true);
        QStyledItemDelegate::setEditorData(editor, index);
    }

private:
    static constexpr const char* kFilled = "rivnoEditorFilled";
};
}  // namespace

// Without an owner the calls go to noOwner_, so owner_ is used everywhere without a null test.
CAppTreeCtrl::CAppTreeCtrl(CAppTreeCtrlParent* owner, QWidget* parent)
    : QTreeWidget(parent), owner_(owner ? owner : &noOwner_) {
    setHeaderHidden(true);
    setColumnCount(1);
    // dragTimerTick relies on this too: it takes the height of the first row for that of every
    // row.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // mouseDoubleClickEvent opens and closes folders itself, through expandItem, which keeps the
    // locks and the folder images.
    setExpandsOnDoubleClick(false);
    // The scroll bar counts rows in this mode, so scrollStep's change of 1 moves the view by one
    // row.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setItemDelegate(new OpenEditorKeeper(this));
    dragTimer_.setParent(this);
    connect(&dragTimer_, &QTimer::timeout, this, &CAppTreeCtrl::dragTimerTick);
    // Collapses that reach the view by other ways than expandItem still
    // honour the locks.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        // Opening the item again emits itemExpanded, so the folder image follows through the
        // connection below.
        if (lockedAgainstCollapse(item)) item->setExpanded(true);
    });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { updateFolderImage(item); });
    create();
}

CAppTreeCtrl::~CAppTreeCtrl() {
    // Cleared first thing, so that currentTree() does not hand out a tree whose base classes are
    // already being taken down.
    if (gCurrentTree == this) gCurrentTree = nullptr;
}

// The tuning belongs to all trees: calling this for one tree changes the others as well, though a
// running drag timer keeps the interval it was started with. The section only concerns this tree's
// expand buttons.
bool CAppTreeCtrl::create(const std::string& settingsSection) {
    gTuning.noClickHack = uiLib::getDebugBool("DisableAppTreeCtrlLeftButtonDownHack", false);
    // At least 1, as an interval of 0 would make the timer fire whenever the event loop is idle.
    gTuning.timerInterval = std::max(1, uiLib::getDebugInt("AppTreeCtrlTimerInterval", 50));
    gTuning.scrollLines = uiLib::getDebugInt("AppTreeCtrlAutoScrollThresholdLineCount", 2);
    // At least 1, because dragTimerTick divides the tick count by it; the same goes for the speed
    // outside the view.
    gTuning.scrollSpeed = std::max(1, uiLib::getDebugInt("AppTreeCtrlAutoScrollSpeed", 5));
    gTuning.scrollSpeedOutside = std::max(1, uiLib::getDebugInt("AppTreeCtrlAutoScrollSpeed2", 2));
    gTuning.autoOpenTicks = uiLib::getDebugInt("AppTreeCtrlAutoOpenTickCount", 20);
    if (!settingsSection.empty()) {
        users::UserProfile* profile = users::currentProfile();
        config::Store* store = profile ? profile->getUserConfigStore() : nullptr;
        if (store) {
            bool buttons = store->getBool(settingsSection, "HasButtons", false);
            bool linesAtRoot = store->getBool(settingsSection, "LinesAtRoot", false);
            // The view has a single switch for both settings, so either of them turns the expand
            // buttons on. Without a profile or store it stays as it was.
            setRootIsDecorated(buttons || linesAtRoot);
        }
    }
    return true;
}

void CAppTreeCtrl::setContextMenu(int32_t menuId, int32_t defaultItemId) {
    menuId_ = menuId;
    menuDefault_ = defaultItemId;
}

void CAppTreeCtrl::setOneClick(bool on) {
    oneClick_ = on;
    setMouseTracking(on);
}

void CAppTreeCtrl::setMultipleSelection(bool on) {
    // Leaving multiple selection keeps one of the selected items and drops the rest. Which one
    // stays follows the set's pointer order, not the order of the rows.
    if (!on && multipleSelection_) {
        std::set<QTreeWidgetItem*> selected;
        collectSelectedTreeItems(this, selected);
        clearTreeSelection(this);
        if (!selected.empty()) {
            setCurrentItem(*selected.begin());
            (*selected.begin())->setSelected(true);
        }
    }
    multipleSelection_ = on;
    // With several items the clicks and keys below decide the selection,
    // not the view.
    setSelectionMode(on ? QAbstractItemView::NoSelection : QAbstractItemView::SingleSelection);
}

// The list is kept by pointer, so it has to outlive its use here. Dropping icons_ makes the next
// setItemImage build them from the new list; rows already in the tree keep their icon until their
// image is set again.
void CAppTreeCtrl::setImageList(const uiLib::ImageList* images, int openImage, int closedImage, int thirdImage) {
    images_ = images;
    icons_.clear();
    openImage_ = openImage;
    closedImage_ = closedImage;
    thirdImage_ = thirdImage;
}

void CAppTreeCtrl::setItemImage(QTreeWidgetItem* item, int image) {
    if (!item) return;
    // The number is stored even without an image list or when it is out of range, because the
    // folder rules go by the number and not by the icon. In those cases the row's icon stays as it
    // was.
    item->setData(0, kImageRole, image);
    if (!images_ || image < 0 || image >= images_->count()) return;
    // One icon per image, shared by every item that shows it.
    if (icons_.size() != static_cast<size_t>(images_->count())) {
        // Built at the first use after setImageList, and again when the number of images has
        // changed: 12 icons against a list of 13 are all made anew.
        icons_.clear();
        for (int i = 0; i < images_->count(); ++i) icons_.emplace_back(images_->image(i));
    }
    item->setIcon(0, icons_[static_cast<size_t>(image)]);
}

int CAppTreeCtrl::itemImage(const QTreeWidgetItem* item) const { return treeItemImage(item); }

QTreeWidgetItem* CAppTreeCtrl::insertItem(const std::string& text, QTreeWidgetItem* parent, int image, intptr_t data) {
    // The first child moves the folder's state from its image to the view. The state is therefore
    // read before the child exists and set again after: an empty folder showing the open image
    // ends up expanded, one showing the closed image collapsed.
    bool remember = parent && hasFolderImages() && parent->childCount() == 0;
    bool wasExpanded = remember && isFolderExpanded(parent);
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, QString::fromStdString(text));
    setItemData(item, data);
    if (image >= 0) setItemImage(item, image);
    // A row shows a check box only once it has a check state, so each new row needs one even
    // though it starts unticked.
    if (checkBoxes_) item->setCheckState(0, Qt::Unchecked);
    if (parent) {
        if (lockedAgainstCollapse(parent) && !parent->isExpanded()) parent->setExpanded(true);
        if (remember) parent->setExpanded(wasExpanded);
    }
    return item;
}

// Folder rules.

bool CAppTreeCtrl::isFolderItem(const QTreeWidgetItem* item) const {
    if (!item) return false;
    // Without folder images only children make a folder. With them the image decides, so an empty
    // folder still counts as one.
    if (!hasFolderImages()) return item->childCount() > 0;
    int image = itemImage(item);
    // A negative thirdImage_ stands for "none" and must not match a row whose own number is
    // negative.
    return image == openImage_ || image == closedImage_ || (thirdImage_ >= 0 && image == thirdImage_);
}

bool CAppTreeCtrl::isFolderExpanded(const QTreeWidgetItem* item) const {
    if (!item) return false;
    // With children the view knows the answer. Without them the image tells it, the third image
    // counting as open; with no folder images either, the item counts as expanded.
    if (item->childCount() > 0) return item->isExpanded();
    if (!hasFolderImages()) return true;
    int image = itemImage(item);
    return image == openImage_ || (thirdImage_ >= 0 && image == thirdImage_);
}

bool CAppTreeCtrl::lockedAgainstCollapse(const QTreeWidgetItem* item) const {
    // With allFoldersLocked_ the answer is true even for a null item, as keyPressEvent may pass
    // one. rootLocked_ covers the first top-level item only, not its siblings.
    return allFoldersLocked_ || (rootLocked_ && item && !item->parent() && item == topLevelItem(0));
}

void CAppTreeCtrl::updateFolderImage(QTreeWidgetItem* item) {
    if (!item || !hasFolderImages() || !isFolderItem(item)) return;
    // The locked root keeps the image it was given, whether that is a folder image or not.
    if (rootLocked_ && item == topLevelItem(0)) return;
    setItemImage(item, isFolderExpanded(item) ? openImage_ : closedImage_);
}

bool CAppTreeCtrl::expandItem(QTreeWidgetItem* item, Expand how) {
    if (!item) return false;
    // A lock forbids closing only: Expand still goes through, and so does a Toggle that would open
    // the folder.
    if (lockedAgainstCollapse(item)) {
        if (how == Expand::Collapse) return false;
        if (how == Expand::Toggle && isFolderItem(item) && isFolderExpanded(item)) return false;
    }
    // For a folder without children the image is the only state, so Toggle has to know the old
    // one. With closed image 2 and open image 3, a childless folder showing 2 turns to 3, and the
    // next Toggle brings it back to 2.
    int before = itemImage(item);
    bool hasChildren = item->childCount() > 0;
    if (hasChildren) {
        if (how == Expand::Expand)
            item->setExpanded(true);
        else if (how == Expand::Collapse)
            item->setExpanded(false);
        else
            item->setExpanded(!item->isExpanded());
    }
    if (hasFolderImages() && isFolderItem(item) && !(rootLocked_ && item == topLevelItem(0))) {
        // Stands for Collapse. A Toggle with children reads isExpanded() after the change above,
        // so the image shows what the view really did.
        int image = closedImage_;
        if (how == Expand::Expand)
            image = openImage_;
        else if (how == Expand::Toggle && hasChildren)
            image = item->isExpanded() ? openImage_ : closedImage_;
        else if (how == Expand::Toggle)
            image = before == closedImage_ ? openImage_ : closedImage_;
        setItemImage(item, image);
    }
    // Painted at once during a drag, rather than when the event loop next gets to it.
    if (isDragging()) viewport()->repaint();
    // True means the request was not refused, not that anything changed: expanding an open folder
    // also returns true.
    return true;
}

void CAppTreeCtrl::expandAllFolders() {
    // The row at the top of the view is remembered, because folders opening above it would push it
    // down and out of sight; it is scrolled back to the top afterwards.
    QTreeWidgetItem* first = itemAt(QPoint(1, 1));
    CTreeCtrlIterator it(this);
    for (QTreeWidgetItem* item = it.next(); item; item = it.next())
        if (isFolderItem(item)) expandItem(item, Expand::Expand);
    if (first) scrollToItem(first, QAbstractItemView::PositionAtTop);
}

void CAppTreeCtrl::collapseAllFolders() {
    CTreeCtrlIterator it(this);
    for (QTreeWidgetItem* item = it.next(); item; item = it.next())
        if (isFolderItem(item)) expandItem(item, Expand::Collapse);
}

void CAppTreeCtrl::collapseOtherFolders() {
    QTreeWidgetItem* selected = currentItem();
    // Also covers a tree with no current item, since a null item is no folder.
    if (!isFolderItem(selected)) {
        QApplication::beep();
        return;
    }
    CTreeCtrlIterator it(this);
    for (QTreeWidgetItem* item = it.next(); item; item = it.next()) {
        if (!isFolderItem(item) || item == selected) continue;
        // The pair is tested both ways round, so the folders above the selected one and those
        // below it are left alone. With B selected in A/B/C, A and C keep their state while an
        // unrelated folder D is closed.
        if (isTreeItemUnder(selected, item, this) || isTreeItemUnder(item, selected, this)) continue;
        expandItem(item, Expand::Collapse);
    }
}

// Copies text, icon, data and image number, then the children. The copy goes right behind `after`,
// or to the front when that is null. newParent must lie outside the item's own branch, or the loop
// over the children would come upon the new copy itself.
QTreeWidgetItem* CAppTreeCtrl::copyItemTree(QTreeWidgetItem* item, QTreeWidgetItem* newParent, QTreeWidgetItem* after) {
    if (!item) return nullptr;
    auto* copy = new QTreeWidgetItem;
    copy->setText(0, item->text(0));
    copy->setIcon(0, item->icon(0));
    copy->setData(0, Qt::UserRole, item->data(0, Qt::UserRole));
    copy->setData(0, kImageRole, item->data(0, kImageRole));
    if (newParent) {
        int at = after ? newParent->indexOfChild(after) + 1 : 0;
        newParent->insertChild(at, copy);
    } else {
        int at = after ? indexOfTopLevelItem(after) + 1 : 0;
        insertTopLevelItem(at, copy);
    }
    for (int i = 0; i < item->childCount(); ++i)
        copyItemTree(item->child(i), copy, copy->childCount() ? copy->child(copy->childCount() - 1) : nullptr);
    // Done once the copy hangs in its place with its children, as an item can only be expanded
    // through the view it belongs to.
    if (isFolderItem(item)) copy->setExpanded(item->isExpanded());
    return copy;
}

// Owner calls.

void CAppTreeCtrl::ensureSelection() {
    // Leaves an existing selection alone and otherwise takes the row at the top of the view; an
    // empty tree stays without one.
    if (!selectedItems().isEmpty()) return;
    if (QTreeWidgetItem* first = itemAt(QPoint(1, 1))) {
        setCurrentItem(first);
        first->setSelected(true);
    }
}

// The default accepts every target. An override may put another item to highlight and drop on, and
// a value for onDrop, through the two pointers. It is asked at each move of a drag and once more
// at the end, so it should only answer and change nothing.
bool CAppTreeCtrl::canDrop(QTreeWidgetItem*, QTreeWidgetItem*, const QPoint&, QTreeWidgetItem**, intptr_t*) {
    return true;
}
bool CAppTreeCtrl::canStartDrag(QTreeWidgetItem*) { return true; }
void CAppTreeCtrl::onDrop(QTreeWidgetItem*, QTreeWidgetItem*, intptr_t) {}
bool CAppTreeCtrl::onItemActivated(QTreeWidgetItem* item) { return owner_->onTreeItemActivated(this, item); }
bool CAppTreeCtrl::onOwnerKey(int key, uint32_t modifiers) { return owner_->onTreeKey(this, key, modifiers); }
void CAppTreeCtrl::onItemCheckChanged(QTreeWidgetItem* item, bool checked) {
    owner_->onTreeItemCheckChanged(this, item, checked);
}
bool CAppTreeCtrl::onMiddleClick(QTreeWidgetItem* item, uint32_t modifiers) {
    return owner_->onTreeMiddleClick(this, item, modifiers);
}
bool CAppTreeCtrl::onMiddleDoubleClick(QTreeWidgetItem* item, uint32_t modifiers) {
    return owner_->onTreeMiddleDoubleClick(this, item, modifiers);
}

bool CAppTreeCtrl::onCommand(uint32_t id) { return owner_->onTreeCommand(this, id); }
bool CAppTreeCtrl::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    return owner_->onTreeUpdateCommandUI(this, id, state);
}

CAppTreeCtrl* CAppTreeCtrl::currentTree() { return gCurrentTree; }

bool CAppTreeCtrl::onKey(int key, uint32_t modifiers) {
    // While a menu or another popup is open the key belongs to that.
    if (QApplication::activePopupWidget()) return false;
    if (!isDragging() && onOwnerKey(key, modifiers)) return true;
    // During a drag the keys act on the folder under the pointer instead of the current item, and
    // the owner is not asked.
    QTreeWidgetItem* item = isDragging() ? hover_ : currentItem();
    if (!item) return false;
    if (key == Qt::Key_Space && checkBoxes_) {
        // The owner hears the new state before the item has it. False lets keyPressEvent go on and
        // change the tick itself, so returning true here would leave the box as it was.
        if (modifiers == 0) onItemCheckChanged(item, item->checkState(0) != Qt::Checked);
        return false;
    }
    // In a dialog Enter is left to the default button; Space still opens and closes folders there.
    bool inDialog = qobject_cast<QDialog*>(window()) != nullptr;
    bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if ((key == Qt::Key_Space || (enter && !inDialog)) && modifiers == 0 && isFolderItem(item)) {
        expandItem(item, Expand::Toggle);
        // Restarts the wait for automatic opening, so that a folder just closed by key during a
        // drag is not opened again at the next tick.
        hoverTicks_ = 0;
        viewport()->update();
        return true;
    }
    return false;
}

void CAppTreeCtrl::keyPressEvent(QKeyEvent* event) {
    // While a label is edited, a key that reaches the tree is one its
    // editor passed on (Enter, which also ends the edit): acted on here, it
    // opened the channel or opened or closed the folder, and that change of
    // the row put its old name back into the editor just before the edit
    // was committed (a new folder went, a rename did nothing).
    if (state() == QAbstractItemView::EditingState) return event->ignore();
    uint32_t mods = modifierBits(event->modifiers());
    int key = event->key();
    QTreeWidgetItem* item = currentItem();
    if (key == Qt::Key_Escape && isDragging()) {
        endDrag(false);
        return event->accept();
    }
    if (key == Qt::Key_Left && item && isFolderItem(item) && isFolderExpanded(item)) {
        expandItem(item, Expand::Collapse);
        hoverTicks_ = 0;
        return event->accept();
    }
    if (key == Qt::Key_Right && item && isFolderItem(item) && !isFolderExpanded(item)) {
        expandItem(item, Expand::Expand);
        hoverTicks_ = 0;
        return event->accept();
    }
    // Reached when Left found no open folder to close, or no folder at all. Under a lock the key
    // is swallowed instead of being given to the view.
    if (key == Qt::Key_Left && lockedAgainstCollapse(item)) return event->accept();
    if (onKey(key, mods)) return event->accept();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return event->ignore();  // the dialog's default button
    if (key == Qt::Key_Space && checkBoxes_ && item && mods == 0) {
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return event->accept();
    }
    QTreeWidget::keyPressEvent(event);
    // In multiple selection the view moves the current item but selects nothing, so the selection
    // follows it here. With bit 2 of the modifiers set, only the current item moves and the
    // selection stays.
    if (multipleSelection_ && currentItem() != item && currentItem() && !(mods & 2)) {
        clearTreeSelection(this);
        currentItem()->setSelected(true);
        anchor_ = currentItem();
    }
}

// Mouse.

bool CAppTreeCtrl::onLabel(QTreeWidgetItem* item, const QPoint& at) const {
    if (!item) return false;
    // The item's rectangle starts after its indentation, where the expand
    // button sits; icon, check box and text lie inside it.
    return visualItemRect(item).contains(at);
}

void CAppTreeCtrl::mousePressEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(at);
    uint32_t mods = modifierBits(event->modifiers());
    if (event->button() == Qt::MiddleButton) {
        setFocus(Qt::MouseFocusReason);
        setCurrentItem(item);
        onMiddleClick(item, mods);
        return event->accept();
    }
    if (event->button() != Qt::LeftButton) return QTreeWidget::mousePressEvent(event);
    // Read before the press changes the selection; edit() uses it to tell a click on a row already
    // selected from the click that selects it.
    pressedSelected_ = item && item->isSelected();
    // The start point for a drag and for a one-click opening. An x of -1 means that no press is
    // pending.
    buttonDown_ = at;
    setFocus(Qt::MouseFocusReason);
    if (item && !onLabel(item, at)) {
        // The expand button.
        if (lockedAgainstCollapse(item) && item->isExpanded()) return event->accept();
        QTreeWidget::mousePressEvent(event);
        // Needed after a collapse by the button: only itemExpanded is connected to the image
        // update, itemCollapsed is not.
        updateFolderImage(item);
        return;
    }
    if (!item) return QTreeWidget::mousePressEvent(event);
    if (multipleSelection_) {
        // Bit 2 toggles the one row and leaves the others. The anchor moves only to a row that was
        // switched on, so a later range starts from a selected row.
        if (mods & 2) {
            bool select = !item->isSelected();
            item->setSelected(select);
            if (select) anchor_ = item;
            return event->accept();
        }
        if (mods & 1) {
            // Bit 1 selects the range from the anchor, or from the first row when there is none
            // yet. The anchor stays put, so the next such click measures from the same row.
            selectTreeRange(item, anchor_ ? anchor_ : topLevelItem(0), this);
            return event->accept();
        }
        clearTreeSelection(this);
    }
    setCurrentItem(item);
    item->setSelected(true);
    anchor_ = item;
    // The first 20 pixels of the row's rectangle count as the box: with the row starting at 40,
    // that is x from 40 to 59. This only tells the owner the state opposite to the present one; it
    // does not set the item's own.
    if (checkBoxes_ && at.x() < visualItemRect(item).left() + 20)  // the check box
        onItemCheckChanged(item, item->checkState(0) != Qt::Checked);
    QTreeWidget::mousePressEvent(event);
}

void CAppTreeCtrl::mouseMoveEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    if (isDragging()) {
        dragMoveTo(at);
        return event->accept();
    }
    // The distance is the sum of both axes: with a start distance of 10, a move from (5,5) to
    // (10,10) is enough. The item dragged is the one under the press, not the one the pointer has
    // reached since.
    if (dragEnabled_ && (event->buttons() & Qt::LeftButton) && buttonDown_.x() >= 0 &&
        (at - buttonDown_).manhattanLength() >= QApplication::startDragDistance()) {
        if (QTreeWidgetItem* item = itemAt(buttonDown_)) {
            if (canStartDrag(item) && beginDrag(item)) {
                dragMoveTo(at);
                return event->accept();
            }
        }
    }
    if (multipleSelection_) return event->accept();  // no rubber band over our own selection
    QTreeWidget::mouseMoveEvent(event);
}

void CAppTreeCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (isDragging() && event->button() == Qt::LeftButton) {
        // Brings dragPoint_ up to the release, as endDrag drops at that point.
        dragMoveTo(event->position().toPoint());
        endDrag(true);
        return event->accept();
    }
    const QPoint at = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(at);
    // In one-click mode the click that selected a row opens it; the press
    // and the release both on the row, not on its expand button nor on a
    // check box (which the press has ticked). The second release of a
    // double click follows no press: it opens nothing again.
    const bool opens = oneClick_ && event->button() == Qt::LeftButton && item && item == currentItem() &&
                       onLabel(item, at) && buttonDown_.x() >= 0 && itemAt(buttonDown_) == item &&
                       onLabel(item, buttonDown_) &&
                       !(checkBoxes_ && buttonDown_.x() < visualItemRect(item).left() + 20) &&
                       !(multipleSelection_ && (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)));
    // Forgotten only now, since the test above needs the press point. The view then finishes its
    // own handling of the click before the row is opened.
    buttonDown_ = QPoint(-1, -1);
    QTreeWidget::mouseReleaseEvent(event);
    if (!opens) return;
    if (isFolderItem(item))
        expandItem(item, Expand::Toggle);
    else
        onItemActivated(item);
}

// The press selects its row before the view sees it, so the view takes
// every click for one on a row selected already and would start renaming
// the row a moment after any click: only a click on a row that was
// selected before starts the edit, and none in one-click mode, where that
// click opens the row.
bool CAppTreeCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Only the trigger of a click on a selected row is taken away; a rename by key or from code
    // passes unchanged.
    if (trigger == SelectedClicked && (!pressedSelected_ || oneClick_)) trigger = NoEditTriggers;
    // The view is called even with no trigger left, because it also hands the event to the
    // delegate, which is how a click ticks a check box.
    return QTreeWidget::edit(index, trigger, event);
}

void CAppTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    if (event->button() == Qt::MiddleButton) {
        setCurrentItem(itemAt(at));
        onMiddleDoubleClick(itemAt(at), modifierBits(event->modifiers()));
        return event->accept();
    }
    if (event->button() != Qt::LeftButton) return QTreeWidget::mouseDoubleClickEvent(event);
    QTreeWidgetItem* item = itemAt(at);
    if (checkBoxes_) {
        // With check boxes a double click ticks a row without children and does nothing else; rows
        // with children neither tick nor open. Here the item is changed first and the owner told
        // afterwards.
        if (item && item->childCount() == 0 && onLabel(item, at)) {
            bool checked = item->checkState(0) != Qt::Checked;
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
            onItemCheckChanged(item, checked);
        }
        return event->accept();
    }
    // The first click of the two has opened the row already.
    if (oneClick_) return event->accept();
    // The press before the double click selected the item under it.
    if (item && onLabel(item, at) && item != currentItem()) setCurrentItem(item);
    if (QTreeWidgetItem* selected = currentItem()) {
        // A folder is both activated and toggled. The item is used again after the owner's call,
        // so an owner must not delete it from within.
        onItemActivated(selected);
        if (isFolderItem(selected)) expandItem(selected, Expand::Toggle);
    }
    event->accept();
}

// Dragging.

bool CAppTreeCtrl::beginDrag(QTreeWidgetItem* item) {
    if (!item || isDragging()) return false;
    std::set<QTreeWidgetItem*> selected;
    collectSelectedTreeItems(this, selected);
    // A drag needs a selection, as it is the selected items that are collected here; with none,
    // the move is treated as an ordinary one.
    if (selected.empty()) return false;
    dragged_ = item;
    ticks_ = 0;
    hoverTicks_ = 0;
    // -1: the lowest position the view can scroll to is not known yet for this drag.
    highestScroll_ = -1;
    hover_ = nullptr;
    dragTimer_.start(gTuning.timerInterval);
    viewport()->setCursor(Qt::ArrowCursor);
    return true;
}

void CAppTreeCtrl::dragMoveTo(const QPoint& at) {
    if (!isDragging()) return;
    QTreeWidgetItem* hit = itemAt(at);
    QTreeWidgetItem* highlight = hit;
    intptr_t value = 0;
    // canDrop may replace the highlighted item, for instance by the folder that holds the row
    // under the pointer. On a refusal nothing is highlighted.
    if (!canDrop(dragged_, hit, at, &highlight, &value)) {
        highlight = nullptr;
        viewport()->setCursor(Qt::ForbiddenCursor);
    } else {
        viewport()->setCursor(Qt::ArrowCursor);
    }
    if (highlight != dropHighlight_) {
        dropHighlight_ = highlight;
        viewport()->update();
    }
    dragPoint_ = at;
    // The wait for automatic opening starts over when the pointer reaches another row or leaves
    // the row's label, so only resting on one folder opens it.
    if (hit != hover_ || !onLabel(hit, at)) {
        hover_ = hit;
        hoverTicks_ = 0;
    }
}

void CAppTreeCtrl::endDrag(bool drop) {
    if (!isDragging()) return;
    // Kept aside because the fields are cleared first: by the time canDrop and onDrop run, the
    // drag is over for everyone who asks.
    QTreeWidgetItem* dragged = dragged_;
    QPoint at = dragPoint_;
    dragTimer_.stop();
    hover_ = nullptr;
    dropHighlight_ = nullptr;
    dragged_ = nullptr;
    buttonDown_ = QPoint(-1, -1);
    viewport()->unsetCursor();
    viewport()->update();
    if (!drop) return;
    QTreeWidgetItem* target = itemAt(at);
    intptr_t value = 0;
    // Asked again at the final point with fresh values, so the result of the last move is not
    // relied upon. A refusal ends the drag without a drop.
    if (canDrop(dragged, target, at, &target, &value)) {
        // The drop runs after the mouse message, as its own event.
        QPointer<CAppTreeCtrl> self(this);
        // The QPointer guards the tree only. The two items are plain pointers and must still exist
        // when the event loop gets to this call.
        QTimer::singleShot(0, this, [self, dragged, target, value] {
            if (self) self->onDrop(dragged, target, value);
        });
    }
}

void CAppTreeCtrl::scrollStep(int direction) {
    QScrollBar* bar = verticalScrollBar();
    int before = bar->value();
    if (direction < 0) {
        if (before <= bar->minimum()) return;
        bar->setValue(before - 1);
    } else {
        // Once a step down has failed to move the bar, that position is the limit for the rest of
        // the drag, so later ticks neither try again nor repaint.
        int limit = highestScroll_ >= 0 ? highestScroll_ : bar->maximum();
        if (before >= limit) return;
        bar->setValue(before + 1);
        if (bar->value() == before) highestScroll_ = before;
    }
    viewport()->repaint();
}

void CAppTreeCtrl::dragTimerTick() {
    ++ticks_;
    if (!isDragging()) return;
    ++hoverTicks_;
    // With the defaults the folder opens at the 21st tick of resting on it, after about 1050 ms.
    // An open folder fails the test, so it is not expanded again at each further tick.
    if (hoverTicks_ > gTuning.autoOpenTicks && hover_ && isFolderItem(hover_) && !isFolderExpanded(hover_) &&
        onLabel(hover_, dragPoint_))
        expandItem(hover_, Expand::Expand);
    QTreeWidgetItem* first = topLevelItem(0);
    int h = first ? visualItemRect(first).height() : 0;
    // An empty tree, or a first row without a visible rectangle, has no height to offer; the
    // font's height stands in.
    if (h <= 0) h = fontMetrics().height();
    int zone = h * gTuning.scrollLines;
    int y = dragPoint_.y();
    int height = viewport()->height();
    // Beside the view there is no scrolling, however high or low the pointer is.
    if (dragPoint_.x() < 0 || dragPoint_.x() >= viewport()->width()) return;
    // With rows of 18 pixels and 2 lines the zone is 36. In a view 400 high, y from 0 to 35
    // scrolls up and 364 to 399 down at every fifth tick; above 0 or from 400 on it is every
    // second tick. The outside tests must come first, as those points would also pass the zone
    // tests.
    if (y < 0) {
        if (ticks_ % gTuning.scrollSpeedOutside == 0) scrollStep(-1);
    } else if (y < zone) {
        if (ticks_ % gTuning.scrollSpeed == 0) scrollStep(-1);
    } else if (y >= height) {
        if (ticks_ % gTuning.scrollSpeedOutside == 0) scrollStep(1);
    } else if (y >= height - zone) {
        if (ticks_ % gTuning.scrollSpeed == 0) scrollStep(1);
    }
}

// Focus and context menu.

void CAppTreeCtrl::focusInEvent(QFocusEvent* event) {
    gCurrentTree = this;
    QTreeWidget::focusInEvent(event);
}

void CAppTreeCtrl::focusOutEvent(QFocusEvent* event) {
    // With several items selected the tree stays the current one, so that
    // a command from a menu acts on all of them.
    if (treeHasMultipleSelection(this)) return event->accept();
    // Another tree may have become the current one already, and that must not be undone.
    if (gCurrentTree == this) gCurrentTree = nullptr;
    QTreeWidget::focusOutEvent(event);
}

QPoint CAppTreeCtrl::contextMenuPoint(int x, int y) {
    // (-1,-1) means the menu was asked for by key. It then opens at the first selected row: one
    // starting at 40 and 36 with a height of 18 gives (60,45). With no selection it opens near the
    // corner.
    if (x == -1 && y == -1) {
        CTreeCtrlIterator it(this);
        for (QTreeWidgetItem* item = it.next(); item; item = it.next())
            if (item->isSelected()) {
                QRect r = visualItemRect(item);
                return {r.left() + 20, r.top() + r.height() / 2};
            }
        return {10, 10};
    }
    QTreeWidgetItem* item = itemAt(QPoint(x, y));
    // A right click on one of several selected rows keeps them all, so that the command acts on
    // them. Any other click leaves just the row under the pointer, or nothing over empty space.
    if (!multipleSelection_ || !item || !item->isSelected()) clearTreeSelection(this);
    setCurrentItem(item);
    if (item) item->setSelected(true);
    return {x, y};
}

void CAppTreeCtrl::showContextMenuAt(int x, int y) {
    if (menuId_ < 1) return;
    // Set here as well as on focus, so that a handler calling currentTree() finds this tree even
    // when it does not hold the focus.
    gCurrentTree = this;
    QPoint at = contextMenuPoint(x, y);
    bool withDefault = !uiLib::getDebugBool("DisableAppTreeCtrlContextMenuDefaultItem", false);
    std::unique_ptr<QMenu> menu(buildContextMenu(menuId_, menuDefault_, withDefault, this));
    if (!menu) return;
    // Entries added while the menu is prepared run their own commands when
    // triggered; only the table's own are routed from here.
    const QList<QAction*> own = menu->actions();
    prepareContextMenu(menu.get());
    QAction* picked = runContextMenu(menu.get(), viewport()->mapToGlobal(at));
    // 0 stands for a menu closed without a choice and for entries added by the preparation;
    // neither is passed on.
    const uint32_t chosen = picked && own.contains(picked) ? picked->data().toUInt() : 0;
    // The owner comes first through onCommand; the signal goes out only when it declines.
    if (chosen && !onCommand(chosen)) emit commandChosen(chosen);
}

void CAppTreeCtrl::prepareContextMenu(QMenu* menu) {
    if (menuPreparer_) menuPreparer_(menu);
}

void CAppTreeCtrl::contextMenuEvent(QContextMenuEvent* event) {
    // Ignored, the event goes on to the parent widget, which may have a menu of its own.
    if (menuId_ < 1) return event->ignore();
    event->accept();
    if (event->reason() == QContextMenuEvent::Keyboard)
        showContextMenuAt(-1, -1);
    else
        showContextMenuAt(event->pos().x(), event->pos().y());
}

// Free routines.

int countTreeChildren(const QTreeWidgetItem* item) { return item ? item->childCount() : 0; }

std::string describeTreeItem(const QTreeWidgetItem* item) {
    if (!item) return "<NULL>";
    std::vector<QString> texts;
    for (const QTreeWidgetItem* i = item; i; i = i->parent()) texts.push_back(i->text(0));
    std::string out;
    // The texts were gathered from the item upwards, so they are read backwards to give a path
    // from the root, such as "A/B/C".
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        if (!out.empty()) out += "/";
        out += it->toStdString();
    }
    return out;
}

// Walks the tree row by row: first child, else next sibling, else the next sibling of the nearest
// parent that has one. For A with children B and C, followed by D, the item after C is D. After D
// comes null, or A with wrap. A null item gives the first row, which is null in an empty tree.
QTreeWidgetItem* getNextTreeItem(QTreeWidget* tree, QTreeWidgetItem* item, bool wrap, bool includeCollapsed) {
    if (!item) return tree->topLevelItem(0);
    if (item->childCount() > 0 && (includeCollapsed || item->isExpanded())) return item->child(0);
    for (QTreeWidgetItem* i = item; i; i = i->parent()) {
        QTreeWidgetItem* parent = i->parent();
        int index = parent ? parent->indexOfChild(i) : tree->indexOfTopLevelItem(i);
        // Past the last child both calls return null, which sends the loop one level up.
        QTreeWidgetItem* next = parent ? parent->child(index + 1) : tree->topLevelItem(index + 1);
        if (next) return next;
    }
    return wrap ? tree->topLevelItem(0) : nullptr;
}

void setWindowFont(QTreeWidget* tree, const std::string& face, int points, const QColor& text,
                   const QColor& background) {
    QFont font(QString::fromStdString(face));
    // The size has to be greater than 0, as Qt takes no other point size.
    font.setPointSize(points);
    tree->setFont(font);
    // Changes a copy of the present palette, so the colours other than text and background stay as
    // they were.
    QPalette p = tree->palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Base, background);
    tree->setPalette(p);
    tree->viewport()->update();
}
