// The new channel wizard over the real engine on a profile of its own,
// with feeds served from 127.0.0.1: a URL handed to the running program
// opens the wizard on it; Next fetches the feed on a worker (the progress
// strip only after its delay), Finish puts the channel in My Channels with
// the fetched feed (the server is asked once), Cancel deletes the file
// page 1 reserved; failures (a page that is no feed, a server that never
// answers, bad input) keep the wizard usable.

#include "wizardTestSupport.h"

#include "../../app/tests/appBusSupport.h"
#include "../../app/tests/appTestSupport.h"

#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelEvents.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/pluginChannel.h"
#include "channels/scriptEnvironment.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/localPortListener.h"
#include "feedEngine/tests/engineTestSupport.h"
#include "options/globalOptions.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/common/fileChannelParamsSubDialog.h"
#include "pellard/dialogs/xmlErrorDlg.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/tests/realApplication.h"
#include "pellard/widgets/appPropList.h"
#include "pellard/wizards/newChannelWizard.h"
#include "shared/channelDesktopSettings.h"
#include "testing/loopbackHttpServer.h"
#include "tools/fileTests.h"
#include "uiLib/messageBus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using NewChannelWizardEngineServer = testing_support::LoopbackHttpServer;
using wizard_test::Script;

// Numbers the items from 1 and gives each its own link and guid, so they stay distinct: 2 yields
// guids item-1 and item-2, and 0 yields a valid channel with no items. The loopback server sends
// this text, and the local file test writes it to disk.
std::string newChannelWizardEngineRss(int items) {
    std::string body =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loopback news</title>"
        "<link>http://127.0.0.1/</link><description>d</description>";
    for (int i = 1; i <= items; ++i)
        body += "<item><title>Item " + std::to_string(i) + "</title><link>http://127.0.0.1/item" + std::to_string(i) +
                "</link><guid>item-" + std::to_string(i) + "</guid><description>Text</description></item>";
    return body + "</channel></rss>";
}

// Registered with the channel manager for as long as the program runs. The counter is atomic, so a
// test can poll it whichever thread delivers the event.
struct NewChannelWizardEngineUpdateEnds : channels::EventListener {
    NewChannelWizardEngineUpdateEnds() : channels::EventListener("NewChannelWizardEngineTest") {}
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent&) override { ++ends; }
    std::atomic<int> ends{0};
};

// Polls a condition from the thread that owns the user interface. Each round first delivers the
// pending bus messages and Qt events and only then looks at the condition. Without that pumping,
// work posted to this thread would never run and the wait could only end at its cap.
bool newChannelWizardEngineSettle(const std::function<bool()>& condition, int capSeconds = 60) {
    return app_test::waitUntil(
        [&] {
            uiLib::MessageBus::instance().dispatchPending();
            QApplication::processEvents();
            return condition();
        },
        capSeconds);
}

// The running program: the engine on a profile of its own, a server with
// a feed, a page that is no feed, a slow feed, a server that never
// answers and pages that link feeds; every request counted by path.
struct NewChannelWizardEngineProgram {
    // Unread counts shown, so that My Channels tells how many items a
    // channel has in the archive.
    NewChannelWizardEngineProgram() : real("ShowUnreadItemsInMyChannels=1\n"), sink(real.sink) {
        // The option lives in a process-wide singleton and so outlasts this object; the destructor
        // sets it back to false for the tests that follow.
        options::GlobalOptions::instance().basic().setShowUnreadItemsInMyChannels(true);
        // The handler captures this and uses lock, hits and slowMs. All three are declared before
        // the server, so they exist before it can answer and are destroyed after it. Keep that
        // order when adding a member the handler reads.
        server = std::make_unique<NewChannelWizardEngineServer>(
            [this](const NewChannelWizardEngineServer::Request& r) -> NewChannelWizardEngineServer::Script {
                {
                    // Counted before the reply is chosen, so a request that is delayed or never
                    // answered is in the count too. The lock is held for the count alone, not
                    // while the reply is built.
                    std::lock_guard guard(lock);
                    ++hits[r.target];
                }
                const std::vector<std::pair<std::string, std::string>> rssType{{"Content-Type", "application/rss+xml"}};
                if (r.target == "/feed.xml" || r.target == "/other.xml" || r.target == "/third.xml")
                    return NewChannelWizardEngineServer::reply(200, "OK", newChannelWizardEngineRss(3), rssType);
                if (r.target == "/slow.xml") {
                    // The delay is read when the request arrives, not when the server is set up,
                    // so a test can change it between two fetches of the same path.
                    NewChannelWizardEngineServer::Script script{NewChannelWizardEngineServer::delay(slowMs.load())};
                    script.push_back(NewChannelWizardEngineServer::send(
                        NewChannelWizardEngineServer::response(200, "OK", newChannelWizardEngineRss(2), rssType)));
                    return script;
                }
                // The connection is taken and then left without an answer, so only the client's
                // own time-out can end such a fetch.
                if (r.target == "/never.xml")
                    return NewChannelWizardEngineServer::Script{NewChannelWizardEngineServer::hang()};
                // Any other path gets an HTML page with status 200, not an error. A fetch of
                // /page.html or /several.html therefore succeeds as HTTP and fails only when its
                // content is read as a feed.
                return NewChannelWizardEngineServer::reply(
                    200, "OK", "<html><head><title>A page</title></head><body>Hello</body></html>",
                    {{"Content-Type", "text/html"}});
            });
        // The result is kept in a member because googletest's ASSERT macros cannot be used in a
        // constructor; every test asserts it before doing anything else. If the start fails, the
        // && skips the wait for the channel manager.
        started = real.start();
        feedEngine::FeedEngine& feeds = feedEngine::FeedEngine::instance();
        started = started && newChannelWizardEngineSettle(
                                 [&] { return feeds.getChannelManager() && feeds.getChannelManager()->isActive(); });
        // Comes last, once the manager is known to exist and be active. The destructor removes the
        // handler under the same condition.
        if (started) feeds.getChannelManager()->addHandler(&updates);
    }
    // The two discovery hooks go first: a test may have set them to lambdas that refer to its own
    // locals, which are already destroyed here, since the program is declared before them. The
    // event handler is removed while the engine still runs, because after real.stop() there may be
    // no manager to remove it from.
    ~NewChannelWizardEngineProgram() {
        setFeedAutoDiscovery(nullptr);
        setAutoDiscoveryDialog(nullptr);
        if (started) manager().removeHandler(&updates);
        options::GlobalOptions::instance().basic().setShowUnreadItemsInMyChannels(false);
        real.stop();
    }
    // Dereferences without a check, so it may be used only once started is true.
    channels::ChannelManager& manager() { return *feedEngine::FeedEngine::instance().getChannelManager(); }
    CMainFrame& frame() { return real.frame(); }
    // A path that was not requested gives 0. The subscript adds the entry in that case, so even
    // this reading call changes the map and needs the lock.
    int hitsOf(const std::string& path) {
        std::lock_guard guard(lock);
        return hits[path];
    }
    // Returns bare file names, in the order QDir sorts by default, so two lists taken at different
    // times compare equal when the folder holds the same files. The tests use this to show that a
    // cancelled or failed wizard leaves nothing behind.
    std::vector<std::string> channelFiles() {
        QDir folder(QString::fromStdString(manager().getChannelsFolder().str()));
        std::vector<std::string> names;
        for (const QString& name : folder.entryList({"*.channel"}, QDir::Files)) names.push_back(name.toStdString());
        return names;
    }
    // Returns null when no channel has the URL. With several matches it returns whichever the set
    // holds first, so it suits tests that expect at most one.
    channels::Channel* channelOf(const std::string& url) {
        channels::ChannelSet found;
        manager().findChannelsByUrl(url, &found);
        return found.empty() ? nullptr : *found.begin();
    }

