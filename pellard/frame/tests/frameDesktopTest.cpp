/*
 * Drives the main frame's desktop services (URL opening, notification balloons, the web page
 * dialog, one-time prompts, the release check and the tray animation) without a real browser,
 * clipboard or timer. The tests that need a frame build a DesktopRun, then call the frame's
 * methods or route its commands and read the results from recorders: the wizard's requests, the
 * fake surfaces' loads, the message sink and the beep counter. Modal dialogs are driven by a
 * whenModal callback that has to be set up before the call that blocks. The notification queue,
 * options, clipboard and beep hook are shared by the whole process, so what a test changes there
 * has to be put back.
 */
#include "pellard/channelWindow/tests/fakeBrowserSurface.h"
#include "pellard/common/releaseInfo.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/notificationWindow.h"
#include "pellard/frame/openWebPageDlg.h"
#include "pellard/frame/releaseInfoDlg.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/frame/simpleBrowserView.h"
#include "pellard/frame/tests/frameTestSupport.h"

#include "options/globalOptions.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/widgets/frameSettings.h"
#include "testing/tempDir.h"
#include "win32tools/clipboard.h"

#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using gui_test::countBeep;
using gui_test::gBeeps;
// The counter is global and survives from one user to the next, so it is zeroed before the hook
// goes in. The destructor takes the hook out, so beeps outside this object's lifetime are not
// counted.
struct DesktopBeeps {
    DesktopBeeps() {
        gBeeps = 0;
        frameSettings::setBeepHook(&countBeep);
    }
    ~DesktopBeeps() { frameSettings::setBeepHook(nullptr); }
};

// Installs itself as the program's clipboard for its own lifetime, so it must outlive the dialogs
// that read it. A test sets text directly to play the part of another program's copy.
struct FakeClipboard : win32tools::IClipboard {
    std::string text;
    FakeClipboard() { win32tools::setClipboard(this); }
    ~FakeClipboard() override { win32tools::setClipboard(nullptr); }
    bool putText(win32tools::ClipboardOwner, const std::string& t) override {
        text = t;
        return true;
    }
    bool putHtml(win32tools::ClipboardOwner, const std::string&, bool) override { return false; }
    bool getText(win32tools::ClipboardOwner, std::string& t) override {
        t = text;
        // An empty text reports failure, the way a clipboard without text does, although t has
        // been overwritten by then.
        return !text.empty();
    }
};

// A frame whose engine counts as started (or not).
struct DesktopRun {
    // The members are built in this order and destroyed in reverse, so the sink is gone before the
    // frame is.
    frame_test::FrameRun run;
    gui_test::RecordingSink sink;
    bool managerActive = true;
    // The check captures this and reads the flag on each call, so a test can switch the manager on
    // and off in mid-run. The object must therefore stay where it was built: a copy would leave
    // the frame reading the first object's flag.
    DesktopRun() { desktop().setChannelManagerActiveCheck([this] { return managerActive; }); }
    CMainFrame& frame() { return *run.frame; }
    FrameDesktop& desktop() { return run.frame->desktop(); }
};

}  // namespace

