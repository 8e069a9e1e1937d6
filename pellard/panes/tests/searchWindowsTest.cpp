// The search windows: the results windows' table of shown queries (each
// window owns one, the page reaches it only by its key, a look-up on
// another thread copies it under the table's lock), the Search and search
// agent dialogs with their requests to the main frame, and the matching
// search agents menu; then the real program on a generated archive served
// from 127.0.0.1: a query typed into the Search dialog shows its ranked,
// highlighted results page, and an agent made in its dialog marks the
// matching items of the next update.

#include "../../channelWindow/tests/fakeBrowserSurface.h"
#include "../../wizards/tests/wizardTestSupport.h"
#include "feedEngine/tests/apiTestSupport.h"
#include "options/tests/optionsTestSupport.h"
#include "pellard/common/searchQuerySubDialog.h"
#include "pellard/frame/tests/frameTestSupport.h"
#include "pellard/panes/tests/panesTestSupport.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/tests/realApplication.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/scriptEnvironment.h"
#include "channels/searchChannel.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/localPortListener.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/common/searchQueryRequest.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/panes/matchingSearchAgentsMiniDlg.h"
#include "pellard/panes/searchAgentDlg.h"
#include "pellard/panes/searchQueryDlg.h"
#include "pellard/panes/searchResultsDoc.h"
#include "pellard/panes/searchResultsMdiChildWnd.h"
#include "pellard/panes/searchResultsView.h"
#include "pellard/panes/searchWindows.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/widgets/findToolbar.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/smallControls.h"
#include "pellard/wizards/newChannelWizard.h"
#include "search/index.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "search/searchResult.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "users/systemFolders.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;
using wizard_test::Script;

using panes_test::screenshot;

// Results windows over an MDI area of their own.
struct ResultsArea {
    // The raw template pointer handed to the document class stays valid because docTemplate owns
    // it for as long as this struct lives. The template has to be set before a results document is
    // opened, since the tests reach it only through static calls.
    ResultsArea() {
        area = new AppMdiArea;
        window.setCentralWidget(area);
        window.resize(800, 600);
        docTemplate = CSearchResultsDoc::makeTemplate(area);
        CSearchResultsDoc::setDocTemplate(docTemplate.get());
        window.show();
    }
    // subWindowList returns a copy of the list, so deleting windows inside the loop does not
    // disturb the iteration. The static pointer is cleared here because docTemplate itself is
    // destroyed after this body has run, and a later test would otherwise find a dangling
    // template.
    ~ResultsArea() {
        for (QMdiSubWindow* w : area->subWindowList()) delete w;
        CSearchResultsDoc::setDocTemplate(nullptr);
    }
    QMainWindow window;
    // Owned by window once setCentralWidget has taken it, so nothing here deletes it.
    AppMdiArea* area = nullptr;
    std::unique_ptr<AppMultiDocTemplate> docTemplate;
};

// The text comes from the caller's own copy of the query, not from the table. A dead key gives
// "(none)", which keeps it apart from a live query whose text is empty.
std::string lookedUp(uint64_t key) {
    search::Query q;
    return CSearchResultsDoc::lookupQuery(key, &q) ? q.getQueryString() : std::string("(none)");
}

// The dialogs' controls carry their numeric id, written in decimal, as object name. findChild
// gives null when no child has both that name and that type, so a wrong id shows up as a null
// dereference in the test.
QComboBox* comboOf(QWidget* dialog, int32_t id) { return dialog->findChild<QComboBox*>(QString::number(id)); }
QAbstractButton* dialogButton(QWidget* dialog, int32_t id) {
    return dialog->findChild<QAbstractButton*>(QString::number(id));
}
QLineEdit* editOf(QWidget* dialog, int32_t id) { return dialog->findChild<QLineEdit*>(QString::number(id)); }

// Gives null both when nothing is modal and when the modal widget is of another class. The script
// steps use this as their waiting condition, so a step holds until its own kind of dialog is in
// front.
template <class T>
T* modalOf() {
    return dynamic_cast<T*>(QApplication::activeModalWidget());
}

}  // namespace

