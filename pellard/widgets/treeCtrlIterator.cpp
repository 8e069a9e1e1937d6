/*
 * Walks a tree in pre-order without recursion, keeping the ancestors it went down through in
 * parents_ so that it can climb back to their siblings.
 */
#include "pellard/widgets/treeCtrlIterator.h"

void CTreeCtrlIterator::reset(QTreeWidgetItem* start) {
    start_ = start;
    current_ = nullptr;
    parents_.clear();
}

QTreeWidgetItem* CTreeCtrlIterator::nextSibling(QTreeWidgetItem* item) const {
    QTreeWidgetItem* parent = item->parent();
    if (parent) {
        int i = parent->indexOfChild(item);
        return i + 1 < parent->childCount() ? parent->child(i + 1) : nullptr;
    }
    int i = tree_->indexOfTopLevelItem(item);
    return i >= 0 && i + 1 < tree_->topLevelItemCount() ? tree_->topLevelItem(i + 1) : nullptr;
}

QTreeWidgetItem* CTreeCtrlIterator::next() {
    if (!current_) {
        current_ = start_ ? start_ : tree_->topLevelItem(0);
        return current_;
    }
    if (current_->childCount() > 0) {
        parents_.push_back(current_);
        current_ = current_->child(0);
        return current_;
    }
    // With a start item, an empty parents_ means the walk has climbed back to that item, so its
    // siblings are not visited. Without one, the loop goes on to the next top-level item.
    while (!start_ || !parents_.empty()) {
        if (QTreeWidgetItem* sibling = nextSibling(current_)) {
            current_ = sibling;
            return current_;
        }
        if (parents_.empty()) break;
        current_ = parents_.back();
        parents_.pop_back();
    }
    reset(start_);
    return nullptr;
}
