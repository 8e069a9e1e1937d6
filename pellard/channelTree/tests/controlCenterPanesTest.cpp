// The Control Center and its panes over fake channels and agents: the
// channel images and bold names, the UI events that place and remove
// channels, the keys and the double-click, My Searches' order, labels and
// colours, the bar's caption, tab label and selection queries, and
// screenshots of what a person sees.

#include "pellard/tests/channelTreeTestSupport.h"

#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterAppPluginsWnd.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelTree/controlCenterMyChannelsWrapperWnd.h"
#include "pellard/channelTree/controlCenterMySearchesWnd.h"
#include "pellard/common/engineChannelTreeSource.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/imageList.h"
#include "search/searchAgent.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace ctree_test;

// Stands in for the main window behind UiHandler: a posted command is noted in order and never
// carried out. Nothing empties the list by itself, so a test that compares it exactly either
// clears it before each step or expects everything posted since the test began.
struct RecordingFrame : IUiHandlerFrame {
    void postCommand(uint32_t command) override { commands.push_back(command); }
    void beep() override { ++beeps; }
    std::vector<uint32_t> commands;
    int beeps = 0;
};

// A picture of the trees' strip, and the one an item's icon shows.
QImage stripPicture(int image) {
    // The strip is loaded afresh on each call. An index past its end gives a null image; only that
    // end is checked, so callers pass an index of zero or more.
    uiLib::ImageList strip;
    strip.load(513, 513, 514, 0xFF00FF, 16, 16);
    return image < strip.count() ? strip.image(image).toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
}
QImage iconPicture(const QTreeWidgetItem* item) {
    // Asks for the 16 by 16 size the strip is loaded with and converts to the same pixel format as
    // stripPicture, because QImage equality takes the format into account and the two results are
    // compared directly.
    return item->icon(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

struct PaneTest : ::testing::Test {
    RecordingFrame frame;
    int modifierMask = 0;
    gui_test::DebugSwitches debug;
    gui_test::RecordingSink sink;
    FakeSource source;
    options::GlobalOptions& options = options::GlobalOptions::instance();
    std::vector<std::unique_ptr<search::SearchAgent>> agents;
    // An agent without an entry has not run. An entry of 0 is different: a run that found nothing.
    std::map<search::SearchAgent*, int> results;
    int runs = 0;

    PaneTest() {
        UiHandler::setFrame(&frame);
        UiHandler::setModifierSource([this] { return modifierMask; });
        UiHandler::select(1);
        options.basic().setShowUnreadItemsInMyChannels(true);
    }
    ~PaneTest() override {
        UiHandler::setFrame(nullptr);
        UiHandler::setModifierSource(nullptr);
        options.basic().setShowUnreadItemsInMyChannels(false);
        options.basic().setShowFolderChannelCountsInMyChannels(false);
        options.searchAgents().setShowSearchAgentResultCounts(false);
        options.channelFilters().setCurrentChannelFilter(shared::ChannelFilter());
        options.basic().setHideEmptyFoldersInMyChannels(false);
    }
    search::SearchAgent* agent(const std::string& name, int resultCount = -1) {
        agents.push_back(std::make_unique<search::SearchAgent>(nullptr));
        agents.back()->setName(name);
        if (resultCount >= 0) results[agents.back().get()] = resultCount;
        return agents.back().get();
    }
    MySearchesSource searches() {
        MySearchesSource s;
        s.agents = [this] {
            std::vector<search::SearchAgent*> all;
            for (auto& a : agents) all.push_back(a.get());
            return all;
        };
        s.resultCount = [this](search::SearchAgent* a) { return results.count(a) ? results[a] : -1; };
        s.runAllAgents = [this] { ++runs; };
        return s;
    }
    // A profile's worth of channels: folders, unread counts, an error.
    void fillChannels() {
        tools::ChannelFolderNode* news = source.folder(source.root(), "News");
        tools::ChannelFolderNode* tech = source.folder(source.root(), "Technology");
        tools::ChannelFolderNode* linux = source.folder(tech, "Linux");
        source.add("World headlines", {FakeSource::key(news)}, 12);
        source.add("Local news", {FakeSource::key(news)}, 3);
        channels::Channel* broken = source.add("Broken feed", {FakeSource::key(news)}, 4);
        fake(broken)->error = true;
        source.add("Kernel notes", {FakeSource::key(linux)}, 25);
        channels::Channel* fresh = source.add("Desktop weekly", {FakeSource::key(linux)}, 0);
        fake(fresh)->newContent = true;
        source.add("Compilers", {FakeSource::key(tech)}, 1);
        source.add("Unfiled", {}, 0);
    }
};

// Each row sets several states at once, so the expected image shows which rule goes first: a
// matching agent before an error, new content before the count, and an error before the count. A
// channel the user asked for loses the new content image and the bold name and shows its count
// again.
TEST_F(PaneTest, ChannelImagesFollowTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        int unviewed;
        bool error, newContent, userRequested, agentMatch;
        int image;
        bool bold;
    };
    // A count n from 1 up shows image 6 + n and stops at 20: 1 gives 7, 19 gives 25, and 20 and
    // 500 both give 26. With nothing unread the image is 0, not 6, which is the image of a match.
    // The row "asked for" has 3 unread items, hence 9.
    const std::vector<Case> cases = {
        {"nothing", 0, false, false, false, false, 0, false},
        {"one", 1, false, false, false, false, 7, false},
        {"nineteen", 19, false, false, false, false, 25, false},
        {"twenty", 20, false, false, false, false, 26, false},
        {"many", 500, false, false, false, false, 26, false},
        {"error", 12, true, false, false, false, 5, false},
        {"fresh", 3, false, true, false, false, 4, true},
        {"asked for", 3, false, true, true, false, 9, false},
        {"matched in error", 3, true, true, false, true, 6, true},
    };
    std::vector<channels::Channel*> made;
    for (const Case& c : cases) {
        channels::Channel* ch = source.add(c.name, {}, c.unviewed);
        fake(ch)->error = c.error;
        fake(ch)->newContent = c.newContent;
        fake(ch)->userRequested = c.userRequested;
        made.push_back(ch);
    }
    // The channels are in the source before create(), which fills the tree without a separate
    // reload. The lookups below dereference the first item of each channel unchecked and so rely
    // on that.
    CControlCenterMyChannelsWnd pane(&source);
    ASSERT_TRUE(pane.create());
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].agentMatch) pane.setMatchingAgents(made[i], {"agent"});
    for (size_t i = 0; i < cases.size(); ++i) {
        QTreeWidgetItem* item = *pane.manager().channelItems(made[i]).begin();
        EXPECT_EQ(pane.itemImage(item), cases[i].image) << cases[i].name;
        EXPECT_EQ(item->font(0).bold(), cases[i].bold) << cases[i].name;
    }
    // Counts off: never a count.
    options.basic().setShowUnreadItemsInMyChannels(false);
    // The option is read into the tree by a reload, and the items are then looked up again, since
    // a rebuild may replace them. Row 2 has 19 unread items and falls from image 25 to 0.
    pane.reload(false);
    EXPECT_EQ(pane.itemImage(*pane.manager().channelItems(made[2]).begin()), 0);
    // Error channels in their own colour.
    const auto [text, back] = pane.itemColours(*pane.manager().channelItems(made[5]).begin());
    // The expected colour is taken from the option itself, so the check holds whatever colour is
    // set there.
    EXPECT_EQ(text, treeColourFromColorRef(options.display().getControlCenterErrorModeChannelFgdCol()));
}