TEST(SearchResultsWindows, EachWindowOwnsOneQueryThatItsPageReachesOnlyByItsKey) {
    browser_test::FakeSurfaces surfaces;
    ResultsArea area;
    CSearchResultsDoc* shared = CSearchResultsDoc::getSharedResultsDoc();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(CSearchResultsDoc::getSharedResultsDoc(), shared);
    CSearchResultsDoc* own = CSearchResultsDoc::openNewResultsDoc();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, shared);
    // Opening a separate window must not take over the shared role.
    EXPECT_EQ(CSearchResultsDoc::sharedResultsDoc(), shared);

    // Read while both windows are open but before either has a query. The same size is expected
    // again once both are closed, so a window without a query adds no entry.
    const size_t before = CSearchResultsDoc::tableSize();
    CSearchResultsDoc::setQuery(shared, std::make_unique<search::Query>("alpha", true, 0x600), 11);
    CSearchResultsDoc::setQuery(own, std::make_unique<search::Query>("beta", true, 0x200), 12);
    EXPECT_EQ(lookedUp(11), "alpha");
    EXPECT_EQ(lookedUp(12), "beta");
    EXPECT_EQ(lookedUp(13), "(none)");
    EXPECT_TRUE(CSearchResultsDoc::lookupQuery(12, nullptr)) << "a null out only asks whether the key is live";
    EXPECT_FALSE(CSearchResultsDoc::lookupQuery(13, nullptr));
    // Another search in the same window: the old key reaches nothing.
    CSearchResultsDoc::setQuery(shared, std::make_unique<search::Query>("gamma", true, 0x600), 14);
    EXPECT_EQ(lookedUp(11), "(none)");
    EXPECT_EQ(lookedUp(14), "gamma");
    // Three queries have been set, but the third replaced the first, so the table has grown by
    // two.
    EXPECT_EQ(CSearchResultsDoc::tableSize(), before + 2);

    // The server's thread copies while the window replaces its query: each
    // copy is whole (the lock keeps the replaced one alive until copied).
    std::atomic<bool> stop{false};
    // Starts at the key of "gamma", which is live already, so the thread can score hits before the
    // first replacement.
    std::atomic<uint64_t> newest{14};
    std::atomic<int> hits{0}, torn{0};
    // A failed look-up is not counted as an error. Between setQuery and the store to newest, the
    // thread may still hold the previous key, whose query has just gone.
    std::thread server([&] {
        while (!stop.load()) {
            search::Query q;
            if (CSearchResultsDoc::lookupQuery(newest.load(), &q)) {
                ++hits;
                // rfind with position 0 tests for the prefix alone. Apart from the rounds, "gamma"
                // is the one text that the thread may rightly see.
                if (q.getQueryString().rfind("round ", 0) != 0 && q.getQueryString() != "gamma") ++torn;
            }
        }
    });
    // At least 2,000 replacements, and on until the server's thread has had
    // its turn: a loaded machine may not run it while the first ones go by.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Keys 100 to 2099 make the 2,000 replacements. After that the loop goes on until the thread
    // has 100 hits or 20 seconds have passed, so it ends even if the thread never runs; the check
    // on hits then reports it.
    for (uint64_t key = 100; key < 2100 || (hits.load() < 100 && std::chrono::steady_clock::now() < giveUp); ++key) {
        CSearchResultsDoc::setQuery(
            shared, std::make_unique<search::Query>("round " + std::to_string(key) + " of many words", true, 0x600),
            key);
        // Published after the query is in the table; in the other order the thread would ask for
        // keys that do not exist yet.
        newest.store(key);
    }
    stop.store(true);
    // The join comes before the counters are judged, so they are final. Use no ASSERT between the
    // thread's start and this join: it would return from the test, and destroying a thread that is
    // still joinable ends the process.
    server.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(hits.load(), 0);
    EXPECT_EQ(CSearchResultsDoc::tableSize(), before + 2);

    // Zoom steps of the toolbar, within 50 and 400.
    CSearchResultsMdiChildWnd* frame = shared->frame();
    ASSERT_NE(frame, nullptr);
    // One case: the zoom to start from, the toolbar step to take, and the zoom expected after it.
    // From 395 a step in stops at 400, and from 55 a step out stops at 50, while 390 and 60 land
    // on the limits. Restoring goes to 100 from wherever it was.
    struct Zoom {
        int from;
        void (CSearchResultsMdiChildWnd::*step)();
        int to;
    };
    for (const Zoom& z :
         {Zoom{395, &CSearchResultsMdiChildWnd::zoomIn, 400}, Zoom{390, &CSearchResultsMdiChildWnd::zoomIn, 400},
          Zoom{100, &CSearchResultsMdiChildWnd::zoomIn, 110}, Zoom{55, &CSearchResultsMdiChildWnd::zoomOut, 50},
          Zoom{60, &CSearchResultsMdiChildWnd::zoomOut, 50}, Zoom{250, &CSearchResultsMdiChildWnd::restoreZoom, 100}}) {
        frame->activeView()->setZoom(z.from);
        (frame->*z.step)();
        EXPECT_EQ(frame->activeView()->getZoom(), z.to) << z.from;
    }

    // Closing a window frees its query; closing the shared one makes the
    // next shared search open a new window.
    delete own->frame();
    // Checked through the key, so the test does not touch own again after its frame is gone.
    EXPECT_EQ(lookedUp(12), "(none)");
    delete frame;
    EXPECT_EQ(CSearchResultsDoc::sharedResultsDoc(), nullptr);
    EXPECT_EQ(CSearchResultsDoc::tableSize(), before);
    // This window is left open on purpose of the check below; the destructor of ResultsArea
    // deletes it.
    CSearchResultsDoc* again = CSearchResultsDoc::getSharedResultsDoc();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(CSearchResultsDoc::sharedResultsDoc(), again);
}

