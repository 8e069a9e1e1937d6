/*
 * Free functions that give Qt tree widgets the operations of list and tree controls: item data,
 * selection, checking, scrolling, moving rows, column widths and menu positions. List functions
 * address top-level rows by index, while tree functions walk a snapshot of the items from
 * allItems. Item data and image numbers live in two roles of column 0, and no state is kept here
 * between calls. Most functions expect a valid widget and leave item ownership with it.
 */
#include "pellard/widgets/listTreeHelpers.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/treeCtrlIterator.h"
#include "uiLib/windowRules.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace {
// The role after Qt::UserRole, which already holds the item data.
constexpr int kListTreeHelpersImageRole = Qt::UserRole + 1;

// Collected before use, so callers may change selection or expansion while they loop over the
// result.
std::vector<QTreeWidgetItem*> allItems(QTreeWidget* tree) {
    std::vector<QTreeWidgetItem*> items;
    CTreeCtrlIterator it(tree);
    for (QTreeWidgetItem* item = it.next(); item; item = it.next()) items.push_back(item);
    return items;
}
}  // namespace

intptr_t itemData(const QTreeWidgetItem* item) {
    // A null item and one whose data was not set both give 0, so a search for 0 stops at the first
    // item without data.
    return item ? static_cast<intptr_t>(item->data(0, Qt::UserRole).toLongLong()) : 0;
}

void setItemData(QTreeWidgetItem* item, intptr_t data) {
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(data));
}

void selectListItem(QTreeWidget* list, int index, bool ensureVisible) {
    list->clearSelection();
    QTreeWidgetItem* item = index >= 0 ? list->topLevelItem(index) : nullptr;
    if (!item) {
        // NoUpdate moves the current item without touching the selection, which is handled
        // separately here.
        list->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
        return;
    }
    list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    item->setSelected(true);
    if (ensureVisible) ensureListItemVisible(list, index, true);
}

int findListItemByData(QTreeWidget* list, intptr_t data) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (itemData(list->topLevelItem(i)) == data) return i;
    return -1;
}

int selectListItemByData(QTreeWidget* list, intptr_t data, bool ensureVisible) {
    int index = findListItemByData(list, data);
    if (index >= 0) selectListItem(list, index, ensureVisible);
    return index;
}

void selectAllListItems(QTreeWidget* list, bool select) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setSelected(select);
}

void checkAllListItems(QTreeWidget* list, bool check) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setCheckState(0, check ? Qt::Checked : Qt::Unchecked);
}

bool isAnyListItemChecked(QTreeWidget* list) {
    // A partly checked item does not count.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked) return true;
    return false;
}

int listTopIndex(QTreeWidget* list) {
    // Viewport coordinates just inside the corner hit the first visible row; an empty list has
    // none and reports 0.
    QTreeWidgetItem* top = list->itemAt(QPoint(1, 1));
    return top ? list->indexOfTopLevelItem(top) : 0;
}

int listRowsPerPage(QTreeWidget* list) {
    QTreeWidgetItem* first = list->topLevelItem(0);
    int rowHeight = first ? list->visualItemRect(first).height() : 0;
    if (rowHeight <= 0) return 0;
    // Takes the first row's height for every row and counts whole rows: 205 pixels at 20 a row
    // give 10.
    return list->viewport()->height() / rowHeight;
}

