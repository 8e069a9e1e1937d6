// My Channels' drag and drop as a table of rules through canDropAt, the
// drops' effects on the channels' folders and on the folder tree (with the
// hints they ask), drags by the mouse, the middle button after the user's
// map, the pane's commands and the new folder that an unchanged name takes
// back.

#include "pellard/tests/channelTreeTestSupport.h"

#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/middleMouseButtonHandler.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using namespace ctree_test;
using Hit = CControlCenterMyChannelsWnd::Hit;
using Cursor = CControlCenterMyChannelsWnd::DropCursor;

// Each test gets a fresh fake source and a pane over it: under the root lie A (holding A1, x and
// y), B (holding y) and C, with z filed nowhere. Tests act through the pane, then check both ends:
// the folder keys or tree in the source, and the rows the pane's manager shows. The members
// initialise in the order they are declared, so the source must precede the folders, and the
// folders must precede the channels filed under their keys.
struct CommandsTest : ::testing::Test {
    gui_test::RecordingSink sink;
    gui_test::DebugSwitches debug;
    FakeSource source;
    tools::ChannelFolderNode* a = source.folder(source.root(), "A");
    tools::ChannelFolderNode* a1 = source.folder(a, "A1");
    tools::ChannelFolderNode* b = source.folder(source.root(), "B");
    tools::ChannelFolderNode* c = source.folder(source.root(), "C");
    channels::Channel* x = source.add("x", {FakeSource::key(a)});
    channels::Channel* y = source.add("y", {FakeSource::key(a), FakeSource::key(b)});
    channels::Channel* z = source.add("z");
    std::unique_ptr<CControlCenterMyChannelsWnd> pane;
    // A reference to the process-wide options, not a copy: what a test sets here outlives the
    // fixture, hence the resets in TearDown.
    options::GlobalOptions::BasicOptions2& basic = options::GlobalOptions::instance().basic();

    void SetUp() override {
        pane = std::make_unique<CControlCenterMyChannelsWnd>(&source);
        // A fatal failure here makes the framework skip the test body, so tests may use the pane
        // without checking it.
        ASSERT_TRUE(pane->create());
        pane->resize(300, 400);
    }
    // The pane goes first, while the source it was given still exists. Both options are then put
    // back to false, so the next test starts with unsorted folders and with the empty ones, A1 and
    // C, shown.
    void TearDown() override {
        pane.reset();
        basic.setSortMyChannelsFolders(false);
        basic.setHideEmptyFoldersInMyChannels(false);
    }
    QTreeWidgetItem* folder(tools::ChannelFolderNode* f) { return pane->manager().getFolderItem(f); }
    // A channel has one row for each folder it is filed in, so y has two. Pass the folder to
    // choose a row; without it the first row found is returned, which is exact only for a channel
    // with a single row. Returns null if there is no match.
    QTreeWidgetItem* channel(channels::Channel* ch, tools::ChannelFolderNode* in = nullptr) {
        for (QTreeWidgetItem* item : pane->manager().channelItems(ch))
            if (!in || item->parent() == folder(in)) return item;
        return nullptr;
    }
    // Folders and channels at the top level are children of this item, not further top-level
    // items.
    QTreeWidgetItem* root() { return pane->topLevelItem(0); }
};

