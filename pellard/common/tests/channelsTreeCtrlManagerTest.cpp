// The channel tree manager through a host of its own: which folders get
// items and when they go, the orders of folders and channels, texts with
// counts and cuts, label editing, check-box mode with the export into a
// channel store and the load of one, the self-check, and that channel
// changes never walk the tree.

#include "pellard/tests/channelTreeTestSupport.h"
#include "pellard/widgets/controlHelpers.h"

#include "esync/channelStore.h"
#include "options/globalOptions.h"
#include "testing/logCapture.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace ctree_test;

struct ManagerTest : ::testing::Test {
    FakeSource source;
    std::unique_ptr<FakeHost> host;
    gui_test::DebugSwitches debug;
    options::GlobalOptions::BasicOptions2& basic = options::GlobalOptions::instance().basic();

    void SetUp() override {
        debug.set("MinChannelDisplayNameLength", "0");
        ChannelsTreeCtrlManager::loadDebugSettings();
        host = std::make_unique<FakeHost>(source);
    }
    void TearDown() override {
        host.reset();
        basic.setSortMyChannelsFolders(false);
        basic.setAlwaysShowErrorModeChannelsInMyChannels(false);
        ChannelsTreeCtrlManager::setActivityLog(nullptr);
        debug.set("MinChannelDisplayNameLength", "5");
        ChannelsTreeCtrlManager::loadDebugSettings();
    }
    ChannelsTreeCtrlManager& m() { return host->manager; }
    std::string outline() { return host->outline(); }
};

TEST_F(ManagerTest, EmptyFoldersAreHiddenAndPrunedBackToTheFirstFolderThatHoldsAChannel) {
    tools::ChannelFolderNode* a = source.folder(source.root(), "A");
    tools::ChannelFolderNode* b = source.folder(a, "B");
    tools::ChannelFolderNode* c = source.folder(b, "C");
    m().setHideEmptyFolders(true);
    m().rebuild(filter(), nullptr);
    EXPECT_EQ(outline(), source.root()->getData().second + "\n");
    EXPECT_EQ(m().folderItemCount(), 1u);

    // The first channel deep down brings its folder and the missing
    // ancestors.
    channels::Channel* deep = source.add("deep", {FakeSource::key(c)});
    m().updateChannel(deep);
    EXPECT_EQ(outline(), "ROOT\n  A\n    B\n      C\n        deep\n");
    channels::Channel* inA = source.add("inA", {FakeSource::key(a)});
    m().updateChannel(inA);

    // Removing it prunes C and B, not A (which still holds one), never the
    // root.
    fake(deep)->deleted = true;
    m().updateChannel(deep);
    EXPECT_EQ(outline(), "ROOT\n  A\n    inA\n");
    fake(inA)->deleted = true;
    m().updateChannel(inA);
    EXPECT_EQ(outline(), "ROOT\n");
    EXPECT_EQ(m().channelsShown(), 0u);

    // Shown, every folder has its item.
    m().setHideEmptyFolders(false);
    m().refresh();
    EXPECT_EQ(outline(), "ROOT\n  A\n    B\n      C\n");
}

TEST_F(ManagerTest, AnExpandedFolderOpensAgainAfterARebuildOrAPrune) {
    tools::ChannelFolderNode* a = source.folder(source.root(), "A");
    tools::ChannelFolderNode* b = source.folder(a, "B");
    channels::Channel* inB = source.add("inB", {FakeSource::key(b)});
    m().setHideEmptyFolders(true);
    m().rebuild(filter(), nullptr);
    m().getFolderItem(a)->setExpanded(true);
    m().getFolderItem(b)->setExpanded(true);
    m().refresh();
    EXPECT_TRUE(m().getFolderItem(a)->isExpanded());
    EXPECT_TRUE(m().getFolderItem(b)->isExpanded());
    std::set<std::string> keys;
    m().getExpandedFolders(keys);
    EXPECT_EQ(keys, (std::set<std::string>{FakeSource::key(a), FakeSource::key(b)}));

    // Pruned while open, open again when it comes back.
    fake(inB)->deleted = true;
    m().updateChannel(inB);
    EXPECT_EQ(m().getFolderItem(a), nullptr);
    fake(inB)->deleted = false;
    m().updateChannel(inB);
    EXPECT_TRUE(m().getFolderItem(a)->isExpanded());
    EXPECT_TRUE(m().getFolderItem(b)->isExpanded());

    // Given keys win over what is open now.
    const std::set<std::string> onlyA{FakeSource::key(a)};
    m().rebuild(filter(), &onlyA);
    EXPECT_TRUE(m().getFolderItem(a)->isExpanded());
    EXPECT_FALSE(m().getFolderItem(b)->isExpanded());
}