void scrollListItemToTop(int index, QTreeWidget* list) {
    if (QTreeWidgetItem* item = list->topLevelItem(index)) list->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

void ensureListItemVisible(QTreeWidget* list, int index, bool smart, QWidget* freeze) {
    QTreeWidgetItem* item = list->topLevelItem(index);
    if (!item) return;
    if (controlHelperSwitches().plainListScrolling || !smart) {
        list->scrollToItem(item);
        return;
    }
    QWidget* frozen = freeze ? freeze : list;
    // Painting is held back during the scroll, so the list, or the larger window given as freeze,
    // repaints once at the end.
    frozen->setUpdatesEnabled(false);
    scrollListItemToTop(uiLib::smartTopRow(index, listRowsPerPage(list)), list);
    frozen->setUpdatesEnabled(true);
    frozen->update();
}

void scrollListBy(QTreeWidget* list, int rows) {
    int last = list->topLevelItemCount() - 1;
    // An empty list must leave here, as clamp needs an upper bound that is not below 0.
    if (last < 0) return;
    // Stops at the ends: with 100 rows, the top at 95 and a step of 10, row 99 is requested.
    scrollListItemToTop(std::clamp(listTopIndex(list) + rows, 0, last), list);
}

// Moves a row by inserting a copy and deleting the source. The target position is counted with the
// source still in the list: in A B C D E, moving 2 to 4 inserts before E, and once the old C is
// gone the order is A B D C E. Pointers to the moved item become invalid, since the row is a new
// object.
void moveListItem(int from, int to, QTreeWidget* list) {
    if (from == to) return;
    QTreeWidgetItem* source = list->topLevelItem(from);
    if (!source) return;
    auto* copy = new QTreeWidgetItem;
    list->insertTopLevelItem(std::clamp(to, 0, list->topLevelItemCount()), copy);
    // Moving D from 3 to 2 in A B C D puts the copy at 2 and pushes D to 4, the row to delete.
    if (from >= to) ++from;  // it moved down one
    // The copy starts empty and a row keeps what is copied from here on, so a new per-row value
    // needs its own line.
    for (int c = 0; c < list->columnCount(); ++c) copy->setText(c, source->text(c));
    setItemData(copy, itemData(source));
    copy->setFlags(source->flags());
    copy->setCheckState(0, source->checkState(0));
    // The copy is selected before the source goes, so the current item does not pass to a
    // neighbour.
    selectListItem(list, list->indexOfTopLevelItem(copy), true);
    // takeTopLevelItem hands ownership over, so the item is deleted here.
    delete list->takeTopLevelItem(from);
}

namespace {
// With several rows selected, the topmost one counts.
int selectedListIndex(QTreeWidget* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected()) return i;
    return -1;
}
}  // namespace

void moveSelectedListItemUp(QTreeWidget* list) {
    int i = selectedListIndex(list);
    if (i > 0) moveListItem(i, i - 1, list);
}

void moveSelectedListItemDown(QTreeWidget* list) {
    int i = selectedListIndex(list);
    // The target is i + 2 because the source still takes up a place: row 1 goes in before row 3
    // and ends up as row 2.
    if (i >= 0 && i + 1 < list->topLevelItemCount()) moveListItem(i, i + 2, list);
}

int autoSizeListColumn(QTreeWidget* list, int column, bool headerMargin, int maxPercent) {
    QFontMetrics header(list->header()->font()), items(list->font());
    int width = header.horizontalAdvance(list->headerItem()->text(column).left(1024)) + (headerMargin ? 12 : 0);
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        width = std::max(width, items.horizontalAdvance(list->topLevelItem(i)->text(column)));
    // The limit applies before the final padding: text of 100 pixels, capped at 50 percent of a
    // 160-pixel viewport, becomes 80, and the column 92.
    if (maxPercent > 0) width = std::min(width, maxPercent * list->viewport()->width() / 100);
    list->setColumnWidth(column, width + 12);
    return width + 12;
}

