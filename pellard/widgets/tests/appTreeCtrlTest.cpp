/*
 * Drives the tree control through real mouse and key events and checks its selection, its open and
 * closed folders, its dragging and what it passes on. TreeWindow builds a small fixed tree in a
 * visible window. TreeOwner and DropTree record what reaches the owner and the drop handler, as
 * paths of item texts. Row positions have to be asked for after pending events have run, because
 * the view lays out opened folders late. Drops are posted too, so they show up only after events
 * have been processed.
 */
#include "pellard/widgets/appTreeCtrl.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/listTreeHelpers.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Image numbers that also carry meaning: the tree is told which two stand for an open and a closed
// folder, so an item with kLeaf is not a folder.
constexpr int kOpen = 0, kClosed = 1, kLeaf = 2;

// Records each call from the tree. The return values are chosen so that tests can tell handled
// from unhandled: command 40001 and keys other than F2 are refused, and only command 40000 is
// enabled.
struct TreeOwner : CAppTreeCtrlParent {
    bool onTreeCommand(CAppTreeCtrl*, uint32_t id) override {
        commands.push_back(id);
        return id != 40001;
    }
    bool onTreeUpdateCommandUI(CAppTreeCtrl*, uint32_t id, uiLib::CommandState& state) override {
        state.enabled = id == 40000;
        return true;
    }
    bool onTreeItemActivated(CAppTreeCtrl*, QTreeWidgetItem* item) override {
        activated.push_back(describeTreeItem(item));
        return true;
    }
    bool onTreeKey(CAppTreeCtrl*, int key, uint32_t modifiers) override {
        keys.emplace_back(key, modifiers);
        // Keys refused here go on to the tree's own handling, which the tests for Left, Right,
        // Enter and Space depend on.
        return key == Qt::Key_F2;
    }
    bool onTreeMiddleClick(CAppTreeCtrl*, QTreeWidgetItem* item, uint32_t modifiers) override {
        middle.emplace_back(describeTreeItem(item), modifiers);
        return true;
    }
    std::vector<uint32_t> commands;
    std::vector<std::string> activated;
    std::vector<std::pair<int, uint32_t>> keys;
    void onTreeItemCheckChanged(CAppTreeCtrl*, QTreeWidgetItem* item, bool checked) override {
        checks.emplace_back(describeTreeItem(item), checked);
    }
    std::vector<std::pair<std::string, uint32_t>> middle;
    std::vector<std::pair<std::string, bool>> checks;
};

// A dropping tree that records its drops.
struct DropTree : CAppTreeCtrl {
    using CAppTreeCtrl::CAppTreeCtrl;
    // Only notes the two paths and moves nothing, so the tree keeps its shape after a drop.
    void onDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target, intptr_t) override {
        drops.emplace_back(describeTreeItem(dragged), describeTreeItem(target));
    }
    std::vector<std::pair<std::string, std::string>> drops;
};