    // Has to stay the first member: sink is a reference into it, and reverse destruction makes it
    // the last to go.
    gui_test::RealApplication real;
    gui_test::RecordingSink& sink;
    std::mutex lock;
    std::map<std::string, int> hits;
    // Milliseconds before /slow.xml answers. The default is long enough for the progress strip to
    // appear and be stopped while the fetch is still waiting. Atomic, because a test writes it
    // while the server may read it.
    std::atomic<int> slowMs{2500};
    std::unique_ptr<NewChannelWizardEngineServer> server;
    NewChannelWizardEngineUpdateEnds updates;
    bool started = false;
};

// Looked up afresh on each call and not kept, since one wizard can close and another open in the
// course of a script. Null when none is open, which is how the tests see that a wizard has ended.
CNewChannelWizard* wizard() { return CNewChannelWizard::getCurrent(); }
bool wizardShown() { return wizard() && wizard()->isVisible(); }
// Null without a wizard, and also when the control with this id is not a line edit, as
// qobject_cast then gives null.
QLineEdit* urlBox() {
    return wizard()
               ? qobject_cast<QLineEdit*>(wizard()->newChannelPage().GetDlgItem(CRssChannelParamsSubDialog::kIdUrl))
               : nullptr;
}
// Needs an open wizard. Qt ignores click() on a disabled button, so a step that clicks too early
// would do nothing and the script would stall at the next step; hence the conditions that wait for
// Next to be enabled.
void newChannelWizardEngineClick(int32_t id) { wizard()->button(id)->click(); }
bool onConfirmPage() { return wizard() && wizard()->GetActivePage() == &wizard()->confirmPage(); }
// Also tells that no fetch is under way, because the wizard disables Next while it waits for a
// feed.
bool nextEnabled() { return wizard() && wizard()->button(kIdWizNext)->isEnabled(); }
// Null when no modal window is open or when the modal window is some other dialog, so the steps
// can use it both to wait for the error and to wait for its end.
CXmlErrorDlg* xmlErrorDialog() { return dynamic_cast<CXmlErrorDlg*>(QApplication::activeModalWidget()); }
// The feed has arrived and the wizard has moved on from the page that
// fetched it.
bool fed() { return wizard() && wizard()->gotInitialFeed() && wizard()->GetActiveIndex() > 0; }
// Maps 0 to Details, 1 to Configuration and any other index to Advanced. It needs an open wizard,
// which onChannelPage checks before calling it.
CAppPropertyPage* channelPage(int i) {
    if (i == 0) return &wizard()->detailsPage();
    if (i == 1) return &wizard()->configPage();
    return &wizard()->advancedPage();
}
bool onChannelPage(int i) { return wizard() && wizard()->GetActivePage() == channelPage(i) && nextEnabled(); }
// Details, Configuration and Advanced, each left with Next as it is
// (each step runs its own act first, when given).
void throughChannelPages(Script& script, const std::vector<std::function<void()>>& acts = {}) {
    // The steps run later, inside runToEnd, when this function has returned. The index and the
    // acts are therefore captured by value; a reference to either would dangle.
    for (int i = 0; i < 3; ++i)
        script.add(
            "channel page " + std::to_string(i + 1), [i] { return onChannelPage(i); },
            [i, acts] {
                // The list may be shorter than the three pages or hold empty functions: with one
                // act, page 1 runs it and pages 2 and 3 just go on. Calling an empty std::function
                // would throw, hence the second half of the check.
                if (static_cast<size_t>(i) < acts.size() && acts[static_cast<size_t>(i)])
                    acts[static_cast<size_t>(i)]();
                newChannelWizardEngineClick(kIdWizNext);
            });
}