TEST(FrameDesktopTest, TheRoadOfAUrl) {
    testing_support::TempDir dir;
    const std::string feedFile = dir.write("news.rss", "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel/></rss>");
    // Starts with a UTF-8 byte order mark, so the root element is not at the first byte. The last
    // hex escape ends at the less-than sign; a hex digit directly after it would be taken into the
    // escape.
    const std::string atomFile = dir.write("a.xml", "\xEF\xBB\xBF<feed xmlns=\"http://www.w3.org/2005/Atom\"/>");
    const std::string textFile = dir.write("notes.txt", "just some notes");
    struct Case {
        std::string input;
        std::string wizard;   // what the wizard's entry point got, "" none
        std::string browser;  // what the browser windows' entry point got
        std::string message;  // the start of a message shown
        int beeps;
    };
    const Case cases[] = {
        {"feed://example.org/rss", "https://example.org/rss", "", "", 0},
        {"FEED:http://x/y", "http://x/y", "", "", 0},
        {"feed:https://h/f.xml", "https://h/f.xml", "", "", 0},
        {"http://x", "", "http://x", "", 0},
        {"https://example.org/page?a=1", "", "https://example.org/page?a=1", "", 0},
        // Without a scheme: the one a typed address gets, a port kept as one.
        {"127.0.0.1:8080/alpha.xml", "", "https://127.0.0.1:8080/alpha.xml", "", 0},
        {"localhost:8080/alpha.xml", "", "https://localhost:8080/alpha.xml", "", 0},
        {"example.org/page", "", "https://example.org/page", "", 0},
        {"about:blank", "", "about:blank", "", 0},
        {"feed://" + std::string(FrameDesktop::kMaxUrlBytes, 'a'), "", "", "", 1},
        {"http://" + std::string(FrameDesktop::kMaxUrlBytes, 'a'), "", "", "", 1},
        {feedFile, "file://" + feedFile, "", "", 0},
        {"file://" + atomFile, "file://" + atomFile, "", "", 0},
        {textFile, "", "", "The file " + textFile + " is not a feed", 0},
        {"file://" + dir.path() + "/missing.rss", "", "", "Can't find the file", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 60));
        DesktopBeeps beeps;
        // Stands before the frame, so that browser windows get fake surfaces, and is destroyed
        // after it.
        browser_test::FakeSurfaces surfaces;
        DesktopRun r;
        r.frame().openUrl(c.input);
        const std::vector<std::string> wizard = r.frame().newChannelRequests();
        EXPECT_EQ(wizard.empty() ? "" : wizard.front(), c.wizard);
        // A web address opens a browser window named after it, on it;
        // nothing else opens one.
        EXPECT_EQ(r.frame().mdiArea()->subWindowList().size(), c.browser.empty() ? 0 : 1);
        if (!c.browser.empty()) {
            CSimpleBrowserDoc* page = CSimpleBrowserDoc::findOrCreate(c.browser, false, false, false);
            // A fatal check leaves the whole test function, so the cases after a failing one are
            // not run.
            ASSERT_NE(page, nullptr);
            auto* surface = dynamic_cast<browser_test::FakeBrowserSurface*>(getDocumentFrameActiveView(page)->surface());
            ASSERT_NE(surface, nullptr);
            // Comparing the whole list also catches a second load of the same address.
            EXPECT_EQ(surface->loads, std::vector<std::string>{c.browser});
        }
        EXPECT_EQ(r.sink.texts.empty() ? "" : r.sink.texts.front().substr(0, c.message.size()), c.message);
        EXPECT_EQ(gBeeps, c.beeps);
    }
}

// A feed URL that arrives while a modal dialog is open, or before the
// channel manager runs, waits; it opens once the wizard may open.
TEST(FrameDesktopTest, AUrlWaitsUntilTheWizardMayOpen) {
    DesktopRun r;
    FakeClipboard clipboard;
    COpenWebPageDlg dlg(&r.frame());
    // The callback runs inside DoModal's own event loop, which is how the URL can arrive with the
    // dialog open.
    gui_test::whenModal([&] {
        r.frame().openUrl("feed://example.org/rss");
        // The scheme is already changed when the URL is put aside, so the waiting value is the one
        // the wizard gets later.
        EXPECT_EQ(r.desktop().deferredUrl(), "https://example.org/rss");
        // The eighth tick comes while the dialog is still open.
        for (int i = 0; i < 8; ++i) r.frame().tick();
        EXPECT_TRUE(r.frame().newChannelRequests().empty());
        dlg.OnCancel();
    });
    dlg.DoModal();
    // The dialog is closed now, so the stopped manager is the only thing left that holds the URL
    // back.
    r.managerActive = false;
    r.desktop().openDeferredUrl();
    EXPECT_TRUE(r.frame().newChannelRequests().empty());
    // The manager has started: the next eighth tick opens it, once.
    r.managerActive = true;
    // Sixteen ticks contain two eighth ticks wherever the count stands. The first opens the URL
    // and the second has to find nothing waiting, hence exactly one request below.
    for (int i = 0; i < 16; ++i) r.frame().tick();
    EXPECT_EQ(r.frame().newChannelRequests(), std::vector<std::string>{"https://example.org/rss"});
    EXPECT_TRUE(r.desktop().deferredUrl().empty());
    // A later URL replaces an earlier one that still waits.
    r.managerActive = false;
    r.frame().openUrl("feed://a/1");
    r.frame().openUrl("feed://b/2");
    r.managerActive = true;
    r.desktop().openDeferredUrl();
    EXPECT_EQ(r.frame().newChannelRequests().back(), "https://b/2");
    // The requests add up over the frame's life: one from the first half and one for b/2. The
    // replaced a/1 never reaches the wizard.
    EXPECT_EQ(r.frame().newChannelRequests().size(), 2u);
}