TEST_F(CommandsTest, DropRules) {
    struct Case {
        const char* what;
        QTreeWidgetItem* dragged;
        QTreeWidgetItem* target;
        Hit hit;
        bool upper, ctrl;
        // When this is false the three expected values after it are only fillers and are not
        // compared.
        bool allowed;
        QTreeWidgetItem* newParent;
        // Null means there is no folder to come after: the dragged folder goes first, as when C is
        // dropped before A, or the new parent has no sub-folders, as when A1 goes into B. For
        // channels it is null throughout.
        QTreeWidgetItem* insertAfter;
        Cursor cursor;
    };
    // The items are looked up once for the whole table, since canDropAt is only asked and no case
    // carries out a drop.
    QTreeWidgetItem *A = folder(a), *A1 = folder(a1), *B = folder(b), *C = folder(c);
    QTreeWidgetItem *xA = channel(x), *yB = channel(y, b), *zR = channel(z);
    // Positions assume the root's folders in the order A, B, C. C on the upper half of B's icon
    // must follow A, giving A, C, B; A on the lower half must follow B, giving B, A, C. B on the
    // lower half of A's icon would change nothing, so it is refused, as is dropping the last
    // folder on the root.
    const std::vector<Case> cases = {
        // Channels
        {"channel onto its own folder", xA, A, Hit::Label, false, false, false, nullptr, nullptr, Cursor::Drag},
        {"channel onto another folder", xA, B, Hit::Label, false, false, true, B, nullptr, Cursor::Drag},
        {"channel onto a folder it is filed in", channel(y, a), B, Hit::Icon, false, false, false, nullptr, nullptr,
         Cursor::Drag},
        {"channel onto a channel: into its folder", xA, yB, Hit::Label, false, false, true, B, nullptr, Cursor::Drag},
        {"channel beside the label", xA, A1, Hit::Row, false, false, false, nullptr, nullptr, Cursor::Drag},
        {"channel out of the tree", xA, nullptr, Hit::Outside, false, false, true, nullptr, nullptr, Cursor::Unfile},
        {"top-level channel out of the tree", zR, nullptr, Hit::Outside, false, false, false, nullptr, nullptr,
         Cursor::Drag},
        {"channel over no item inside the tree", xA, nullptr, Hit::None, false, false, false, nullptr, nullptr,
         Cursor::Drag},
        {"channel below the last item: the root", xA, nullptr, Hit::Below, false, false, true, root(), nullptr,
         Cursor::Drag},
        {"Ctrl copies", xA, B, Hit::Label, false, true, true, B, nullptr, Cursor::Copy},
        {"Ctrl to the root is no copy", xA, root(), Hit::Label, false, true, true, root(), nullptr, Cursor::Drag},
        {"top-level channel onto the root", zR, root(), Hit::Label, false, false, false, nullptr, nullptr,
         Cursor::Drag},
        // Folders
        {"folder onto a folder's label: last sub-folder", B, A, Hit::Label, false, false, true, A, A1, Cursor::Drag},
        {"folder onto an icon's upper half: before it", C, B, Hit::Icon, true, false, true, root(), A,
         Cursor::InsertAbove},
        {"folder before the first folder", C, A, Hit::Icon, true, false, true, root(), nullptr, Cursor::InsertAbove},
        {"folder onto an icon's lower half: after it", A, B, Hit::Icon, false, false, true, root(), B,
         Cursor::InsertBelow},
        {"folder where it is already", B, A, Hit::Icon, false, false, false, nullptr, nullptr, Cursor::Drag},
        {"folder into its own sub-folder", A, A1, Hit::Label, false, false, false, nullptr, nullptr, Cursor::Drag},
        {"folder onto the root: after the last folder", A, root(), Hit::Label, false, false, true, root(), C,
         Cursor::Drag},
        {"last folder onto the root", C, root(), Hit::Label, false, false, false, nullptr, nullptr, Cursor::Drag},
        {"folder onto a channel: its folder's last sub-folder", A1, yB, Hit::Label, false, false, true, B, nullptr,
         Cursor::Drag},
        {"folder below the last item", A, nullptr, Hit::Below, false, false, true, root(), C, Cursor::Drag},
        {"folder beside its label", B, A, Hit::Row, false, false, false, nullptr, nullptr, Cursor::Drag},
        {"the root", root(), A, Hit::Label, false, false, false, nullptr, nullptr, Cursor::Drag},
    };
    for (const Case& t : cases) {
        // A new place for each case, so that a result left by an earlier row can't satisfy a later
        // one.
        CControlCenterMyChannelsWnd::DropPlace place;
        const bool allowed = pane->canDropAt(t.dragged, t.target, t.hit, t.upper, t.ctrl, place);
        EXPECT_EQ(allowed, t.allowed) << t.what;
        // The place counts only for an allowed drop. If the verdict itself was wrong, that is
        // already reported and comparing the place would add only noise.
        if (!allowed || !t.allowed) continue;
        EXPECT_EQ(place.newParent, t.newParent) << t.what;
        EXPECT_EQ(place.insertAfter, t.insertAfter) << t.what;
        EXPECT_EQ(place.cursor, t.cursor) << t.what;
    }
}

