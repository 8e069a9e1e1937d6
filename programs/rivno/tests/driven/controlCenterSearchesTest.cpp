// The Control Center and the searches as a person finds them on the second
// day: a search agent saved in config.ini the day before is listed in My
// Searches and marks the zoo's zebras; with the zoo's window active the
// Search menu's Search agents lists it, and choosing it shows its results;
// a result's title link opens the item in the zoo's window, and with that
// window closed, opens it in a new one, which the exit then ends. Then the
// Control Center's other roads: Find channel with more matches than open
// at once opens every window through its progress dialog, a URL dropped on
// My Channels starts the new channel wizard, and another program's calls to
// the local interface open the OPML import and a web page. Started again,
// the program still holds the agent and the channels.

#include "archive/item.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/channelTree/controlCenterMySearchesWnd.h"
#include "pellard/channelTree/findChannelDlg.h"
#include "pellard/common/rssChannelParamsSubDialog.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/panes/matchingSearchAgentsMiniDlg.h"
#include "pellard/panes/searchResultsDoc.h"
#include "pellard/panes/searchResultsMdiChildWnd.h"
#include "pellard/syncDialogs/eSyncImportDlg1.h"
#include "pellard/syncDialogs/eSyncImportDlg2.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/wizards/newChannelWizard.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/panesSupport.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "programs/rivno/tests/driven/subscribeSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// The program runs until the person leaves it, every step done, and no step
// met a command that only logs that it is missing.
::testing::AssertionResult ccRunsToTheEnd(driven::DrivenProgram& program, driven::Person& person) {
    const int exitCode = program.run(person);
    if (person.failed()) return ::testing::AssertionFailure() << person.failure() << "\n" << program.log();
    if (!person.finished()) return ::testing::AssertionFailure() << "the person did not get to the end";
    if (exitCode != 0) return ::testing::AssertionFailure() << "exit code " << exitCode;
    if (program.log().find("but nothing runs it") != std::string::npos)
        return ::testing::AssertionFailure() << "a stand-in was met:\n" << program.log();
    return ::testing::AssertionSuccess();
}

using Server = testing_support::LoopbackHttpServer;

const std::string kToken = "f00dcafe";
constexpr int kCmdControlCenter = 32803;

// Two zebras and two lions, each item linking to its page on the server.
std::string ccZooFeed(const std::string& base) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Zoo</title><link>" + base +
                      "/</link><description>d</description>";
    const char* titles[] = {"Zebra crossing one", "Zebra crossing two", "Lion three", "Lion four"};
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i + 1);
        xml += "<item><title>" + std::string(titles[i]) + "</title><link>" + base + "/Zoo/" + n + "</link><guid>zoo-" +
               n + "</guid><description>Keeper notes " + n + "</description></item>";
    }
    return xml + "</channel></rss>";
}

// The agent as the Search Agent dialog saved it the day before.
std::string ccStoredAgent() {
    return "[Search Agent 1]\nName=Zebra watch\nQueryString=zebra\nEscapeSpecialChars=1\nSearchLocations=1536\n"
           "SearchWindowType=0\nSearchWindowVal1=0\nSearchWindowVal2=0\nFeedItemDescriptionFormat=-1\n"
           "nResultsPerPage=20\nMaxResults=0\nScoreCutoff=0.00\nItemHighlightColour=-1\nChannelHighlightColour=-1\n";
}

CControlCenterMySearchesWnd* ccMySearches(QMainWindow* window) {
    CMainFrame* frame = reading::frameOf(window);
    auto* bar = frame ? dynamic_cast<CWorkspaceBar*>(frame->workspaceBar()) : nullptr;
    return bar ? bar->getMySearchesPane() : nullptr;
}

search::SearchAgent* ccAgentNamed(QMainWindow* window, const std::string& name) {
    CMainFrame* frame = reading::frameOf(window);
    feedEngine::FeedEngine* engine = frame ? frame->engine() : nullptr;
    search::SearchManager* manager = engine ? engine->getSearchManager() : nullptr;
    return manager ? manager->findAgent(name) : nullptr;
}

channels::Channel* ccChannelTitled(QMainWindow* window, const std::string& title) {
    CMainFrame* frame = reading::frameOf(window);
    channels::ChannelManager* manager = frame && frame->engine() ? frame->engine()->getChannelManager() : nullptr;
    if (!manager) return nullptr;
    for (channels::Channel* channel : manager->getChannels())
        if (channel->getDisplayName(0, false, -1).asText() == title) return channel;
    return nullptr;
}