// The agents of a channel's matches are ordered by their scores summed
// over the items it presents; an item nothing scored on adds nothing, and
// equal sums keep the agents' table order.
TEST(MatchingSearchAgents, RankedByTheirCumulativeScore) {
    // Equal sums are settled by the order of the agents' addresses, and the three locals may lie
    // in memory in any order. Sorting them into first, middle and last lets the expected ranks be
    // written down once.
    search::SearchAgent a(nullptr), b(nullptr), c(nullptr);
    search::SearchAgent* first = std::min({&a, &b, &c});
    search::SearchAgent* last = std::max({&a, &b, &c});
    search::SearchAgent* middle = &a != first && &a != last ? &a : &b != first && &b != last ? &b : &c;
    // The scores are binary fractions, which floats add exactly, so 0.5 + 0.25 for middle and 0.25
    // + 0.5 for first are a true tie. Item 1 lists middle before first, so ranking a tie by order
    // of appearance would fail.
    const std::map<uint32_t, search::AgentScoreList> scores = {
        {1, {{middle, 0.5f}, {first, 0.25f}}},
        {2, {{middle, 0.25f}, {last, 1.0f}}},
        {3, {{first, 0.5f}}},
    };
    // A null result means that nothing scored on the item, as for 4 and 5. The return type is
    // spelled out because the nullptr and pointer branches must agree on one type.
    const auto scoresOf = [&](uint32_t id) -> const search::AgentScoreList* {
        auto found = scores.find(id);
        return found == scores.end() ? nullptr : &found->second;
    };
    struct Case {
        std::vector<uint32_t> items;
        std::vector<search::SearchAgent*> ranked;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{4, 5}, {}},
        {{1}, {middle, first}},
        // last 1.0; middle 0.75 and first 0.75 tie: the table's order.
        {{1, 2, 3}, {last, first, middle}},
        {{2, 4}, {last, middle}},
    };
    for (const Case& c : cases) EXPECT_EQ(rankSearchAgents(c.items, scoresOf), c.ranked);
}