// Channels / (News / (a, b), Tech / (c .. ), Empty folder) and many leaves
// under "Many" for scrolling.
struct TreeWindow {
    // The owner is declared before the tree, so it already exists when its address is passed on
    // and outlives the tree.
    explicit TreeWindow(int manyLeaves = 0) : tree(&owner) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&tree);
        // Set before any item goes in, so the images given below are read as folder states from
        // the start.
        tree.setImageList(nullptr, kOpen, kClosed);
        root = tree.insertItem("Channels", nullptr, kOpen);
        root->setExpanded(true);
        news = tree.insertItem("News", root, kClosed);
        a = tree.insertItem("a", news, kLeaf);
        b = tree.insertItem("b", news, kLeaf);
        tech = tree.insertItem("Tech", root, kClosed);
        c = tree.insertItem("c", tech, kLeaf);
        empty = tree.insertItem("Empty", root, kClosed);
        // Extra rows only for the scrolling test. The folder is opened so that they add to the
        // scroll range.
        if (manyLeaves) {
            many = tree.insertItem("Many", root, kOpen);
            for (int i = 0; i < manyLeaves; ++i) tree.insertItem("leaf " + std::to_string(i), many, kLeaf);
            many->setExpanded(true);
        }
        window.resize(300, 240);
        window.show();
        // A widget gets the keyboard focus only in an active window, so the window is activated
        // before the tree asks for it.
        QApplication::setActiveWindow(&window);
        tree.setFocus();
    }
    // Takes the tree out of the window before the members are destroyed, as the window deletes its
    // children and this one is a member.
    ~TreeWindow() { tree.setParent(nullptr); }
    // Gives a point on the row five pixels from its right end, in viewport coordinates. That is
    // clear of the expand button on the left.
    QPoint label(QTreeWidgetItem* item) {
        QApplication::processEvents();  // the view lays out expanded items late
        QRect r = tree.visualItemRect(item);
        return QPoint(r.right() - 5, r.center().y());
    }
    // Returns texts, so an expected selection can be written out without regard to order. It works
    // because the item names in this tree differ.
    std::set<std::string> selected() {
        std::set<QTreeWidgetItem*> items;
        collectSelectedTreeItems(&tree, items);
        std::set<std::string> texts;
        for (auto* i : items) texts.insert(i->text(0).toStdString());
        return texts;
    }

    TreeOwner owner;
    QWidget window;
    DropTree tree;
    // Only many needs a starting value, as it is created on request. The others are set in the
    // constructor.
    QTreeWidgetItem *root, *news, *a, *b, *tech, *c, *empty, *many = nullptr;
};

TEST(AppTreeCtrlTest, CtrlAndShiftClicksSelectSeveral) {
    TreeWindow t;
    // Opened first, because a and b have no row to click while News is closed.
    t.news->setExpanded(true);
    t.tree.setMultipleSelection(true);
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, t.label(t.a));
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::ControlModifier, t.label(t.tech));
    EXPECT_EQ((std::set<std::string>{"a", "Tech"}), t.selected());
    // A second Ctrl click on a selected row takes it out again and leaves Tech alone.
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::ControlModifier, t.label(t.a));
    EXPECT_EQ((std::set<std::string>{"Tech"}), t.selected());
    // Shift: from the anchor (Tech, the last one selected) to the clicked
    // item, with the closing item's subtree.
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::ShiftModifier, t.label(t.a));
    // Going up from Tech to a covers a, b and Tech. Child c belongs to Tech's subtree and is added
    // although Tech is closed and c has no row, while News lies above the range.
    EXPECT_EQ((std::set<std::string>{"a", "b", "Tech", "c"}), t.selected());
    // Losing the focus keeps the selection and the current-tree role.
    QLineEdit other(&t.window);
    other.show();
    other.setFocus();
    // The tree that had the focus last stays the current one, so commands given from another
    // control can still find it.
    EXPECT_EQ(&t.tree, CAppTreeCtrl::currentTree());
    EXPECT_EQ(4u, t.selected().size());
    // Off again: exactly one stays selected.
    t.tree.setMultipleSelection(false);
    // Turning the mode off reduces the four selected items to one rather than to none.
    EXPECT_EQ(1u, t.selected().size());
    // A plain click clears the rest.
    t.tree.setMultipleSelection(true);
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::ControlModifier, t.label(t.b));
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, t.label(t.tech));
    EXPECT_EQ((std::set<std::string>{"Tech"}), t.selected());
}