// The active window of the main window's MDI area.
QWidget* ccActiveChild(QMainWindow* window) {
    QMdiArea* area = window ? window->findChild<QMdiArea*>() : nullptr;
    QMdiSubWindow* active = area ? area->activeSubWindow() : nullptr;
    return active ? static_cast<QWidget*>(active) : nullptr;
}

// A click on the tab of the Control Center.
void ccClickTab(QMainWindow* window, int tab) {
    auto* tabs = reading::frameOf(window)->workspaceBar()->findChild<QTabWidget*>();
    if (!tabs) throw std::runtime_error("the Control Center has no tabs");
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(tab).center());
}

// The page views' link clicked as a person clicks it: a click event on the
// anchor in the page.
void ccClickLinkInPage(QWidget* within, const QString& selector) {
    const std::vector<QWebEngineView*> views = driven::pageViews(within);
    if (views.empty()) throw std::runtime_error("no page is shown");
    views.front()->page()->runJavaScript(QStringLiteral("document.querySelector('%1').click();").arg(selector));
}

TEST(SearchingFromTheControlCenter, TheStoredAgentIsListedMatchesAndItsResultOpensTheItem) {
    std::string base;
    Server server([&base](const Server::Request& request) {
        if (request.target == "/zoo.xml")
            return Server::reply(200, "OK", ccZooFeed(base), {{"Content-Type", "application/rss+xml"}});
        return Server::reply(200, "OK", reading::itemPage("Zoo", request.target.substr(request.target.rfind('/') + 1)),
                             {{"Content-Type", "text/html"}});
    });
    base = server.url("");
    driven::DrivenProgram program;
    // The agents follow an update when a queue check of the scheduler finds
    // it idle; on an idle machine the first such check came at the default
    // interval (a minute), and the zebras were marked only then. The UI
    // events' log names each window part by its channel as it goes, to the
    // end of the exit; My Channels' agents and the View menu's language
    // packs log under their switches too.
    program.prepareProfile(driven_support::tokenLine(kToken) + ccStoredAgent(),
                           "[Debug]\nChannelQueueCheckInterval=2\n[MessageLog]\nUiEvents=1\nMyChannelsSearchAgents=1\n"
                           "FindLanguagePacks=1\n");
    program.addChannel("zoo.channel", server.url("/zoo.xml"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    search::SearchAgent* zebra = nullptr;
    channels::Channel* zoo = nullptr;
    std::string opened;
    // The zoo's window in front with the first zebra selected.
    const auto zooOnTheFirstZebra = [&] {
        CChannelMdiChildWnd* window = reading::channelWindow(shown, "Zoo");
        if (!window || ccActiveChild(shown) != window || !window->itemView()) return false;
        archive::Item* item = window->itemView()->getSelectedItem();
        opened = item ? item->getTitle(false).asText() : std::string();
        return opened == "Zebra crossing one";
    };
    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && reading::myChannels(shown) && ccMySearches(shown);
                  })
        .waitsFor("My Searches lists the agent stored the day before",
                  [&] { return driven::rowCentre(ccMySearches(shown), "Zebra watch").x() >= 0; })
        .waitsFor(
            "the zoo's first update has marked its two zebras for the agent",
            [&] {
                zebra = ccAgentNamed(shown, "Zebra watch");
                zoo = ccChannelTitled(shown, "Zoo");
                return zebra && zoo && countSearchAgentMatches(*zebra, zoo->getLocalChannelId(), false) == 2;
            },
            std::chrono::seconds(120))
        .does("clicks the My Searches tab of the Control Center",
              [&] { ccClickTab(shown, CWorkspaceBar::kMySearches); })
        .waitsFor("My Searches is shown", [&] { return ccMySearches(shown)->isVisible(); })
        .takesScreenshot([&] { return static_cast<QWidget*>(shown); }, "search", "my-searches-with-the-stored-agent")
        .does("clicks the My Channels tab", [&] { ccClickTab(shown, CWorkspaceBar::kMyChannels); })
        .waitsFor("My Channels is shown", [&] { return reading::myChannels(shown)->isVisible(); })
        // ---- With the zoo's window active, the Search menu lists the agent.
        ;
    reading::doubleClicksRow(
        person, "opens the zoo from My Channels", [&]() -> QAbstractItemView* { return reading::myChannels(shown); },
        "Zoo");
    person
        .waitsFor("the zoo's window is active",
                  [&] {
                      CChannelMdiChildWnd* window = reading::channelWindow(shown, "Zoo");
                      return window && ccActiveChild(shown) == window;
                  })
        .choosesCommand(kCmdControlCenter)
        .waitsFor("the Control Center is hidden", [&] { return !reading::frameOf(shown)->workspaceBar()->isVisible(); })
        .choosesCommand(33216)
        .waitsFor("the results window shows the agent's two zebras",
                  [&] {
                      const std::string text = driven::pageText(driven::searchResultsWindow());
                      return text.find("Zebra crossing one") != std::string::npos &&
                             text.find("Zebra crossing two") != std::string::npos &&
                             text.find("Lion") == std::string::npos;
                  })
        .takesScreenshot(driven::searchResultsWindow, "search", "agent-results-from-the-search-menu")
        .waitsFor("the results window and its tab show the search picture",
                  [] {
                      const std::string fault =
                          panes::windowPictureFault(qobject_cast<QMdiSubWindow*>(driven::searchResultsWindow()),
                                                    ProgramPictures::resourceIcon(649));
                      if (!fault.empty()) throw std::runtime_error(fault);
                      return true;
                  })
        // ---- A result's title opens the item in its channel's window.
        .does("clicks the title of the first result",
              [] { ccClickLinkInPage(driven::searchResultsWindow(), QStringLiteral("a.item")); })
        .waitsFor("the zoo's window is active again, on the first zebra", zooOnTheFirstZebra)
        .takesScreenshot([&] { return static_cast<QWidget*>(shown); }, "search", "search-result-opened-in-its-channel")
        // ---- With the zoo's window closed, the title makes the window anew,
        // on the item; the exit after it ends the window before the channels.
        .clicksWidget("clicks the close button on the zoo's tab", [&] { return reading::tabCloseButton(shown, "Zoo"); })
        .waitsFor("the zoo's window is closed", [&] { return reading::channelWindowCount(shown) == 0; })
        .waitsFor("the results are in front again",
                  [&] { return !driven::pageViews(driven::searchResultsWindow()).empty(); })
        .does("clicks the title of the first result again",
              [] { ccClickLinkInPage(driven::searchResultsWindow(), QStringLiteral("a.item")); })
        .waitsFor("a new window of the zoo is active, on the first zebra", zooOnTheFirstZebra)
        .leaves();

    ASSERT_TRUE(ccRunsToTheEnd(program, person));
    for (const char* line : {"My Channels: 1 search agent(s) match Zoo", "Language packs found: "})
        EXPECT_NE(program.log().find(line), std::string::npos) << line;

    // The next day the agent is still there (the exit saves only the agents
    // the program held) and so is the zoo.
    EXPECT_TRUE(driven::anyFileHolds(program.home().path() + "/cfg/rivno", "Name=Zebra watch"));
    const auto headless = driven_support::askHeadless(program.home(), program.interfacePort(),
                                                      {{"/channels/list?token=" + kToken, "Zoo"}});
    ASSERT_EQ(headless.answers.size(), 1u) << headless.output;
    EXPECT_NE(headless.answers[0].find("Zoo"), std::string::npos) << headless.answers[0];
    EXPECT_EQ(headless.exitCode, 0) << headless.output;
}