// The channel is added after create(), so its item can only come from the created event. That
// event also makes the new item current, and 2 unread items give image 6 + 2 = 8.
TEST_F(PaneTest, UiEventsPlaceUpdateAndRemoveChannels) {
    CControlCenterMyChannelsWnd pane(&source);
    ASSERT_TRUE(pane.create());
    channels::Channel* c = source.add("New channel", {}, 2);
    UiHandler::getCurrent()->fireChannelCreated(c);
    ASSERT_EQ(pane.manager().channelItems(c).size(), 1u);
    QTreeWidgetItem* item = *pane.manager().channelItems(c).begin();
    EXPECT_EQ(pane.currentItem(), item);
    EXPECT_EQ(pane.itemImage(item), 8);

    // A feed update asks for a new count and shows what the cache holds.
    fake(c)->unviewed = 5;
    // The event does two things at once: it asks the source for a new count, which the fake notes
    // as its latest call, and it shows the count already held, 5, as image 11.
    UiHandler::getCurrent()->fireChannelFeedUpdated(c, false, false);
    EXPECT_EQ(source.calls.back(), "count New channel");
    EXPECT_EQ(pane.itemImage(item), 11);
    // The worker's answer updates the items too.
    fake(c)->unviewed = 6;
    uiLib::MessageBus::instance().post(pane.handle(), CControlCenterMyChannelsWnd::kCountedMsg, 0,
                                       std::make_unique<uiLib::TPayload<channels::Channel*>>(c));
    // A posted message waits in the bus until it is dispatched, so the new image, 12 for 6 unread
    // items, can be checked only after this call.
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_EQ(pane.itemImage(item), 12);
    // The icon follows the image: the picture of 12 now, not of 11.
    ASSERT_NE(stripPicture(11), stripPicture(12));
    // The check above proves that pictures 11 and 12 differ, so an icon left over from the earlier
    // count would fail here.
    EXPECT_EQ(iconPicture(item), stripPicture(12));
    EXPECT_EQ(iconPicture(item->parent()), stripPicture(pane.itemImage(item->parent())));

    fake(c)->newContent = true;
    // Activating the view clears the flag on the channel itself, not just the picture of it in the
    // tree.
    UiHandler::getCurrent()->fireChannelViewActivated(c, nullptr, false);
    EXPECT_FALSE(fake(c)->newContent);
    // The fake's own deleted flag stays unset, so the event alone must take the item away. From
    // here on the old item pointer is not used; the manager is asked instead.
    UiHandler::getCurrent()->fireChannelDeleted(c);
    EXPECT_TRUE(pane.manager().channelItems(c).empty());
    // A stray or missing payload changes nothing.
    uiLib::MessageBus::instance().post(pane.handle(), CControlCenterMyChannelsWnd::kCountedMsg, 0,
                                       std::make_unique<uiLib::TPayload<int>>(3));
    // The message carries the right number but an int where a channel pointer belongs, so the pane
    // has to tell payloads apart by type before using one.
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_TRUE(pane.manager().channelItems(c).empty());
}