// A click selects a row; only a second click on the row selected already
// starts renaming it, after the double-click time, as in My Channels.
TEST(AppTreeCtrlTest, OnlyAClickOnTheSelectedRowStartsRenamingIt) {
    TreeWindow t;
    t.tree.setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    for (QTreeWidgetItem* item : {t.a, t.b}) item->setFlags(item->flags() | Qt::ItemIsEditable);
    // Makes a the selected row, so the first click on b meets an unselected one. The view also
    // scrolls to a and opens News for it, which gives b a row.
    t.tree.setCurrentItem(t.a);
    // Renaming waits for the double-click time, so the test has to wait longer than that: with an
    // interval of 400 ms this gives 700.
    const int settle = QApplication::doubleClickInterval() + 300;
    // The editor is a line edit that the view creates as a child when renaming starts, so finding
    // a visible one means renaming is under way.
    auto editing = [&] {
        QLineEdit* editor = t.tree.findChild<QLineEdit*>();
        return editor && editor->isVisible();
    };

    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, t.label(t.b));
    QTest::qWait(settle);
    EXPECT_EQ(t.tree.currentItem(), t.b);
    EXPECT_FALSE(editing()) << "a click on a row not selected only selects it";

    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, t.label(t.b));
    // Waits for the editor to appear, with two more seconds for slow machines, and stops as soon
    // as it is there.
    EXPECT_TRUE(QTest::qWaitFor(editing, settle + 2000)) << "a click on the selected row renames it";
    QLineEdit* editor = t.tree.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "b");
}

// In one-click mode the click that selects a row opens it and a folder
// opens or closes; a click on the selected row opens it again and never
// starts renaming it; a double click opens once. Without the mode a click
// only selects.
TEST(AppTreeCtrlTest, OneClickModeOpensOnTheClick) {
    TreeWindow t;
    t.tree.setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    for (QTreeWidgetItem* item : {t.a, t.b}) item->setFlags(item->flags() | Qt::ItemIsEditable);
    const int settle = QApplication::doubleClickInterval() + 300;
    auto editing = [&] {
        QLineEdit* editor = t.tree.findChild<QLineEdit*>();
        return editor && editor->isVisible();
    };
    // Waits after each click, so that two clicks in a row are not joined into a double click and a
    // delayed rename would have had time to start.
    auto click = [&](QTreeWidgetItem* item) {
        QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, t.label(item));
        QTest::qWait(settle);
    };

    t.tree.setOneClick(true);
    // Opening News is also needed for the next steps, as it gives a and b their rows.
    click(t.news);
    EXPECT_TRUE(t.news->isExpanded()) << "a click opens a folder";
    click(t.a);
    click(t.a);
    EXPECT_FALSE(editing()) << "a click on the selected row opens it, it does not rename it";
    // As the window system has it: press, release, press of the double
    // click, release.
    QWindow* window = t.window.windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mouseDClick(window, Qt::LeftButton, {}, window->mapFromGlobal(t.tree.viewport()->mapToGlobal(t.label(t.b))));
    QTest::qWait(settle);
    // Two clicks on a give two entries and the double click on b just one. The click on News
    // opened the folder and was not reported as an activation.
    EXPECT_EQ(t.owner.activated, (std::vector<std::string>{"Channels/News/a", "Channels/News/a", "Channels/News/b"}));
    click(t.news);
    EXPECT_FALSE(t.news->isExpanded()) << "a click closes an open folder";

    t.tree.setOneClick(false);
    // Emptied so that the check at the end sees only what happens with the mode off.
    t.owner.activated.clear();
    click(t.tech);
    EXPECT_EQ(t.tree.currentItem(), t.tech);
    EXPECT_FALSE(t.tech->isExpanded());
    EXPECT_TRUE(t.owner.activated.empty());
}

// With nothing selected before, the range begins at the root and ends with Tech and its child.
// Closed News adds a and b as well, while Empty comes after the range and stays out.
TEST(AppTreeCtrlTest, ShiftClickWithoutAnchorStartsAtTheRoot) {
    TreeWindow t;
    t.tree.setMultipleSelection(true);
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::ShiftModifier, t.label(t.tech));
    EXPECT_EQ((std::set<std::string>{"Channels", "News", "a", "b", "Tech", "c"}), t.selected());
}

