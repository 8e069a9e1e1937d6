// Open channel windows as the pages see them, and the single-window mode.
//
// In the usual mode the person opens Alpha, whose summary page marks its
// three items new, then Beta, then Alpha again from My Channels: the
// channel's own new-item marks are cleared as the window comes to the
// front, but the page Alpha's window shows again still marks the items that
// were new when the window opened (the page follows the open window's own
// set, not the channel's); the two windows' tabs can be dragged to another
// place, as shipped. In single-window mode (UiHandlerType 0) opening
// Beta closes Alpha's window: one channel window at a time. A window
// opened and closed again and again (Window > Close all) leaves no archive
// objects of its page calls behind: the local interface's threads hand
// theirs on. The start's check of scripts, whose page lies beneath the main
// window's parts while the person begins, leaves nothing there. Each run ends with the program started again on its profile,
// both channels in place. A channel double-clicked, or opened by Enter, while
// its update lands (the window's thread busy, the update's news queued
// before what the person asks) opens that channel's window, though the
// update retitled it and its row moved.

#include "archive2/archiveDbCache.h"
#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/channelWindow/detectJavascript.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using Server = testing_support::LoopbackHttpServer;

const std::string kTree = "My Channels\n  Alpha\n  Beta\n";

std::unique_ptr<Server> twoFeeds() {
    return std::make_unique<Server>([](const Server::Request& request) {
        const std::string name = request.target.find("beta") != std::string::npos ? "Beta" : "Alpha";
        return Server::reply(200, "OK", reading::feed(name, "http://127.0.0.1:9", 3),
                             {{"Content-Type", "application/rss+xml"}});
    });
}

void prepare(driven::DrivenProgram& program, Server& server, const std::string& moreConfig) {
    program.prepareProfile(moreConfig);
    program.addChannel("Alpha.channel", server.url("/alpha.xml"));
    program.addChannel("Beta.channel", server.url("/beta.xml"));
}

// Double-clicks the channel in My Channels once it is listed.
driven::Person& opens(driven::Person& person, const std::string& name) {
    person.waitsFor("My Channels lists " + name, [&person, name] {
        return driven::rowCentre(reading::myChannels(person.mainWindow()), QString::fromStdString(name)).x() >= 0;
    });
    return reading::doubleClicksRow(
        person, "double-clicks " + name + " in My Channels",
        [&person]() -> QAbstractItemView* { return reading::myChannels(person.mainWindow()); },
        QString::fromStdString(name));
}

// The summary page of the channel's window lists its three items.
bool pageShows(driven::Person& person, const std::string& name) {
    CChannelMdiChildWnd* window = reading::channelWindow(person.mainWindow(), name);
    return window && driven::pageText(window->summaryView()).find(name + " item 3") != std::string::npos;
}

// The summary page of the channel's window lists its three items, so many
// of them in the state given ("new", "unread", "read").
bool pageMarks(driven::Person& person, const std::string& name, const std::string& state, size_t count) {
    CChannelMdiChildWnd* window = reading::channelWindow(person.mainWindow(), name);
    if (!window) return false;
    const std::string html = reading::pageHtml(window->summaryView());
    return html.find(name + " item 3") != std::string::npos &&
           reading::countOf(html, "class=\"item " + state + "\"") == count;
}

TEST(AnOpenChannelsSummary, KeepsMarkingTheItemsThatWereNewWhenItsWindowOpened) {
    std::unique_ptr<Server> server = twoFeeds();
    driven::DrivenProgram program;
    prepare(program, *server, "");

    driven::Person person;
    opens(person, "Alpha").waitsFor("Alpha's page marks its three items new", [&] {
        return pageMarks(person, "Alpha", "new", 3);
    });
    opens(person, "Beta")
        .waitsFor("Beta's window is in front",
                  [&] {
                      CChannelMdiChildWnd* beta = reading::channelWindow(person.mainWindow(), "Beta");
                      return beta && reading::frameOf(person.mainWindow())->mdiArea()->activeSubWindow() == beta;
                  })
        .waitsFor("Beta's page marks its three items new", [&] { return pageMarks(person, "Beta", "new", 3); })
        .does("sees that the two tabs can be dragged to another place", [&] {
            if (!reading::frameOf(person.mainWindow())->mdiArea()->tabsMovable())
                throw std::runtime_error("the window tabs cannot be moved");
        })
        // The start's check of scripts drew its page beneath the window's
        // parts while the person began; it has gone, the window's pages stay.
        .waitsFor("the start's script check has left nothing in the main window", [&] {
            return DetectJavascript::running() == nullptr &&
                   person.mainWindow()->findChild<QWidget*>(QStringLiteral("javascriptCheck")) == nullptr &&
                   DetectJavascript::isJavascriptAvailable();
        });
    opens(person, "Alpha")
        .waitsFor("Alpha's window is in front again",
                  [&] {
                      CChannelMdiChildWnd* alpha = reading::channelWindow(person.mainWindow(), "Alpha");
                      return alpha && reading::frameOf(person.mainWindow())->mdiArea()->activeSubWindow() == alpha;
                  })
        .pauses(std::chrono::milliseconds(1500))
        .waitsFor(
            "Alpha's page, shown again, still marks the three items new",
            [&] { return pageMarks(person, "Alpha", "new", 3); }, std::chrono::seconds(20))
        .takesScreenshot([&] { return reading::channelWindow(person.mainWindow(), "Alpha"); }, "channelWindow",
                         "summary-keeps-the-windows-new-items")
        .leaves();
    const int exitCode = program.run(person);
    ASSERT_TRUE(driven::ranToTheEnd(person, exitCode)) << program.log();
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, kTree), kTree));
}