TEST_F(PaneTest, KeysAndDoubleClickOpenTheChannel) {
    channels::Channel* c = source.add("Keyed");
    CControlCenterMyChannelsWnd pane(&source);
    ASSERT_TRUE(pane.create());
    pane.resize(250, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    QTreeWidgetItem* item = *pane.manager().channelItems(c).begin();
    pane.setCurrentItem(item);
    const std::vector<std::pair<std::pair<int, Qt::KeyboardModifiers>, uint32_t>> keys = {
        {{Qt::Key_Return, Qt::NoModifier}, kCmdOpen},
        {{Qt::Key_Space, Qt::NoModifier}, kCmdOpen},
        {{Qt::Key_Return, Qt::AltModifier}, kCmdProperties},
        {{Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier}, kCmdUpdateNow},
    };
    for (const auto& [key, command] : keys) {
        frame.commands.clear();
        QTest::keyClick(&pane, static_cast<Qt::Key>(key.first), key.second);
        EXPECT_EQ(frame.commands, std::vector<uint32_t>{command}) << key.first << " " << key.second;
    }
    // A double click as the window system has it (a click, then the double
    // click's press) opens the channel once, with or without one-click
    // mode (where its first click opens it).
    const QPoint at = pane.visualItemRect(item).center();
    QWindow* window = pane.windowHandle();
    ASSERT_NE(window, nullptr);
    for (const bool oneClick : {true, false}) {
        pane.setOneClick(oneClick);
        frame.commands.clear();
        QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier,
                           window->mapFromGlobal(pane.viewport()->mapToGlobal(at)));
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        EXPECT_EQ(frame.commands, std::vector<uint32_t>{kCmdOpen}) << "one-click mode " << oneClick;
    }

    // The selection is kept as folder GUID "/" channel GUID.
    EXPECT_EQ(pane.selectionPath(), std::string("ROOT/") + fake(c)->guid);
    pane.setCurrentItem(nullptr);
    pane.selectSavedItem(pane.selectionPath());
    pane.selectSavedItem(std::string("ROOT/") + fake(c)->guid);
    EXPECT_EQ(pane.currentItem(), item);
}