// Follows one URL from the main window to an archived feed. The file name seen on the confirmation
// page is compared with the finished channel's, which shows that Finish keeps the channel the
// wizard prepared instead of making a second one.
TEST(NewChannelWizardEngine, AUrlHandedToTheProgramBecomesAChannelFromTheFetchedFeed) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    const std::string url = p.server->url("/feed.xml");
    // "feed://host/..." stands for https; the loopback server speaks http.
    const std::string handed = "feed:" + url;
    // The steps are only recorded here, each with a name for the failure message, a condition to
    // wait for and an act to run once it holds. The acts refer to the locals above, so these must
    // live until runToEnd has returned.
    Script script;
    std::string reserved;
    script.add("the wizard on the URL", wizardShown, [&] {
        ASSERT_NE(urlBox(), nullptr);
        EXPECT_EQ(urlBox()->text().toStdString(), url);
        // Handed from outside, the choice of kind is locked.
        EXPECT_FALSE(wizard()->newChannelPage().GetDlgItem(CNewChannelPropPage::kIdPlugin)->isEnabled());
        EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(wizard(), "new-channel-wizard-page1")));
        newChannelWizardEngineClick(kIdWizNext);
    });
    throughChannelPages(script);
    script.add("the confirmation page", onConfirmPage, [&] {
        // A fetch this fast never shows the progress strip.
        EXPECT_EQ(wizard()->getInitialFeedSubDialog(), nullptr);
        EXPECT_EQ(p.hitsOf("/feed.xml"), 1);
        ASSERT_NE(wizard()->channel(), nullptr);
        // Noted while the wizard is still open, since the click on Finish below closes it.
        reserved = wizard()->channel()->getChannelFilename().str();
        EXPECT_TRUE(tools::fileExists(tools::Path(reserved)));
        EXPECT_TRUE(wizard()->button(kIdWizFinish)->isEnabled());
        EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(wizard(), "new-channel-wizard-confirm")));
        newChannelWizardEngineClick(kIdWizFinish);
    });
    p.frame().openUrl(handed);
    ASSERT_TRUE(script.runToEnd()) << script.failedAt();
    EXPECT_EQ(wizard(), nullptr);

    channels::Channel* channel = p.channelOf(url);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->getChannelFilename().str(), reserved);
    EXPECT_TRUE(tools::fileExists(tools::Path(reserved)));
    // Waiting for the update to end gives the request count below its meaning. Checked earlier, a
    // count of 1 could just mean that a second request had not been sent yet.
    ASSERT_TRUE(newChannelWizardEngineSettle([&] { return p.updates.ends.load() > 0; }));
    // The first update used the fetched feed: the server was asked once.
    EXPECT_EQ(p.hitsOf("/feed.xml"), 1);
    auto* bar = dynamic_cast<CWorkspaceBar*>(p.frame().workspaceBar());
    ASSERT_NE(bar, nullptr);
    CControlCenterMyChannelsWnd* pane = bar->getMyChannelsPane();
    // The pane learns of the new channel through messages, so its item may appear only after some
    // rounds of events. Exactly one item is expected; a channel listed twice would never satisfy
    // this.
    ASSERT_TRUE(newChannelWizardEngineSettle([&] { return pane->manager().channelItems(channel).size() == 1; }));
    // Its three items are in the archive: the recount shows them.
    UiHandler::getCurrent()->fireChannelFeedUpdated(channel, false, false);
    // The expected image is the base index plus the number of unread items, here 3, matching the
    // three items the server puts in /feed.xml. The test for an empty set comes first because its
    // begin() must not be dereferenced.
    EXPECT_TRUE(newChannelWizardEngineSettle(
        [&] {
            const auto shown = pane->manager().channelItems(channel);
            return !shown.empty() && pane->itemImage(*shown.begin()) == ChannelsTreeCtrlManager::kImageSearchMatch + 3;
        },
        30));
    EXPECT_EQ(p.hitsOf("/feed.xml"), 1);
}

// The local HTTP interface's subscribe call hands its URL to the running
// program, which runs the wizard on it; once the wizard has finished, the
// channel is in My Channels after the main window's next turn.
TEST(NewChannelWizardEngine, ASubscribeRequestOverTheLocalHttpInterfaceRunsTheWizard) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    const std::string url = p.server->url("/third.xml");
    // The port the listener really uses, which is what the request must go to; a value that is not
    // positive means that there is nothing to connect to.
    const int port = feedEngine::LocalPortListener::getActualPort();
    ASSERT_GT(port, 0);
    shared::BasicOptions* general = feedEngine::FeedEngine::instance().getGeneralOptions();
    ASSERT_NE(general, nullptr);
    const std::string target = "/channels/subscribe?token=" + general->getInternalApiToken() +
                               "&url=" + QUrl::toPercentEncoding(QString::fromStdString(url)).toStdString();
    Script script;
    script.add("the wizard on the URL", wizardShown, [&] {
        ASSERT_NE(urlBox(), nullptr);
        EXPECT_EQ(urlBox()->text().toStdString(), url);
        newChannelWizardEngineClick(kIdWizNext);
    });
    throughChannelPages(script);
    script.add("the confirmation page", onConfirmPage, [&] {
        EXPECT_EQ(p.hitsOf("/third.xml"), 1);
        newChannelWizardEngineClick(kIdWizFinish);
    });
    // The answer does not wait for the wizard: asked from a thread of its
    // own, as a browser page would.
    std::string answer;
    // A blocking request on this thread would keep the script and the events it needs from
    // running. The thread writes answer, which is read only after the join.
    std::thread browser([&] { answer = engine_test::httpGet(port, target, "127.0.0.1:" + std::to_string(port)); });
    // Stored, not asserted on the spot: a failed ASSERT returns from the test at once, and
    // destroying a std::thread that has not been joined ends the whole process.
    const bool ran = script.runToEnd();
    browser.join();
    ASSERT_TRUE(ran) << script.failedAt();
    // Answered once the wizard was asked for.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
    EXPECT_EQ(wizard(), nullptr);

    channels::Channel* channel = p.channelOf(url);
    ASSERT_NE(channel, nullptr);
    auto* bar = dynamic_cast<CWorkspaceBar*>(p.frame().workspaceBar());
    ASSERT_NE(bar, nullptr);
    // One round of messages and events, not a settling loop: the channel has to be in the pane
    // after this single turn, and a pane that needed longer would fail here.
    uiLib::MessageBus::instance().dispatchPending();
    QApplication::processEvents();
    EXPECT_EQ(bar->getMyChannelsPane()->manager().channelItems(channel).size(), 1u);
    EXPECT_EQ(p.hitsOf("/third.xml"), 1);
}

