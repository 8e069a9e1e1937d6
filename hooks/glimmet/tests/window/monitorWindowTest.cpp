// The monitor window in the test program's own process: what it lists,
// how viewed items look or go, what it asks of the host, and its menu.

#include "../glimmetFixture.h"
#include "glimmetSettings.h"
#include "window/feedItemListBox.h"
#include "window/monitorWindow.h"
#include "window/windowServer.h"
#include "windowProtocol.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using glimmet::CMonitorWindow;
using glimmet_test::ChannelFixture;

// One call of the host request sink, kept in order of arrival.
struct HostRequest {
    int32_t message;
    std::vector<int64_t> args;
};

// Runs the event loop until done() holds, for at most half a minute.
bool waitFor(const std::function<bool()>& done) {
    // The condition is tested first, so one that already holds returns without handling any
    // events. Each pass handles events for at most 50 ms, which keeps the deadline checked.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Each test gets its own archive with a feed of four items, the second of them viewed. Requests to
// the host land in a vector instead of leaving the process.
class MonitorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings belong to the whole process; without the reset, flags set by one test, such
        // as those for the locks, would reach the next.
        glimmet::settings() = glimmet::Settings{};
        // The sink holds this fixture's address, so TearDown has to remove it.
        glimmet::setHostRequestSink(
            [this](int32_t message, const std::vector<int64_t>& args) { requests.push_back({message, args}); });
        ids = channel.saveFeed({"Ferry timetable", "Storm warning", "Fish market\nprices", "Lighthouse open day"});
        channel.markViewed({ids[1]});
    }
    void TearDown() override {
        // The window goes first, while the sink still stands; the events it leaves behind are
        // handled last.
        window.reset();
        glimmet::setHostRequestSink(nullptr);
        QApplication::processEvents();
    }

    // Brings a window up step by step, with 41 as the channel's cookie and 5 as the hook's. The
    // parameters are applied before the list is loaded, so the loaded list already leaves out
    // viewed items when asked to.
    CMonitorWindow& open(bool hideReadItems = false) {
        config::IniFileStore request;
        channel.fillRequest(request, "EventName", "ChannelHookAttached", 5);
        request.setString("ChannelHookParameters", "Hide Read Items", hideReadItems ? "1" : "0");
        window = std::make_unique<CMonitorWindow>(request, 41, 5);
        window->create();
        window->applyHookParameters(request);
        window->show();
        window->loadFeedItems();
        return *window;
    }
    QStringList rows() const {
        QStringList texts;
        for (int n = 0; n < window->itemList()->count(); ++n) texts << window->itemList()->item(n)->text();
        return texts;
    }

    ChannelFixture channel;
    std::vector<uint32_t> ids;
    std::unique_ptr<CMonitorWindow> window;
    std::vector<HostRequest> requests;
};

TEST_F(MonitorWindow, ListsTheLastFeedUnderTheChannelsName) {
    CMonitorWindow& w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Harbour news"));
    EXPECT_EQ(rows().size(), 4);
    EXPECT_EQ(rows()[0], QStringLiteral("Ferry timetable"));
    EXPECT_FALSE(w.lastUpdated()->text().isEmpty());
    EXPECT_EQ(w.lastUpdated()->text().count(QLatin1Char('\n')), 0);
    // The index counts the feed's items from 0, so 1 is "Storm warning", marked as viewed in
    // SetUp.
    EXPECT_TRUE(w.isViewedRecord(1));
    EXPECT_FALSE(w.isViewedRecord(0));
    EXPECT_EQ(CMonitorWindow::findMonitorWindow(5), &w);

    // A second window for the cookie leaves the first in the table.
    config::IniFileStore request;
    channel.fillRequest(request, "EventName", "ChannelHookAttached", 5);
    CMonitorWindow other(request, 41, 5);
    other.create();
    EXPECT_EQ(CMonitorWindow::findMonitorWindow(5), &w);

    // RIVNO_SCREENSHOT_DIR has to be set when the test runs, as a path cannot be made from a null
    // pointer.
    std::filesystem::create_directories(std::filesystem::path(std::getenv("RIVNO_SCREENSHOT_DIR")) / "glimmet");
    w.itemList()->setCurrentRow(0);
    QApplication::processEvents();
    const QImage shot = w.grab().toImage();
    shot.save(QString::fromUtf8(std::getenv("RIVNO_SCREENSHOT_DIR")) + QStringLiteral("/glimmet/monitorWindow.png"));
    EXPECT_GT(shot.width(), 300);
    EXPECT_GT(shot.height(), 100);
}