TEST_F(CommandsTest, ChannelDropsMoveCopyUnfileAndAskBeforeTheRoot) {
    // The arguments are the dragged row, the new parent, the folder to insert after and whether to
    // copy. A plain drop replaces the folder the row came from: x goes from {A} to {B}.
    pane->drop(channel(x), folder(b), nullptr, false);
    EXPECT_EQ(fake(x)->folders, std::set<std::string>{FakeSource::key(b)});
    EXPECT_EQ(channel(x)->parent(), folder(b));
    // A copy keeps the old filing, so x goes from {B} to {B, C} and now has two rows.
    pane->drop(channel(x), folder(c), nullptr, true);
    EXPECT_EQ(fake(x)->folders, (std::set<std::string>{FakeSource::key(b), FakeSource::key(c)}));
    EXPECT_EQ(pane->manager().channelItems(x).size(), 2u);
    EXPECT_NE(std::find(source.calls.begin(), source.calls.end(), "save x"), source.calls.end());

    // Filed in two folders: the root asks first; No leaves it alone.
    sink.answer = uiLib::IDCANCEL;
    // The count is taken before the drop, so the check below proves that exactly one question was
    // asked, whatever was shown earlier.
    const size_t asked = sink.texts.size();
    pane->drop(channel(y, a), root(), nullptr, false);
    ASSERT_EQ(sink.texts.size(), asked + 1);
    EXPECT_EQ(fake(y)->folders.size(), 2u);
    sink.answer = uiLib::IDOK;
    // Only the row in A is dragged, yet accepting the question clears the filing in B as well: y
    // ends with no folders and a row directly under the root.
    pane->drop(channel(y, a), root(), nullptr, false);
    EXPECT_TRUE(fake(y)->folders.empty());
    EXPECT_EQ(channel(y)->parent(), root());

    // Out of the tree: out of the folder it came from only.
    pane->drop(channel(x, c), nullptr, nullptr, false);
    EXPECT_EQ(fake(x)->folders, std::set<std::string>{FakeSource::key(b)});
}

TEST_F(CommandsTest, FolderDropsMoveTheFolderAndReorderingSortedFoldersAsks) {
    // C goes into A behind A1, so A's sub-folders become A1, C. That is also their sorted order,
    // so switching sorting on below does not disturb them.
    pane->drop(folder(c), folder(a), folder(a1), false);
    EXPECT_EQ(c->getParent(), a);
    EXPECT_EQ(folder(c)->parent(), folder(a));
    EXPECT_EQ(pane->currentItem(), folder(c));

    basic.setSortMyChannelsFolders(true);
    BeepCounter beeps;
    sink.answer = uiLib::IDCANCEL;
    // Placing A1 after C contradicts the sorting, so the pane beeps and asks. Declined, A1 stays
    // first; accepted, sorting is switched off and the order becomes C, A1.
    pane->drop(folder(a1), folder(a), folder(c), false);
    EXPECT_EQ(BeepCounter::count(), 1);
    EXPECT_EQ(folder(a)->child(0), folder(a1));
    sink.answer = uiLib::IDOK;
    pane->drop(folder(a1), folder(a), folder(c), false);
    EXPECT_FALSE(basic.getSortMyChannelsFolders());
    EXPECT_EQ(folder(a)->child(0), folder(c));
    EXPECT_EQ(folder(a)->child(1), folder(a1));
}

// Drags as the person makes them: press on a row, move past the drag
// distance, let go over the target (Ctrl held or not), through the window
// system as the mouse does.
TEST_F(CommandsTest, DragsByTheMouseFileCopyUnfileAndMove) {
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    // Rows inside a closed folder have no visible rectangle, so the folders must be open before
    // positions are worked out.
    pane->expandAllFolders();
    QApplication::processEvents();
    QWindow* window = pane->windowHandle();
    ASSERT_NE(window, nullptr);
    // Item rectangles are in viewport coordinates, but the events are sent to the window, so each
    // point goes through global coordinates.
    const auto inWindow = [&](QPoint at) { return window->mapFromGlobal(pane->viewport()->mapToGlobal(at)); };
    // Aims near the row's left end, not its centre: a point beside the label counts as Hit::Row,
    // which the drop rules refuse.
    const auto onLabel = [&](QTreeWidgetItem* item) {
        const QRect row = pane->visualItemRect(item);
        return QPoint(row.left() + 22, row.center().y());
    };
    const auto drag = [&](QTreeWidgetItem* from, QPoint to, Qt::KeyboardModifiers keys) {
        ASSERT_NE(from, nullptr);
        const QPoint start = onLabel(from);
        QTest::mousePress(window, Qt::LeftButton, keys, inWindow(start));
        // The first move only has to exceed the start distance, so that the press becomes a drag;
        // with a distance of 10 it goes 12 pixels down. The second move then brings the drag to
        // its target.
        QTest::mouseMove(window, inWindow(start + QPoint(0, QApplication::startDragDistance() + 2)));
        QTest::mouseMove(window, inWindow(to));
        QTest::mouseRelease(window, Qt::LeftButton, keys, inWindow(to));
        QApplication::processEvents();
        // A drop can change which folders have children, so everything is opened again for the
        // positions the next drag needs.
        pane->expandAllFolders();
        QApplication::processEvents();
    };
    const auto key = [](tools::ChannelFolderNode* f) { return FakeSource::key(f); };

    drag(channel(x, a), onLabel(folder(b)), {});
    EXPECT_EQ(fake(x)->folders, std::set<std::string>{key(b)}) << "a plain drag moves";
    drag(channel(x, b), onLabel(folder(c)), Qt::ControlModifier);
    EXPECT_EQ(fake(x)->folders, (std::set<std::string>{key(b), key(c)})) << "Ctrl copies";
    // The point is 40 pixels past the viewport's right edge at the row's own height, so it lies
    // outside the tree and not merely below the last item.
    drag(channel(x, c), QPoint(pane->viewport()->width() + 40, onLabel(channel(x, c)).y()), {});
    EXPECT_EQ(fake(x)->folders, std::set<std::string>{key(b)}) << "out of the tree unfiles";
    EXPECT_NE(std::find(source.calls.begin(), source.calls.end(), "save x"), source.calls.end());
    drag(folder(c), onLabel(folder(a)), {});
    EXPECT_EQ(c->getParent(), a) << "a folder onto a folder's name goes into it";
    EXPECT_EQ(folder(c)->parent(), folder(a));
    drag(root(), onLabel(folder(b)), {});
    EXPECT_EQ(root(), pane->topLevelItem(0));
    EXPECT_EQ(b->getParent(), source.root()) << "the root is not dragged";
}