// Two fetches of the same slow feed. The first is stopped from the strip while the server still
// holds its answer, and its late result must change nothing; the second is answered without delay
// and then cancelled, so no channel and no file may remain.
TEST(NewChannelWizardEngine, TheProgressStripWaitsItsDelayAndStopsTheFetch) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    const std::string url = p.server->url("/slow.xml");
    Script script;
    QElapsedTimer sinceNext;
    std::string firstFile, secondFile;
    script.add("the wizard", wizardShown, [&] {
        sinceNext.start();
        newChannelWizardEngineClick(kIdWizNext);
    });
    script.add(
        "the strip, hidden at first", [] { return wizard()->getInitialFeedSubDialog() != nullptr; },
        [&] {
            // The panel exists as soon as the fetch starts, but its controls are hidden until the
            // delay is over. isHidden() asks about the control itself, where isVisible() would
            // also depend on its parents.
            QWidget* stop = wizard()->getInitialFeedSubDialog()->getDlgItem(CGetInitialFeedSubDialog::kIdStop);
            ASSERT_NE(stop, nullptr);
            EXPECT_TRUE(stop->isHidden());
            EXPECT_FALSE(wizard()->button(kIdWizNext)->isEnabled());
            EXPECT_FALSE(urlBox()->isEnabled());
        });
    script.add(
        "the strip after the delay",
        [] {
            // Fetched again at each poll, because the panel goes away when the fetch ends. A null
            // panel makes the condition false instead of crashing the script.
            CGetInitialFeedSubDialog* panel = wizard()->getInitialFeedSubDialog();
            QWidget* stop = panel ? panel->getDlgItem(CGetInitialFeedSubDialog::kIdStop) : nullptr;
            return stop && stop->isVisible();
        },
        [&] {
            // The clock started just before the click on Next, so the elapsed time cannot come out
            // shorter than the strip's delay. It is a lower bound only; a slow machine does not
            // fail it.
            EXPECT_GE(sinceNext.elapsed(), 950);
            EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(wizard(), "new-channel-wizard-fetching")));
            // The stop takes effect within the click, so the checks below follow directly with no
            // wait. A token of 0 stands for no fetch in progress.
            qobject_cast<QPushButton*>(
                wizard()->getInitialFeedSubDialog()->getDlgItem(CGetInitialFeedSubDialog::kIdStop))
                ->click();
            // Stopped: the wizard is usable again at once.
            EXPECT_EQ(wizard()->getInitialFeedSubDialog(), nullptr);
            EXPECT_EQ(wizard()->getInitialFeedToken(), 0);
            EXPECT_TRUE(nextEnabled());
            EXPECT_TRUE(urlBox()->isEnabled());
        });
    // Stopping frees the wizard but not the worker, whose request stays pending until it
    // completes. The script waits for the count to reach 0 so that the late result has really
    // arrived before it checks that it was ignored.
    script.add(
        "the late completion", [] { return CNewChannelWizard::pendingRequestCount() == 0; },
        [&] {
            // Dropped, its channel kept to be retired when the wizard closes.
            EXPECT_EQ(wizard()->abandonedChannelCount(), 1u);
            EXPECT_FALSE(fed());
            // Set before the click, since the server reads the delay when the second request comes
            // in.
            p.slowMs = 0;
            newChannelWizardEngineClick(kIdWizNext);
        });
    script.add("the feed this time", fed, [&] {
        // Taken while the channel still exists; Cancel closes the wizard, and only the name is
        // needed afterwards to look for the file.
        secondFile = wizard()->channel()->getChannelFilename().str();
        EXPECT_TRUE(tools::fileExists(tools::Path(secondFile)));
        newChannelWizardEngineClick(uiLib::kIdCancel);
    });
    p.frame().startNewChannelWizard(url);
    ASSERT_TRUE(script.runToEnd()) << script.failedAt();
    EXPECT_EQ(wizard(), nullptr);
    // Cancel after the feed arrived deletes the file page 1 reserved.
    EXPECT_FALSE(tools::fileExists(tools::Path(secondFile)));
    EXPECT_EQ(p.channelOf(url), nullptr);
    // One request for the stopped fetch and one for the repeated one. Neither the stop nor Cancel
    // asks the server again.
    EXPECT_EQ(p.hitsOf("/slow.xml"), 2);
}

TEST(NewChannelWizardEngine, AnAlreadySubscribedUrlAsksFirst) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    const std::string url = p.server->url("/other.xml");
    // The existing subscription is made before the list of files is taken, so its own file is in
    // the list and any difference later can come only from the wizard.
    ASSERT_NE(channels::createChannelForUrl(p.manager(), url, nullptr, nullptr), nullptr);
    const std::vector<std::string> before = p.channelFiles();
    Script script;
    script.add("the wizard", wizardShown, [&] {
        // The sink answers the program's message boxes with this value, so the question is put and
        // declined within the click on Next. It goes back to IDOK before Cancel, so that a later
        // message is not declined as well.
        p.sink.answer = uiLib::IDCANCEL;
        newChannelWizardEngineClick(kIdWizNext);
        EXPECT_EQ(
            p.sink.texts.back(),
            "You are already subscribed to this channel.\n\nDo you want to continue creating a new subscription?");
        EXPECT_EQ(p.channelFiles(), before);
        EXPECT_EQ(wizard()->GetActiveIndex(), 0);
        EXPECT_EQ(wizard()->getInitialFeedSubDialog(), nullptr);
        p.sink.answer = uiLib::IDOK;
        newChannelWizardEngineClick(uiLib::kIdCancel);
    });
    p.frame().startNewChannelWizard(url);
    ASSERT_TRUE(script.runToEnd()) << script.failedAt();
    EXPECT_EQ(p.channelFiles(), before);
    // The question comes before any fetch, so a declined one costs no request.
    EXPECT_EQ(p.hitsOf("/other.xml"), 0);
}

