/*
 * Runs the notification balloon against a recording host and checks its geometry, look, closing
 * paths and menu, then the hand-over from one balloon to the next. Most tests build a request,
 * show a real window for it with showBalloon() and drive its slots directly instead of waiting for
 * timers. The queue is a singleton that the tests share, so what one block changes in it, or in
 * the fake host, has to be put back before the next block. A balloon goes in two steps: closing it
 * clears the queue's current window at once, and flushDeletes() then frees the window together
 * with its request. The live request count at the end of several tests depends on that second
 * step.
 */
#include "pellard/frame/notificationWindow.h"
#include "pellard/frame/tests/frameTestSupport.h"
#include "pellard/frame/tests/notificationTestSupport.h"

#include <QLabel>
#include <QMenu>
#include <QApplication>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace notification_test;

namespace {

// The address of a static byte stands for a channel. It is the same on every call, so the fake
// host can match it in its set of deleted channels, but there is no channel behind it and nothing
// may read through the pointer.
channels::Channel* someChannel() {
    static char c;
    return reinterpret_cast<channels::Channel*>(&c);
}

// A shown balloon on the fake host; the pointer goes with the event loop.
NotificationWindow* showBalloon(FakeHost& host, std::unique_ptr<NotificationRequest> request,
                                const BalloonOptions& options) {
    // The window takes over the request but gets just the address of the host, so the host has to
    // outlive it. No test deletes the window itself: closing it and then calling flushDeletes()
    // does.
    auto* window = new NotificationWindow(std::move(request), &host, options);
    window->show();
    return window;
}

// A feed item request for the shared fake channel. The 3 comes back in the host's call
// "openChannel:1:3" when the balloon is clicked.
std::unique_ptr<NotificationRequest> item0() {
    return std::make_unique<NewFeedItemNotificationRequest>("Channel", "Item", 0, someChannel(), 3,
                                                            "http://127.0.0.1/3", 0, false);
}

// Qt holds back deleteLater() until control returns to an event loop, and these tests mostly run
// without one. Sending the DeferredDelete events by hand frees closed balloons here, so window
// pointers from before the call are dangling after it.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

// Works on sizes alone, without a window, so the expected numbers do not depend on fonts. The
// short texts need 34 + 40 + 5 = 79 by 14 + 14 + 15 = 43, which the minimum raises to 150 by 50.
// Bottom right is then 1280 - 150 = 1130 and 1000 - 50 = 950, and a centred edge halves that rest:
// 565 or 475.
TEST(NotificationWindowTest, LayoutRules) {
    const QRect work(0, 0, 1280, 1000);
    struct Case {
        QSize title, message;
        int position;
        QSize size;
        QPoint place;
    } cases[] = {
        // Short texts: the least balloon, in the corner the option names.
        {{30, 14}, {40, 14}, 3, {150, 50}, {1130, 950}},
        {{30, 14}, {40, 14}, 0, {150, 50}, {0, 0}},
        {{30, 14}, {40, 14}, 1, {150, 50}, {1130, 0}},
        {{30, 14}, {40, 14}, 2, {150, 50}, {0, 950}},
        {{30, 14}, {40, 14}, 4, {150, 50}, {565, 0}},
        {{30, 14}, {40, 14}, 5, {150, 50}, {1130, 475}},
        {{30, 14}, {40, 14}, 6, {150, 50}, {565, 950}},
        {{30, 14}, {40, 14}, 7, {150, 50}, {0, 475}},
        // A value outside 0 to 7 is bottom right.
        {{30, 14}, {40, 14}, 9, {150, 50}, {1130, 950}},
        // A long message: half the work area wide, never taller than it.
        {{30, 14}, {2000, 3000}, 3, {640, 1000}, {640, 0}},
        // Width from the wider text: 34 + 200 + 5; height 40 + 14 + 15.
        {{200, 14}, {120, 40}, 0, {239, 69}, {0, 0}},
    };
    for (const Case& c : cases) {
        BalloonLayoutInput in;
        in.titleLeft = 34;
        in.title = c.title;
        in.message = c.message;
        in.workArea = work;
        in.position = c.position;
        const BalloonLayout out = computeBalloonLayout(in);
        EXPECT_EQ(out.size, c.size) << c.position;
        EXPECT_EQ(out.position, c.place) << c.position;
        // The title starts 34 from the left and leaves 5 free on the right, hence the 39: in the
        // last case 239 - 39 = 200, just the width of its text.
        EXPECT_EQ(out.titleRect, QRect(34, 5, c.size.width() - 39, c.title.height()));
        // The message begins below the title with 5 above the title and 5 between the two, so a
        // title 14 high puts it at 24.
        EXPECT_EQ(out.messageRect.top(), c.title.height() + 10);
    }
    // A frame larger than computed still touches the right and bottom edges.
    EXPECT_EQ(adjustBalloonPosition({1130, 950}, 3, {150, 50}, {152, 66}), QPoint(1128, 934));
    // Position 0 is anchored at the top left, so a larger frame grows to the right and down and
    // the point stays. Position 2 is anchored at the bottom left: x stays 0 and y becomes 950 + 50
    // - 66 = 934.
    EXPECT_EQ(adjustBalloonPosition({0, 0}, 0, {150, 50}, {152, 66}), QPoint(0, 0));
    EXPECT_EQ(adjustBalloonPosition({0, 950}, 2, {150, 50}, {152, 66}), QPoint(0, 934));
}

// Shows one balloon for each way the layout can be chosen and identifies it by its dialog id: 621
// with an icon label named "1348" beside the text, 620 with a caption bar in its place. The
// options object is carried from block to block, so the order of the blocks matters.
TEST(NotificationWindowTest, BothLayoutsAsScreenshots) {
    QueueFixture f;
    BalloonOptions options;
    options.animationType = 0;
    {
        SCOPED_TRACE("621: the icon beside the text");
        auto request = std::make_unique<NewFeedItemNotificationRequest>(
            "Rivno News", "Version 3.4.1 is out, with a faster archive and new channel packs.", 0, someChannel(), 3,
            "http://127.0.0.1/news/341", 0, false);
        NotificationWindow* w = showBalloon(f.host, std::move(request), options);
        EXPECT_EQ(w->dialogId(), 621);
        // findChild() looks a label up by its object name, so this name is part of what the window
        // has to keep.
        EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("1348")));
        EXPECT_EQ(w->titleLabel()->text(), QStringLiteral("Rivno News"));
        EXPECT_TRUE(w->titleLabel()->font().bold());
        EXPECT_EQ(w->titleLabel()->palette().color(QPalette::WindowText), QColor(48, 64, 192));
        EXPECT_TRUE(w->menuButton());
        EXPECT_TRUE(w->closeButton());
        EXPECT_EQ(NotificationQueue::instance().currentWindow(), w);
        const QImage shot = frame_test::screenshot(w, "notificationBalloon621");
        EXPECT_GE(shot.width(), 150);
        EXPECT_GE(shot.height(), 50);
        w->destroyWindow();
        // The queue must forget the balloon as soon as it is destroyed, before the deferred delete
        // has run. Otherwise it would hold a pointer to a window about to be freed.
        EXPECT_EQ(NotificationQueue::instance().currentWindow(), nullptr);
        flushDeletes();
    }
    {
        SCOPED_TRACE("620: the caption bar carries the icon");
        // Stays set for the plain message in the last block too, which shows that the option alone
        // does not select layout 620.
        options.captionBar = true;
        auto request = std::make_unique<ErrorNotificationRequest>("Can't update \"Example\"",
                                                                  "HTTP error 404: Not Found", someChannel(), false);
        NotificationWindow* w = showBalloon(f.host, std::move(request), options);
        EXPECT_EQ(w->dialogId(), 620);
        EXPECT_FALSE(w->findChild<QLabel*>(QStringLiteral("1348")));
        EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("captionText")));
        EXPECT_EQ(w->titleLabel()->palette().color(QPalette::WindowText), QColor(255, 32, 32));
        const QImage shot = frame_test::screenshot(w, "notificationBalloon620");
        EXPECT_GE(shot.width(), 150);
        w->destroyWindow();
        flushDeletes();
    }
    {
        SCOPED_TRACE("a plain message keeps the icon layout even with the caption bar");
        auto request = std::make_unique<SimpleNotificationRequest>("Rivno", "Rivno has started.");
        NotificationWindow* w = showBalloon(f.host, std::move(request), options);
        EXPECT_EQ(w->dialogId(), 621);
        EXPECT_FALSE(w->menuButton());
        w->destroyWindow();
        flushDeletes();
    }
    // Counts the requests still alive in the whole process. Zero means that each window freed the
    // request it was given, which holds just because every block flushed its deletes.
    EXPECT_EQ(NotificationRequest::liveCount(), 0);
}