// The frame's timer runs the queue every eighth tick (every two seconds).
TEST(FrameDesktopTest, EveryEighthTickShowsTheNextBalloon) {
    DesktopRun r;
    NotificationQueue& q = NotificationQueue::instance();
    // The queue is a single object for the process, and it must have this frame's desktop as its
    // host before a balloon can be expected here.
    ASSERT_EQ(q.host(), &r.desktop());
    NotificationRequest::queue(std::make_unique<SimpleNotificationRequest>("Rivno", "Rivno has started."));
    // A new frame counts from zero, so seven ticks stop just short of the one that shows the
    // balloon.
    for (int i = 0; i < 7; ++i) r.frame().tick();
    EXPECT_EQ(q.currentWindow(), nullptr);
    r.frame().tick();
    auto* window = dynamic_cast<NotificationWindow*>(q.currentWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->request().title(), "Rivno");
    // "Cancel balloons" closes it and holds the rest back.
    EXPECT_TRUE(r.frame().router().route(FrameDesktop::kCmdCancelBalloons));
    EXPECT_EQ(q.currentWindow(), nullptr);
    EXPECT_GT(q.resumeTime(), 0);
    // The queue outlives this frame; a resume time left in it would hold back the balloons of
    // later tests.
    q.setResumeTime(0);
    // Carries out deletions that were put off with deleteLater now, while the frame still exists.
    // Ordinary event processing outside an event loop can leave them pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An error queued on an engine thread reaches the frame's error log by a
// synchronous message, whether or not its balloon is shown.
TEST(FrameDesktopTest, AnErrorFromAnotherThreadReachesTheErrorLog) {
    DesktopRun r;
    r.frame().attachToBus();
    auto& basic = options::GlobalOptions::instance().basic();
    basic.setShowErrorNotificationBalloons(false);
    // Written by the engine thread and read by this one, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread engine([&] {
        NotificationRequest::queue(
            std::make_unique<ErrorNotificationRequest>("Can't update \"News\"", "HTTP error 500", true));
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The engine thread is blocked in its synchronous message until this thread dispatches it.
    // Joining straight away would leave both waiting for each other, so messages are pumped until
    // the thread reports that it has finished.
    while (!done && std::chrono::steady_clock::now() < until) {
        uiLib::MessageBus::instance().waitForMessages(50);
        uiLib::MessageBus::instance().dispatchPending();
    }
    engine.join();
    // The options are shared by the process, so the default the other tests rely on is put back
    // before the checks.
    basic.setShowErrorNotificationBalloons(true);
    const std::string log = frame_test::readFile(r.run.errorLog());
    EXPECT_NE(log.find("Can't update \"News\""), std::string::npos) << log;
    EXPECT_NE(log.find("HTTP error 500"), std::string::npos) << log;
    // With balloons switched off the error must not stay queued for one that will not come.
    EXPECT_EQ(NotificationQueue::instance().errorQueueSize(), 0u);
}

// The blocks share one frame, sink and clipboard, so messages recorded in one block are still in
// the sink during the next.
TEST(FrameDesktopTest, OpenWebPageDialog) {
    browser_test::FakeSurfaces surfaces;
    DesktopRun r;
    FakeClipboard clipboard;
    {
        SCOPED_TRACE("a URL on the clipboard, caret at its end, nothing selected");
        clipboard.text = "https://example.org/from-clipboard";
        COpenWebPageDlg dlg(&r.frame());
        std::string shown;
        // These starting values would fail the checks below, so a callback that never ran cannot
        // pass unnoticed.
        bool selected = true;
        int caret = -1;
        gui_test::whenModal([&] {
            QLineEdit* box = dlg.addressBox();
            shown = box->text().toStdString();
            selected = box->hasSelectedText();
            caret = box->cursorPosition();
            EXPECT_EQ(box->maxLength(), 1024);
            frame_test::screenshot(&dlg, "openWebPageDialog");
            dlg.OnOK();
        }, 10);
        EXPECT_EQ(dlg.DoModal(), uiLib::IDOK);
        EXPECT_EQ(shown, clipboard.text);
        EXPECT_FALSE(selected);
        // The address is plain ASCII, so its byte count equals the caret's character position: 34
        // here.
        EXPECT_EQ(caret, static_cast<int>(clipboard.text.size()));
        EXPECT_EQ(dlg.address(), clipboard.text);
    }
    {
        SCOPED_TRACE("the untouched https:// asks again; 1024 characters are accepted");
        clipboard.text = "not a url";
        COpenWebPageDlg dlg(&r.frame());
        std::string first, selection;
        gui_test::whenModal([&] {
            first = dlg.addressBox()->text().toStdString();
            selection = dlg.addressBox()->selectedText().toStdString();
            // The bare prefix is refused: the message is recorded and the dialog stays open, so
            // the same callback can go on and press OK again.
            dlg.OnOK();
            EXPECT_TRUE(dlg.isVisible());
            // 8 characters of prefix and 1016 letters make 1024. With "more" the text has 1028,
            // and the box's maximum length cuts off the last four.
            const std::string longest = "https://" + std::string(1024 - 8, 'a');
            dlg.addressBox()->setText(QString::fromStdString(longest + "more"));
            EXPECT_EQ(dlg.addressBox()->text().size(), 1024);
            dlg.OnOK();
        });
        EXPECT_EQ(dlg.DoModal(), uiLib::IDOK);
        EXPECT_EQ(first, "https://");
        // Selected: what the person types or pastes replaces it.
        EXPECT_EQ(selection, "https://");
        // Exactly one message: the first block gave none, and the second OK was accepted.
        EXPECT_EQ(r.sink.texts, std::vector<std::string>{"Please enter the URL of the web page you want to open."});
        EXPECT_EQ(dlg.address().size(), 1024u);
    }
    {
        SCOPED_TRACE("an address pasted after the prefix keeps its own scheme");
        clipboard.text = "not a url";
        struct Case {
            const char* pasted;
            const char* opened;
        };
        const Case cases[] = {
            {"http://127.0.0.1:8080/page.html", "http://127.0.0.1:8080/page.html"},
            {"https://example.org/", "https://example.org/"},
            {"HTTP://example.org/", "HTTP://example.org/"},
            {"file:///tmp/page.html", "file:///tmp/page.html"},
            {"ftp://example.org/x", "ftp://example.org/x"},
            {"example.org/page", "https://example.org/page"},
            {"localhost:8080/page", "https://localhost:8080/page"},
        };
        for (const Case& c : cases) {
            COpenWebPageDlg dlg(&r.frame());
            gui_test::whenModal([&] {
                QLineEdit* box = dlg.addressBox();
                // Moves the caret behind the prefix and drops the selection. Without this the
                // insert would replace the selected prefix, and the doubled scheme would not be
                // tested.
                box->end(false);
                box->insert(QString::fromLatin1(c.pasted));
                dlg.OnOK();
            });
            EXPECT_EQ(dlg.DoModal(), uiLib::IDOK) << c.pasted;
            EXPECT_EQ(dlg.address(), c.opened) << c.pasted;
        }
    }
    {
        SCOPED_TRACE("the command opens the page it returns");
        clipboard.text = "http://127.0.0.1/page";
        gui_test::whenModal([&] {
            // The command creates the dialog itself, so the test can only reach it as the active
            // modal widget.
            auto* dlg = dynamic_cast<COpenWebPageDlg*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dlg);
            dlg->OnOK();
        });
        EXPECT_TRUE(r.frame().router().route(FrameDesktop::kCmdOpenWebPage));
        CSimpleBrowserDoc* page = CSimpleBrowserDoc::findOrCreate("http://127.0.0.1/page", false, false, false);
        ASSERT_NE(page, nullptr);
        auto* surface = dynamic_cast<browser_test::FakeBrowserSurface*>(getDocumentFrameActiveView(page)->surface());
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->loads, std::vector<std::string>{"http://127.0.0.1/page"});
    }
}