TEST_F(ManagerTest, FoldersSortByNameWhenAskedElseKeepTheFolderTreesOrder) {
    tools::ChannelFolderNode* beta = source.folder(source.root(), "beta");
    tools::ChannelFolderNode* upper = source.folder(source.root(), "Alpha");
    tools::ChannelFolderNode* lower = source.folder(source.root(), "alpha");
    basic.setSortMyChannelsFolders(true);
    m().rebuild(filter(), nullptr);
    EXPECT_EQ(outline(), "ROOT\n  Alpha\n  alpha\n  beta\n");
    // A second folder named exactly like one goes after it.
    source.folder(source.root(), "alpha");
    m().refresh();
    EXPECT_EQ(outline(), "ROOT\n  Alpha\n  alpha\n  alpha\n  beta\n");

    // Unsorted, hidden siblings count for the order of the shown ones.
    basic.setSortMyChannelsFolders(false);
    m().setHideEmptyFolders(true);
    m().rebuild(filter(), nullptr);
    m().updateChannel(source.add("x", {FakeSource::key(lower)}));
    m().updateChannel(source.add("y", {FakeSource::key(beta)}));
    EXPECT_EQ(outline(), "ROOT\n  beta\n    y\n  alpha\n    x\n");
    m().updateChannel(source.add("z", {FakeSource::key(upper)}));
    EXPECT_EQ(outline(), "ROOT\n  beta\n    y\n  Alpha\n    z\n  alpha\n    x\n");
}

TEST_F(ManagerTest, ChannelsSortByTheFiltersOrderWithNamesBreakingTies) {
    struct Case {
        int order;
        std::vector<std::tuple<std::string, int32_t, int64_t, int64_t>> channels;  // name, unviewed, fetch, new item
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, {{"b", 0, 0, 0}, {"C", 0, 0, 0}, {"a", 0, 0, 0}}, "a b C "},
        // Names equal but for case keep the order they came in.
        {0, {{"b", 0, 0, 0}, {"A", 0, 0, 0}, {"a", 0, 0, 0}, {"B", 0, 0, 0}}, "A a b B "},
        {2, {{"b", 5, 0, 0}, {"c", 0, 0, 0}, {"a", 5, 0, 0}}, "a b c "},
        {3, {{"b", 0, 10, 0}, {"B2", 0, 30, 0}, {"a", 0, 10, 0}}, "B2 a b "},
        {4, {{"x", 0, 0, 1}, {"y", 0, 0, 9}, {"w", 0, 0, 1}}, "y w x "},
        {9, {{"b", 9, 0, 0}, {"a", 0, 0, 0}}, "a b "},
    };
    for (const Case& c : cases) {
        FakeSource s;
        FakeHost h(s);
        for (const auto& [name, unviewed, fetch, newItem] : c.channels) {
            channels::Channel* ch = s.add(name, {}, unviewed);
            fake(ch)->fetchTime = fetch;
            fake(ch)->newItemTime = newItem;
        }
        h.manager.rebuild(filter(c.order), nullptr);
        std::string names;
        QTreeWidgetItem* rootItem = h.tree->topLevelItem(0);
        for (int i = 0; i < rootItem->childCount(); ++i) names += rootItem->child(i)->text(0).toStdString() + " ";
        EXPECT_EQ(names, c.expected) << "sort order " << c.order;
    }
}

