/*
 * Exercises helper functions and an iterator that work on a QTreeWidget, used either as a tree or,
 * with its top-level items as rows, as a list. Each test builds its own widget, calls the helpers
 * and reads the outcome back from the items. Within a test the steps build on each other:
 * selection, row order and scroll position carry over, so an inserted or moved step changes later
 * expectations.
 */
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/widgets/treeCtrlIterator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QTreeWidgetItem* add(QTreeWidget& tree, QTreeWidgetItem* parent, const char* text) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree);
    item->setText(0, QString::fromLatin1(text));
    return item;
}

std::vector<std::string> walk(CTreeCtrlIterator it) {
    std::vector<std::string> texts;
    for (QTreeWidgetItem* item = it.next(); item; item = it.next()) texts.push_back(item->text(0).toStdString());
    return texts;
}

TEST(TreeHelpersTest, IteratorWalksDepthFirst) {
    QTreeWidget tree;
    QTreeWidgetItem* root = add(tree, nullptr, "root");
    QTreeWidgetItem* x = add(tree, root, "x");
    add(tree, x, "y");
    add(tree, root, "z");
    EXPECT_EQ((std::vector<std::string>{"root", "x", "y", "z"}), walk(CTreeCtrlIterator(&tree)));
    // With a start item the walk covers that item and what lies below it, so it stops before its
    // sibling z.
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), walk(CTreeCtrlIterator(&tree, x)));
    add(tree, nullptr, "second");
    EXPECT_EQ(5u, walk(CTreeCtrlIterator(&tree)).size());
}

TEST(TreeHelpersTest, PathLookupInsertsWhatIsMissing) {
    QTreeWidget tree;
    // Both separators split the path, giving News, Tech and Linux. Image 1 goes to items that lead
    // further down, and to the last one when the path ends with a separator; otherwise the last
    // item gets image 0, as Sport does below.
    QTreeWidgetItem* leaf = findTreeItemByPath(&tree, "News\\Tech/Linux/", 0, 1);
    ASSERT_NE(nullptr, leaf);
    EXPECT_EQ(QStringLiteral("Linux"), leaf->text(0));
    ASSERT_EQ(1, tree.topLevelItemCount());
    QTreeWidgetItem* news = tree.topLevelItem(0);
    EXPECT_EQ(1, treeItemImage(news));
    EXPECT_EQ(1, treeItemImage(news->child(0)));
    EXPECT_EQ(1, treeItemImage(leaf));  // the path ended with '/'
    QTreeWidgetItem* sport = findTreeItemByPath(&tree, "News/Sport", 0, 1);
    EXPECT_EQ(news, sport->parent());
    EXPECT_EQ(0, treeItemImage(sport));
    EXPECT_EQ(2, news->childCount());
    EXPECT_EQ(leaf, findTreeItemByPath(&tree, "/News/Tech/Linux"));
}

TEST(TreeHelpersTest, RangeSelectionIsTheSameBothWays) {
    QTreeWidget tree;
    tree.setSelectionMode(QAbstractItemView::MultiSelection);
    QTreeWidgetItem* a = add(tree, nullptr, "a");
    QTreeWidgetItem* b = add(tree, a, "b");
    QTreeWidgetItem* c = add(tree, nullptr, "c");
    QTreeWidgetItem* d = add(tree, c, "d");
    QTreeWidgetItem* e = add(tree, nullptr, "e");
    auto selected = [&] {
        std::set<QTreeWidgetItem*> items;
        collectSelectedTreeItems(&tree, items);
        return items;
    };
    // Tree order is a, b, c, d, e. The range from b to c therefore leaves out b's parent a, and d
    // comes in only because it lies below c.
    selectTreeRange(c, b, &tree);
    const std::set<QTreeWidgetItem*> forward = selected();
    EXPECT_EQ((std::set<QTreeWidgetItem*>{b, c, d}), forward);  // the closing item's subtree too
    selectTreeRange(b, c, &tree);
    EXPECT_EQ(forward, selected());
    EXPECT_TRUE(treeHasMultipleSelection(&tree));
    EXPECT_FALSE(e->isSelected());
    setItemData(d, 77);
    EXPECT_EQ(d, findTreeItemByData(&tree, 77));
    EXPECT_TRUE(isTreeItemUnder(d, c, &tree));
    EXPECT_FALSE(isTreeItemUnder(b, c, &tree));

    QTreeWidgetItem* first = nullptr;
    a->setExpanded(true);
    // Branches that do not lead to a wanted item are closed, which is why a is expanded just
    // before.
    expandTreeToItems(&tree, {d}, &first);
    EXPECT_TRUE(c->isExpanded());
    EXPECT_FALSE(a->isExpanded());
    EXPECT_EQ(nullptr, first);  // d has no children, so nothing to report
}

TEST(ListHelpersTest, MovesKeepTextsDataAndChecks) {
    QTreeWidget list;
    list.setColumnCount(2);
    for (int i = 0; i < 4; ++i) {
        auto* item = new QTreeWidgetItem(&list, QStringList{QString::number(i), QStringLiteral("col%1").arg(i)});
        setItemData(item, 100 + i);
        item->setCheckState(0, i == 0 ? Qt::Checked : Qt::Unchecked);
    }
    // The target counts rows before the move: row 0 goes in front of row 3 and ends at index 2,
    // giving 1, 2, 0, 3.
    moveListItem(0, 3, &list);
    QTreeWidgetItem* moved = list.topLevelItem(2);
    EXPECT_EQ(QStringLiteral("0"), moved->text(0));
    EXPECT_EQ(QStringLiteral("col0"), moved->text(1));
    EXPECT_EQ(100, itemData(moved));
    EXPECT_EQ(Qt::Checked, moved->checkState(0));
    EXPECT_TRUE(moved->isSelected());
    EXPECT_EQ(4, list.topLevelItemCount());

    selectListItem(&list, 0, false);
    moveSelectedListItemUp(&list);  // the first stays first
    EXPECT_EQ(101, itemData(list.topLevelItem(0)));
    selectListItem(&list, 3, false);
    moveSelectedListItemDown(&list);  // the last stays last
    EXPECT_EQ(103, itemData(list.topLevelItem(3)));
    // Row 3 is still selected after the move that did nothing, so item 103 now goes from index 3
    // to 2.
    moveSelectedListItemUp(&list);
    EXPECT_EQ(103, itemData(list.topLevelItem(2)));
    EXPECT_EQ(2, findListItemByData(&list, 103));
    EXPECT_EQ(-1, selectListItemByData(&list, 999, true));
    EXPECT_TRUE(isAnyListItemChecked(&list));
    checkAllListItems(&list, false);
    EXPECT_FALSE(isAnyListItemChecked(&list));
}

TEST(ListHelpersTest, SmartScrollingLeavesTwoRowsAbove) {
    QTreeWidget list;
    list.resize(200, 300);
    list.show();
    for (int i = 0; i < 200; ++i) new QTreeWidgetItem(&list, QStringList{QString::number(i)});
    // Two rows stay above the wanted one, so 50 gives a top index of 48. Row 1 has only one row
    // above it, and there the top stops at 0.
    ensureListItemVisible(&list, 50, true);
    EXPECT_EQ(48, listTopIndex(&list));
    ensureListItemVisible(&list, 1, true);
    EXPECT_EQ(0, listTopIndex(&list));
    scrollListBy(&list, 10);
    EXPECT_EQ(10, listTopIndex(&list));
    EXPECT_GT(autoSizeListColumn(&list, 0, true, 0), 12);
}

}  // namespace
