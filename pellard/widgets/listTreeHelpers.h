#pragma once
// The program's conventions for report lists and trees (Qt tree widgets):
// selecting, finding by item data (the user-role value of column 0),
// moving and scrolling items so that a selected one shows with up to two
// rows above it, checking, sizing columns, and the point a context menu
// opens at.

#include <QPoint>
#include <QTreeWidget>

#include <cstdint>
#include <set>
#include <string>

intptr_t itemData(const QTreeWidgetItem* item);
void setItemData(QTreeWidgetItem* item, intptr_t data);

// Lists: the top-level items of a tree widget in report form.
void selectListItem(QTreeWidget* list, int index, bool ensureVisible);
int selectListItemByData(QTreeWidget* list, intptr_t data, bool ensureVisible);
int findListItemByData(QTreeWidget* list, intptr_t data);
void selectAllListItems(QTreeWidget* list, bool select);
void checkAllListItems(QTreeWidget* list, bool check);
bool isAnyListItemChecked(QTreeWidget* list);
void ensureListItemVisible(QTreeWidget* list, int index, bool smart, QWidget* freeze = nullptr);
void scrollListItemToTop(int index, QTreeWidget* list);
void scrollListBy(QTreeWidget* list, int rows);
int listTopIndex(QTreeWidget* list);
int listRowsPerPage(QTreeWidget* list);
void moveListItem(int from, int to, QTreeWidget* list);
void moveSelectedListItemUp(QTreeWidget* list);
void moveSelectedListItemDown(QTreeWidget* list);
int autoSizeListColumn(QTreeWidget* list, int column, bool headerMargin, int maxPercent);
void fitListColumnToClient(QTreeWidget* list, int column);
// x and y both -1: the menu key, at the first selected item; else the
// clicked point, after selecting the item under it.
QPoint getListContextMenuPoint(QTreeWidget* list, int x, int y);

// Trees.
void clearTreeSelection(QTreeWidget* tree);
void setTreeItemsSelected(QTreeWidget* tree, const std::set<QTreeWidgetItem*>& items, bool select);
void collectSelectedTreeItems(QTreeWidget* tree, std::set<QTreeWidgetItem*>& items);
bool treeHasMultipleSelection(QTreeWidget* tree);
void selectTreeRange(QTreeWidgetItem* target, QTreeWidgetItem* anchor, QTreeWidget* tree,
                     std::set<QTreeWidgetItem*>* inRange = nullptr);
void uncheckAllTreeItems(QTreeWidget* tree);
QTreeWidgetItem* findTreeItemByData(QTreeWidget* tree, intptr_t data);
// Finds the item of a path of item texts, inserting the missing ones; a
// negative image leaves an item's icon unset.
QTreeWidgetItem* findTreeItemByPath(QTreeWidget* tree, const std::string& path, int leafImage = -1,
                                    int folderImage = -1);
bool isTreeItemUnder(QTreeWidgetItem* item, QTreeWidgetItem* ancestor, QTreeWidget* tree);
void expandTreeToItems(QTreeWidget* tree, const std::set<QTreeWidgetItem*>& items, QTreeWidgetItem** first);
void ensureTreeItemVisible(QTreeWidgetItem* item, QTreeWidget* tree, bool smart);
QPoint getTreeContextMenuPoint(QTreeWidget* tree, int x, int y);
// The image index an inserted item got (the user role + 1 of column 0).
int treeItemImage(const QTreeWidgetItem* item);