TEST_F(ManagerTest, AChannelMovesOnlyWhenItIsOutOfOrder) {
    channels::Channel* a = source.add("a", {}, 1);
    channels::Channel* b = source.add("b", {}, 2);
    source.add("c", {}, 3);
    m().rebuild(filter(2), nullptr);
    EXPECT_EQ(outline(), "ROOT\n  c\n  b\n  a\n");
    QTreeWidgetItem* kept = host->item(b);
    host->tree->setCurrentItem(kept);
    fake(b)->unviewed = 2;  // unchanged: the item and the selection stay
    m().updateChannel(b);
    EXPECT_EQ(host->item(b), kept);
    EXPECT_EQ(host->tree->currentItem(), kept);
    fake(a)->unviewed = 10;
    m().updateChannel(a);
    EXPECT_EQ(outline(), "ROOT\n  a\n  c\n  b\n");
}

TEST_F(ManagerTest, FiltersFoldersInversionAndDeletedChannels) {
    tools::ChannelFolderNode* fa = source.folder(source.root(), "A");
    tools::ChannelFolderNode* fb = source.folder(source.root(), "B");
    channels::Channel* both = source.add("both", {FakeSource::key(fa), FakeSource::key(fb)});
    source.add("loose");
    channels::Channel* gone = source.add("gone");
    fake(gone)->deleted = true;
    m().rebuild(filter(), nullptr);
    // No folder: the root; deleted: nowhere, even though it passes.
    EXPECT_EQ(outline(), "ROOT\n  A\n    both\n  B\n    both\n  loose\n");
    EXPECT_EQ(m().channelItems(both).size(), 2u);

    shared::ChannelFilter onlyA = filter();
    onlyA.setChannelFolders({FakeSource::key(fa)}, 1, false);
    basic.setAlwaysShowErrorModeChannelsInMyChannels(false);
    m().rebuild(onlyA, nullptr);
    EXPECT_EQ(outline(), "ROOT\n  A\n    both\n  B\n");
    basic.setAlwaysShowErrorModeChannelsInMyChannels(true);
    m().rebuild(onlyA, nullptr);
    EXPECT_EQ(outline(), "ROOT\n  A\n    both\n  B\n    both\n");

    // Inverted, exactly the channels the plain filter hides.
    basic.setAlwaysShowErrorModeChannelsInMyChannels(false);
    shared::ChannelFilter notA = onlyA;
    notA.setInvertFilter(true);
    m().rebuild(notA, nullptr);
    EXPECT_EQ(outline(), "ROOT\n  A\n  B\n  loose\n");

    // A folder key that names no folder is passed over.
    channels::Channel* stray = source.add("stray", {"no-such-folder", FakeSource::key(fb)});
    m().rebuild(filter(), nullptr);
    EXPECT_EQ(m().channelItems(stray).size(), 1u);
}

TEST_F(ManagerTest, FolderTextsCountTheirSubtreeAndLongNamesAreCutWithATip) {
    tools::ChannelFolderNode* news = source.folder(source.root(), "News");
    tools::ChannelFolderNode* sub = source.folder(news, "Sub");
    source.folder(source.root(), "Empty");
    for (const char* n : {"n1", "n2", "n3"}) source.add(n, {FakeSource::key(news)});
    for (const char* n : {"s1", "s2"}) source.add(n, {FakeSource::key(sub)});
    source.add("top");
    m().setShowFolderChannelCounts(true);
    m().rebuild(filter(), nullptr);
    EXPECT_EQ(outline(), "ROOT\n  News (5)\n    Sub (2)\n      s1\n      s2\n    n1\n    n2\n    n3\n  Empty\n  top\n");

    // Cut to fit the tree with "...", the whole name as the tip; a very
    // narrow tree cuts to the minimum and remembers the item.
    debug.set("MinChannelDisplayNameLength", "5");
    ChannelsTreeCtrlManager::loadDebugSettings();
    const std::string longName(80, 'w');
    channels::Channel* wide = source.add(longName);
    m().updateChannel(wide);
    QTreeWidgetItem* item = host->item(wide);
    const std::string shown = item->text(0).toStdString();
    ASSERT_GT(shown.size(), 8u);
    EXPECT_LT(shown.size(), longName.size());
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_LE(QFontMetrics(item->font(0)).horizontalAdvance(item->text(0)),
              host->tree->viewport()->width() - 16 - host->tree->indentation());
    // The whole name, shown as plain text: a name is the user's or the feed's.
    EXPECT_EQ(item->data(0, Qt::ToolTipRole).toString(), plainToolTip(QString::fromStdString(longName)));
    EXPECT_FALSE(m().veryLongNameItems().count(item));
    EXPECT_TRUE(host->item(source.findChannelByGuid("guid-6"))->data(0, Qt::ToolTipRole).isNull());

    host->tree->resize(40, 400);
    EXPECT_EQ(item->text(0).toStdString(), "wwwww...");
    EXPECT_TRUE(m().veryLongNameItems().count(item));
    host->tree->resize(600, 400);
    (void)item->text(0);
    EXPECT_FALSE(m().veryLongNameItems().count(item));

    // Minimum 0: never cut.
    debug.set("MinChannelDisplayNameLength", "0");
    ChannelsTreeCtrlManager::loadDebugSettings();
    host->tree->resize(40, 400);
    EXPECT_EQ(item->text(0).toStdString(), longName);
}