TEST(OneChannelWindowAtATime, OpeningTheSecondChannelClosesTheFirstsWindow) {
    std::unique_ptr<Server> server = twoFeeds();
    driven::DrivenProgram program;
    prepare(program, *server, "UiHandlerType=0\n");

    driven::Person person;
    opens(person, "Alpha").waitsFor("Alpha's window shows its page", [&] { return pageShows(person, "Alpha"); });
    opens(person, "Beta")
        .waitsFor("Beta's window shows its page", [&] { return pageShows(person, "Beta"); })
        .waitsFor("Beta's is the only channel window",
                  [&] {
                      return reading::channelWindowCount(person.mainWindow()) == 1 &&
                             reading::channelWindow(person.mainWindow(), "Alpha") == nullptr;
                  })
        .takesScreenshot([&] { return person.mainWindow(); }, "frame", "one-channel-window-at-a-time")
        .leaves();
    const int exitCode = program.run(person);
    ASSERT_TRUE(driven::ranToTheEnd(person, exitCode)) << program.log();
    const driven::StartedAgain again = driven::startAgain(program, kTree);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, kTree));
    // Still a single-window profile.
    EXPECT_NE(program.home().read("cfg/rivno/config.ini").find("UiHandlerType=0"), std::string::npos);
}

TEST(AChannelWindowOpenedAndClosedAgain, LeavesNoArchiveObjectsOfItsPagesBehind) {
    std::unique_ptr<Server> server = twoFeeds();
    driven::DrivenProgram program;
    prepare(program, *server, "");

    driven::Person person;
    size_t afterFirst = 0;
    constexpr int kAgain = 8;
    opens(person, "Alpha")
        .waitsFor("Alpha's window shows its page", [&] { return pageShows(person, "Alpha"); })
        .choosesCommand(32848)  // Window > Close all
        .waitsFor("Alpha's window is closed", [&] { return reading::channelWindowCount(person.mainWindow()) == 0; })
        .pauses(std::chrono::milliseconds(500))
        .does("counts the archive objects open", [&] { afterFirst = archive2::cachedArchiveDbCount(); });
    for (int n = 0; n < kAgain; ++n) {
        opens(person, "Alpha")
            .waitsFor("Alpha's window shows its page again", [&] { return pageShows(person, "Alpha"); })
            .choosesCommand(32848)
            .waitsFor("Alpha's window is closed again",
                      [&] { return reading::channelWindowCount(person.mainWindow()) == 0; })
            // Longer than the interface keeps an idle connection: the next
            // page comes on a new one, which the server may give to
            // another of its threads.
            .pauses(std::chrono::milliseconds(2500));
    }
    size_t afterAll = 0;
    person.pauses(std::chrono::milliseconds(500))
        .does("counts them again", [&] { afterAll = archive2::cachedArchiveDbCount(); })
        .leaves();
    const int exitCode = program.run(person);
    ASSERT_TRUE(driven::ranToTheEnd(person, exitCode)) << program.log();
    EXPECT_GT(afterFirst, 0u);
    // At most the unused ones kept (two, plus one) beside those open after
    // the first window; one new set a window would be eight more.
    EXPECT_LE(afterAll, afterFirst + 3) << "after the first window " << afterFirst;
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, kTree), kTree));
}

// Counts the ends of channel updates as the engine's own thread reports
// them, before the main window hears of them.
class UpdateEnds : public channels::EventListener {
public:
    UpdateEnds() : channels::EventListener("driven update ends") {}
    ~UpdateEnds() override { detach(); }
    void attach() {
        manager_ = feedEngine::FeedEngine::instance().getChannelManager();
        if (!manager_) throw std::runtime_error("no channel manager");
        manager_->addHandler(this);
    }
    void detach() {
        if (manager_ && manager_ == feedEngine::FeedEngine::instance().getChannelManager())
            manager_->removeHandler(this);
        manager_ = nullptr;
    }
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent&) override { ended_.fetch_add(1); }
    int ended() const { return ended_.load(); }

