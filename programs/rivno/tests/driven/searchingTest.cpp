// Searching as a person does: the program runs on an archive of 10,000
// items from a feed on 127.0.0.1; Search > Find... opens the Search dialog,
// the person types a query and presses OK, and the results window shows
// the matching items ranked by score with the matched words marked; Search
// > New search agent... creates an agent in its dialog, and after the next
// update (Update now from the channel's menu in My Channels) the agent has
// marked exactly the new items that match it, and the channel's menus (in
// My Channels and in the channel window's item list) list it under Search
// agents.

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/channelTree/controlCenterMySearchesWnd.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/common/searchQuerySubDialog.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/panes/matchingSearchAgentsMiniDlg.h"
#include "pellard/panes/searchAgentDlg.h"
#include "pellard/panes/searchQueryDlg.h"
#include "pellard/panes/searchResultsDoc.h"
#include "pellard/panes/searchResultsMdiChildWnd.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/subscribeSupport.h"
#include "search/index.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "search/searchResult.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Server = testing_support::LoopbackHttpServer;

// The second feed numbers its items from kItems + 1, and the test waits for titles such as "A
// zebra crossing 10001" spelled out in full, so a change here has to be carried over to those
// strings.
constexpr int kItems = 10000;

// The title and body go into the XML unescaped, so callers must pass text without markup
// characters. Link and guid both come from i: 7 gives the guid g7, and a number used in one round
// must not return in the other if its item is to count as new.
std::string itemXml(int i, const std::string& title, const std::string& body) {
    return "<item><title>" + title + "</title><link>http://example.org/" + std::to_string(i) + "</link><guid>g" +
           std::to_string(i) + "</guid><description>" + body + "</description></item>";
}

// The first round: the generated archive, three items of which speak of
// needles (the seventh most, the eighth in its title, the ninth once in a
// long text); the second: five new items, three of them about zebras.
std::string generatedFeed(int round) {
    // The channel's title is the text by which later steps find its row in My Channels, so
    // "Generated" here and in the rowCentre calls must stay the same.
    std::string xml =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Generated</title>"
        "<link>http://example.org/</link><description>d</description>";
    if (round == 1) {
        for (int i = 1; i <= kItems; ++i) {
            std::string title = "Item " + std::to_string(i);
            std::string body = "The body of item " + std::to_string(i);
            // The comma keeps both assignments under the one if. Item 7 ends up with six needles,
            // three in the title and three appended to the body, and loses its "Item 7" title;
            // item 9 below keeps its title, which the test looks for in the results.
            if (i == 7) title = "needle needle needle", body += " needle needle needle";
            if (i == 8) title = "A needle";
            if (i == 9) body += " with a needle somewhere in a much longer body of plain words";
            xml += itemXml(i, title, body);
        }
    } else {
        // Any round other than 1 comes here. The five items run from 10001 to 10005: the first
        // three get the zebra title, 10004 and 10005 become "Plain", so that an agent matching too
        // much would show. The first round's items are not repeated.
        for (int i = kItems + 1; i <= kItems + 5; ++i)
            xml += itemXml(i, i <= kItems + 3 ? "A zebra crossing " + std::to_string(i) : "Plain " + std::to_string(i),
                           "New body " + std::to_string(i));
    }
    return xml + "</channel></rss>";
}

// A null window, or one that is not a CMainFrame, gives null, because dynamic_cast passes null
// through; callers can therefore ask before the main window is there.
feedEngine::FeedEngine* engineOf(QMainWindow* window) {
    auto* frame = dynamic_cast<CMainFrame*>(window);
    return frame ? frame->engine() : nullptr;
}