TEST_F(ManagerTest, LabelEditsRenameRefuseBlankFoldersAndHoldBackChannelChanges) {
    tools::ChannelFolderNode* f = source.folder(source.root(), "Folder");
    channels::Channel* c = source.add("chan", {FakeSource::key(f)}, 3);
    m().setShowFolderChannelCounts(true);
    m().rebuild(filter(), nullptr);
    QTreeWidgetItem* folderItem = m().getFolderItem(f);
    BeepCounter beeps;
    host->tree->show();
    // Editing starts from the whole name, not the counted text.
    EXPECT_EQ(folderItem->text(0).toStdString(), "Folder (1)");
    EXPECT_EQ(folderItem->data(0, Qt::EditRole).toString().toStdString(), "Folder");

    const std::string blanks = "   ";
    EXPECT_FALSE(m().onEndLabelEdit(folderItem, &blanks));
    EXPECT_EQ(BeepCounter::count(), 1);
    EXPECT_EQ(f->getData().second, "Folder");
    EXPECT_EQ(source.folderSaves, 0);
    folderItem->setData(0, Qt::EditRole, QStringLiteral("  Renamed "));
    EXPECT_EQ(f->getData().second, "Renamed");
    EXPECT_EQ(source.folderSaves, 1);
    EXPECT_EQ(folderItem->text(0).toStdString(), "Renamed (1)");

    const std::string newName = "Chan two";
    EXPECT_TRUE(m().onEndLabelEdit(host->item(c), &newName));
    EXPECT_EQ(source.calls, (std::vector<std::string>{"rename chan -> Chan two", "save Chan two"}));
    // A name takes no control character from the editor: a pasted line
    // break or tab is a space.
    source.calls.clear();
    const std::string pasted = "Chan\nthree\t\x7f\r\n";
    EXPECT_TRUE(m().onEndLabelEdit(host->item(c), &pasted));
    EXPECT_EQ(source.calls, (std::vector<std::string>{"rename Chan two -> Chan three", "save Chan three"}));
    const std::string folderPasted = "\tRe\nnamed";
    EXPECT_TRUE(m().onEndLabelEdit(folderItem, &folderPasted));
    EXPECT_EQ(f->getData().second, "Re named");

    // A change while an editor is open waits for the edit to end.
    host->tree->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host->tree.get()));
    host->tree->setCurrentItem(host->item(c));
    host->tree->editItem(host->item(c));
    ASSERT_TRUE(m().isLabelEditing());
    channels::Channel* late = source.add("late", {FakeSource::key(f)});
    m().updateChannel(late);
    EXPECT_TRUE(m().channelItems(late).empty());
    EXPECT_EQ(m().pendingUpdateCount(), 1u);
    QLineEdit* editor = host->tree->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(m().isLabelEditing());
    EXPECT_EQ(m().channelItems(late).size(), 1u);
    EXPECT_EQ(m().pendingUpdateCount(), 0u);
}