// A balloon is as large as its texts and lies whole inside the work area in
// every corner: before, the error of a failed background download near the
// bottom right corner lost the end of its text ("...Couldn't connect to
// server") below or beside the balloon.
TEST(NotificationWindowTest, ALongErrorFitsItsBalloonAndTheBalloonTheScreen) {
    QueueFixture f;
    BalloonOptions options;
    options.animationType = 0;
    const std::string error =
        "Background job error: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
        "(while downloading the latest feed service definitions from http://127.0.0.1:9/SmartSubscribesUrl)";
    // Two runs of 40 and 60 wide letters offer few places to break a line, which makes this title
    // hard to fit in either layout.
    const std::string title = "Can't update \"" + std::string(40, 'W') + " " + std::string(60, 'M') + "\"";
    // Both layouts in all eight positions, 16 balloons in turn. Each is destroyed and flushed
    // before the next is shown, so one balloon at a time is the queue's current window.
    for (const bool captionBar : {false, true})
        for (int position = 0; position <= 7; ++position) {
            SCOPED_TRACE(position);
            SCOPED_TRACE(captionBar);
            options.position = position;
            options.captionBar = captionBar;
            NotificationWindow* w = showBalloon(
                f.host, std::make_unique<ErrorNotificationRequest>(title, error, someChannel(), false), options);
            const QRect work = w->workArea();
            // The frame geometry is tested rather than the client area, because a frame larger
            // than the computed size could still push an edge off the work area.
            EXPECT_TRUE(work.contains(w->frameGeometry()))
                << w->frameGeometry().x() << "," << w->frameGeometry().y() << " " << w->frameGeometry().width() << "x"
                << w->frameGeometry().height();
            for (QLabel* label : {w->messageLabel(), w->titleLabel()}) {
                SCOPED_TRACE(label->text().toStdString());
                // A label's own position is relative to its parent, which need not be the balloon.
                // Mapping its origin to the window makes the rectangle comparable with w->rect().
                const QRect inWindow(label->mapTo(w, QPoint(0, 0)), label->size());
                EXPECT_TRUE(w->rect().contains(inWindow));
                // Lying inside the window is not enough, as a label can still cut its own text. A
                // wrapping label needs the height its text takes at the present width, while a
                // single-line one needs the width of its size hint.
                if (label->wordWrap()) {
                    EXPECT_LE(label->heightForWidth(label->width()), label->height());
                } else {
                    EXPECT_LE(label->sizeHint().width(), label->width());
                }
            }
            if (position == 3) frame_test::screenshot(w, "notificationBalloonLongError");
            w->destroyWindow();
            flushDeletes();
        }
    EXPECT_EQ(NotificationRequest::liveCount(), 0);
}