TEST_F(MonitorWindow, ViewedItemsGoWhenHiddenAndComeBackWhenShown) {
    CMonitorWindow& w = open(true);
    // Four items less the viewed one.
    EXPECT_EQ(rows().size(), 3);
    EXPECT_FALSE(rows().contains(QStringLiteral("Storm warning")));

    // Switching the parameter fills the list again at once.
    config::IniFileStore request;
    // fillRequest writes "Hide Read Items" as 0, which is the switch from hidden to shown. No
    // loadFeedItems call follows, so applyHookParameters itself has to refill the list.
    channel.fillRequest(request, "EventName", "ChannelConfigChanged", 5);
    w.applyHookParameters(request);
    EXPECT_FALSE(w.hideReadItems());
    EXPECT_EQ(rows().size(), 4);

    // Always on top only changes the window's band.
    request.setString("ChannelHookParameters", "Always On Top", "1");
    w.applyHookParameters(request);
    EXPECT_TRUE(w.alwaysOnTop());
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(rows().size(), 4);
}

// What is kept is the position, not the item. Row 3 does not exist in a list of two, so nothing is
// current afterwards; row 1 still exists in a list of three and now holds "B".
TEST_F(MonitorWindow, TheSelectedIndexIsKeptAcrossAReload) {
    CMonitorWindow& w = open();
    w.itemList()->setCurrentRow(3);
    channel.saveFeed({"Only one now", "And two"});
    w.loadFeedItems();
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(w.itemList()->currentRow(), -1);
    w.itemList()->setCurrentRow(1);
    channel.saveFeed({"A", "B", "C"});
    w.loadFeedItems();
    EXPECT_EQ(w.itemList()->currentRow(), 1);
    EXPECT_EQ(w.itemList()->currentItem()->text(), QStringLiteral("B"));
}

TEST_F(MonitorWindow, EnterOpensTheSelectedItemOnce) {
    CMonitorWindow& w = open();
    // Nothing selected: only a beep.
    w.runCommand(CMonitorWindow::kOpenItem);
    EXPECT_TRUE(requests.empty());

    // Nothing is hidden here, so row 2 is also the feed's third item and its id is ids[2].
    w.itemList()->setCurrentRow(2);
    QTest::keyClick(w.itemList(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !requests.empty(); }));
    // One more pass over the events gives a second, unwanted request the chance to show before the
    // count is checked.
    QApplication::processEvents();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message, glimmet::protocol::kOpenFeedItem);
    EXPECT_EQ(requests[0].args, (std::vector<int64_t>{41, int64_t(ids[2])}));

    w.runCommand(CMonitorWindow::kUpdateNow);
    w.runCommand(CMonitorWindow::kProperties);
    // Checked without running the event loop: both commands have to send their requests before
    // runCommand returns.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].message, glimmet::protocol::kUpdateChannel);
    EXPECT_EQ(requests[1].args, std::vector<int64_t>{41});
    EXPECT_EQ(requests[2].message, glimmet::protocol::kOpenChannelProperties);
    // The properties request names the hook as well as the channel; the two other kinds carry no
    // hook cookie.
    EXPECT_EQ(requests[2].args, (std::vector<int64_t>{41, 5}));
}

TEST_F(MonitorWindow, ARightClickBelowTheItemsGreysOpenItem) {
    CMonitorWindow& w = open();
    w.itemList()->setCurrentRow(0);
    // The starting values are the failing ones, so a menu that does not come up, or lacks the
    // action, fails the test.
    bool seen = false, openEnabled = true;
    // Queued before the event is sent, because the open menu holds up sendEvent with its own event
    // loop. The timer fires inside that loop, looks at the menu and closes it, which lets the call
    // return.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        seen = true;
        for (QAction* action : menu->actions())
            if (action->objectName() == QStringLiteral("32771")) openEnabled = action->isEnabled();
        menu->close();
    });
    // Five pixels above the lower edge of the list, where its four rows are expected not to reach.
    const QPoint below = w.itemList()->viewport()->mapToGlobal(
        QPoint(10, w.itemList()->viewport()->height() - 5));
    QContextMenuEvent event(QContextMenuEvent::Mouse, w.mapFromGlobal(below), below);
    QApplication::sendEvent(&w, &event);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(openEnabled);
    // The list may take a current row back with the focus; none is selected,
    // so there is nothing to open.
    EXPECT_TRUE(w.itemList()->selectedItems().isEmpty());
    w.runCommand(CMonitorWindow::kOpenItem);
    EXPECT_TRUE(requests.empty());
}