TEST_F(ManagerTest, CheckedChannelsExportIntoAChannelStoreAlongTheirFoldersOnly) {
    tools::ChannelFolderNode* fa = source.folder(source.root(), "A");
    tools::ChannelFolderNode* fb = source.folder(source.root(), "B");
    tools::ChannelFolderNode* fc = source.folder(fa, "C");
    channels::Channel* two = source.add("two", {FakeSource::key(fa), FakeSource::key(fb)});
    channels::Channel* deep = source.add("deep", {FakeSource::key(fc)});
    channels::Channel* locked = source.add("locked", {FakeSource::key(fa)});
    host->uncheckable.insert(locked);
    m().rebuild(filter(), nullptr);

    // Nothing ticked: the root alone.
    auto none = m().getCheckedChannels("Export", nullptr, nullptr, false);
    EXPECT_EQ(none->getChannelCount(), 0u);
    EXPECT_TRUE(none->getRootFolder()->getChildren().empty());
    EXPECT_EQ(none->getRootFolder()->getData().second, "Export");

    // Ticked in A only: exported into A only; B gets no folder.
    QTreeWidgetItem* twoInA = nullptr;
    for (QTreeWidgetItem* i : m().channelItems(two))
        if (i->parent() == m().getFolderItem(fa)) twoInA = i;
    m().toggleChannelItemChecked(twoInA);
    EXPECT_EQ(host->tree->itemImage(twoInA), ChannelsTreeCtrlManager::kImageChecked);
    EXPECT_TRUE(twoInA->font(0).bold());
    std::map<std::string, tools::ChannelFolderNode*> folderMap;
    std::map<const esync::ChannelEntry*, channels::Channel*> entryMap;
    auto one = m().getCheckedChannels("Export", &folderMap, &entryMap, false);
    ASSERT_EQ(one->getRootFolder()->getChildren().size(), 1u);
    const tools::ChannelFolderNode* storeA = one->getRootFolder()->getChildren().front();
    EXPECT_EQ(storeA->getData().second, "A");
    ASSERT_NE(one->getFolderChannels(storeA), nullptr);
    EXPECT_EQ(one->getFolderChannels(storeA)->front()->name, "two");
    EXPECT_EQ(folderMap.size(), 1u);
    EXPECT_EQ(entryMap.begin()->second, two);

    // An item that cannot be checked is never checked, and counts only
    // when asked to.
    m().toggleChannelItemChecked(host->item(locked));
    EXPECT_FALSE(m().isChannelItemChecked(host->item(locked)));
    EXPECT_EQ(host->tree->itemImage(host->item(locked)), ChannelsTreeCtrlManager::kImageError);
    EXPECT_EQ(m().countCheckedChannelItems(false), 1u);
    EXPECT_EQ(m().countCheckedChannelItems(true), 2u);

    // Checking all with nothing selected; Shift on a channel's folder
    // reaches its sub-folders.
    host->tree->setCurrentItem(nullptr);
    m().checkSelectedFolderItems(true, 0);
    EXPECT_EQ(m().countCheckedChannelItems(false), 3u);
    m().checkSelectedFolderItems(false, 0);
    EXPECT_EQ(m().countCheckedChannelItems(false), 0u);
    host->tree->setCurrentItem(twoInA);
    m().checkSelectedFolderItems(true, 0);
    EXPECT_FALSE(m().isChannelItemChecked(host->item(deep)));
    m().checkSelectedFolderItems(true, 1);
    EXPECT_TRUE(m().isChannelItemChecked(host->item(deep)));
    auto all = m().getCheckedChannels("Export", nullptr, nullptr, false);
    EXPECT_EQ(all->getChannelCount(), 2u);  // two in A, deep in A/C
}

TEST_F(ManagerTest, ALoadedStoreShowsItsFoldersAndTemporaryChannels) {
    esync::ChannelStore store("Imported");
    tools::ChannelFolderNode* tech = store.addFolder(store.getRootFolder(), "Tech");
    store.addFolder(store.getRootFolder(), "Empty");
    store.addChannelEntry(tech, "Feed one", net::Url("http://127.0.0.1/one"), net::Url());
    store.addChannelEntry(store.getRootFolder(), "Top feed", net::Url("http://127.0.0.1/top"), net::Url());
    std::map<channels::Channel*, const esync::ChannelEntry*> map;
    m().load(store, &map);
    EXPECT_EQ(outline(), "Imported\n  Tech\n    Feed one\n  Empty\n  Top feed\n");
    EXPECT_EQ(map.size(), 2u);
    {
        FakeHost hiding(source);
        hiding.manager.setHideEmptyFolders(true);
        hiding.manager.load(store, nullptr);
        EXPECT_EQ(hiding.outline(), "Imported\n  Tech\n    Feed one\n  Top feed\n");
    }
    // The manager's end destroys the channels it made.
    host.reset();
    EXPECT_EQ(std::count_if(source.calls.begin(), source.calls.end(),
                            [](const std::string& c) { return c.rfind("destroy ", 0) == 0; }),
              4);
}