// The middle button runs what the user's mouse options map for My
// Channels, on the channel under the pointer; without a channel, or for
// keys the map leaves out, nothing.
TEST_F(CommandsTest, TheMiddleButtonFollowsTheUsersMap) {
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    pane->expandAllFolders();
    QApplication::processEvents();
    auto& mouse = options::GlobalOptions::instance().mouse();
    const options::MiddleMouseButtonHandler kept = mouse.getMyChannelsMiddleMouseButtonHandler();
    options::MiddleMouseButtonHandler map = kept;
    // Each pair is a key combination and an action. As the results below show, 0 is no key, 1
    // Shift and 2 Ctrl, while action 2 opens the properties, 3 the feed and 4 updates. Alt is left
    // out on purpose.
    map.clickActions = {{0, 2}, {2, 4}, {1, 3}};
    map.doubleClickActions = {{0, 3}};
    mouse.setMyChannelsMiddleMouseButtonHandler(map);
    // A reference to the shared set of handlers, with a copy kept beside it. The recorders put in
    // below refer to the local list, so the copy must be put back before the test returns.
    MiddleClickChannelActions& actions = middleClickChannelActions();
    const MiddleClickChannelActions before = actions;
    std::vector<std::string> done;
    const auto record = [&](const char* what) {
        return [&done, what](channels::Channel* ch) {
            done.push_back(std::string(what) + " " + fake(ch)->name);
            return true;
        };
    };
    actions.properties = record("properties");
    actions.update = record("update");
    actions.showFeedXml = record("feed");
    const auto at = [&](QTreeWidgetItem* item) { return pane->visualItemRect(item).center(); };

    QTest::mouseClick(pane->viewport(), Qt::MiddleButton, {}, at(channel(x)));
    QTest::mouseClick(pane->viewport(), Qt::MiddleButton, Qt::ControlModifier, at(channel(y, b)));
    QTest::mouseClick(pane->viewport(), Qt::MiddleButton, Qt::ShiftModifier, at(channel(z)));
    QTest::mouseClick(pane->viewport(), Qt::MiddleButton, Qt::AltModifier, at(channel(z)));
    // A folder row carries no channel, so nothing is recorded, but the row is still selected.
    QTest::mouseClick(pane->viewport(), Qt::MiddleButton, {}, at(folder(a)));
    EXPECT_EQ(pane->currentItem(), folder(a)) << "the click selects the row under the pointer";
    // A double click as the window system has it: a click, then the
    // double click's own press.
    QWindow* window = pane->windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mouseDClick(window, Qt::MiddleButton, {},
                       window->mapFromGlobal(pane->viewport()->mapToGlobal(at(channel(z)))));
    // Five entries: one for each of the first three clicks, none for Alt or the folder, and two
    // for the double click, whose first click runs the plain click action before the double
    // click's own.
    EXPECT_EQ(done, (std::vector<std::string>{"properties x", "update y", "feed z", "properties z", "feed z"}));

    actions = before;
    mouse.setMyChannelsMiddleMouseButtonHandler(kept);
}