TEST_F(MonitorWindow, ClosingTakesTheWindowOutOfTheTable) {
    CMonitorWindow* w = &open();
    // Ownership is given up because the unique_ptr would otherwise delete the window a second
    // time; TearDown's reset then finds nothing.
    window.release();  // the window deletes itself
    // Compared as a difference, so the check does not depend on how many other windows are in the
    // table.
    const size_t before = CMonitorWindow::windowCount();
    QTest::keyClick(w, Qt::Key_Escape);
    // The table entry is gone as soon as the key is handled, while the object itself lives on
    // until its deferred deletion.
    EXPECT_EQ(CMonitorWindow::windowCount(), before - 1);
    EXPECT_EQ(CMonitorWindow::findMonitorWindow(5), nullptr);
    QPointer<CMonitorWindow> gone(w);
    ASSERT_TRUE(waitFor([&] {
        // A processEvents loop outside a running event loop does not carry out deferred deletions,
        // so they are delivered by hand.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.isNull();
    }));
}

// Runs both modes in one log: open() with lock logging on, then a reload with the locks disabled.
TEST_F(MonitorWindow, TheLockHelpersLogOrDoNothingAsTheHookFileSays) {
    const std::string logFile = channel.dir.file("Glimmet.log");
    glimmet::useLogFile(logFile);
    // Has to be set before open(), as the OnInitDialog() line expected below is logged while the
    // window comes up.
    glimmet::settings().logCritSecs = true;
    open();
    glimmet::settings().logCritSecs = false;
    glimmet::settings().disableCritSecs = true;
    window->loadFeedItems();
    // Closes the log before it is read, and keeps later tests from writing to it.
    glimmet::useLogFile(std::string());
    std::ifstream in(logFile);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    for (const char* line : {"Requesting critical section: OnInitDialog()", "Got critical section: loadFeedItems()",
                             "Releasing critical section.", "enterCriticalSection(): Critical sections have been disabled."})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(rows().size(), 4);
}

// Goes through the window server's own entry, with hook cookie 9. One request file serves several
// operations, and it is saved again when its contents change.
TEST_F(MonitorWindow, ServerRequestsReportMissingFilesAndCopeWithHugeFeeds) {
    glimmet::protocol::Request request{glimmet::protocol::kOpen, std::string(), channel.dir.file("request.ini"), ""};
    config::IniFileStore store;
    channel.fillRequest(store, "EventName", "ChannelHookAttached", 9);
    // Replaces the path from fillRequest with one where no archive exists.
    store.setString("Config", "ArchiveDatabase", channel.dir.file("none.db"));
    store.saveAs(tools::FilePath(request.requestFile), true);
    std::string error;
    EXPECT_FALSE(glimmet::WindowServer::handle(request, error));
    EXPECT_EQ(error, "The archive database does not exist: " + channel.dir.file("none.db"));

    // The window stands all the same, empty; closing it takes it away.
    ASSERT_NE(CMonitorWindow::findMonitorWindow(9), nullptr);
    EXPECT_EQ(CMonitorWindow::findMonitorWindow(9)->itemList()->count(), 0);
    request.operation = glimmet::protocol::kClose;
    EXPECT_TRUE(glimmet::WindowServer::handle(request, error));
    EXPECT_EQ(CMonitorWindow::findMonitorWindow(9), nullptr);

    std::vector<std::string> titles;
    for (int n = 0; n < 20000; ++n) titles.push_back("Item " + std::to_string(n));
    channel.saveFeed(titles);
    // Puts the real archive's path back into the store; the server reads the file, so it has to be
    // saved again as well.
    channel.fillRequest(store, "EventName", "ChannelHookAttached", 9);
    store.saveAs(tools::FilePath(request.requestFile), true);
    request.operation = glimmet::protocol::kOpen;
    EXPECT_TRUE(glimmet::WindowServer::handle(request, error)) << error;
    CMonitorWindow* w = CMonitorWindow::findMonitorWindow(9);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->itemList()->count(), 20000);
    request.operation = glimmet::protocol::kEndUpdate;
    EXPECT_TRUE(glimmet::WindowServer::handle(request, error)) << error;
    // The update lists the same feed again: the count stays at 20000 because the rows are
    // replaced, not added to.
    EXPECT_EQ(w->itemList()->count(), 20000);
    request.operation = glimmet::protocol::kClose;
    EXPECT_TRUE(glimmet::WindowServer::handle(request, error));
    EXPECT_EQ(CMonitorWindow::findMonitorWindow(9), nullptr);
    // Deletes the closed windows now instead of leaving them to a later test; w must not be used
    // after this.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // An operation the server does not know is refused with false.
    request.operation = "explode";
    EXPECT_FALSE(glimmet::WindowServer::handle(request, error));
}

}  // namespace