TEST_F(ManagerTest, MovingAndDeletingFoldersKeepTheMapsAndTheChannels) {
    tools::ChannelFolderNode* fa = source.folder(source.root(), "A");
    tools::ChannelFolderNode* fb = source.folder(source.root(), "B");
    tools::ChannelFolderNode* fc = source.folder(fa, "C");
    channels::Channel* inC = source.add("inC", {FakeSource::key(fc)});
    channels::Channel* alsoB = source.add("alsoB", {FakeSource::key(fc), FakeSource::key(fb)});
    m().setHideEmptyFolders(true);
    m().rebuild(filter(), nullptr);
    QTreeWidgetItem* cItem = m().getFolderItem(fc);
    cItem->setExpanded(true);
    m().setChannelItemChecked(host->item(inC), true);

    // C moves under B: A is left empty and pruned; states go along.
    QTreeWidgetItem* moved = m().moveFolderItem(cItem, m().getFolderItem(fb), nullptr);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(fc->getParent(), fb);
    EXPECT_EQ(m().getFolderItem(fa), nullptr);
    EXPECT_TRUE(moved->isExpanded());
    EXPECT_EQ(host->item(inC)->parent(), moved);
    EXPECT_TRUE(m().isChannelItemChecked(host->item(inC)));
    EXPECT_EQ(m().moveFolderItem(m().getFolderItem(fb), moved, nullptr), nullptr);  // not below itself

    // Deleting B: inC has no folder left and shows in the root; alsoB's
    // folders go and it lands in the root too.
    const std::string bKey = FakeSource::key(fb);
    m().deleteFolderItem(fb);
    EXPECT_EQ(outline(), "ROOT\n  alsoB\n  inC\n");
    EXPECT_TRUE(fake(inC)->folders.empty());
    EXPECT_TRUE(fake(alsoB)->folders.empty());
    EXPECT_EQ(source.tree.findFolder(bKey), nullptr);
    EXPECT_GE(source.folderSaves, 2);
}

// Deleting the root's folders leaves the root: every sub-folder goes from
// the tree and from the folder tree, and the channels filed in them show
// at the root at once.
TEST_F(ManagerTest, DeletingTheRootKeepsItAndBringsItsChannelsToIt) {
    tools::ChannelFolderNode* fa = source.folder(source.root(), "A");
    tools::ChannelFolderNode* fb = source.folder(fa, "B");
    source.folder(source.root(), "C");
    channels::Channel* inA = source.add("inA", {FakeSource::key(fa)});
    channels::Channel* inB = source.add("inB", {FakeSource::key(fb)});
    source.add("top");
    m().rebuild(filter(), nullptr);
    m().getFolderItem(fa)->setExpanded(true);
    m().getFolderItem(fb)->setExpanded(true);
    const int saves = source.folderSaves;
    const std::string bKey = FakeSource::key(fb);

    m().deleteFolderItem(source.root());
    EXPECT_EQ(outline(), "ROOT\n  inA\n  inB\n  top\n");
    EXPECT_TRUE(source.root()->getChildren().empty());
    EXPECT_EQ(source.tree.findFolder(bKey), nullptr);
    EXPECT_TRUE(fake(inA)->folders.empty());
    EXPECT_TRUE(fake(inB)->folders.empty());
    EXPECT_GT(source.folderSaves, saves);
    EXPECT_EQ(m().folderItemCount(), 1u);
    std::set<std::string> open;
    m().getExpandedFolders(open);
    EXPECT_TRUE(open.empty()) << "the folders that were open are gone";
}