// Each pane's context menu is there, and a command the pane does not carry
// out itself goes to the main window for the selected item.
TEST_F(PaneTest, ContextMenusHandTheirCommandsToTheMainWindow) {
    for (const auto& [menu, command] :
         std::vector<std::pair<int32_t, uint32_t>>{{CControlCenterMyChannelsWnd::kContextMenu, 33048},
                                                   {CControlCenterMySearchesWnd::kContextMenu, 33048},
                                                   {CControlCenterAppPluginsWnd::kContextMenu, 32827}}) {
        std::unique_ptr<QMenu> built(buildContextMenu(menu, kCmdOpen, true, nullptr));
        ASSERT_NE(built, nullptr) << menu;
        ASSERT_NE(built->defaultAction(), nullptr) << menu;
        EXPECT_EQ(built->defaultAction()->data().toUInt(), kCmdOpen) << menu;
        const auto actions = built->actions();
        EXPECT_TRUE(std::any_of(actions.begin(), actions.end(), [command = command](QAction* a) {
            return a->data().toUInt() == command;
        })) << menu;
    }
    channels::Channel* c = source.add("Menu");
    CControlCenterMyChannelsWnd pane(&source);
    ASSERT_TRUE(pane.create());
    pane.resize(250, 300);
    QTreeWidgetItem* item = *pane.manager().channelItems(c).begin();
    uint32_t chosen = 0;
    bool picked = false;
    // The person picks the item of the command from the open menu, opening
    // the sub-menu that holds it first.
    setContextMenuHook([&chosen, &picked](QMenu* menu) {
        QTimer::singleShot(0, menu, [menu, &chosen, &picked] {
            for (QAction* a : menu->actions()) {
                if (a->data().toUInt() == chosen && a->isEnabled()) {
                    picked = true;
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
                QMenu* sub = a->menu();
                if (!sub) continue;
                for (QAction* inner : sub->actions()) {
                    if (inner->data().toUInt() != chosen || !inner->isEnabled()) continue;
                    picked = true;
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Right);
                    QTimer::singleShot(0, sub, [sub, inner] {
                        sub->setActiveAction(inner);
                        QTest::keyClick(sub, Qt::Key_Return);
                    });
                    return;
                }
            }
            menu->close();  // a missing or disabled command ends the menu instead of waiting
        });
    });
    for (const uint32_t command : {33048u, 32827u, CControlCenterMyChannelsWnd::kCmdHideEmptyFolders}) {
        chosen = command;
        picked = false;
        frame.commands.clear();
        const QPoint at = pane.visualItemRect(item).center();
        pane.showContextMenuAt(at.x(), at.y());
        // A command the person cannot pick would pass the check below.
        EXPECT_TRUE(picked) << command;
        // The pane's own folder command is not the main window's.
        EXPECT_EQ(frame.commands, command == CControlCenterMyChannelsWnd::kCmdHideEmptyFolders
                                      ? std::vector<uint32_t>{}
                                      : std::vector<uint32_t>{command})
            << command;
        // A folder command rebuilds the tree: the channel stays selected
        // in the items made afresh.
        EXPECT_EQ(pane.manager().channelItems(c).count(pane.currentItem()), 1u) << command;
        item = *pane.manager().channelItems(c).begin();
    }
    setContextMenuHook(nullptr);
}

TEST_F(PaneTest, MySearchesSortsLabelsAndColoursItsAgents) {
    search::SearchAgent* beta = agent("Beta", 7);
    search::SearchAgent* gamma = agent("Gamma");
    search::SearchAgent* alpha = agent("\"alpha\"", 0);
    // Beta gets two different colours, so it is visible which one wins; Gamma has only the item's
    // colour, which then applies.
    beta->setItemHighlightColour(0x0000FF);
    beta->setChannelHighlightColour(0x00FF00);
    gamma->setItemHighlightColour(0xFF0000);
    CControlCenterMySearchesWnd pane(searches());
    ASSERT_TRUE(pane.create());
    // The agents were made as Beta, Gamma, alpha and appear as alpha, Beta, Gamma, so the order is
    // the pane's and not the source's. Filling the tree also makes its first item current.
    pane.fillSearchAgentTree();
    ASSERT_EQ(pane.topLevelItemCount(), 3);
    EXPECT_EQ(CControlCenterMySearchesWnd::agentOf(pane.topLevelItem(0)), alpha);
    EXPECT_EQ(CControlCenterMySearchesWnd::agentOf(pane.topLevelItem(1)), beta);
    EXPECT_EQ(CControlCenterMySearchesWnd::agentOf(pane.topLevelItem(2)), gamma);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));
    EXPECT_EQ(pane.topLevelItem(1)->text(0).toStdString(), "Beta");

    // Counts on: the latest run's count, nothing for an agent that has not
    // run; a finished run relabels every item.
    options.searchAgents().setShowSearchAgentResultCounts(true);
    search::SearchAgentsRunCompleteEvent done(0);
    pane.onSearchAgentsRunComplete(done);
    // The labels are read only after pending messages have run. Beta's 7 then shows as "(7)",
    // while Gamma's -1 adds nothing to the name.
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_EQ(pane.topLevelItem(1)->text(0).toStdString(), "Beta (7)");
    EXPECT_EQ(pane.topLevelItem(2)->text(0).toStdString(), "Gamma");
    EXPECT_EQ(pane.findAgentItem(alpha)->text(0).toStdString(), pane.agentText(alpha));

    // The channel highlight colour wins over the item's.
    EXPECT_EQ(pane.findAgentItem(beta)->foreground(0).color(), treeColourFromColorRef(0x00FF00));
    EXPECT_EQ(pane.findAgentItem(gamma)->foreground(0).color(), treeColourFromColorRef(0xFF0000));

    // Keys: Enter opens the agent, Alt+Enter its properties; a deleted
    // channel runs the agents again.
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.setCurrentItem(pane.findAgentItem(beta));
    QTest::keyClick(&pane, Qt::Key_Return);
    QTest::keyClick(&pane, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(frame.commands, (std::vector<uint32_t>{kCmdOpen, kCmdProperties}));
    UiHandler::getCurrent()->fireChannelDeleted(source.add("gone"));
    EXPECT_EQ(runs, 1);
    // Only the item goes: the fixture still owns the agent, so gamma can be used in the calls that
    // follow.
    pane.removeSearchAgentItem(gamma);
    EXPECT_EQ(pane.findAgentItem(gamma), nullptr);
    pane.updateSearchAgentItem(gamma);  // no item: nothing happens
    EXPECT_EQ(pane.topLevelItemCount(), 2);
}