void fitListColumnToClient(QTreeWidget* list, int column) {
    if (list->columnCount() == 0) return;
    // The column gets what the others leave: 300 pixels less 100 and 80 makes 120.
    int width = list->viewport()->width();
    for (int c = 0; c < list->columnCount(); ++c)
        if (c != column) width -= list->columnWidth(c);
    list->setColumnWidth(column, width);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

namespace {
QPoint menuPoint(QTreeWidget* view, QTreeWidgetItem* item, int x, int y, bool list) {
    // Both coordinates at -1 mark a menu opened from the keyboard, so the point comes from the
    // item, or from a fixed corner offset without one.
    if (x == -1 && y == -1) {
        QPoint p(10, 10);
        if (item) {
            QRect r = view->visualItemRect(item);
            // QRect's bottom is the last pixel inside, hence the + 1: top 40 and bottom 59 give a
            // middle of 50.
            p = QPoint(r.left() + 20, r.top() + (r.bottom() + 1 - r.top()) / 2);
        }
        return view->viewport()->mapToGlobal(p);
    }
    QTreeWidgetItem* hit = view->itemAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
    // A mouse click first moves the selection to the item hit, so the menu applies to it. A click
    // on empty space clears a list's selection but leaves a tree's alone.
    if (list)
        selectListItem(view, hit ? view->indexOfTopLevelItem(hit) : -1, false);
    else if (hit)
        view->setCurrentItem(hit);
    return QPoint(x, y);
}
}  // namespace

QPoint getListContextMenuPoint(QTreeWidget* list, int x, int y) {
    int selected = selectedListIndex(list);
    return menuPoint(list, selected >= 0 ? list->topLevelItem(selected) : nullptr, x, y, true);
}

QPoint getTreeContextMenuPoint(QTreeWidget* tree, int x, int y) {
    QTreeWidgetItem* first = nullptr;
    for (QTreeWidgetItem* item : allItems(tree))
        if (item->isSelected()) {
            first = item;
            break;
        }
    return menuPoint(tree, first, x, y, false);
}

void clearTreeSelection(QTreeWidget* tree) {
    for (QTreeWidgetItem* item : allItems(tree)) item->setSelected(false);
}

void setTreeItemsSelected(QTreeWidget*, const std::set<QTreeWidgetItem*>& items, bool select) {
    // The pointers are used directly, so the set must hold live items and no null.
    for (QTreeWidgetItem* item : items) item->setSelected(select);
}

void collectSelectedTreeItems(QTreeWidget* tree, std::set<QTreeWidgetItem*>& items) {
    for (QTreeWidgetItem* item : allItems(tree))
        if (item->isSelected()) items.insert(item);
}

bool treeHasMultipleSelection(QTreeWidget* tree) {
    int count = 0;
    // Stops at the second selected item without counting the rest.
    for (QTreeWidgetItem* item : allItems(tree))
        if (item->isSelected() && ++count > 1) return true;
    return false;
}

bool isTreeItemUnder(QTreeWidgetItem* item, QTreeWidgetItem* ancestor, QTreeWidget*) {
    // The walk starts at the item itself, so an item counts as being under itself; a null ancestor
    // gives false.
    for (QTreeWidgetItem* i = item; i; i = i->parent())
        if (i == ancestor) return true;
    return false;
}

// Selects everything between two items, whichever comes first, and deselects the rest. One pass
// over the tree does it, relying on a parent being visited before its subtree. The item that
// closes the range brings its subtree along: with A, B (children B1, B2) and C, a range from A to
// B selects A, B, B1 and B2 but not C. A null end stands for the first top-level item.
void selectTreeRange(QTreeWidgetItem* target, QTreeWidgetItem* anchor, QTreeWidget* tree,
                     std::set<QTreeWidgetItem*>* inRange) {
    if (!target) target = tree->topLevelItem(0);
    if (!anchor) anchor = tree->topLevelItem(0);
    // Before the range, inside it, in the subtree of its closing item, done.
    enum { Before, Inside, Closing, Done } state = Before;
    QTreeWidgetItem* other = nullptr;
    for (QTreeWidgetItem* item : allItems(tree)) {
        // Tested first, so the item that follows the closing subtree is already deselected in this
        // same step.
        if (state == Closing && !isTreeItemUnder(item, other, tree)) state = Done;
        if (state == Before && (item == target || item == anchor)) {
            other = item == target ? anchor : target;
            // When both ends are the same item, the range closes at once and covers just its
            // subtree.
            state = other == item ? Closing : Inside;
        } else if (state == Inside && item == other) {
            state = Closing;
        }
        const bool selected = state == Inside || state == Closing;
        item->setSelected(selected);
        // Items under a collapsed parent have an empty rectangle: they are selected but not
        // reported. The set is added to, not cleared.
        if (selected && inRange && !tree->visualItemRect(item).isEmpty()) inRange->insert(item);
    }
}

void uncheckAllTreeItems(QTreeWidget* tree) {
    for (QTreeWidgetItem* item : allItems(tree)) item->setCheckState(0, Qt::Unchecked);
}

QTreeWidgetItem* findTreeItemByData(QTreeWidget* tree, intptr_t data) {
    for (QTreeWidgetItem* item : allItems(tree))
        if (itemData(item) == data) return item;
    return nullptr;
}

int treeItemImage(const QTreeWidgetItem* item) {
    QVariant v = item ? item->data(0, kListTreeHelpersImageRole) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

// Walks the path one part at a time and creates what is missing, returning the last item, or null
// for a path with no parts. With "a" present and the parts a, b, c, it reuses a, then adds b with
// the folder image and c with the leaf image. Existing items keep their image, and names must
// match exactly in column 0.
QTreeWidgetItem* findTreeItemByPath(QTreeWidget* tree, const std::string& path, int leafImage, int folderImage) {
    const uiLib::TreePath split = uiLib::splitTreePath(path);
    QTreeWidgetItem* parent = nullptr;
    bool inserting = false;
    for (size_t i = 0; i < split.parts.size(); ++i) {
        const QString text = QString::fromStdString(split.parts[i]);
        QTreeWidgetItem* found = nullptr;
        // Below a newly made item there is nothing to find, so the search stops after the first
        // miss.
        if (!inserting) {
            int count = parent ? parent->childCount() : tree->topLevelItemCount();
            for (int c = 0; c < count && !found; ++c) {
                QTreeWidgetItem* child = parent ? parent->child(c) : tree->topLevelItem(c);
                if (child->text(0) == text) found = child;
            }
        }
        if (!found) {
            inserting = true;
            found = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
            found->setText(0, text);
            // The last part is a leaf unless the path ended in a slash.
            const bool folder = i + 1 < split.parts.size() || split.trailingSlash;
            const int image = folder ? folderImage : leafImage;
            // A negative image is not stored, and treeItemImage then reports -1.
            if (image >= 0) found->setData(0, kListTreeHelpersImageRole, image);
        }
        parent = found;
    }
    return parent;
}

// Opens the given items and their ancestors and closes other branches, except those below a given
// item, which stay as they are. The first given item that has children is reported through first,
// or null if there is none.
void expandTreeToItems(QTreeWidget* tree, const std::set<QTreeWidgetItem*>& items, QTreeWidgetItem** first) {
    std::set<QTreeWidgetItem*> collected;
    for (QTreeWidgetItem* item : items)
        for (QTreeWidgetItem* i = item; i; i = i->parent()) collected.insert(i);
    QTreeWidgetItem* reported = nullptr;
    for (QTreeWidgetItem* item : allItems(tree)) {
        // Leaves cannot expand, so a given item without children is not reported either.
        if (item->childCount() == 0) continue;
        if (collected.count(item)) {
            item->setExpanded(true);
            if (!reported && items.count(item)) reported = item;
            continue;
        }
        bool belowGiven = false;
        for (QTreeWidgetItem* given : items)
            if (isTreeItemUnder(item, given, tree)) belowGiven = true;
        if (!belowGiven) item->setExpanded(false);
    }
    if (first) *first = reported;
}

void ensureTreeItemVisible(QTreeWidgetItem* item, QTreeWidget* tree, bool smart) {
    if (!item) return;
    if (controlHelperSwitches().plainTreeScrolling || !smart) {
        tree->scrollToItem(item);
        return;
    }
    // A row hidden under a collapsed parent has height 0, so no rows are kept above it;
    // scrollToItem opens the parents itself.
    int rowHeight = tree->visualItemRect(item).height();
    int visible = rowHeight > 0 ? tree->viewport()->height() / rowHeight : 0;
    QTreeWidgetItem* top = item;
    // Keeps up to two rows of context above the item, fewer in a small view: 10 visible rows give
    // 2, 3 give 1, and 1 gives none.
    for (int steps = std::min(visible / 2, 2); steps > 0; --steps) {
        QTreeWidgetItem* above = tree->itemAbove(top);
        if (!above) break;
        top = above;
    }
    tree->scrollToItem(top, QAbstractItemView::PositionAtTop);
}