// The query editor lists the texts saved where the search dialogs save
// them: the main window's options, not the process's.
TEST(SearchResultsWindows, TheQueryEditorListsTheMainWindowsSavedTexts) {
    config::MemoryStore store{"config.ini"};
    testing_support::TempDir dir;
    std::vector<tools::FilePath> channelFiles;
    // The store, folder and file list are declared before the options built on them, so they are
    // destroyed after them.
    options::GlobalOptions own{options_test::profileEnvironment(store, dir.path(), channelFiles)};
    own.search().setSavedQueryStrings({"frame text", "older frame text"});
    // The process's options outlive this test, so their saved texts are kept here and put back at
    // the end. The checks in between are EXPECTs, which do not return early and skip that step.
    const std::vector<std::string> kept = options::GlobalOptions::instance().search().getSavedQueryStrings();
    options::GlobalOptions::instance().search().setSavedQueryStrings({"process text"});
    frame_test::FrameRun run;
    // run is declared after own and so is destroyed first; the frame does not outlive the options
    // it points to.
    run.frame->setGlobalOptions(&own);
    // Called for its effect, the result being dropped. The query editor below is given neither the
    // frame nor its options, so it has to find the saved texts by itself.
    SearchWindows::of(*run.frame);

    wizard_test::Host host(CSearchQueryDlg::kIdPlaceholder, QSize(480, 200));
    CSearchQuerySubDialog sub(nullptr);
    sub.create(&host.window, CSearchQueryDlg::kIdPlaceholder, true);
    sub.initFromQuery(search::Query("", true, 0x600));
    std::vector<std::string> listed;
    for (int i = 0; i < sub.searchTextBox()->count(); ++i)
        listed.push_back(sub.searchTextBox()->itemText(i).toStdString());
    // The whole list is compared, so a wrong order fails, and so does "process text" turning up
    // beside the right entries.
    EXPECT_EQ(listed, (std::vector<std::string>{"frame text", "older frame text"}));
    sub.destroy();
    options::GlobalOptions::instance().search().setSavedQueryStrings(kept);
}