// An edit that ends as it began (a click elsewhere closes the editor)
// stores nothing: a channel keeps following its feed's name.
TEST_F(ManagerTest, AnEditLeftAsItBeganStoresNothing) {
    tools::ChannelFolderNode* fa = source.folder(source.root(), "A");
    channels::Channel* ch = source.add("Daily", {FakeSource::key(fa)});
    m().rebuild(filter(), nullptr);
    QTreeWidgetItem* channelItem = *m().channelItems(ch).begin();
    QTreeWidgetItem* folderItem = m().getFolderItem(fa);
    const int saves = source.folderSaves;
    source.calls.clear();
    struct Case {
        QTreeWidgetItem* item;
        std::string text;
    };
    for (const Case& c : {Case{channelItem, "Daily"}, Case{channelItem, "  Daily "}, Case{folderItem, "A"}}) {
        EXPECT_FALSE(m().onEndLabelEdit(c.item, &c.text)) << c.text;
    }
    EXPECT_TRUE(source.calls.empty()) << source.calls.front();
    EXPECT_EQ(source.folderSaves, saves);

    const std::string renamed = "Morning";
    EXPECT_TRUE(m().onEndLabelEdit(channelItem, &renamed));
    EXPECT_EQ(source.calls, (std::vector<std::string>{"rename Daily -> Morning", "save Morning"}));
}

TEST_F(ManagerTest, ValidationAddsOneLineForAConsistentTreeAndReportsFaults) {
    std::vector<std::string> lines;
    ChannelsTreeCtrlManager::setActivityLog([&](const std::string& line) { lines.push_back(line); });
    tools::ChannelFolderNode* fa = source.folder(source.root(), "A");
    channels::Channel* a = source.add("a", {FakeSource::key(fa)});
    source.add("b", {FakeSource::key(fa)});
    m().rebuild(filter(), nullptr);
    EXPECT_TRUE(lines.empty());  // off by default

    debug.set("ValidateMyChannels", "1");
    debug.set("DisableMyChannelsValidationErrorMessageBox", "1");
    gui_test::RecordingSink sink;
    m().rebuild(filter(), nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"Validating My Channels."});

    // A channel whose folder set no longer names its folder, and whose new
    // name puts it out of order behind the manager's back: each item
    // reports its first fault, and the walk goes on.
    lines.clear();
    fake(a)->folders = {"elsewhere"};
    fake(a)->name = "zz";
    m().validate();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("ERROR! My Channels validation failure!\n  \"zz\" is in the wrong folder."),
              std::string::npos)
        << lines[1];
    EXPECT_TRUE(sink.texts.empty());
    debug.set("DisableMyChannelsValidationErrorMessageBox", "0");
    fake(a)->folders = {FakeSource::key(fa)};
    lines.clear();
    m().validate();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("Sort order error for \"zz\":\n- next channel = \"b\"\n- channel filter:\n    "),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("Sort order error for \"b\":\n- prev channel = \"zz\""), std::string::npos) << lines[2];
    ASSERT_EQ(sink.texts.size(), 2u);

    // Dumps go to the message log.
    testing_support::LogCapture log;
    debug.set("DumpMyChannelsFolderChannelCounts", "1");
    m().validate();
    EXPECT_NE(log.take().find("--- MY CHANNELS: Folder Channel Counts ---\n  /ROOT/A => 2"), std::string::npos);
    debug.set("ValidateMyChannels", "0");
    debug.set("DumpMyChannelsFolderChannelCounts", "0");
}

TEST_F(ManagerTest, ChannelChangesGoThroughTheMapsNeverAWalkOfTheTree) {
    std::vector<tools::ChannelFolderNode*> folders;
    for (int f = 0; f < 20; ++f) folders.push_back(source.folder(source.root(), "F" + std::to_string(f)));
    std::vector<channels::Channel*> all;
    for (int c = 0; c < 200; ++c)
        all.push_back(source.add("c" + std::to_string(c), {FakeSource::key(folders[static_cast<size_t>(c % 20)])}, c));
    m().rebuild(filter(2), nullptr);
    const int walks = m().treeWalks();
    for (channels::Channel* c : all) {
        fake(c)->unviewed += 7;
        m().updateChannel(c);
    }
    m().removeChannel(all[3]);
    EXPECT_EQ(m().treeWalks(), walks);
    EXPECT_EQ(m().channelsShown(), 199u);
    EXPECT_EQ(m().countChannelInstances(), 199u);
}