TEST(AppTreeCtrlTest, LockedRootCannotCollapse) {
    TreeWindow t;
    t.tree.setRootLocked(true);
    // False means that the request was refused, and Toggle counts as a collapse because the root
    // is open.
    EXPECT_FALSE(t.tree.expandItem(t.root, CAppTreeCtrl::Expand::Collapse));
    EXPECT_FALSE(t.tree.expandItem(t.root, CAppTreeCtrl::Expand::Toggle));
    EXPECT_TRUE(t.root->isExpanded());
    t.tree.setCurrentItem(t.root);
    // Left normally closes an open folder, so this checks the keyboard way in addition to the
    // direct call.
    QTest::keyClick(&t.tree, Qt::Key_Left);
    EXPECT_TRUE(t.root->isExpanded());
    // A click on its expand button is swallowed.
    QRect rootRow = t.tree.visualItemRect(t.root);
    // The expand button lies to the left of the row's rectangle, ten pixels out. The unlocked
    // folder further down is clicked in the same way, to show that this point does hit the button.
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, QPoint(rootRow.left() - 10, rootRow.center().y()));
    EXPECT_TRUE(t.root->isExpanded());
    // Qt's own collapse (the view's keys and signals) is undone too.
    t.tree.collapseItem(t.root);
    EXPECT_TRUE(t.root->isExpanded());
    // The image has to follow the state, so undoing the collapse must not leave the closed picture
    // behind.
    EXPECT_EQ(kOpen, t.tree.itemImage(t.root));
    // Expanding other folders still works, and they may collapse.
    EXPECT_TRUE(t.tree.expandItem(t.news, CAppTreeCtrl::Expand::Expand));
    EXPECT_TRUE(t.tree.expandItem(t.news, CAppTreeCtrl::Expand::Collapse));
    // The same click on an unlocked folder's button does collapse it.
    t.tree.expandItem(t.news, CAppTreeCtrl::Expand::Expand);
    // The rows are laid out again before the position is read, as News has only just been opened.
    QApplication::processEvents();
    QRect newsRow = t.tree.visualItemRect(t.news);
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, QPoint(newsRow.left() - 10, newsRow.center().y()));
    EXPECT_FALSE(t.news->isExpanded());
    // This lock covers every folder but only stops closing: the expand call still goes through and
    // the collapse after it is refused.
    t.tree.setAllFoldersLocked(true);
    t.tree.expandItem(t.news, CAppTreeCtrl::Expand::Expand);
    EXPECT_FALSE(t.tree.expandItem(t.news, CAppTreeCtrl::Expand::Collapse));
}

// Qt keeps no useful open state for an item without children, so for an empty folder the image is
// the state. The keys change the image, and the first child added turns it into a real open or
// closed state.
TEST(AppTreeCtrlTest, ChildlessFoldersFollowTheirImage) {
    TreeWindow t;
    EXPECT_TRUE(t.tree.isFolderItem(t.empty));
    EXPECT_FALSE(t.tree.isFolderExpanded(t.empty));
    t.tree.setCurrentItem(t.empty);
    QTest::keyClick(&t.tree, Qt::Key_Right);
    EXPECT_EQ(kOpen, t.tree.itemImage(t.empty));
    EXPECT_TRUE(t.tree.isFolderExpanded(t.empty));
    // The first child keeps how the folder showed: open.
    t.tree.insertItem("first", t.empty, kLeaf);
    EXPECT_TRUE(t.empty->isExpanded());
    QTest::keyClick(&t.tree, Qt::Key_Left);
    EXPECT_FALSE(t.empty->isExpanded());
    EXPECT_EQ(kClosed, t.tree.itemImage(t.empty));
    // Under a folder showing closed, the first child leaves it collapsed.
    QTreeWidgetItem* closed = t.tree.insertItem("Closed", t.root, kClosed);
    t.tree.insertItem("x", closed, kLeaf);
    EXPECT_FALSE(closed->isExpanded());

    EXPECT_EQ("Channels/News/a", describeTreeItem(t.a));
    EXPECT_EQ("<NULL>", describeTreeItem(nullptr));
    // The last argument says whether to go down into children: from News it leads to a when true,
    // and past the whole subtree to Tech when false.
    EXPECT_EQ(t.tech, getNextTreeItem(&t.tree, t.news, false, false));
    EXPECT_EQ(t.a, getNextTreeItem(&t.tree, t.news, false, true));
    // Child 3 of the root is the folder "Closed" added above, after News, Tech and Empty. Its only
    // child x is the last item of the tree, so nothing follows.
    EXPECT_EQ(nullptr, getNextTreeItem(&t.tree, t.tree.topLevelItem(0)->child(3)->child(0), false, true));

    // Copies News with both children below Tech. The item data comes along, as the last line
    // compares it with that of the source.
    QTreeWidgetItem* copy = t.tree.copyItemTree(t.news, t.tech, t.c);
    EXPECT_EQ("Channels/Tech/News", describeTreeItem(copy));
    EXPECT_EQ(2, countTreeChildren(copy));
    EXPECT_EQ(itemData(t.a), itemData(copy->child(0)));
}