// How many items the running program's index finds for the text. It is made for polling: no
// engine, no index, no result and a thrown std::exception all count as 0, so a waiting step simply
// tries again. A 0 therefore does not prove that the index was searched.
size_t indexCount(QMainWindow* window, const std::string& text) {
    feedEngine::FeedEngine* engine = engineOf(window);
    search::Index* index = engine ? engine->getSearchIndex() : nullptr;
    if (!index) return 0;
    try {
        auto results = index->executeQuery(search::Query(text, true, 0x600), 0, 4, 0, 0.0f, "", "");
        return results ? results->getCount() : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Both dialogs are looked up anew by template id at each call and never kept, so a null result is
// how the steps below recognise that a dialog has closed.
QWidget* searchDialog() { return driven::dialog(CSearchQueryDlg::kTemplateId); }
QWidget* agentDialog() { return driven::dialog(CSearchAgentDlg::kTemplateId); }

// The context menu shown has a Search agents sub-menu that lists the
// zebra agent.
bool menuListsTheAgent() {
    // The cast also turns "no popup open" into null. The sub-menu's text is compared whole, with
    // the ampersand of its shortcut key, while the agent's entry need only begin with its name, so
    // text after the name does no harm.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return false;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Search a&gents") && action->menu())
            for (QAction* agent : action->menu()->actions())
                if (agent->text().startsWith(QStringLiteral("Zebra watch"))) return true;
    return false;
}

// The enabled item of the context menu shown, or null.
QAction* menuItem(const char* text) {
    // The text must match exactly, ampersand included, as in "&Update now". The action belongs to
    // the menu, so the pointer is good only while that menu exists; callers fetch it again in each
    // step instead of keeping it.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QLatin1String(text) && action->isVisible() && action->isEnabled()) return action;
    return nullptr;
}

// A right click on the generated channel in My Channels (its menu opens
// from the event, as from the window system's).
void rightClickChannel(QMainWindow* window) {
    // rowCentre's point is used in the viewport's coordinates, which is why the event goes to the
    // viewport and the viewport maps the point to the screen.
    CControlCenterMyChannelsWnd* pane = driven::myChannels(window);
    const QPoint at = driven::rowCentre(pane, "Generated");
    // Posting returns before the event is handled, so the step ends first and the next one waits
    // for the menu. Qt's event queue takes ownership of the event, which is why it is created with
    // new and not deleted here.
    QCoreApplication::postEvent(pane->viewport(),
                                new QContextMenuEvent(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at)));
}

// Null at any missing link (frame, workspace bar or pane), so a waiting step can call it early.
CControlCenterMySearchesWnd* mySearches(QMainWindow* window) {
    auto* frame = dynamic_cast<CMainFrame*>(window);
    auto* bar = frame ? dynamic_cast<CWorkspaceBar*>(frame->workspaceBar()) : nullptr;
    return bar ? bar->getMySearchesPane() : nullptr;
}

// A click on a tab of the Control Center.
void clickControlCenterTab(QMainWindow* window, int tab) {
    auto* frame = dynamic_cast<CMainFrame*>(window);
    auto* tabs = frame ? frame->workspaceBar()->findChild<QTabWidget*>() : nullptr;
    // Unlike the lookups above, which return null to be asked again, this is an action done once,
    // so missing tabs are reported by an exception instead of passing as a click.
    if (!tabs) throw std::runtime_error("the Control Center has no tabs");
    // The tab number is used as the tab bar's index, so the CWorkspaceBar constants passed in must
    // agree with the order of the tabs.
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(tab).center());
}

// The item list of the channel window that is shown.
QAbstractItemView* channelItemList(QMainWindow* window) {
    // The list's object name is its control id written in decimal. Several lists may carry that
    // name, so the first visible one is taken.
    for (QAbstractItemView* list : window->findChildren<QAbstractItemView*>(QString::number(CChannelItemView::kListId)))
        if (list->isVisible()) return list;
    return nullptr;
}