namespace {

using gui_test::countBeep;
using gui_test::gBeeps;

// The words of the twelve agents: the k-th is in every (k+2)-th item, so
// each agent matches fewer items than the one before.
const char* const kAgentWords[] = {"amber",  "birch", "cedar",  "dahlia",  "ember",   "fennel",
                                   "garnet", "hazel", "indigo", "juniper", "kestrel", "lilac"};
// The expected match counts follow from this by integer division: the k-th word is in kItems / (k
// + 2) items, which gives 5000 for "amber" and 769 for "lilac". Changing it changes the order of
// magnitude of the waits as well.
constexpr int kItems = 10000;

// Title and body go into the XML as they are, so callers pass plain text without markup
// characters. Each number gives a guid of its own, which keeps the items distinct.
std::string itemXml(int i, const std::string& title, const std::string& body) {
    return "<item><title>" + title + "</title><link>http://example.org/" + std::to_string(i) + "</link><guid>g" +
           std::to_string(i) + "</guid><description>" + body + "</description></item>";
}

// The first round: the generated archive; the second: five new items,
// three of them about zebras.
std::string generatedFeed(int round) {
    std::string xml =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Generated</title>"
        "<link>http://example.org/</link><description>d</description>";
    // Any round other than 1 gets the second feed, which holds the new items alone and does not
    // repeat the archive.
    if (round == 1) {
        for (int i = 1; i <= kItems; ++i) {
            std::string title = "Item " + std::to_string(i);
            std::string body = "The body of item " + std::to_string(i);
            // Item 12, for example, is divisible by 2, 3, 4, 6 and 12, so its body gets "amber",
            // "birch", "cedar", "ember" and "kestrel".
            for (int k = 0; k < 12; ++k)
                if (i % (k + 2) == 0) body += std::string(" ") + kAgentWords[k];
            // Items 7, 8 and 9 are the ones that hold "needle", in falling strength: six times
            // over title and body, once in a short title, once in a long body. The comma keeps
            // both changes to item 7 under the one condition. The wait for the index and the
            // ranking checks rely on there being exactly three.
            if (i == 7) title = "needle needle needle", body += " needle needle needle";
            if (i == 8) title = "A needle";
            if (i == 9) body += " with a needle somewhere in a much longer body of plain words";
            xml += itemXml(i, title, body);
        }
    } else {
        // With 10000 items these are 10001 to 10005; the first three have "zebra" in the title,
        // the last two do not.
        for (int i = kItems + 1; i <= kItems + 5; ++i)
            xml += itemXml(i, i <= kItems + 3 ? "A zebra crossing " + std::to_string(i) : "Plain " + std::to_string(i),
                           "New body " + std::to_string(i));
    }
    return xml + "</channel></rss>";
}

// Made for polling while the archive is still being indexed. No index yet, no result object and a
// thrown exception each count as 0, so the waiting condition simply tries again.
size_t indexCount(feedEngine::FeedEngine& engine, const std::string& text) {
    search::Index* index = engine.getSearchIndex();
    if (!index) return 0;
    try {
        auto results = index->executeQuery(search::Query(text, true, 0x600), 0, 4, 0, 0.0f, "", "");
        return results ? results->getCount() : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// The search starts behind the scheme, so its two slashes are not taken for the path: from
// host:80/a?b it gives /a?b. The offset fits plain http addresses. One without a path comes back
// whole.
std::string pathOf(const std::string& url) {
    const size_t slash = url.find('/', std::string("http://").size());
    return slash == std::string::npos ? url : url.substr(slash);
}

}  // namespace

// The stages build on one another within one running program: the search needs the indexed
// archive, the menu needs the twelve agents run over it, and the last stage needs their names and
// count. They cannot be reordered or run alone.
TEST(SearchWindowsWithTheEngine, AQueryShowsRankedResultsAndANewAgentMarksTheNextUpdate) {
    // Declared before the server, whose handler holds a reference to it, and atomic so that the
    // test can switch feeds while requests are being answered.
    std::atomic<int> round{1};
    Server server([&](const Server::Request&) {
        return Server::reply(200, "OK", generatedFeed(round.load()), {{"Content-Type", "application/rss+xml"}});
    });
    browser_test::FakeSurfaces surfaces;
    gui_test::RealApplication real("", "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n");
    // Written before the program starts, so that the channel is there when it loads its channels.
    real.home.write("cfg/rivno/Channels/generated.channel", "[Config]\nRssChannelUrl=" + server.url("/feed") + "\n");
    // The agents the channel's menu lists are this engine's: the process's
    // record of that menu lets go of them before the engine stops.
    struct ForgetListedAgents {
        // As a destructor this also runs when an ASSERT leaves the test early. The object is
        // declared after real and is therefore destroyed before it, which is what puts the
        // clearing ahead of the engine's end.
        ~ForgetListedAgents() { matchingSearchAgents() = MatchingSearchAgents(); }
    } forgetListedAgents;
    ASSERT_TRUE(real.start());
    frameSettings::setBeepHook(countBeep);
    gui_test::RecordingSink& sink = real.sink;
    CMainFrame& frame = real.frame();
    feedEngine::FeedEngine& engine = *frame.engine();
    channels::ChannelManager* manager = engine.getChannelManager();
    search::SearchManager* agents = engine.getSearchManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(agents, nullptr);
    channels::Channel* channel = nullptr;
    // Waits up to four minutes for the channel to exist and for all three "needle" items to be
    // searchable. The loop keeps the last channel listed, which is enough with the single channel
    // written above.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (channels::Channel* c : manager->getChannels()) channel = c;
            return channel && indexCount(engine, "needle") == 3;
        },
        240000));
    frame.show();
    const uint32_t lci = channel->getLocalChannelId();
    const int port = feedEngine::LocalPortListener::getActualPort();
    const std::string token = channels::getApiToken();

    // ---- The Search dialog (Search > Find...): bad input first.
    Script find;
    // Set by the condition of the next step and used by that step's action.
    CSearchQueryDlg* dialog = nullptr;
    // The command is posted, not called, so this step returns at once and the script can move on
    // to the step that waits for the dialog, even if the command returns only when the dialog
    // closes.
    find.then("open the Search dialog", [&] { QTimer::singleShot(0, &frame, [&] { frame.runCommand(32976); }); });
    find.add(
        "the Search dialog", [&] { return (dialog = modalOf<CSearchQueryDlg>()) != nullptr; },
        [&] {
            EXPECT_EQ(dialog->objectName(), QStringLiteral("dlg_356"));
            QComboBox* box = dialog->subDialog().searchTextBox();
            box->setEditText(QString());
            // OnOK is called directly for the refused inputs. The dialog has to stay open after
            // each refusal, since the same pointer is used for the next one.
            dialog->OnOK();
            EXPECT_EQ(sink.texts.back(), "Please enter something to search for.");
            box->setEditText(QString(1500, QChar('x')));
            EXPECT_EQ(box->currentText().size(), 1000) << "the box takes 1000 characters";
            // The option changes while the dialog is already built, so the sub-dialog's
            // initialisation is run again by hand before the advanced button is checked. Both the
            // option and the button are put back after the wildcard check, so that the real search
            // runs under the settings it began with.
            options::GlobalOptions::instance().search().setSearchImpl(1);
            dialog->subDialog().onInitSubDialog();
            dialogButton(dialog, CSearchQuerySubDialog::kIdAdvanced)->setChecked(true);
            box->setEditText("*needle");
            dialog->OnOK();
            EXPECT_EQ(sink.texts.back(), "Queries cannot start with a wildcard.");
            options::GlobalOptions::instance().search().setSearchImpl(0);
            dialogButton(dialog, CSearchQuerySubDialog::kIdAdvanced)->setChecked(false);
            EXPECT_EQ(CSearchResultsDoc::sharedResultsDoc(), nullptr) << "no search ran";
            box->setEditText("needle");
            EXPECT_TRUE(gui_test::looksDrawn(screenshot(dialog, "search-dialog")));
            // The accepted search goes through the real button, which covers the path from click
            // to OnOK as well. The screenshot has to come first, since the dialog closes here.
            dialogButton(dialog, uiLib::kIdOk)->click();
        });
    find.add(
        "closed", [&] { return QApplication::activeModalWidget() == nullptr; }, [] {});
    ASSERT_TRUE(find.runToEnd()) << find.failedAt();

    // The results window: its page by the query's key alone.
    CSearchResultsDoc* results = CSearchResultsDoc::sharedResultsDoc();
    ASSERT_NE(results, nullptr);
    ASSERT_NE(results->query(), nullptr);
    EXPECT_EQ(results->query()->getQueryString(), "needle");
    browser_test::FakeBrowserSurface* surface = surfaces.last();
    ASSERT_NE(surface, nullptr);
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(surface->loads.empty());
    const std::string url = surface->loads.back();
    EXPECT_NE(url.find("/search/query?format=html&pQuery=" + std::to_string(results->queryKey()) + "&sc=1"),
              std::string::npos)
        << url;
    EXPECT_EQ(url.find("needle"), std::string::npos) << "the query's text stays out of the address: " << url;
    EXPECT_EQ(frame.findToolBar()->getSearchText(), "needle");
    // The fake surface has recorded the address, so the test fetches the page itself from the
    // program's local port.
    api_test::Answer page = api_test::exchange(port, "GET", pathOf(url));
    EXPECT_EQ(page.status, 200);
    // Ranked: the item that says it most comes first, scores never rise.
    const size_t first = page.body.find("feedItems/open?id=7&");
    // The ids are taken to follow the feed's numbering, so 7 is the item with six needles. Were
    // item 8 or 9 missing, find would give npos, the largest size_t, and the comparisons below
    // would hold; it is the count of three scores that requires all of them.
    EXPECT_NE(first, std::string::npos) << page.body;
    EXPECT_LT(first, page.body.find("feedItems/open?id=8&")) << page.body;
    EXPECT_LT(first, page.body.find("feedItems/open?id=9&")) << page.body;
    std::vector<double> scores;
    const std::regex score("<span class=\"score\">([0-9.]+)");
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), score); it != std::sregex_iterator(); ++it)
        scores.push_back(std::stod((*it)[1]));
    EXPECT_EQ(scores.size(), 3u) << page.body;
    // Read backwards the scores must not fall, so read forwards they must not rise. Equal
    // neighbours pass: 0.9, 0.5, 0.5 is accepted.
    EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend())) << page.body;
    EXPECT_NE(page.body.find("hilite"), std::string::npos) << "the matched words are marked: " << page.body;
    screenshot(results->frame(), "search-results-window");
    // A key no window holds: the interface's error.
    api_test::Answer unknown =
        api_test::exchange(port, "GET", "/search/query?format=html&pQuery=987654321&token=" + token);
    EXPECT_NE(unknown.body.find("Invalid parameter: pQuery"), std::string::npos) << unknown.body;

    // ---- Twelve agents that match the channel: the menu lists the ten with
    // most matches, then "More...".
    options::GlobalOptions& options = frame.globalOptions();
    // The agent is moved into the options call, and the pointer that comes back is used from then
    // on. The run is merely requested here, so the results arrive later and are waited for after
    // the loop.
    for (const char* word : kAgentWords) {
        auto agent = std::make_unique<search::SearchAgent>(agents);
        agent->setName(std::string("Agent ") + word);
        agent->setQuery(search::Query(word, true, 0x600));
        search::SearchAgent* added = options.addSearchAgentToMySearches(std::move(agent), false, false);
        ASSERT_NE(added, nullptr);
        agents->requestRunAgent(added);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return findMatchingSearchAgents(*agents, lci).size() == 12; }, 120000));
    // The channel selected in My Channels, the Search menu about to show.
    auto* bar = dynamic_cast<CWorkspaceBar*>(frame.workspaceBar());
    ASSERT_NE(bar, nullptr);
    bar->activateTab(CWorkspaceBar::kMyChannels);
    CControlCenterMyChannelsWnd* pane = bar->getMyChannelsPane();
    // Checked before begin() is dereferenced below.
    ASSERT_FALSE(pane->manager().channelItems(channel).empty());
    pane->setCurrentItem(*pane->manager().channelItems(channel).begin());
    QMenu* searchMenu = nullptr;
    for (QAction* top : frame.appMenuBar()->actions())
        if (top->menu() && top->text() == QStringLiteral("&Search")) searchMenu = top->menu();
    ASSERT_NE(searchMenu, nullptr);
    QAction* item = nullptr;
    for (QAction* a : searchMenu->actions())
        if (a->objectName() == QStringLiteral("33050")) item = a;
    ASSERT_NE(item, nullptr);
    // Called by hand because the menu is not actually opened; the submenu read below is expected
    // to be in place after this.
    frame.prepareMenu(searchMenu);
    ASSERT_NE(item->menu(), nullptr);
    // Each entry becomes "text=id", the id coming from the action's data if it has any and from
    // its object name otherwise. A separator becomes "-".
    std::vector<std::string> listed;
    for (QAction* a : item->menu()->actions())
        listed.push_back(a->isSeparator()
                             ? "-"
                             : a->text().toStdString() + "=" +
                                   (a->data().isValid() ? a->data().toString() : a->objectName()).toStdString());
    // The ids run upwards in the order of matches, from "amber" with 5000 down to "juniper" with
    // 909. "kestrel" with 833 and "lilac" with 769 come after the tenth place and are left to
    // "More...".
    const std::vector<std::string> expected{"Agent amber=33216",
                                            "Agent birch=33217",
                                            "Agent cedar=33218",
                                            "Agent dahlia=33219",
                                            "Agent ember=33220",
                                            "Agent fennel=33221",
                                            "Agent garnet=33222",
                                            "Agent hazel=33223",
                                            "Agent indigo=33224",
                                            "Agent juniper=33225",
                                            "-",
                                            "More...=33049"};
    EXPECT_EQ(listed, expected);
    options.searchAgents().setShowSearchAgentResultCounts(true);
    // The entries' texts are made when the menu is prepared, so a changed option needs another
    // preparation to show.
    frame.prepareMenu(searchMenu);
    EXPECT_EQ(item->menu()->actions().front()->text().toStdString(),
              "Agent amber (" + std::to_string(kItems / 2) + ")");
    // An agent of the menu shows its results of this channel.
    gBeeps = 0;
    // The first and the last id of the ten are tried, so both ends of the command range are
    // covered.
    frame.runCommand(33216);
    EXPECT_NE(surfaces.last()->loads.back().find("&lci=" + std::to_string(lci)), std::string::npos);
    frame.runCommand(33225);
    EXPECT_EQ(gBeeps, 0);
    // "More...": the panel lists all twelve.
    Script more;
    more.then("open More...", [&] { QTimer::singleShot(0, &frame, [&] { frame.runCommand(33049); }); });
    more.add(
        "the panel in its place",
        [&] {
            CMatchingSearchAgentsMiniDlg* panel = modalOf<CMatchingSearchAgentsMiniDlg>();
            // Besides being the modal widget, the panel must have finished its slide, because the
            // list is checked for being enabled again after it.
            return panel && panel->isInitialised() && !panel->isSliding();
        },
        [&] {
            CMatchingSearchAgentsMiniDlg* panel = modalOf<CMatchingSearchAgentsMiniDlg>();
            EXPECT_EQ(panel->agentList()->topLevelItemCount(), 12);
            EXPECT_TRUE(panel->agentList()->isEnabled()) << "the slide gives the list back";
            // The last row is the agent with fewest matches: 10000 / 13 rounds down to 769.
            EXPECT_EQ(panel->agentList()->topLevelItem(11)->text(0).toStdString(),
                      "Agent lilac (" + std::to_string(kItems / 13) + ")");
            EXPECT_TRUE(dialogButton(panel, CMatchingSearchAgentsMiniDlg::kIdOpen)->isEnabled());
            screenshot(panel, "matching-search-agents");
            panel->EndDialog(uiLib::IDCANCEL);
        });
    ASSERT_TRUE(more.runToEnd()) << more.failedAt();
    options.searchAgents().setShowSearchAgentResultCounts(false);

    // ---- A new agent from its dialog (New search agent): bad names first.
    const size_t agentCount = agents->getAgentCount();
    Script create;
    CSearchAgentDlg* agentDialog = nullptr;
    create.then("open the agent dialog", [&] { QTimer::singleShot(0, &frame, [&] { frame.runCommand(33045); }); });
    create.add(
        "the agent dialog", [&] { return (agentDialog = modalOf<CSearchAgentDlg>()) != nullptr; },
        [&] {
            EXPECT_EQ(agentDialog->windowTitle().toStdString(), "New search agent");
            QComboBox* box = agentDialog->subDialog().searchTextBox();
            box->setEditText("zebra");
            QLineEdit* name = editOf(agentDialog, CSearchAgentDlg::kIdName);
            // At this point the test has set only the search text, so the name must have come from
            // there.
            EXPECT_EQ(name->text().toStdString(), "zebra") << "the name follows the search text";
            // A name of blanks counts as no name.
            name->setText("   ");
            agentDialog->OnOK();
            EXPECT_EQ(sink.texts.back(), "Please enter a name for this search agent.");
            // Differs from "Agent amber" in case alone, so names are compared without regard to
            // it.
            name->setText("agent AMBER");
            agentDialog->OnOK();
            EXPECT_EQ(sink.texts.back(), "There is already a search agent with this name.");
            EXPECT_EQ(agents->getAgentCount(), agentCount) << "nothing saved";
            name->setText("Zebra watch");
            QComboBox* scores = comboOf(agentDialog, CSearchAgentDlg::kIdScore);
            // An ASSERT inside a lambda leaves only the lambda, not the test. If it fails here, OK
            // is not clicked, the dialog stays open and the next step's condition is not met.
            ASSERT_EQ(scores->count(), 10);
            EXPECT_EQ(scores->currentText().toStdString(), "None");
            EXPECT_EQ(scores->itemText(1).toStdString(), "10%");
            EXPECT_EQ(scores->itemText(9).toStdString(), "90%");
            EXPECT_TRUE(gui_test::looksDrawn(screenshot(agentDialog, "search-agent-dialog")));
            dialogButton(agentDialog, uiLib::kIdOk)->click();
        });
    create.add(
        "closed", [&] { return QApplication::activeModalWidget() == nullptr; }, [] {});
    ASSERT_TRUE(create.runToEnd()) << create.failedAt();
    search::SearchAgent* zebra = agents->findAgent("Zebra watch");
    ASSERT_NE(zebra, nullptr);
    EXPECT_EQ(agents->getAgentCount(), agentCount + 1);
    // The archive holds no zebras, so whatever the agent matches later must come from the update.
    EXPECT_EQ(countSearchAgentMatches(*zebra, lci, false), 0u);

    // The next update brings three zebras: the agent marks exactly those.
    round.store(2);
    // The round has to be switched before this request, or the server would answer with the
    // archive again.
    ASSERT_TRUE(manager->requestUpdate(channel, channels::kUpdateUserRequested | channels::kUpdateDuringBlackout));
    ASSERT_TRUE(QTest::qWaitFor([&] { return countSearchAgentMatches(*zebra, lci, false) == 3; }, 120000));
    std::vector<uint32_t> marked;
    {
        // The shared lock keeps the last results in place while their ids are copied, as another
        // run could replace them. The block ends before the wait below, so the lock is not held
        // while that wait lasts.
        CThreadSafetyExSharedLock guard(&zebra->getLock());
        for (size_t i = 0; i < zebra->getLastResults()->getCount(); ++i)
            marked.push_back(zebra->getLastResults()->getResult(i).itemId);
    }
    // The items' marks follow once the run's results are handed out.
    ASSERT_EQ(marked.size(), 3u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return agents->getAgentScoresForItem(marked.back()) != nullptr; }, 60000));
    for (uint32_t id : marked) {
        const search::AgentScoreList* scores = agents->getAgentScoresForItem(id);
        ASSERT_NE(scores, nullptr) << id;
        // An item's list may name several agents, so the test looks for this one anywhere in it
        // and does not expect it to be first.
        bool byZebra = false;
        for (const search::AgentScore& s : *scores) byZebra = byZebra || s.agent == zebra;
        EXPECT_TRUE(byZebra) << id;
    }
    frameSettings::setBeepHook(nullptr);
}