TEST_F(PaneTest, PluginsListsThePluginsAndOpensThemByKey) {
    // These are bare addresses that tell one plugin from another; no plugin is ever constructed
    // there, so nothing may look inside them. The names come from the list beside the pointers.
    alignas(16) static char storage[2][16];
    auto* first = reinterpret_cast<channels::AppPlugin*>(storage[0]);
    auto* second = reinterpret_cast<channels::AppPlugin*>(storage[1]);
    std::vector<std::pair<channels::AppPlugin*, std::string>> loaded;
    // The list is captured by reference, so the plugins assigned later are seen at the next
    // populateTree().
    CControlCenterAppPluginsWnd pane([&] { return loaded; });
    ASSERT_TRUE(pane.create());
    pane.populateTree();
    EXPECT_EQ(pane.topLevelItemCount(), 0);
    pane.onItemActivated(nullptr);  // nothing loaded: Open beeps
    EXPECT_EQ(frame.beeps, 1);

    loaded = {{first, "Web clipper"}, {second, "Podcast player"}};
    pane.populateTree();
    ASSERT_EQ(pane.topLevelItemCount(), 2);
    EXPECT_EQ(pane.topLevelItem(0)->text(0).toStdString(), "Web clipper");  // the manager's order
    EXPECT_EQ(CControlCenterAppPluginsWnd::pluginOf(pane.topLevelItem(1)), second);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.setCurrentItem(pane.topLevelItem(1));
    QTest::keyClick(&pane, Qt::Key_Return);
    QTest::keyClick(&pane, Qt::Key_Space, Qt::ControlModifier);
    QTest::keyClick(&pane, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&pane, Qt::Key_Return, Qt::AltModifier);
    // Four keys go in and three commands come out, so one of the keys posts nothing.
    EXPECT_EQ(frame.commands, (std::vector<uint32_t>{kCmdOpen, kCmdProperties, kCmdProperties}));
}