TEST(AppTreeCtrlTest, DragAutoScrollsAndAutoOpensAfterTheThresholds) {
    TreeWindow t(60);
    t.tree.setDragEnabled(true);
    t.tree.setCurrentItem(t.a);
    t.a->setSelected(true);
    // The timer steps are called by hand from here on, so the thresholds are counted in ticks and
    // not measured in time.
    ASSERT_TRUE(t.tree.beginDrag(t.a));

    // Hovering a closed folder's label: opens after more than 20 ticks.
    t.tree.dragMoveTo(t.label(t.tech));
    for (int i = 0; i < 20; ++i) t.tree.dragTimerTick();
    EXPECT_FALSE(t.tech->isExpanded());
    // The 21st tick opens the folder, as 20 are not yet enough.
    t.tree.dragTimerTick();
    EXPECT_TRUE(t.tech->isExpanded());
    EXPECT_EQ(kOpen, t.tree.itemImage(t.tech));

    // Moving to another item restarts the count.
    t.tree.dragMoveTo(t.label(t.empty));
    // Had the count gone on from Tech, Empty would open within these 20 ticks.
    for (int i = 0; i < 20; ++i) t.tree.dragTimerTick();
    EXPECT_FALSE(t.tree.isFolderExpanded(t.empty));

    // In the middle nothing scrolls; within two rows of the bottom, one line
    // every 5 ticks; below the control every 2 ticks.
    QScrollBar* bar = t.tree.verticalScrollBar();
    int h = t.tree.visualItemRect(t.root).height();
    int height = t.tree.viewport()->height();
    // Runs n ticks and returns how far the scroll bar moved, negative for upwards.
    auto ticks = [&](int n) {
        int before = bar->value();
        for (int i = 0; i < n; ++i) t.tree.dragTimerTick();
        return bar->value() - before;
    };
    t.tree.dragMoveTo(QPoint(20, height / 2));
    EXPECT_EQ(0, ticks(10));
    t.tree.dragMoveTo(QPoint(20, height - h));
    // One row from the bottom is inside the two-row zone: 10 ticks at one line every 5 make 2
    // lines.
    EXPECT_EQ(2, ticks(10));
    t.tree.dragMoveTo(QPoint(20, height + 20));
    // Outside the control it goes faster, 10 ticks at one line every 2 making 5. The two steps
    // after this mirror both speeds at the top.
    EXPECT_EQ(5, ticks(10));
    t.tree.dragMoveTo(QPoint(20, -20));
    EXPECT_EQ(-5, ticks(10));
    t.tree.dragMoveTo(QPoint(20, h));
    EXPECT_EQ(-2, ticks(10));
    // Scrolling down stops at the end.
    t.tree.dragMoveTo(QPoint(20, height + 20));
    // At one line every 2 ticks this would be 500 lines, far more than the tree has, so the bar
    // must stop at its maximum.
    ticks(1000);
    EXPECT_EQ(bar->maximum(), bar->value());

    // Escape ends the drag without a drop.
    QTest::keyClick(&t.tree, Qt::Key_Escape);
    EXPECT_FALSE(t.tree.isDragging());
    // Drops are posted, so one that was wrongly sent would be recorded only after this.
    QApplication::processEvents();
    EXPECT_TRUE(t.tree.drops.empty());
}