TEST(FrameDesktopTest, ChannelPackPromptConditions) {
    // The state in which the offer is made. The cases work on a copy and change at most one field,
    // so a wrong result points to a single condition.
    const ChannelPackPromptConditions ready{true, false, false, false, false, false, true};
    struct Case {
        const char* name;
        std::function<void(ChannelPackPromptConditions&)> change;
        bool posted;
    } cases[] = {
        {"all hold", [](ChannelPackPromptConditions&) {}, true},
        {"not a new user", [](ChannelPackPromptConditions& c) { c.newUser = false; }, false},
        {"/faststart", [](ChannelPackPromptConditions& c) { c.fastStart = true; }, false},
        {"closing", [](ChannelPackPromptConditions& c) { c.closing = true; }, false},
        {"branding", [](ChannelPackPromptConditions& c) { c.brandingDisables = true; }, false},
        {"a window open", [](ChannelPackPromptConditions& c) { c.mdiChildOpen = true; }, false},
        {"a dialog open", [](ChannelPackPromptConditions& c) { c.modalOpen = true; }, false},
        {"no index yet", [](ChannelPackPromptConditions& c) { c.indexAvailable = false; }, false},
    };
    for (const Case& c : cases) {
        // A prompt remembers that it has posted, so every case needs a new one.
        ChannelPackPrompt prompt;
        ChannelPackPromptConditions conditions = ready;
        c.change(conditions);
        EXPECT_EQ(prompt.check(conditions), c.posted) << c.name;
        // Never twice.
        EXPECT_FALSE(prompt.check(ready) && c.posted) << c.name;
    }
}