TEST_F(PaneTest, TheBarsCaptionTabLabelAndSelectionQueries) {
    for (int i = 0; i < 10; ++i) source.add(i < 7 ? "keep " + std::to_string(i) : "drop " + std::to_string(i));
    agent("An agent", 2);
    MySearchesSource s = searches();
    CWorkspaceBar bar(nullptr, &source, &s);
    EXPECT_EQ(CWorkspaceBar::instance(), &bar);
    EXPECT_EQ(bar.windowTitle().toStdString(), "Control Center");
    EXPECT_EQ(bar.tabLabel(0), "My Channels");
    EXPECT_EQ(bar.tabLabel(1), "My Searches");
    EXPECT_EQ(bar.tabLabel(2), "Plugins");

    // Hidden: no tab, no selection; activating a tab shows the bar.
    EXPECT_EQ(bar.getActiveTab(), -1);
    EXPECT_EQ(bar.getSelectedChannel(), nullptr);
    EXPECT_EQ(bar.getSelectedSearchAgent(), nullptr);
    EXPECT_EQ(bar.getActiveTreeCtrl(), nullptr);
    bar.focusMyChannels();
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.getActiveTab(), 0);
    EXPECT_NE(bar.getSelectedChannel(), nullptr);  // the first channel
    EXPECT_EQ(bar.getActiveTreeCtrl(), bar.getMyChannelsPane());

    shared::ChannelFilter keep;
    keep.setFilterName("Keep");
    keep.setSearchText("keep");
    keep.setSearchTextInChannelName(true);
    bar.getMyChannelsPane()->applyChannelFilter(keep, false);
    EXPECT_EQ(bar.windowTitle().toStdString(), "Control Center (7/10)");
    EXPECT_EQ(bar.tabLabel(0), "(My Channels)");
    // Applied from outside the box (as the organiser activates a filter it
    // has not saved yet), the box names no filter and the tree keeps it.
    CControlCenterMyChannelsWrapperWnd* wrapper = bar.getMyChannelsWrapper();
    EXPECT_EQ(wrapper->filterCombo()->currentIndex(), -1);
    // The combo shows "(None)" for a filter that is not saved, and choosing
    // it shows every channel.
    wrapper->fillChannelFilterComboBox();
    EXPECT_EQ(wrapper->filterCombo()->currentText().toStdString(), "(None)");
    EXPECT_EQ(bar.windowTitle().toStdString(), "Control Center");
    EXPECT_EQ(bar.tabLabel(0), "My Channels");

    bar.getMyChannelsPane()->applyChannelFilter(keep, false);
    bar.focusMySearches();
    EXPECT_EQ(bar.windowTitle().toStdString(), "Control Center");  // no count on other tabs
    EXPECT_EQ(bar.getSelectedChannel(), nullptr);
    EXPECT_EQ(bar.getSelectedSearchAgent(), agents[0].get());
    bar.hide();
    EXPECT_EQ(bar.getSelectedSearchAgent(), nullptr);
    EXPECT_EQ(bar.getActiveTab(), -1);
}

TEST_F(PaneTest, Screenshots) {
    fillChannels();
    options.basic().setShowFolderChannelCountsInMyChannels(true);
    agent("Linux kernel", 14);
    agent("\"Rust\" releases", 3);
    agent("Weather");
    options.searchAgents().setShowSearchAgentResultCounts(true);
    agents[0]->setChannelHighlightColour(0x0000C0);
    MySearchesSource s = searches();
    alignas(16) static char storage[16];
    // The list and the source above are passed to the bar by address and therefore come before it.
    // storage is static, so the lambda uses it without a capture.
    const CControlCenterAppPluginsWnd::PluginList plugins = [] {
        return std::vector<std::pair<channels::AppPlugin*, std::string>>{
            {reinterpret_cast<channels::AppPlugin*>(storage), "Web clipper"}};
    };
    CWorkspaceBar bar(nullptr, &source, &s, &plugins);
    bar.resize(280, 420);
    bar.focusMyChannels();
    CControlCenterMyChannelsWnd* tree = bar.getMyChannelsPane();
    // itemBelow() visits only rows that are visible. Each item is expanded before the step to the
    // next, so its children are already rows and the loop goes down into them.
    for (QTreeWidgetItem* item = tree->topLevelItem(0); item; item = tree->itemBelow(item)) item->setExpanded(true);
    tree->setCurrentItem(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QApplication::processEvents();
    const QImage channels = screenshot(&bar, "myChannels");
    EXPECT_TRUE(gui_test::looksDrawn(channels));
    EXPECT_GE(channels.width(), 250);
    bar.focusMySearches();
    QApplication::processEvents();
    EXPECT_TRUE(gui_test::looksDrawn(screenshot(&bar, "mySearches")));
    bar.focusPlugins();
    EXPECT_EQ(bar.getSelectedAppPlugin(), reinterpret_cast<channels::AppPlugin*>(storage));
    QApplication::processEvents();
    EXPECT_TRUE(gui_test::looksDrawn(screenshot(&bar, "plugins")));
}

}  // namespace