TEST(NewChannelWizardEngine, APageThatLinksFeedsLeadsToThem) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    // The page behind a failed URL names its feeds (the browser's
    // discovery reads them from the page; here the page is known).
    std::vector<std::string> lookedAt;
    // Stands in for the browser's discovery. /page.html gets one definite feed and no possible
    // one; /several.html gets one of each. That difference decides whether the wizard goes
    // straight to the feed or shows the lists.
    setFeedAutoDiscovery([&](const std::string& page, DiscoveredFeedList& definite, DiscoveredFeedList& possible) {
        lookedAt.push_back(page);
        definite.push_back({p.server->url("/other.xml"), "Other"});
        if (page.find("/several") != std::string::npos) possible.push_back({p.server->url("/third.xml"), "Third"});
    });
    std::vector<std::pair<size_t, size_t>> shownLists;
    // Replaces the dialog, so no window opens; only the sizes of the two lists are kept, as one
    // pair per call.
    setAutoDiscoveryDialog([&](DiscoveredFeedList definite, DiscoveredFeedList possible) {
        shownLists.emplace_back(definite.size(), possible.size());
    });

    // One feed: the wizard closes and a new one opens on the feed and
    // fetches it by itself.
    Script one;
    const std::string feedUrl = p.server->url("/other.xml");
    one.add("the wizard on the page", wizardShown, [&] { newChannelWizardEngineClick(kIdWizNext); });
    // The text of the box tells the second wizard from the first, which was opened on the page's
    // address. The script goes on across the change because its helpers look up the current wizard
    // each time.
    one.add(
        "a new wizard on the feed, fetched",
        [&] { return fed() && urlBox() && urlBox()->text().toStdString() == feedUrl; }, [] {});
    throughChannelPages(one);
    one.add("the confirmation page", onConfirmPage, [&] { newChannelWizardEngineClick(kIdWizFinish); });
    p.frame().startNewChannelWizard(p.server->url("/page.html"));
    ASSERT_TRUE(one.runToEnd()) << one.failedAt();
    EXPECT_NE(p.channelOf(p.server->url("/other.xml")), nullptr);
    EXPECT_EQ(p.channelOf(p.server->url("/page.html")), nullptr);

    // Several: the message, then the auto-discovery dialog with both lists.
    p.sink.texts.clear();
    Script several;
    several.add("the wizard on the page", wizardShown, [&] { newChannelWizardEngineClick(kIdWizNext); });
    // Both conditions are needed: the lists have been handed over and the wizard has closed
    // without opening another.
    several.add(
        "the lists shown", [&] { return !shownLists.empty() && !wizard(); }, [] {});
    p.frame().startNewChannelWizard(p.server->url("/several.html"));
    ASSERT_TRUE(several.runToEnd()) << several.failedAt();
    // Exactly one entry for the whole test, which also shows that the single feed in the first
    // half did not bring up the dialog.
    EXPECT_EQ(shownLists, (std::vector<std::pair<size_t, size_t>>{{1, 1}}));
    ASSERT_FALSE(p.sink.texts.empty());
    EXPECT_EQ(p.sink.texts.back().rfind("The URL you entered was not a valid feed.", 0), 0u);
    // One look for each of the two pages. The feed found behind the first page loaded properly and
    // so caused no look of its own.
    EXPECT_EQ(lookedAt.size(), 2u);
}