TEST(SearchingTheArchive, AQueryShowsRankedMarkedResultsAndANewAgentMarksTheNextUpdate) {
    // Chooses the feed the server hands out. A step sets it to 2 before Update now is chosen;
    // otherwise the update would fetch the first round again and bring no zebras. It is atomic
    // because the server's handler reads it while the program is running, and it is declared
    // before the server, whose handler refers to it, so that it outlives the server.
    std::atomic<int> round{1};
    Server server([&](const Server::Request&) {
        return Server::reply(200, "OK", generatedFeed(round.load()), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile();
    program.addChannel("generated.channel", server.url("/feed"));

    driven::Person person;
    // The steps capture these variables by reference and run inside program.run below, not while
    // the chain is built. The pointers lead to objects of the running program, so after the run
    // only the copied texts and the count are used.
    QMainWindow* shown = nullptr;
    std::string resultsText, resultsHtml;
    search::SearchAgent* zebra = nullptr;
    channels::Channel* channel = nullptr;
    size_t marked = 0;
    QAbstractItemView* itemList = nullptr;
    std::string treeLeft;
    person
        .waitsFor("the main window is shown",
                  [&] {
                      // Stored here for the whole scenario: the later steps use the window without
                      // looking it up again.
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && driven::myChannels(shown);
                  })
        .waitsFor(
            "the generated items are in the archive and its index",
            [&] {
                // Both halves are needed: the row shows that the channel is listed, and the count
                // of 3 that items 7, 8 and 9 can be searched. The long limit leaves time to fetch
                // and index the 10,000 items.
                return driven::rowCentre(driven::myChannels(shown), "Generated").x() >= 0 &&
                       indexCount(shown, "needle") == 3;
            },
            std::chrono::seconds(240))
        .choosesCommand(32976)
        .waitsFor("the Search dialog", [] { return searchDialog() && driven::modalWindow() == searchDialog(); })
        .types(
            "the query", [] { return driven::control(searchDialog(), CSearchQuerySubDialog::kIdSearchText); }, "needle")
        .takesScreenshot(searchDialog, "search", "search-dialog")
        .clicks("OK", searchDialog, uiLib::kIdOk)
        .waitsFor("the Search dialog is closed", [] { return searchDialog() == nullptr; })
        .waitsFor("the results window shows the three items",
                  [&] {
                      // Overwritten at every poll, so what remains is the text that met the
                      // condition; the checks on ranking after the run read it.
                      resultsText = driven::pageText(driven::searchResultsWindow());
                      return resultsText.find("needle needle needle") != std::string::npos &&
                             resultsText.find("A needle") != std::string::npos &&
                             resultsText.find("Item 9") != std::string::npos;
                  })
        .waitsFor("the results page marks the matched words",
                  [&] {
                      // This needs the page's markup, since the plain text above does not show
                      // whether a word is marked.
                      resultsHtml = driven::pageHtml(driven::searchResultsWindow());
                      return resultsHtml.find("class=\"hilite\">needle</span>") != std::string::npos;
                  })
        .takesScreenshot(driven::searchResultsWindow, "search", "search-results-window")
        // ---- A search agent from its dialog.
        .choosesCommand(33045)
        .waitsFor("the search agent dialog", [] { return agentDialog() && driven::modalWindow() == agentDialog(); })
        .types(
            "the agent's query", [] { return driven::control(agentDialog(), CSearchQuerySubDialog::kIdSearchText); },
            "zebra")
        .types(
            "the agent's name", [] { return driven::control(agentDialog(), CSearchAgentDlg::kIdName); }, "Zebra watch")
        .takesScreenshot(agentDialog, "search", "search-agent-dialog")
        .clicks("OK", agentDialog, uiLib::kIdOk)
        .waitsFor("the agent dialog is closed", [] { return agentDialog() == nullptr; })
        .waitsFor("My Searches is shown and lists the new agent at once",
                  [&] {
                      // The pane must be visible, not merely hold the row: creating the agent is
                      // expected to bring My Searches to the front. That is also why the next step
                      // has to click back to My Channels before the channel can be right-clicked.
                      CControlCenterMySearchesWnd* pane = mySearches(shown);
                      return pane && pane->isVisible() && driven::rowCentre(pane, "Zebra watch").x() >= 0;
                  })
        .does("clicks the My Channels tab", [&] { clickControlCenterTab(shown, CWorkspaceBar::kMyChannels); })
        .waitsFor("My Channels is shown", [&] { return driven::myChannels(shown)->isVisible(); })
        .waitsFor(
            "the agent is saved with nothing matched yet",
            [&] {
                feedEngine::FeedEngine* engine = engineOf(shown);
                zebra = engine && engine->getSearchManager() ? engine->getSearchManager()->findAgent("Zebra watch")
                                                             : nullptr;
                // The loop leaves the last channel of the list in the variable, which is the
                // generated one as the test adds no other.
                for (channels::Channel* c : engine->getChannelManager()->getChannels()) channel = c;
                // The first round never mentions a zebra, so the agent must start at 0; the 3
                // awaited later can then only come from the update.
                return zebra && channel && countSearchAgentMatches(*zebra, channel->getLocalChannelId(), false) == 0;
            })
        // ---- The next update brings three zebras.
        .does("the feed has new items", [&] { round.store(2); })
        // The update from the channel's menu in My Channels.
        .does("right-clicks the channel in My Channels", [&] { rightClickChannel(shown); })
        .waitsFor("the channel's menu", [] { return menuItem("&Update now") != nullptr; })
        .does("chooses Update now",
              [] {
                  // The item is fetched again and clicked at its place in the menu, so the menu
                  // closes as it does under a person's mouse. Were the menu gone by now, nothing
                  // would be clicked and the wait for the three matches would run out.
                  QAction* item = menuItem("&Update now");
                  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                  if (item && menu)
                      QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
              })
        .waitsFor("the menu is closed", [] { return QApplication::activePopupWidget() == nullptr; })
        .waitsFor(
            "the agent matches the three new zebra items",
            [&] { return countSearchAgentMatches(*zebra, channel->getLocalChannelId(), false) == 3; },
            std::chrono::seconds(120))
        .waitsFor("the three items carry the agent's mark",
                  [&] {
                      search::SearchManager* agents = engineOf(shown)->getSearchManager();
                      std::vector<uint32_t> ids;
                      {
                          // The agent's lock is held only while the item ids are copied out of its
                          // last results; the block ends it before the search manager is asked for
                          // scores.
                          CThreadSafetyExSharedLock guard(&zebra->getLock());
                          for (size_t i = 0; i < zebra->getLastResults()->getCount(); ++i)
                              ids.push_back(zebra->getLastResults()->getResult(i).itemId);
                      }
                      // The condition may be polled several times, so the count starts afresh.
                      // Without this, a poll that found 2 followed by one that found 3 would give
                      // 5, and the step would never pass.
                      marked = 0;
                      for (uint32_t id : ids) {
                          const search::AgentScoreList* scores = agents->getAgentScoresForItem(id);
                          // An item without scores adds nothing, so the condition stays false and
                          // is asked again.
                          if (!scores) continue;
                          // Scores are matched by the agent's address, so marks of another agent
                          // would not be counted. Three matched items with one mark each give 3.
                          for (const search::AgentScore& s : *scores)
                              if (s.agent == zebra) ++marked;
                      }
                      return marked == 3;
                  })
        // ---- My Channels' menu of the channel lists the agent.
        .does("right-clicks the channel in My Channels again", [&] { rightClickChannel(shown); })
        .waitsFor("the channel's menu lists the agent under Search agents", [] { return menuListsTheAgent(); })
        .takesScreenshot([] { return QApplication::activePopupWidget(); }, "search",
                         "my-channels-menu-with-search-agents")
        .does("closes the menu",
              [] {
                  if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
              })
        .waitsFor("the menu is closed", [] { return QApplication::activePopupWidget() == nullptr; })
        // ---- The channel's window: the item list's menu lists the agent.
        .does("opens the channel from My Channels",
              [&] {
                  CControlCenterMyChannelsWnd* pane = driven::myChannels(shown);
                  QTest::mouseDClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier,
                                     driven::rowCentre(pane, "Generated"));
              })
        .waitsFor("the channel's window lists a new zebra item",
                  [&] {
                      // Kept for the next step, which right-clicks in this same list.
                      itemList = channelItemList(shown);
                      return itemList && driven::rowCentre(itemList, "A zebra crossing 10001").x() >= 0;
                  })
        .does("right-clicks the zebra item",
              [&] {
                  // The place is worked out again at the moment of the click, so it holds even if
                  // the rows have moved since the wait.
                  const QPoint at = driven::rowCentre(itemList, "A zebra crossing 10001");
                  QCoreApplication::postEvent(
                      itemList->viewport(),
                      new QContextMenuEvent(QContextMenuEvent::Mouse, at, itemList->viewport()->mapToGlobal(at)));
              })
        .waitsFor("the item's menu lists the agent under Search agents", [] { return menuListsTheAgent(); })
        .takesScreenshot([] { return QApplication::activePopupWidget(); }, "search", "item-menu-with-search-agents")
        .does("closes the menu",
              [] {
                  if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
              })
        .waitsFor("the menu is closed", [] { return QApplication::activePopupWidget() == nullptr; })
        // ---- The Search menu lists it while the channel's window is in
        // front, whichever tab the Control Center shows.
        .does("clicks the My Searches tab", [&] { clickControlCenterTab(shown, CWorkspaceBar::kMySearches); })
        .waitsFor("My Searches is shown", [&] { return mySearches(shown)->isVisible(); })
        .choosesCommand(33216)
        .waitsFor("the results window shows the agent's three zebras",
                  [] {
                      // A local text on purpose: resultsText must keep the needle results for the
                      // ranking checks after the run. "Plain" is the title of 10004 and 10005,
                      // which the agent must not have matched.
                      const std::string text = driven::pageText(driven::searchResultsWindow());
                      return text.find("A zebra crossing 10001") != std::string::npos &&
                             text.find("A zebra crossing 10003") != std::string::npos &&
                             text.find("Plain") == std::string::npos;
                  })
        .takesScreenshot([&] { return static_cast<QWidget*>(shown); }, "search", "main-window-after-the-update")
        .does("notes My Channels as left", [&] { treeLeft = driven::treeText(driven::myChannels(shown)); })
        .leaves();

    // The whole scenario happens in this call. The checks after it are EXPECTs, so one failure
    // still lets the others report.
    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    // Ranked: the item that says it most first, the single mention in a
    // long text last.
    const size_t most = resultsText.find("needle needle needle");
    // The place in the page's text stands for the rank, and the expected order is items 7, 8, 9.
    // The step that waited for the results found all three titles in this same text, so after a
    // completed run none of the positions is npos.
    EXPECT_LT(most, resultsText.find("A needle")) << resultsText;
    EXPECT_LT(resultsText.find("A needle"), resultsText.find("Item 9")) << resultsText;
    // The space after the number keeps the search from hitting longer numbers such as "Item 100".
    EXPECT_EQ(resultsText.find("Item 10 "), std::string::npos) << "only the matches: " << resultsText;
    EXPECT_EQ(marked, 3u);
    // The agent is kept for the next start, where it marks its three
    // zebras again before any new item comes.
    EXPECT_TRUE(driven::anyFileHolds(program.home().path() + "/cfg/rivno", "Zebra watch"));
    // treeLeft was noted just before the person left, so the second start is compared with what
    // the first one really showed.
    const driven::StartedAgain again = driven::startAgain(program, treeLeft);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, treeLeft));
    // The comparison is with the whole text, so a second agent or a different count would fail it
    // as well.
    EXPECT_EQ(again.agents, "Zebra watch=3\n") << again.output;
}

}  // namespace