TEST_F(CommandsTest, CommandsAndNewFolders) {
    uiLib::CommandState state;
    // The return value says that the pane knows the command; whether it can be used now is in the
    // state, so the two are checked apart.
    ASSERT_TRUE(pane->onUpdateCommand(CControlCenterMyChannelsWnd::kCmdNewChannelFilter, state));
    EXPECT_FALSE(state.enabled);  // its editor is not in the program yet
    pane->setCurrentItem(channel(x));
    ASSERT_TRUE(pane->onUpdateCommand(CControlCenterMyChannelsWnd::kCmdUpdateAllChannels, state));
    EXPECT_FALSE(state.enabled);
    pane->setCurrentItem(folder(a));
    pane->onUpdateCommand(CControlCenterMyChannelsWnd::kCmdUpdateAllChannels, state);
    EXPECT_TRUE(state.enabled);
    // Drops the calls logged so far, so that only the update's own remain. They are compared as a
    // set because their order doesn't matter: A holds x and y, and A1 adds none.
    source.calls.clear();
    EXPECT_TRUE(pane->onCommand(CControlCenterMyChannelsWnd::kCmdUpdateAllChannels));
    EXPECT_EQ(std::set<std::string>(source.calls.begin(), source.calls.end()),
              (std::set<std::string>{"update x", "update y"}));
    BeepCounter beeps;
    // C has no channels, so there is nothing to update and the command answers with a beep.
    pane->setCurrentItem(folder(c));
    pane->onCommand(CControlCenterMyChannelsWnd::kCmdUpdateAllChannels);
    EXPECT_EQ(BeepCounter::count(), 1);

    // Hide empty folders: a toggle with its check mark; C and A1 go.
    pane->onCommand(CControlCenterMyChannelsWnd::kCmdHideEmptyFolders);
    pane->onUpdateCommand(CControlCenterMyChannelsWnd::kCmdHideEmptyFolders, state);
    EXPECT_EQ(state.checked, 1);
    EXPECT_EQ(folder(c), nullptr);
    EXPECT_EQ(folder(a1), nullptr);
    pane->onCommand(CControlCenterMyChannelsWnd::kCmdHideEmptyFolders);
    // C must be back before going on, as the new folder's place is measured from its row.
    ASSERT_NE(folder(c), nullptr);

    // A new folder with the root selected goes after the last folder; left
    // as "New folder" it is taken back, renamed it stays.
    pane->setCurrentItem(root());
    QTreeWidgetItem* made = pane->createFolder();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(root()->indexOfChild(made), root()->indexOfChild(folder(c)) + 1);
    // Counted while the new folder is already in the tree, so taking it back must leave one fewer.
    const size_t folders = source.root()->getChildren().size();
    const std::string unchanged = "New folder";
    // False means the edit is not accepted. The folder goes with it, so the item must not be used
    // again until createFolder supplies another.
    EXPECT_FALSE(pane->onEndLabelEdit(made, &unchanged));
    EXPECT_EQ(source.root()->getChildren().size(), folders - 1);
    made = pane->createFolder();
    const std::string work = "Work";
    EXPECT_TRUE(pane->onEndLabelEdit(made, &work));
    EXPECT_EQ(source.root()->getChildren().back()->getData().second, "Work");

    // With a channel selected: in the channel's folder, after its
    // sub-folders; cancelled with Escape in the editor, it goes again.
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    pane->setCurrentItem(channel(x));
    made = pane->createFolder();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parent(), folder(a));
    // A1 is at 0, so the new folder is at 1, ahead of the channel rows.
    EXPECT_EQ(folder(a)->indexOfChild(made), 1);
    QLineEdit* editor = pane->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(editor->selectedText(), "New folder") << "typing replaces the name the folder came with";
    // The rows' texts are worked out again as the tree changes size (a
    // scroll bar that comes with the new row): the editor keeps its own.
    pane->resize(pane->width() - 40, pane->height());
    QApplication::processEvents();
    EXPECT_EQ(editor->selectedText(), "New folder");
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    // Only A1 is left: channels are not among a folder's children in the source, so x and y don't
    // count here.
    EXPECT_EQ(a->getChildren().size(), 1u);
    // The pane must also forget the pending folder, not just remove its row.
    EXPECT_EQ(pane->newFolderItem(), nullptr);
}

}  // namespace