TEST(NewChannelWizardEngine, ContentThatIsNoFeedShowsTheXmlError) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    Script script;
    std::string reserved;
    script.add("the wizard", wizardShown, [&] {
        reserved.clear();
        newChannelWizardEngineClick(kIdWizNext);
    });
    // The script keeps running while the modal dialog is open, and so can inspect the dialog and
    // close it; nothing else would end it.
    script.add(
        "the XML error dialog", [] { return xmlErrorDialog() != nullptr; },
        [&] {
            EXPECT_TRUE(
                gui_test::looksDrawn(wizard_test::screenshot(xmlErrorDialog(), "new-channel-wizard-xml-error")));
            xmlErrorDialog()->done(uiLib::IDCANCEL);
        });
    // Then an http-only server asked in HTTPS: it answers the TLS hello in
    // plain HTTP, no feed comes, and the dialog shows nothing of the page
    // before.
    QTcpServer plainOnly;
    // No port is given, so the system picks a free one, read back with serverPort() when the URL
    // is built. The connections are served by this thread's events while the fetch waits on its
    // worker.
    ASSERT_TRUE(plainOnly.listen(QHostAddress::LocalHost));
    QObject::connect(&plainOnly, &QTcpServer::newConnection, [&plainOnly] {
        // One signal can stand for several waiting connections, so the loop takes them until none
        // is left.
        while (QTcpSocket* socket = plainOnly.nextPendingConnection()) {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Qt closes the connection only after the bytes written above have been sent, so the
            // client does get the plain HTTP answer. The socket then deletes itself once it is
            // disconnected.
            socket->disconnectFromHost();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // The starting text makes the later check for an empty source mean something: an empty string
    // can come only from a dialog that opened and was read.
    std::string secondSource = "(no dialog)", secondError;
    script.add(
        "back on page 1", [] { return wizard() && !xmlErrorDialog() && nextEnabled(); },
        [&] {
            // The failed fetch has brought the wizard back to its first page with no channel, so
            // another address can be typed into the same box.
            EXPECT_EQ(wizard()->GetActiveIndex(), 0);
            EXPECT_EQ(wizard()->channel(), nullptr);
            urlBox()->setText(QStringLiteral("https://127.0.0.1:%1/feed.xml").arg(plainOnly.serverPort()));
            newChannelWizardEngineClick(kIdWizNext);
        });
    script.add(
        "the XML error dialog of the HTTPS fetch", [] { return xmlErrorDialog() != nullptr; },
        [&] {
            // Copied while the dialog is open; the comparison follows after the script, when the
            // dialog is gone.
            secondSource = xmlErrorDialog()->sourceView()->toPlainText().toStdString();
            if (auto* error = qobject_cast<QPlainTextEdit*>(xmlErrorDialog()->GetDlgItem(CXmlErrorDlg::kIdError)))
                secondError = error->toPlainText().toStdString();
            xmlErrorDialog()->done(uiLib::IDCANCEL);
        });
    script.add(
        "back on page 1 again", [] { return wizard() && !xmlErrorDialog() && nextEnabled(); },
        [&] { newChannelWizardEngineClick(uiLib::kIdCancel); });
    const std::vector<std::string> before = p.channelFiles();
    p.frame().startNewChannelWizard(p.server->url("/page.html"));
    ASSERT_TRUE(script.runToEnd()) << script.failedAt();
    // The first dialog had an HTML page to show. Nothing was received over HTTPS, so any text here
    // would be left over from that page.
    EXPECT_EQ(secondSource, "");
    // What a person reads first, and the library's own words after it.
    EXPECT_EQ(secondError.rfind("The server did not answer in HTTPS; try an http:// address.", 0), 0u) << secondError;
    EXPECT_NE(secondError.find("wrong version number"), std::string::npos) << secondError;
    EXPECT_EQ(p.channelFiles(), before);
}

TEST(NewChannelWizardEngine, BadInputKeepsTheWizardOnPage1) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    testing_support::TempDir dir;
    const std::string unknownKind = dir.write("feed.zzz", "#!/bin/sh\necho\n");
    // One input that page 1 must refuse: the kind of channel to choose, the text to type, and how
    // the resulting message has to begin.
    struct Case {
        int32_t kind;
        std::string source;
        std::string messageStart;
    };
    // A bare scheme and a string of blanks both count as no URL. An empty plug-in path and a path
    // to a file that does not exist get different messages.
    const std::vector<Case> cases = {
        {CNewChannelPropPage::kIdInternet, "https://", "Please specify the URL of the new channel's feed."},
        {CNewChannelPropPage::kIdInternet, "   ", "Please specify the URL of the new channel's feed."},
        {CNewChannelPropPage::kIdPlugin, "", "Please specify a channel plugin file."},
        {CNewChannelPropPage::kIdPlugin, dir.path() + "/missing.py", "Can't find the channel plugin file."},
    };
    const std::vector<std::string> before = p.channelFiles();
    Script script;
    size_t at = 0;
    for (const Case& c : cases) {
        // The condition holds again after each refusal, because a refused input leaves the wizard
        // open with Next enabled; all the cases run in the same wizard. The captured references
        // stay valid because the vector outlives runToEnd.
        script.add(
            "case " + c.source, [] { return wizardShown() && nextEnabled(); },
            [&p, &c, &at] {
                ++at;
                wizard()->newChannelPage().checkKind(c.kind);
                // The two kinds keep their text in different controls, so the id has to follow the
                // kind just chosen.
                const int32_t box = c.kind == CNewChannelPropPage::kIdPlugin ? CPluginChannelParamsSubDialog::kIdScript
                                                                             : CRssChannelParamsSubDialog::kIdUrl;
                auto* edit = qobject_cast<QLineEdit*>(wizard()->newChannelPage().GetDlgItem(box));
                ASSERT_NE(edit, nullptr);
                edit->setText(QString::fromStdString(c.source));
                // Cleared just before the click, so the one message counted below belongs to this
                // case. The count is asserted before element 0 is read.
                p.sink.texts.clear();
                newChannelWizardEngineClick(kIdWizNext);
                ASSERT_EQ(p.sink.texts.size(), 1u) << c.source;
                EXPECT_EQ(p.sink.texts[0].rfind(c.messageStart, 0), 0u) << p.sink.texts[0];
                EXPECT_EQ(wizard()->GetActiveIndex(), 0);
                EXPECT_EQ(wizard()->getInitialFeedSubDialog(), nullptr);
            });
    }
    // A script of a kind no scripting association knows: its fetch fails
    // with the error shown, and the wizard is usable again.
    script.add(
        "an unknown kind of script", [] { return wizardShown() && nextEnabled(); },
        [&] {
            wizard()->newChannelPage().checkKind(CNewChannelPropPage::kIdPlugin);
            qobject_cast<QLineEdit*>(wizard()->newChannelPage().GetDlgItem(CPluginChannelParamsSubDialog::kIdScript))
                ->setText(QString::fromStdString(unknownKind));
            p.sink.texts.clear();
            newChannelWizardEngineClick(kIdWizNext);
        });
    // Accepts either form of the error, the dialog or a plain message. Only the dialog has to be
    // closed, so the act does nothing when the error came as a message.
    script.add(
        "its error", [&] { return xmlErrorDialog() != nullptr || !p.sink.texts.empty(); },
        [] {
            if (CXmlErrorDlg* error = xmlErrorDialog()) error->done(uiLib::IDCANCEL);
        });
    script.add(
        "usable again", [] { return wizard() && !xmlErrorDialog() && nextEnabled(); },
        [] { newChannelWizardEngineClick(uiLib::kIdCancel); });
    // Opened by the command with no URL, because a wizard that is handed a URL from outside locks
    // the choice of kind, which these cases switch.
    p.frame().runCommand(CMainFrame::kCmdNewChannel);
    ASSERT_TRUE(script.runToEnd()) << script.failedAt();
    // Shows that every case really ran: 4 inputs, 4 counted acts.
    EXPECT_EQ(at, cases.size());
    EXPECT_EQ(p.channelFiles(), before);
}

TEST(NewChannelWizardEngine, AServerThatNeverAnswersTimesOutAndTheWizardStaysUsable) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    Script script;
    script.add("the wizard", wizardShown, [&] { newChannelWizardEngineClick(kIdWizNext); });
    // No answer ever comes, so the dialog can appear only after the fetch has timed out; this step
    // takes up most of the test's time.
    script.add(
        "the fetch gives up", [] { return xmlErrorDialog() != nullptr; },
        [&] { xmlErrorDialog()->done(uiLib::IDCANCEL); });
    script.add(
        "usable again", [] { return wizard() && !xmlErrorDialog() && nextEnabled(); },
        [&] {
            EXPECT_TRUE(urlBox()->isEnabled());
            newChannelWizardEngineClick(uiLib::kIdCancel);
        });
    p.frame().startNewChannelWizard(p.server->url("/never.xml"));
    // The shipped time-outs end the fetch (no shortcut here).
    ASSERT_TRUE(script.runToEnd(120000)) << script.failedAt();
    // The fetch once, and the look for feeds on the page behind the URL once
    // (it gives up after its few seconds; nothing retries).
    EXPECT_EQ(p.hitsOf("/never.xml"), 2);
}