private:
    channels::ChannelManager* manager_ = nullptr;
    std::atomic<int> ended_{0};
};

TEST(AChannelOpenedAsItsUpdateLands, OpensThatChannelsWindow) {
    // The next fetch of a channel marked here brings a title that sorts it
    // first.
    auto retitled = std::make_shared<std::atomic<int>>(0);
    Server server([retitled](const Server::Request& request) {
        const bool isBeta = request.target.find("beta") != std::string::npos;
        std::string name = isBeta ? "Beta" : "Alpha";
        if (isBeta && retitled->load() >= 1) name = "Aardvark";
        if (!isBeta && retitled->load() >= 2) name = "Aachen";
        return Server::reply(200, "OK", reading::feed(name, "http://127.0.0.1:9", 3),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    prepare(program, server, "");
    const std::string alphaUrl = server.url("/alpha.xml"), betaUrl = server.url("/beta.xml");

    driven::Person person;
    UpdateEnds ends;
    channels::Channel *alpha = nullptr, *beta = nullptr;
    CControlCenterMyChannelsWnd* tree = nullptr;
    // The channel's update, with its new title, ends while the window is
    // busy: its news waits in the queue, ahead of what the person then asks.
    const auto updateLands = [&](channels::Channel* channel, int title) {
        const int before = ends.ended();
        retitled->store(title);
        feedEngine::FeedEngine::instance().getChannelManager()->requestUpdate(channel, 0);
        for (int waited = 0; ends.ended() == before; ++waited) {
            if (waited > 30000) throw std::runtime_error("the update did not end");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    const auto onlyWindowIs = [&](channels::Channel* channel) {
        return organise::channelWindowOf(channel) != nullptr && reading::channelWindowCount(person.mainWindow()) == 1;
    };
    person
        .waitsFor("My Channels lists Alpha and Beta",
                  [&] {
                      tree = organise::myChannels(person.mainWindow());
                      alpha = organise::channelOf(alphaUrl);
                      beta = organise::channelOf(betaUrl);
                      return alpha && beta && tree && tree->isVisible() &&
                             driven::treeText(tree) == "My Channels\n  Alpha\n  Beta\n";
                  })
        .does("double-clicks Beta as its update lands",
              [&] {
                  ends.attach();
                  updateLands(beta, 1);
                  // The row shows the channel's new title already; it moves
                  // once the window hears of the update.
                  const std::set<QTreeWidgetItem*> rows = tree->manager().channelItems(beta);
                  if (rows.size() != 1) throw std::runtime_error("Beta has no row of its own");
                  const QPoint at = tree->visualItemRect(*rows.begin()).center();
                  QWidget* port = tree->viewport();
                  QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
                  QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at);
                  QTest::mouseDClick(port, Qt::LeftButton, Qt::NoModifier, at);
                  QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at);
              })
        .waitsFor("the retitled channel's window, and no other", [&] { return onlyWindowIs(beta); })
        .waitsFor("My Channels lists it by its new title first",
                  [&] { return driven::treeText(tree) == "My Channels\n  Aardvark\n  Alpha\n"; })
        .choosesCommand(32848)  // Window > Close all
        .waitsFor("the window is closed", [&] { return reading::channelWindowCount(person.mainWindow()) == 0; })
        // The next road to the same window: the keys.
        .does("moves down to Alpha with the arrow key",
              [&] {
                  tree->setFocus(Qt::OtherFocusReason);
                  QTest::keyClick(tree, Qt::Key_Down);
              })
        .waitsFor("Alpha selected", [&] { return tree->manager().getSelectedChannel() == alpha; })
        .does("presses Enter on Alpha as its update lands",
              [&] {
                  updateLands(alpha, 2);
                  QTest::keyClick(tree, Qt::Key_Return);
              })
        .waitsFor("Alpha's window, and no other", [&] { return onlyWindowIs(alpha); })
        .waitsFor("My Channels lists Alpha by its new title first",
                  [&] { return driven::treeText(tree) == "My Channels\n  Aachen\n  Aardvark\n"; })
        .does("stops counting", [&] { ends.detach(); })
        .leaves();
    const int exitCode = program.run(person);
    ASSERT_TRUE(driven::ranToTheEnd(person, exitCode)) << program.log();
    const std::string shown = "My Channels\n  Aachen\n  Aardvark\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, shown), shown));
}

}  // namespace