TEST(AppTreeCtrlTest, MouseDragDropsAfterTheButtonIsUp) {
    TreeWindow t;
    t.news->setExpanded(true);
    t.tree.setDragEnabled(true);
    // Builds the move event by hand so that it reports the left button as held, which the tree
    // needs to see a drag. The changed button is NoButton, as a move changes none.
    auto moveHeld = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, t.tree.viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(t.tree.viewport(), &move);
    };
    QTest::mousePress(t.tree.viewport(), Qt::LeftButton, {}, t.label(t.a));
    // One pixel more than Qt's drag distance, so the move counts as a drag and not as a shaky
    // click.
    moveHeld(t.label(t.a) + QPoint(0, QApplication::startDragDistance() + 1));
    ASSERT_TRUE(t.tree.isDragging());
    moveHeld(t.label(t.tech));
    EXPECT_EQ(t.tech, t.tree.dropHighlight());
    QTest::mouseRelease(t.tree.viewport(), Qt::LeftButton, {}, t.label(t.tech));
    EXPECT_FALSE(t.tree.isDragging());
    EXPECT_TRUE(t.tree.drops.empty());  // posted, not yet run
    // Runs the posted drop. By then the release has been handled completely, so a drop handler may
    // open a menu or a dialog without the mouse still being held by the tree.
    QApplication::processEvents();
    ASSERT_EQ(1u, t.tree.drops.size());
    EXPECT_EQ(std::make_pair(std::string("Channels/News/a"), std::string("Channels/Tech")), t.tree.drops[0]);
}

TEST(AppTreeCtrlTest, OwnerGetsKeysActivationsMiddleClicksAndCommands) {
    TreeWindow t;
    t.tree.setCurrentItem(t.tech);
    QTest::keyClick(&t.tree, Qt::Key_F2, Qt::ShiftModifier);
    ASSERT_FALSE(t.owner.keys.empty());
    // Modifiers come as the bits Shift 1 and Ctrl 2, so Shift with F2 gives 1 here and the Ctrl
    // click further down gives 2.
    EXPECT_EQ(std::make_pair(static_cast<int>(Qt::Key_F2), 1u), t.owner.keys.back());

    // Enter on a folder in a plain window toggles it.
    QTest::keyClick(&t.tree, Qt::Key_Return);
    EXPECT_TRUE(t.tech->isExpanded());

    t.news->setExpanded(true);
    QPoint pa = t.label(t.a);
    QTest::mouseDClick(t.tree.viewport(), Qt::LeftButton, {}, pa);
    ASSERT_FALSE(t.owner.activated.empty());
    EXPECT_EQ("Channels/News/a", t.owner.activated.back());

    QTest::mouseClick(t.tree.viewport(), Qt::MiddleButton, Qt::ControlModifier, t.label(t.b));
    ASSERT_EQ(1u, t.owner.middle.size());
    EXPECT_EQ(std::make_pair(std::string("Channels/News/b"), 2u), t.owner.middle[0]);
    // A middle click also makes the row current, in addition to telling the owner.
    EXPECT_EQ(t.b, t.tree.currentItem());

    // Commands through the router reach the owner of the current tree.
    uiLib::CommandRouter router;
    router.addTarget(&t.tree);
    EXPECT_TRUE(router.route(40000));
    // The router passes on the owner's answer. Command 40001 did reach the owner, as the recorded
    // list shows, but counts as not handled because the owner returned false.
    EXPECT_FALSE(router.route(40001));
    EXPECT_EQ((std::vector<uint32_t>{40000, 40001}), t.owner.commands);
    EXPECT_TRUE(router.update(40000).enabled);
    EXPECT_FALSE(router.update(40002).enabled);
    EXPECT_EQ(&t.tree, CAppTreeCtrl::currentTree());

    // A context menu command goes to the owner too.
    registerContextMenu(9201, {{40003, "&Update"}, {40004, "&Delete"}});
    // The second number is the default command, which the hook looks for in the menu.
    t.tree.setContextMenu(9201, 40003);
    setContextMenuHook([](QMenu* menu) {
        // The checks run from a timer once the menu is open, and closing it there lets
        // showContextMenuAt return.
        QTimer::singleShot(0, menu, [menu] {
            EXPECT_EQ(40003u, menu->defaultAction()->data().toUInt());
            menu->activeAction();
            menu->close();
        });
    });
    t.tree.showContextMenuAt(t.label(t.tech).x(), t.label(t.tech).y());
    setContextMenuHook(nullptr);
    // Opening the menu at a row makes that row the current item, so commands from the menu apply
    // to what was clicked.
    EXPECT_EQ(t.tech, t.tree.currentItem());

    auto image = gui_test::screenshot(&t.window, "tree-control");
    EXPECT_TRUE(gui_test::looksDrawn(image));
}