// A rebuild reads the channels in one pass and places them in name order
// by shortcuts of its own; the tree it leaves is the one the single updates
// of the same channels build: folders and their order, each channel's
// places, names equal but for case in the order they came in, deleted
// channels and unknown folder keys, with empty folders hidden or shown and
// folders sorted or not, by name and by another order.
TEST_F(ManagerTest, ARebuildLeavesTheTreeTheSingleUpdatesBuild) {
    struct Case {
        bool hideEmpty, sortFolders;
        int order;
    };
    const std::vector<Case> cases = {{false, false, 0}, {true, false, 0},  {false, true, 0},
                                     {true, true, 0},   {false, false, 2}, {true, true, 2}};
    const std::vector<std::string> names = {"beta", "Alpha", "alpha", "BETA", "gamma", "a", "Zed", "zed", "mid"};
    for (const Case& c : cases) {
        basic.setSortMyChannelsFolders(c.sortFolders);
        FakeSource s;
        std::vector<std::string> keys;
        for (const char* top : {"Tz", "Ta", "Tm"}) {
            tools::ChannelFolderNode* t = s.folder(s.root(), top);
            keys.push_back(FakeSource::key(t));
            for (const char* sub : {"s2", "S1"}) keys.push_back(FakeSource::key(s.folder(t, sub)));
        }
        // A fixed sequence: every run sees the same channels.
        uint32_t seed = 7;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % n;
        };
        for (int i = 0; i < 60; ++i) {
            std::set<std::string> in;
            for (uint32_t k = next(4); k > 0; --k) in.insert(keys[next(static_cast<uint32_t>(keys.size()))]);
            if (i % 17 == 5) in.insert("no-such-folder");
            channels::Channel* ch =
                s.add(names[next(static_cast<uint32_t>(names.size()))], in, static_cast<int32_t>(next(3)));
            fake(ch)->deleted = i % 13 == 4;
        }
        FakeHost rebuilt(s);
        rebuilt.manager.setHideEmptyFolders(c.hideEmpty);
        rebuilt.manager.rebuild(filter(c.order), nullptr);
        FakeHost single(s);
        single.manager.setHideEmptyFolders(c.hideEmpty);
        s.running = false;
        single.manager.rebuild(filter(c.order), nullptr);
        s.running = true;
        for (channels::Channel* ch : s.allChannels()) single.manager.updateChannel(ch);
        const std::string where = "hide " + std::to_string(c.hideEmpty) + ", sorted folders " +
                                  std::to_string(c.sortFolders) + ", order " + std::to_string(c.order);
        EXPECT_EQ(rebuilt.outline(), single.outline()) << where;
        EXPECT_EQ(rebuilt.manager.countChannelInstances(), single.manager.countChannelInstances()) << where;
        EXPECT_EQ(rebuilt.manager.folderItemCount(), single.manager.folderItemCount()) << where;
        // A second rebuild reuses the first one's tables.
        rebuilt.manager.refresh();
        EXPECT_EQ(rebuilt.outline(), single.outline()) << where << ", again";
    }
}

TEST_F(ManagerTest, SelectionByKeysAndDuplicateGuids) {
    tools::ChannelFolderNode* fa = source.folder(source.root(), "A");
    channels::Channel* one = source.add("one", {FakeSource::key(fa)});
    channels::Channel* twin = source.add("twin", {FakeSource::key(fa)});
    fake(twin)->guid = fake(one)->guid;  // a copied channel file
    m().rebuild(filter(), nullptr);
    EXPECT_EQ(m().channelsShown(), 2u);
    EXPECT_EQ(m().selectItemByKeys("guid-unknown", FakeSource::key(fa)), nullptr);
    EXPECT_EQ(host->tree->currentItem(), nullptr);
    QTreeWidgetItem* selected = m().selectItemByKeys(fake(one)->guid, FakeSource::key(fa));
    ASSERT_NE(selected, nullptr);
    std::string folderKey, guid;
    m().getSelectionKeys(folderKey, guid);
    EXPECT_EQ(folderKey, FakeSource::key(fa));
    EXPECT_EQ(guid, fake(one)->guid);
    // The selection survives a rebuild.
    m().refresh();
    EXPECT_EQ(m().getSelectedChannel(), one);
    EXPECT_EQ(m().selectItemByKeys("", FakeSource::key(fa)), m().getFolderItem(fa));
    EXPECT_EQ(m().getSelectedFolder(), fa);
}

}  // namespace