// A new user who closes a dialog before the channel-pack index is there
// gets the offer once the index job has finished, not before.
TEST(FrameDesktopTest, TheChannelPackPromptComesOnceTheIndexIsThere) {
    DesktopRun r;
    r.run.show();
    r.frame().attachToBus();
    r.desktop().setStartFlags(true, false);
    // The offer's message box is answered with Cancel, so accepting it starts nothing in this
    // test.
    r.sink.answer = uiLib::IDCANCEL;
    COpenWebPageDlg dlg(&r.frame());
    gui_test::whenModal([&] { dlg.OnCancel(); });
    dlg.DoModal();
    // The offer travels as a posted message, so the bus has to be emptied before its absence means
    // anything.
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_FALSE(r.desktop().channelPackPrompt().posted());
    r.desktop().setChannelPackIndexAvailable(true);
    r.desktop().checkDeferredPrompt();
    uiLib::MessageBus::instance().dispatchPending();
    ASSERT_EQ(r.sink.texts.size(), 1u);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.sink.texts[0].rfind("Now that you're set up and running", 0), 0u);
    r.desktop().checkDeferredPrompt();
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_EQ(r.sink.texts.size(), 1u);
}

// The job's "finished" command runs the check on the downloaded file.
TEST(FrameDesktopTest, TheReleaseCheckCommandShowsTheNewRelease) {
    DesktopRun r;
    testing_support::TempDir dir;
    // The prefix is bound to the namespace constant that the program itself declares, and 999.0 is
    // high enough to count as newer than the running version.
    r.desktop().setReleaseInfoFile(dir.write(
        "release.xml", std::string("<qzv:RELEASES xmlns:qzv=\"") + kReleaseInfoNamespace +
                           "\"><qzv:RELEASE type=\"general\"><qzv:VERSION>999.0</qzv:VERSION></qzv:RELEASE>"
                           "</qzv:RELEASES>"));
    std::string title;
    gui_test::whenModal([&] {
        auto* dlg = dynamic_cast<CReleaseInfoDlg*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        // Copied out while the dialog is open, since it belongs to the command and need not exist
        // once route returns.
        title = dlg->windowTitle().toStdString();
        dlg->OnCancel();
    });
    EXPECT_TRUE(r.frame().router().route(FrameDesktop::kCmdReleaseCheck));
    EXPECT_EQ(title, "New release of Rivno");
}

// Two new items with no focus change start one animation; giving the main
// window the focus ends it after the current cycle.
TEST(FrameDesktopTest, TheFocusEndsTheTrayAnimationAfterItsCycle) {
    DesktopRun r;
    r.run.show();
    // The focus is elsewhere while the items come.
    QLineEdit elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    elsewhere.setFocus();
    // Lets the focus change be delivered before the animation starts.
    QApplication::processEvents();
    CSystemTray& tray = r.desktop().tray();
    // The step counts below rest on a cycle of 30 frames, so another length stops the test here.
    ASSERT_EQ(tray.frameCount(), 30u);
    startTrayAnimation();
    tray.step();
    startTrayAnimation();
    // The second start joins the running animation: the index stays at 1 and does not go back to
    // 0.
    EXPECT_EQ(tray.frameIndex(), 1);
    EXPECT_FALSE(tray.stopAtEndOfCycle());
    r.frame().activateWindow();
    r.frame().mdiArea()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(tray.stopAtEndOfCycle());
    // From index 1, 28 steps lead to 29, the last frame, where the icon is still animating. The
    // step after that completes the cycle, and only then does the stop request take effect.
    for (int i = 0; i < 28; ++i) tray.step();
    EXPECT_TRUE(tray.isAnimating());
    tray.step();
    EXPECT_FALSE(tray.isAnimating());
}