TEST(AppTreeCtrlTest, CheckBoxesReportTheNewState) {
    TreeOwner owner;
    CAppTreeCtrl tree(&owner);
    tree.setCheckBoxes(true);
    QTreeWidgetItem* leaf = tree.insertItem("Leaf", nullptr);
    QTreeWidgetItem* other = tree.insertItem("Other", nullptr);
    tree.show();
    tree.setFocus();
    tree.setCurrentItem(leaf);
    QTest::keyClick(&tree, Qt::Key_Space);
    // One key press must give exactly one report, already carrying the new state.
    ASSERT_EQ(1u, owner.checks.size());
    EXPECT_EQ(std::make_pair(std::string("Leaf"), true), owner.checks[0]);
    EXPECT_EQ(Qt::Checked, leaf->checkState(0));
    QApplication::processEvents();
    QRect r = tree.visualItemRect(other);
    // The point is on the label and not on the box. A double click there has to leave the item
    // checked, so it may not toggle twice.
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, QPoint(r.right() - 5, r.center().y()));
    ASSERT_FALSE(owner.checks.empty());
    EXPECT_EQ(std::make_pair(std::string("Other"), true), owner.checks.back());
    EXPECT_EQ(Qt::Checked, other->checkState(0));
}

// Enter belongs to the dialog's default button, so the folder stays closed, unlike in the plain
// window above. Space still opens it.
TEST(AppTreeCtrlTest, EnterInADialogIsLeftToTheDialog) {
    QDialog dialog;
    TreeOwner owner;
    CAppTreeCtrl tree(&owner, &dialog);
    tree.setImageList(nullptr, kOpen, kClosed);
    QTreeWidgetItem* folder = tree.insertItem("Folder", nullptr, kClosed);
    tree.insertItem("x", folder, kLeaf);
    dialog.show();
    tree.setFocus();
    tree.setCurrentItem(folder);
    QTest::keyClick(&tree, Qt::Key_Return);
    EXPECT_FALSE(folder->isExpanded());
    QTest::keyClick(&tree, Qt::Key_Space);
    EXPECT_TRUE(folder->isExpanded());
    // The tree is a local object and not one the dialog may delete, so it is taken out of the
    // dialog before both go.
    tree.setParent(nullptr);
}

}  // namespace