// The dialogs hand their settings to the main frame as a request that the
// message carries: the agent dialog's "Search using these settings" opens
// the Search dialog on them, the Search dialog's "Create a new search
// agent" the agent dialog; Cancel there leaves no agent behind.
TEST(SearchWindowsWithTheEngine, TheDialogsRequestsReachTheMainFrame) {
    browser_test::FakeSurfaces surfaces;
    gui_test::RealApplication real;
    ASSERT_TRUE(real.start());
    CMainFrame& frame = real.frame();
    search::SearchManager* agents = frame.engine()->getSearchManager();
    ASSERT_NE(agents, nullptr);
    channels::ChannelManager* manager = frame.engine()->getChannelManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->getState() == channels::ChannelManager::ACTIVE; }, 60000));
    const size_t before = agents->getAgentCount();
    config::MemoryStore store{"config.ini"};
    testing_support::TempDir dir;
    std::vector<tools::FilePath> channelFiles;
    options::GlobalOptions own{options_test::profileEnvironment(store, dir.path(), channelFiles)};
    // Taken before the swap, as it is needed afterwards to give the frame its first options back.
    options::GlobalOptions& process = frame.globalOptions();
    frame.setGlobalOptions(&own);
    frame.show();

    Script script;
    script.then("open the agent dialog", [&] { QTimer::singleShot(0, &frame, [&] { frame.runCommand(33045); }); });
    script.add(
        "the agent dialog", [&] { return modalOf<CSearchAgentDlg>() != nullptr; },
        [&] {
            CSearchAgentDlg* d = modalOf<CSearchAgentDlg>();
            d->subDialog().searchTextBox()->setEditText("okapi");
            // This dialog gives way to the Search dialog, which is why each step asks for the
            // modal dialog anew instead of keeping a pointer.
            dialogButton(d, CSearchAgentDlg::kIdSearch)->click();
        });
    script.add(
        "the Search dialog on its settings",
        [&] {
            CSearchQueryDlg* d = modalOf<CSearchQueryDlg>();
            // The text belongs to the condition: the step waits until the dialog not only exists
            // but has been filled from the request.
            return d && d->subDialog().searchTextBox()->currentText() == QStringLiteral("okapi");
        },
        [&] {
            CSearchQueryDlg* d = modalOf<CSearchQueryDlg>();
            // Changed from "okapi", so the next dialog shows whether the request carries the text
            // as it stands now or the one the dialog was opened with.
            d->subDialog().searchTextBox()->setEditText("quagga");
            dialogButton(d, CSearchQueryDlg::kIdCreateAgent)->click();
        });
    script.add(
        "the agent dialog on the query",
        [&] {
            CSearchAgentDlg* d = modalOf<CSearchAgentDlg>();
            return d && d->subDialog().searchTextBox()->currentText() == QStringLiteral("quagga");
        },
        [&] {
            CSearchAgentDlg* d = modalOf<CSearchAgentDlg>();
            EXPECT_EQ(editOf(d, CSearchAgentDlg::kIdName)->text().toStdString(), "quagga");
            dialogButton(d, uiLib::kIdCancel)->click();
        });
    script.add(
        "closed", [&] { return QApplication::activeModalWidget() == nullptr; },
        [&] { QTimer::singleShot(0, &frame, [&] { frame.runCommand(32976); }); });
    // The Search dialog's "Create a new search channel": the wizard opens
    // on the query, and Finish makes the channel and keeps the query's
    // text where the query editor lists the saved texts from (the main
    // window's options, here not the process's).
    script.add(
        "the Search dialog", [&] { return modalOf<CSearchQueryDlg>() != nullptr; },
        [&] {
            CSearchQueryDlg* d = modalOf<CSearchQueryDlg>();
            d->subDialog().searchTextBox()->setEditText("tapir");
            dialogButton(d, CSearchQueryDlg::kIdCreateChannel)->click();
        });
    // True once the wizard shows the given page and its Next button can be clicked. Without the
    // page index a click could land while the previous page is still active; without the enabled
    // check it would have no effect.
    auto wizardOn = [](int page) {
        CNewChannelWizard* w = CNewChannelWizard::getCurrent();
        return w && w->isVisible() && w->GetActiveIndex() == page && w->button(kIdWizNext)->isEnabled();
    };
    // The steps run later, in runToEnd, when the loop variable is gone; capturing by value gives
    // each step its own page number and its own copy of wizardOn.
    for (int page = 0; page < 4; ++page)
        script.add(
            "the wizard's page " + std::to_string(page + 1), [=] { return wizardOn(page); },
            [] { CNewChannelWizard::getCurrent()->button(kIdWizNext)->click(); });
    script.add(
        "the confirmation page",
        [] {
            CNewChannelWizard* w = CNewChannelWizard::getCurrent();
            return w && w->GetActivePage() == &w->confirmPage();
        },
        [] { CNewChannelWizard::getCurrent()->button(kIdWizFinish)->click(); });
    script.add(
        "the wizard is closed", [] { return CNewChannelWizard::getCurrent() == nullptr; }, [] {});
    // The outcome is kept and judged only after the frame has its first options back. own is
    // declared after real and so is destroyed before it, and an ASSERT at this place would leave
    // the frame pointing to dead options.
    const bool ran = script.runToEnd();
    frame.setGlobalOptions(&process);
    ASSERT_TRUE(ran) << script.failedAt();
    EXPECT_EQ(agents->getAgentCount(), before);
    // The cast skips channels of other kinds; if there were several search channels, the last one
    // listed would be taken.
    channels::SearchChannel* made = nullptr;
    for (channels::Channel* c : manager->getChannels())
        if (auto* s = dynamic_cast<channels::SearchChannel*>(c)) made = s;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getSearchConfig().getQuery().getQueryString(), "tapir");
    // Read from own directly, since the frame is back on the process's options by now.
    const std::vector<std::string> saved = own.search().getSavedQueryStrings();
    EXPECT_NE(std::find(saved.begin(), saved.end(), "tapir"), saved.end());
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(real.sink.texts.empty()) << real.sink.texts.front();

    // A request without its record: a beep, nothing opens.
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    std::unique_ptr<uiLib::MessagePayload> none;
    // The message counts as handled even though its payload is null, hence true.
    EXPECT_TRUE(SearchWindows::of(frame).handleMessage(bus.registerMessage(kStartSearchQueryDlgMsg), none));
    // Lets the event loop run for a moment, so that a dialog opened by a posted call would have
    // appeared before the check.
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