// Sets the text of a line edit or of an editable combo box, whichever the id belongs to. An
// unknown id or another type of control is passed over silently, so a wrong id shows up only when
// the value is checked later.
void setPageText(QWidget* page, int32_t id, const std::string& text) {
    QWidget* control = getDlgItem(page, id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(QString::fromStdString(text));
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setEditText(QString::fromStdString(text));
}
// Clicks instead of setting the state, so that the page reacts as it would to a user. The click
// toggles, hence the comparison first: a box that is already right is left alone. A failed ASSERT
// returns from this helper only, not from the test.
void setPageCheck(QWidget* page, int32_t id, bool on) {
    auto* box = qobject_cast<QAbstractButton*>(getDlgItem(page, id));
    ASSERT_NE(box, nullptr) << id;
    if (box->isChecked() != on) box->click();
}

// A value changed on each channel page is in the channel after Finish, in
// memory and in its file; Cancel on the confirmation page leaves no
// channel and no file.
TEST(NewChannelWizardEngine, TheChannelPagesEditTheNewChannelOnlyWhenFinished) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    const std::string url = p.server->url("/feed.xml");
    const std::vector<std::string> before = p.channelFiles();
    // The cancelled run has to come first. It leaves the profile as it was, so the second run
    // starts without a subscription; the other way round, the wizard would ask about the existing
    // one and the files would no longer match the list taken above.
    for (bool finish : {false, true}) {
        Script script;
        script.add("the wizard", wizardShown, [] { newChannelWizardEngineClick(kIdWizNext); });
        // Empty in the cancelled run, where the page acts take no screenshots. The acts copy it,
        // since they run after the list holding them has been built.
        std::string shot = finish ? "new-channel-wizard-" : "";
        throughChannelPages(
            script,
            {[shot] {
                 CChannelDetailsPropPage& details = wizard()->detailsPage();
                 EXPECT_EQ(details.source(), CChannelDetailsPropPage::Source::Rss);
                 // The source cannot be changed here.
                 EXPECT_FALSE(details.GetDlgItem(CRssChannelParamsSubDialog::kIdUrl)->isEnabled());
                 setPageText(&details, CChannelDetailsPropPage::kName, "My loopback");
                 if (!shot.empty()) {
                     EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(wizard(), shot + "details")));
                 }
             },
             [shot] {
                 CChannelConfigPropPage& config = wizard()->configPage();
                 setPageCheck(&config, CChannelConfigPropPage::kAutoUpdate, true);
                 setPageText(&config, CChannelConfigPropPage::kInterval, "90 minutes");
                 setPageCheck(&config, CChannelConfigPropPage::kMarkReadOnClose, true);
                 if (!shot.empty()) {
                     EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(wizard(), shot + "configuration")));
                 }
             },
             [shot] {
                 setPageCheck(&wizard()->advancedPage(), CChannelAdvancedPropPage::kExcludeFromSearch, true);
                 if (!shot.empty()) {
                     EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(wizard(), shot + "advanced")));
                 }
             }});
        script.add("the confirmation page", onConfirmPage, [&] {
            CNewChannelConfirmPropPage& confirm = wizard()->confirmPage();
            // It sums up what the pages hold; nothing is in the channel yet.
            EXPECT_EQ(getDlgItemText(&confirm, CNewChannelConfirmPropPage::kIdName, true), "My loopback");
            EXPECT_NE(getDlgItemText(&confirm, CNewChannelConfirmPropPage::kIdInfo, true).find("90 minutes"),
                      std::string::npos)
                << getDlgItemText(&confirm, CNewChannelConfirmPropPage::kIdInfo, true);
            // The box was ticked on the Advanced page, yet the channel still has its old value:
            // the pages hold their edits until Finish.
            EXPECT_FALSE(wizard()->channel()->getSettings().isExcludedFromSearch());
            newChannelWizardEngineClick(finish ? kIdWizFinish : uiLib::kIdCancel);
        });
        p.frame().startNewChannelWizard(url);
        ASSERT_TRUE(script.runToEnd()) << script.failedAt();
        ASSERT_EQ(wizard(), nullptr);
        channels::Channel* channel = p.channelOf(url);
        if (!finish) {
            EXPECT_EQ(channel, nullptr);
            EXPECT_EQ(p.channelFiles(), before);
            continue;
        }
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->getConfig().getPreferredDisplayInfo().displayName.text(), "My loopback");
        EXPECT_TRUE(channel->getSettings().isAutoUpdateEnabled());
        // The interval is kept in seconds: the "90 minutes" typed on the page become 90 * 60 =
        // 5400, the same number the file check below looks for.
        EXPECT_EQ(channel->getSettings().getAutoUpdateInterval(), 5400);
        EXPECT_TRUE(channel->getSettings().isExcludedFromSearch());
        EXPECT_TRUE(channels::getChannelDesktopSettings(*channel).getAutoMarkAllAsViewedOnClose());
        // Read straight after the wizard has closed, with no wait, so Finish must have written the
        // settings by then.
        const std::string file = testing_support::readFile(channel->getChannelFilename().str());
        for (const char* line : {"AutoUpdateInterval=5400", "ExcludeFromSearch=1", "AutoMarkAllAsViewedOnClose=1"})
            EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
        // Finish adds one file, and the cancelled run before it added none.
        EXPECT_EQ(p.channelFiles().size(), before.size() + 1);
    }
    // One fetch per run; the finished channel's first update used its feed.
    ASSERT_TRUE(newChannelWizardEngineSettle([&] { return p.updates.ends.load() > 0; }));
    EXPECT_EQ(p.hitsOf("/feed.xml"), 2);
}