// Follows a balloon through its ways to close: the timer, the close button, a click on the body
// and a menu command. Just the close button delays the next balloon. The blocks share the fixture,
// the queue and the options, so each undoes the settings that would disturb the next.
TEST(NotificationWindowTest, TimesAnimationAndButtons) {
    QueueFixture f;
    NotificationQueue& q = NotificationQueue::instance();
    BalloonOptions options;
    options.displayTime = 30;
    {
        SCOPED_TRACE("display time 0 takes the option; DisableAllAnimation fades at once");
        options.disableAllAnimation = true;
        auto* w = showBalloon(f.host, item0(), options);
        // The option counts seconds and the window milliseconds: 30 becomes 30000.
        EXPECT_EQ(w->autoCloseMs(), 30000);
        EXPECT_EQ(w->animationType(), 3);
        EXPECT_EQ(w->animationSpeed(), 1);
        // The timer does not close the balloon under its open menu.
        bool stayed = false;
        // Has to be set up before the click, because the click does not return until the menu is
        // closed. The zero timer fires in the menu's own event loop, which is the one moment when
        // the balloon can be tested with its menu open.
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(w->isMenuOpen());
            w->onAutoCloseTimer();
            stayed = q.currentWindow() == w;
            // Without this the menu would stay open and the mouse click below would never return.
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        QTest::mouseClick(w, Qt::RightButton, {}, QPoint(20, w->height() - 10));
        EXPECT_TRUE(stayed);
        EXPECT_FALSE(w->isMenuOpen());
        // The same call that was ignored under the open menu now closes the balloon, so it was the
        // menu that held it.
        w->onAutoCloseTimer();
        EXPECT_EQ(q.currentWindow(), nullptr);
        flushDeletes();
        options.disableAllAnimation = false;
    }
    {
        SCOPED_TRACE("a request's own time; the option's animation");
        auto* w = showBalloon(f.host, std::make_unique<SimpleNotificationRequest>("A", "B"), options);
        // The request brings its own time, so the 30 seconds of the options do not apply.
        EXPECT_EQ(w->autoCloseMs(), 5000);
        EXPECT_EQ(w->animationType(), 2);
        EXPECT_EQ(w->animationSpeed(), 50);
        // The close button holds the queue back 60 seconds.
        w->closeButton()->click();
        EXPECT_EQ(q.currentWindow(), nullptr);
        EXPECT_EQ(q.resumeTime(), f.clock + 60);
        // The queue outlives this block. Left at clock + 60, the resume time would fail the next
        // block, which expects a body click to leave it at 0.
        q.setResumeTime(0);
        flushDeletes();
    }
    {
        SCOPED_TRACE("a click on the body opens the item and does not hold the queue back");
        auto* w = showBalloon(f.host, item0(), options);
        w->onBodyClicked();
        EXPECT_EQ(q.currentWindow(), nullptr);
        EXPECT_EQ(q.resumeTime(), 0);
        // Searched for in the list instead of comparing the whole of it, so other calls the host
        // has recorded do not matter.
        EXPECT_NE(std::find(f.host.calls.begin(), f.host.calls.end(), "openChannel:1:3"), f.host.calls.end());
        flushDeletes();
    }
    {
        SCOPED_TRACE("a click on the balloon of a channel deleted meanwhile only beeps");
        // The previous block left its openChannel call in the list, and the comparison below
        // covers the whole list: one beep and nothing else.
        f.host.calls.clear();
        f.host.deleted.insert(someChannel());
        auto* w = showBalloon(f.host, item0(), options);
        w->onBodyClicked();
        EXPECT_EQ(f.host.calls, std::vector<std::string>{"beep"});
        EXPECT_EQ(q.currentWindow(), nullptr);
        // The later blocks use the same channel pointer and need it to count as existing again.
        f.host.deleted.clear();
        flushDeletes();
    }
    {
        SCOPED_TRACE("the menu: default item; Copy URL leaves it open, Open closes it");
        auto* w = showBalloon(f.host, item0(), options);
        // Builds the menu without opening it, so its entries can be read with no event loop
        // running. The caller owns the result.
        std::unique_ptr<QMenu> menu = w->buildMenu();
        ASSERT_TRUE(menu);
        ASSERT_TRUE(menu->defaultAction());
        EXPECT_EQ(menu->defaultAction()->text(), QStringLiteral("&Open"));
        EXPECT_EQ(menu->actions().size(), 4);
        // The commands go by their numeric ids: 32870 copies the URL and must leave the balloon
        // current, 32869 opens the item and closes it. Copy comes first because the window is
        // finished after Open.
        w->runMenuCommand(32870);
        EXPECT_EQ(q.currentWindow(), w);
        w->runMenuCommand(32869);
        EXPECT_EQ(q.currentWindow(), nullptr);
        flushDeletes();
    }
    {
        SCOPED_TRACE("the error balloon's menu opens the last feed by default");
        auto* w = showBalloon(f.host, std::make_unique<ErrorNotificationRequest>("E", "x", someChannel(), false),
                              options);
        std::unique_ptr<QMenu> menu = w->buildMenu();
        ASSERT_TRUE(menu && menu->defaultAction());
        EXPECT_EQ(menu->defaultAction()->text(), QStringLiteral("Open last &feed"));
        w->destroyWindow();
        flushDeletes();
    }
}

