#pragma once
// Walks the items of a tree depth-first, children of collapsed items
// included: from a start item through its subtree, or (start null) the
// top-level items and everything below them.

#include <QTreeWidget>

#include <deque>

class CTreeCtrlIterator {
public:
    CTreeCtrlIterator(QTreeWidget* tree, QTreeWidgetItem* start = nullptr) : tree_(tree), start_(start) {}
    virtual ~CTreeCtrlIterator() = default;
    // The next item, or null at the end (then the walk starts afresh).
    QTreeWidgetItem* next();
    void reset(QTreeWidgetItem* start);

private:
    QTreeWidgetItem* nextSibling(QTreeWidgetItem* item) const;
    QTreeWidget* tree_;
    QTreeWidgetItem* start_;
    QTreeWidgetItem* current_ = nullptr;
    std::deque<QTreeWidgetItem*> parents_;
};