// A plug-in whose definition asks for channel parameters: page 1 moves
// on to the parameters page without fetching; its Next refuses a missing
// required value, then makes the channel with the values and fetches its
// first feed (the script sees them), and the channel keeps them.
TEST(NewChannelWizardEngine, APluginChannelWithParametersGoesThroughItsParametersPage) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    // The interpreters are process-wide, so the present ones are kept and put back at the end;
    // otherwise later tests would run with the .sh entry alone.
    const channels::ScriptInterpreterMap interpreters = channels::getScriptInterpreters();
    channels::setScriptInterpreters({{".sh", "/bin/sh %1 %2"}});
    testing_support::TempDir dir;
    // The script reads the Harbour value from the file named by its first argument and puts it in
    // the feed's title: a line "Harbour=Bergen" there gives "Tides at Bergen". The feed thus
    // depends on the parameter that was entered.
    const std::string script =
        dir.write("tides/tides.sh",
                  "h=$(sed -n 's/^Harbour *= *//p' \"$1\" | head -n 1)\n"
                  "printf '<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Tides at %s</title>"
                  "<link>http://127.0.0.1/</link><description>d</description><item><title>High water</title>"
                  "<guid>tide-1</guid><description>Soon</description></item></channel></rss>' \"$h\"\n");
    // The definition lies beside the script under the same base name. Its one parameter is marked
    // as required, which is what makes Next refuse an empty value later.
    dir.write("tides/tides.plugin",
              "[Config]\nAuthorName=Tia\n"
              "[ChannelParameterDefinition-1]\nName=Harbour\nType=string\nIsRequired=1\n");
    const std::vector<std::string> before = p.channelFiles();
    // Looks the property up on each call through the current wizard, so it may be called only
    // while a wizard is open.
    auto harbour = [] { return wizard()->paramsPage().grid().grid()->findPropertyByName("Harbour"); };
    Script steps;
    steps.add("the wizard", wizardShown, [&] {
        wizard()->newChannelPage().checkKind(CNewChannelPropPage::kIdPlugin);
        qobject_cast<QLineEdit*>(wizard()->newChannelPage().GetDlgItem(CPluginChannelParamsSubDialog::kIdScript))
            ->setText(QString::fromStdString(script));
        newChannelWizardEngineClick(kIdWizNext);
    });
    steps.add(
        "the parameters page", [] { return wizard() && wizard()->GetActivePage() == &wizard()->paramsPage(); },
        [&] {
            // No feed has arrived and no request is pending, so page 1 went on without starting a
            // fetch. That has to wait until the script can be given its parameter.
            EXPECT_FALSE(wizard()->gotInitialFeed());
            EXPECT_EQ(CNewChannelWizard::pendingRequestCount(), 0u);
            EXPECT_TRUE(wizard()->paramsPage().GetDlgItem(CChannelParamsPropPage::kCreateNow)->isVisible());
            ASSERT_NE(harbour(), nullptr);
            EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(wizard(), "new-channel-wizard-plugin-params")));
            // The first Next is pressed with Harbour still empty. The message must name the
            // parameter, the page must stay and no fetch may start; only then is the value filled
            // in and Next pressed again.
            p.sink.texts.clear();
            newChannelWizardEngineClick(kIdWizNext);
            ASSERT_FALSE(p.sink.texts.empty());
            EXPECT_NE(p.sink.texts.back().find("Harbour"), std::string::npos) << p.sink.texts.back();
            EXPECT_EQ(wizard()->GetActivePage(), &wizard()->paramsPage());
            EXPECT_EQ(wizard()->getInitialFeedSubDialog(), nullptr);
            harbour()->setValue(QStringLiteral("Bergen"));
            newChannelWizardEngineClick(kIdWizNext);
        });
    steps.add(
        "the feed made with the value", [] { return onChannelPage(0); },
        [&] {
            ASSERT_NE(wizard()->initialFeed(), nullptr);
            auto* plugin = dynamic_cast<channels::PluginChannel*>(wizard()->channel());
            ASSERT_NE(plugin, nullptr);
            EXPECT_EQ(plugin->getPluginConfig().getChannelParameterValues()["Harbour"], "Bergen");
            // One file more than before, not two: the channel made with the parameters has
            // replaced the earlier one.
            EXPECT_EQ(wizard()->detailsPage().source(), CChannelDetailsPropPage::Source::Plugin);
            // The channel page 1 made went with its file.
            EXPECT_EQ(p.channelFiles().size(), before.size() + 1);
            newChannelWizardEngineClick(kIdWizNext);
        });
    steps.add(
        "the configuration page", [] { return onChannelPage(1); }, [] { newChannelWizardEngineClick(kIdWizNext); });
    steps.add(
        "the advanced page", [] { return onChannelPage(2); }, [] { newChannelWizardEngineClick(kIdWizNext); });
    steps.add("the confirmation page", onConfirmPage, [] { newChannelWizardEngineClick(kIdWizFinish); });
    p.frame().runCommand(CMainFrame::kCmdNewChannel);
    const bool ran = steps.runToEnd();
    // Restored before the first assertion that could leave the test, so a failed script does not
    // pass the changed interpreters on to other tests.
    channels::setScriptInterpreters(interpreters);
    ASSERT_TRUE(ran) << steps.failedAt();
    channels::PluginChannel* made = nullptr;
    // The plug-in channel is found by its type, as the test has no feed URL to look it up by. With
    // several, the last would win; this test makes just one.
    for (channels::Channel* c : p.manager().getChannels())
        if (auto* plugin = dynamic_cast<channels::PluginChannel*>(c)) made = plugin;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getPluginConfig().getChannelParameterValues()["Harbour"], "Bergen");
    // The value has to be in the channel's file as well as in memory, since a later start of the
    // program has only the file to read.
    EXPECT_NE(testing_support::readFile(made->getChannelFilename().str()).find("Harbour=Bergen"), std::string::npos);
    EXPECT_EQ(p.channelFiles().size(), before.size() + 1);
}

// A local feed file handed to the program: page 1 shows it in the file
// kind's sub-dialog (the channel sheets' own), and Finish subscribes to
// its file: URL.
TEST(NewChannelWizardEngine, ALocalFeedFileGoesThroughTheFileSubDialog) {
    NewChannelWizardEngineProgram p;
    ASSERT_TRUE(p.started);
    testing_support::TempDir dir;
    // The temporary folder must exist until the script has ended, because the wizard reads the
    // feed from it during the run.
    const std::string feed = dir.write("local.xml", newChannelWizardEngineRss(2));
    Script script;
    script.add("the wizard on the file", wizardShown, [&] {
        CNewChannelPropPage& page = wizard()->newChannelPage();
        EXPECT_EQ(page.checkedKind(), CNewChannelPropPage::kIdFile);
        ASSERT_NE(page.fileSource(), nullptr);
        // The program was handed a file: URL, but the page shows the plain path without the
        // scheme.
        EXPECT_EQ(page.fileSource()->path(), feed);
        EXPECT_TRUE(getDlgItem(&page, CFileChannelParamsSubDialog::kProcessing)->isEnabled());
        EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(wizard(), "new-channel-wizard-file")));
        newChannelWizardEngineClick(kIdWizNext);
    });
    // A single act, for the Details page; Configuration and Advanced are left as they are.
    throughChannelPages(script,
                        {[] { EXPECT_EQ(wizard()->detailsPage().source(), CChannelDetailsPropPage::Source::File); }});
    script.add("the confirmation page", onConfirmPage, [] { newChannelWizardEngineClick(kIdWizFinish); });
    p.frame().startNewChannelWizard("file://" + feed);
    ASSERT_TRUE(script.runToEnd()) << script.failedAt();
    // The channel is looked up by its file: URL, not by the path the page displayed, so the wizard
    // has to put the scheme back when it makes the channel.
    channels::Channel* channel = p.channelOf("file://" + feed);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->getFeedUrl().toString(), "file://" + feed);
}

}  // namespace