// Uses a host that creates real windows, so queue and balloon are tested together. A balloon on
// show blocks the queue, and closing it does not bring up the next one by itself: processQueue()
// has to be called again.
TEST(NotificationWindowTest, TheQueueShowsARealBalloonAndMovesOnWhenItCloses) {
    // The program's host makes real windows; this one does the same.
    struct RealWindows : FakeHost {
        BalloonOptions options;
        bool showNotificationWindow(std::unique_ptr<NotificationRequest> request) override {
            // The title is read before the request is moved into the window, as the pointer is
            // empty afterwards.
            shown.push_back(request->title());
            (new NotificationWindow(std::move(request), this, options))->show();
            return true;
        }
    };
    RealWindows host;
    NotificationQueue& q = NotificationQueue::instance();
    q.setHost(&host);
    NotificationRequest::queue(std::make_unique<SimpleNotificationRequest>("one", "1"));
    NotificationRequest::queue(std::make_unique<SimpleNotificationRequest>("two", "2"));
    NotificationRequest::processQueue();
    // The cast gives null both for no window and for one of another type, so the assertion after
    // it covers the two cases.
    auto* first = dynamic_cast<NotificationWindow*>(q.currentWindow());
    ASSERT_TRUE(first);
    // A second pass while the first balloon is up must change nothing, and "two" keeps waiting.
    NotificationRequest::processQueue();
    EXPECT_EQ(q.currentWindow(), first);
    first->onAutoCloseTimer();
    NotificationRequest::processQueue();
    auto* second = dynamic_cast<NotificationWindow*>(q.currentWindow());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->request().title(), "two");
    // Shut-down: the purge closes the balloon.
    NotificationRequest::purgeQueue(0);
    EXPECT_EQ(q.currentWindow(), nullptr);
    // Frees the windows while the host they point to still exists. The host is a local object, so
    // the queue, which outlives the test, must let go of it as well.
    flushDeletes();
    q.setHost(nullptr);
    EXPECT_EQ(NotificationRequest::liveCount(), 0);
}