// Six ponds: more than the five that Find channel opens at once.
constexpr int kPonds = 6;

CNewChannelWizard* ccWizard() {
    CNewChannelWizard* w = CNewChannelWizard::getCurrent();
    return w && w->isVisible() ? w : nullptr;
}

// A URL dragged from another program and let go over My Channels: the
// window system's drag events, as the tree's viewport gets them.
void ccDropUrl(QWidget* target, const QString& url) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("text/uri-list"), (url + QStringLiteral("\r\n")).toUtf8());
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) throw std::runtime_error("My Channels refuses the dragged URL");
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    if (!drop.isAccepted()) throw std::runtime_error("My Channels refuses the dropped URL");
}

// Another program's call to the local interface, from a thread of its own
// (the GUI thread answers it).
std::shared_ptr<std::future<std::string>> ccCallLocally(int port, const std::string& target) {
    return std::make_shared<std::future<std::string>>(
        std::async(std::launch::async, [port, target] { return driven::localGet(port, target); }));
}

bool ccAnswered(const std::shared_ptr<std::future<std::string>>& call) {
    return call && call->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(TheControlCenterAsAPersonUsesIt, FindChannelOpensManyADroppedUrlSubscribesAndOtherProgramsOpenWindows) {
    std::string lakeUrl;
    std::atomic<int> listFetches{0};
    Server server([&lakeUrl, &listFetches](const Server::Request& request) {
        if (request.target.rfind("/pond", 0) == 0)
            return Server::reply(200, "OK", driven::feedTitled("Pond " + request.target.substr(5, 1), 2),
                                 {{"Content-Type", "application/rss+xml"}});
        if (request.target == "/dropped.xml")
            return Server::reply(200, "OK", driven::feedTitled("Dropped", 1),
                                 {{"Content-Type", "application/rss+xml"}});
        if (request.target == "/list.opml") {
            ++listFetches;
            return Server::reply(200, "OK",
                                 "<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>Lakes</title></head><body>"
                                 "<outline text=\"Lake\" type=\"rss\" xmlUrl=\"" +
                                     lakeUrl + "\"/></body></opml>",
                                 {{"Content-Type", "text/x-opml"}});
        }
        if (request.target == "/lake.xml")
            return Server::reply(200, "OK", driven::feedTitled("Lake", 2), {{"Content-Type", "application/rss+xml"}});
        if (request.target == "/page.html")
            return Server::reply(200, "OK",
                                 "<html><head><title>A page</title></head><body>Page from afar</body></html>",
                                 {{"Content-Type", "text/html"}});
        return Server::reply(404, "Not Found", "none");
    });
    driven::DrivenProgram program;
    program.prepareProfile(driven_support::tokenLine(kToken), "[MessageLog]\nInitChildComboBoxes=1\n");
    for (int i = 1; i <= kPonds; ++i)
        program.addChannel("pond" + std::to_string(i) + ".channel", server.url("/pond" + std::to_string(i)));
    const int port = program.interfacePort();
    const std::string dropped = server.url("/dropped.xml");
    const std::string opml = server.url("/list.opml");
    lakeUrl = server.url("/lake.xml");

    driven::Person person;
    QMainWindow* shown = nullptr;
    std::shared_ptr<std::future<std::string>> import, page;
    auto findDialog = [] { return driven::dialog(CFindChannelDlg::kDialogId); };
    auto importPage = [] { return driven::dialog(CESyncImportDlg1::kTemplateId); };
    person
        .waitsFor("My Channels lists the six ponds",
                  [&] {
                      shown = person.mainWindow();
                      if (!shown || !shown->isVisible() || !reading::myChannels(shown)) return false;
                      for (int i = 1; i <= kPonds; ++i)
                          if (driven::rowCentre(reading::myChannels(shown), QString("Pond %1").arg(i)).x() < 0)
                              return false;
                      return true;
                  })
        // ---- Find channel: six matches open through the progress dialog.
        .choosesCommand(33078)
        .waitsFor("the Find channel dialog", [&] { return findDialog() && driven::modalWindow() == findDialog(); })
        .types(
            "the name to find", [&] { return driven::control(findDialog(), CFindChannelDlg::kIdSearchText); }, "Pond")
        .clicks("OK", findDialog, uiLib::kIdOk)
        .waitsFor("the dialog lists the six ponds",
                  [&] {
                      auto* list = qobject_cast<QTreeWidget*>(driven::control(findDialog(), CFindChannelDlg::kIdList));
                      return list && list->isVisible() && list->topLevelItemCount() == kPonds;
                  })
        .clicks("Select all", findDialog, CFindChannelDlg::kIdSelectAll)
        .clicks("OK again", findDialog, uiLib::kIdOk)
        .waitsFor(
            "every pond has its window", [&] { return reading::channelWindowCount(shown) == kPonds; },
            std::chrono::seconds(90))
        .waitsFor("the dialogs are closed", [&] { return driven::modalWindow() == nullptr && !findDialog(); })
        .takesScreenshot([&] { return static_cast<QWidget*>(shown); }, "control-center", "find-channel-opened-six")
        // ---- A URL dropped on My Channels starts the wizard on it.
        .does("drops a feed's URL on My Channels",
              [&] { ccDropUrl(reading::myChannels(shown)->viewport(), QString::fromStdString(dropped)); })
        .waitsFor("the new channel wizard is open on the dropped URL",
                  [&] {
                      CNewChannelWizard* w = ccWizard();
                      auto* url = w ? qobject_cast<QLineEdit*>(
                                          w->newChannelPage().GetDlgItem(CRssChannelParamsSubDialog::kIdUrl))
                                    : nullptr;
                      return url && url->isVisible() && url->text().toStdString() == dropped;
                  })
        .takesScreenshot([] { return static_cast<QWidget*>(ccWizard()); }, "control-center", "wizard-from-a-drop")
        .clicks(
            "Cancel in the wizard", [] { return static_cast<QWidget*>(ccWizard()); }, uiLib::kIdCancel)
        .waitsFor("the wizard is closed", [] { return CNewChannelWizard::getCurrent() == nullptr; })
        // ---- Another program asks for the OPML import of a list.
        .does("another program asks to import an OPML list",
              [&] { import = ccCallLocally(port, "/channels/import?url=" + opml + "&token=" + kToken); })
        // The first page goes on by itself with the address it was given: on
        // an idle machine the list is fetched and the page gone before a look
        // can find it, so the fetch of that address is what shows the page
        // had it.
        .waitsFor("the import's first page takes the list's address",
                  [&] {
                      QWidget* dialog = importPage();
                      auto* source = dialog
                                         ? qobject_cast<QLineEdit*>(driven::control(dialog, CESyncImportDlg1::kSource))
                                         : nullptr;
                      return (source && source->text().toStdString() == opml) || listFetches.load() > 0;
                  })
        .waitsFor("the import lists the list's channel",
                  [] {
                      QWidget* selection = driven::modalWindow();
                      if (!selection ||
                          selection->objectName() != QStringLiteral("dlg_%1").arg(CESyncImportDlg2::kTemplateId))
                          return false;
                      auto* tree = qobject_cast<QTreeWidget*>(driven::control(selection, CESyncImportDlg2::kTree));
                      if (!tree) return false;
                      tree->expandAll();
                      return driven::rowCentre(tree, QStringLiteral("Lake")).x() >= 0;
                  })
        .takesScreenshot([] { return driven::modalWindow(); }, "control-center", "opml-import-from-another-program")
        .clicks(
            "Select all", [] { return driven::modalWindow(); }, CESyncImportDlg2::kSelectAll)
        .clicks(
            "Import", [] { return driven::modalWindow(); }, CESyncImportDlg2::kImport)
        .waitsFor("the import's hint asks to go on",
                  [] {
                      QWidget* hint = driven::modalWindow();
                      return hint && hint->objectName() == QStringLiteral("dlg_217") && driven::control(hint, 222);
                  })
        .clicks(
            "OK in the hint", [] { return driven::modalWindow(); }, 222)
        .waitsFor("My Channels lists the imported lake and the call is answered",
                  [&] {
                      if (driven::modalWindow() != nullptr || !ccAnswered(import)) return false;
                      QTreeWidget* tree = reading::myChannels(shown);
                      tree->expandAll();
                      return driven::rowCentre(tree, QStringLiteral("Lake")).x() >= 0;
                  })
        // ---- And a web page in a window of the program.
        .does("another program asks to show a web page",
              [&] { page = ccCallLocally(port, "/openUrl?url=" + server.url("/page.html") + "&token=" + kToken); })
        .waitsFor("a browser window shows the page",
                  [&] {
                      for (CSimpleBrowserMdiChildWnd* w : shown->findChildren<CSimpleBrowserMdiChildWnd*>())
                          if (w->isVisible() && driven::pageText(w).find("Page from afar") != std::string::npos)
                              return ccAnswered(page);
                      return false;
                  })
        .waitsFor("the browser window and its tab show the program's picture",
                  [&] {
                      for (CSimpleBrowserMdiChildWnd* w : shown->findChildren<CSimpleBrowserMdiChildWnd*>()) {
                          const std::string fault = panes::windowPictureFault(w, ProgramPictures::applicationIcon());
                          if (!fault.empty()) throw std::runtime_error(fault);
                      }
                      return true;
                  })
        .takesScreenshot([&] { return static_cast<QWidget*>(shown); }, "control-center",
                         "web-page-from-another-program")
        .leaves();

    ASSERT_TRUE(ccRunsToTheEnd(program, person));
    EXPECT_NE(import->get().find("<rivnoApiResponse"), std::string::npos);
    // The import's first page limits its combo boxes, under the switch.
    EXPECT_NE(program.log().find("Combo box "), std::string::npos);

    // The next day: the six ponds and nothing from the cancelled wizard.
    const auto headless =
        driven_support::askHeadless(program.home(), port, {{"/channels/list?token=" + kToken, "lake.xml"}});
    ASSERT_EQ(headless.answers.size(), 1u) << headless.output;
    for (int i = 1; i <= kPonds; ++i)
        EXPECT_NE(headless.answers[0].find("Pond " + std::to_string(i)), std::string::npos) << headless.answers[0];
    EXPECT_NE(headless.answers[0].find("lake.xml"), std::string::npos) << headless.answers[0];
    EXPECT_EQ(headless.answers[0].find("dropped.xml"), std::string::npos) << headless.answers[0];
    EXPECT_EQ(headless.exitCode, 0) << headless.output;
}

}  // namespace
