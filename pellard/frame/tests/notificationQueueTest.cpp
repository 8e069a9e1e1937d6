/*
 * Drives the notification queue through a fake host and a clock set by hand, and compares what was
 * shown and asked for as joined strings. Requests enter through queue(), processQueue() shows the
 * next one that is due, and closing the fake window makes room for another. The queue and the
 * options are shared by the whole process, so a QueueFixture empties the queue and restores
 * options around a test. Later tests call the alert function and the requests' own click and menu
 * handlers directly, without queueing anything.
 */
#include "pellard/frame/tests/notificationTestSupport.h"

#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace notification_test;

namespace {

// Gives distinct addresses for n from 0 to 7, to be used as identities only: the fake host
// compares them, and no Channel object stands behind them.
channels::Channel* notificationQueueFakeChannel(int n) {
    static char channels[8];
    return reinterpret_cast<channels::Channel*>(&channels[n]);
}

// The index is the item's place within its update: index 0 brings the alert, later ones stay
// silent. The id also ends the URL, so id 7 gives one ending in /i7.
std::unique_ptr<NotificationRequest> notificationQueueItem(const std::string& title, uint32_t id = 1, int index = 0,
                                                           channels::Channel* channel = notificationQueueFakeChannel(0),
                                                           bool startup = false) {
    return std::make_unique<NewFeedItemNotificationRequest>(title, "an item", 0, channel, id,
                                                            "http://127.0.0.1/i" + std::to_string(id), index, startup);
}

// One scenario: steps separated by blanks.
//   oX  queue an ordinary request titled X     eX  queue an error titled X
//   p   process the queue                     c   the balloon closes (timer)
//   P   toggle "Pause balloons"               C   "Cancel balloons" (60 s)
//   +N  the clock moves N seconds
// and what the windows showed, in order.
struct Scenario {
    const char* name;
    int cap;
    const char* steps;
    const char* shown;
    // Counts both queues, but not the request on screen: two queued and one shown leave 1.
    size_t left;  // requests still queued at the end
};

// The first character picks the step and the rest is its argument, so "+59" adds 59 to the clock.
// FAIL() returns from this function only, which must therefore return void; the caller goes on to
// its checks.
void notificationQueueRun(QueueFixture& f, const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    NotificationQueue& q = NotificationQueue::instance();
    while (in >> step) {
        const std::string arg = step.substr(1);
        switch (step[0]) {
            case 'o': NotificationRequest::queue(std::make_unique<SimpleNotificationRequest>(arg, "text")); break;
            case 'e': NotificationRequest::queue(std::make_unique<ErrorNotificationRequest>(arg, "text", false)); break;
            case 'p': NotificationRequest::processQueue(); break;
            case 'c': f.host.closeWindow(); break;
            case 'P': q.setPaused(!q.isPaused()); break;
            case 'C': NotificationRequest::purgeQueue(60); break;
            case '+': f.clock += std::stoi(arg); break;
            default: FAIL() << "bad step " << step;
        }
    }
}

// An empty list gives an empty string. Since a blank is the separator, titles used in scenarios
// must not contain one.
std::string notificationQueueJoined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

}  // namespace

TEST(NotificationQueueTest, ScenariosOnTheClock) {
    // Cancel, traced: A shows, C closes it, drops B and holds the queue for 60 s. D is still
    // accepted, but processing at 0 and 59 s shows nothing; at 60 s D appears. With cap 3, A, B
    // and C fill the ordinary queue and D is dropped, while E has a queue of its own and goes
    // first.
    const Scenario scenarios[] = {
        {"an error goes before an older ordinary request", 200, "oA eE p c p c p", "E A", 0},
        {"errors first whatever their age", 200, "oA oB eE eF p c p c p c p c p", "E F A B", 0},
        {"one balloon at a time: an open one holds the rest", 200, "oA oB p p p", "A", 1},
        {"each balloon after the previous one closed", 200, "oA oB oC p c p c p", "A B C", 0},
        {"paused: nothing until it is toggled off", 200, "oA P p p P p", "A", 0},
        {"pausing closes the balloon on screen", 200, "oA oB p P p P p", "A B", 0},
        {"cancel: queues empty, balloon closed, 60 s held back", 200, "oA oB p C oD p +59 p +1 p", "A D", 0},
        {"cap 3: a fourth ordinary request is dropped, an error still queued", 3,
         "oA oB oC oD eE p c p c p c p c p", "E A B C", 0},
        {"cap 0: no limit", 0, "oA oB oC oD oE p c p c p c p c p", "A B C D E", 0},
        {"nothing queued: nothing shown", 200, "p p", "", 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new fixture for each scenario: its destructor empties the queues, undoes a pause or
        // hold and sets the cap back to 200, so nothing left over reaches the next one.
        QueueFixture f;
        options::GlobalOptions::instance().basic().setMaxNotificationQueueLength(s.cap);
        notificationQueueRun(f, s.steps);
        EXPECT_EQ(notificationQueueJoined(f.host.shown), s.shown);
        NotificationQueue& q = NotificationQueue::instance();
        EXPECT_EQ(q.queueSize() + q.errorQueueSize(), s.left);
    }
}

TEST(NotificationQueueTest, CancelSetsTheResumeTimeAndTheFirstLaterCallClearsIt) {
    QueueFixture f;
    NotificationQueue& q = NotificationQueue::instance();
    NotificationRequest::purgeQueue(60);
    EXPECT_EQ(q.resumeTime(), f.clock + 60);
    // Exactly at the resume time the hold is over: from 1,000,000 the clock reaches 1,000,060, and
    // processing resets the time to 0 even with nothing queued.
    f.clock += 60;
    NotificationRequest::processQueue();
    EXPECT_EQ(q.resumeTime(), 0);
}

TEST(NotificationQueueTest, NewItemsOfOneUpdatePlayOneAlertAndShowEachInTurn) {
    QueueFixture f;
    for (int i = 0; i < 3; ++i)
        NotificationRequest::queue(notificationQueueItem("item" + std::to_string(i), 10 + i, i));
    for (int i = 0; i < 3; ++i) {
        NotificationRequest::processQueue();
        // Without closing the window, the next call would show nothing, because an open balloon
        // holds the rest.
        f.host.closeWindow();
    }
    EXPECT_EQ(notificationQueueJoined(f.host.shown), "item0 item1 item2");
    // One alert for three items, from the one with index 0. With no sound files in the fake
    // settings, the built-in sound 301 is played.
    EXPECT_EQ(notificationQueueJoined(f.host.calls), "sound:301 animate");
}

TEST(NotificationQueueTest, DroppedRequestsAtTheirTurnLetTheNextShowInTheSameCall) {
    QueueFixture f;
    channels::Channel* quiet = notificationQueueFakeChannel(1);
    channels::Channel* gone = notificationQueueFakeChannel(2);
    // Only this channel has an entry. For the others the host reports no setting, and their
    // balloons are shown.
    f.host.notify[quiet] = false;
    f.host.deleted.insert(gone);
    f.host.viewed.insert(7);
    testing_support::LogCapture log;
    NotificationRequest::queue(notificationQueueItem("viewed", 7));
    NotificationRequest::queue(notificationQueueItem("quiet", 8, 0, quiet));
    NotificationRequest::queue(notificationQueueItem("fresh", 9));
    NotificationRequest::queue(notificationQueueItem("deleted", 10, 0, gone));
    // The group's lines are logged only while it is enabled, so it is switched on before
    // processing and off again once both calls are done.
    MessageGroup::setEnabledByName("NotificationRequestQueue", true);
    NotificationRequest::processQueue();
    // The viewed and the switched-off request are passed over, without
    // sound for the quiet channel; "fresh" shows.
    EXPECT_EQ(notificationQueueJoined(f.host.shown), "fresh");
    // All four requests have index 0, so a passed-over one that still played its alert would add a
    // second pair here.
    EXPECT_EQ(notificationQueueJoined(f.host.calls), "sound:301 animate");
    f.host.closeWindow();
    // A request of a deleted channel ends the call with its line.
    NotificationRequest::processQueue();
    MessageGroup::setEnabledByName("NotificationRequestQueue", false);
    EXPECT_EQ(notificationQueueJoined(f.host.shown), "fresh");
    EXPECT_EQ(NotificationQueue::instance().queueSize(), 0u);
    const std::string text = log.text();
    EXPECT_NE(text.find("Feed item has already been viewed - abandoning processing: feedItemId=7"), std::string::npos);
    EXPECT_NE(text.find("Notification balloons have been disabled - abandoning processing."), std::string::npos);
    EXPECT_NE(text.find("Skipping notification balloon for deleted channel: \"Gone\""), std::string::npos);
}

TEST(NotificationQueueTest, OptionsThatHoldBalloonsBack) {
    auto& basic = options::GlobalOptions::instance().basic();
    {
        SCOPED_TRACE("start-up items play their alert but show no balloon");
        QueueFixture f;
        basic.setDisableNotificationBalloonsAtStartup(true);
        NotificationRequest::queue(notificationQueueItem("startup", 1, 0, notificationQueueFakeChannel(0), true));
        NotificationRequest::queue(notificationQueueItem("later", 2, 1));
        NotificationRequest::processQueue();
        NotificationRequest::processQueue();
        EXPECT_EQ(notificationQueueJoined(f.host.shown), "later");
        // The alert must come from the start-up item: "later" has index 1 and brings none.
        EXPECT_EQ(notificationQueueJoined(f.host.calls), "sound:301 animate");
    }
    {
        SCOPED_TRACE("an error reaches the error log even with its balloons off");
        QueueFixture f;
        basic.setShowErrorNotificationBalloons(false);
        NotificationRequest::queue(std::make_unique<ErrorNotificationRequest>("E", "text", true));
        // No processQueue() ran, so the log entry is made before the queue is processed, whether
        // or not a balloon will follow.
        EXPECT_EQ(notificationQueueJoined(f.host.calls), "errorLog:E");
        EXPECT_EQ(NotificationQueue::instance().errorQueueSize(), 0u);
    }
    {
        SCOPED_TRACE("ordinary balloons off: not queued");
        QueueFixture f;
        basic.setShowNotificationBalloons(false);
        NotificationRequest::queue(std::make_unique<SimpleNotificationRequest>("A", "text"));
        // The option is applied on entry: the request is refused by queue() rather than skipped at
        // its turn.
        EXPECT_EQ(NotificationQueue::instance().queueSize(), 0u);
    }
    {
        SCOPED_TRACE("the error sound");
        QueueFixture f;
        basic.setPlaySoundOnError(true);
        NotificationRequest::queue(std::make_unique<ErrorNotificationRequest>("E", "text", false));
        NotificationRequest::processQueue();
        EXPECT_EQ(notificationQueueJoined(f.host.calls), "errorLog:E sound:300");
    }
}

TEST(NotificationQueueTest, NewItemAlert) {
    QueueFixture f;
    // The settings read: sound on, the own file, the default file, animate. The own file wins over
    // the default, and with neither the built-in 301 plays. Switching sound off leaves the
    // animation.
    struct Case {
        NewItemAlertSettings settings;
        bool disableAllSound;
        const char* calls;
    } cases[] = {
        {{true, "/s/own.wav", "/s/default.wav", false}, false, "sound:/s/own.wav"},
        {{true, "", "/s/default.wav", true}, false, "sound:/s/default.wav animate"},
        {{true, "", "", true}, false, "sound:301 animate"},
        {{true, "", "", false}, true, ""},
        {{false, "/s/own.wav", "", true}, false, "animate"},
    };
    auto& basic = options::GlobalOptions::instance().basic();
    for (const Case& c : cases) {
        f.host.calls.clear();
        f.host.alert = c.settings;
        basic.setDisableAllSound(c.disableAllSound);
        playNewItemAlert(f.host, notificationQueueFakeChannel(0));
        EXPECT_EQ(notificationQueueJoined(f.host.calls), c.calls);
    }
    // The fixture's destructor does not restore this option, so without this line later tests
    // would run silent.
    basic.setDisableAllSound(false);
}

TEST(NotificationQueueTest, RequestTextsAndDescriptions) {
    // White space is trimmed at both ends, \v and \f included, while inner blanks stay. In the
    // description, bytes outside ASCII appear as hex in angle brackets.
    SimpleNotificationRequest simple("Ti\xC3\xA9tle", " \t\n  two words \r\n\v\f");
    EXPECT_EQ(simple.text(), "two words");
    EXPECT_EQ(simple.description(), "[Ti<C3><A9>tle: two words]");
    EXPECT_EQ(simple.displayTime(), 5);
    EXPECT_TRUE(simple.forceIconLayout());
    EXPECT_EQ(simple.effectiveTitleColour(), 0xC04030);
    // An override replaces the request's own colour from here on.
    simple.setTitleColourOverride(0x123456);
    EXPECT_EQ(simple.effectiveTitleColour(), 0x123456);

    NewFeedItemNotificationRequest newItem("Channel", "Item\n", 0, notificationQueueFakeChannel(0), 5,
                                           "http://127.0.0.1/a b", 0, false);
    EXPECT_EQ(newItem.description(), "[Channel: <http://127.0.0.1/a b>: Item]");
    ErrorNotificationRequest error("E", "x", false);
    EXPECT_EQ(error.getTitleColour(), 0x2020FF);
    EXPECT_FALSE(error.isClickable());
    EXPECT_EQ(error.getMenuId(), -1);
    // The overload with a channel makes the error clickable and gives it a menu; without one the
    // menu id is -1.
    ErrorNotificationRequest channelError("E", "x", notificationQueueFakeChannel(0), false);
    EXPECT_TRUE(channelError.isClickable());
    EXPECT_EQ(channelError.getMenuId(), 698);
}

TEST(NotificationQueueTest, ClicksAndMenuCommands) {
    // The host is handed to each call directly and the queue is not involved, so no fixture is
    // needed.
    FakeHost host;
    NewFeedItemNotificationRequest newItem("C", "I", 0, notificationQueueFakeChannel(0), 5, "http://127.0.0.1/5", 0,
                                           false);
    struct Case {
        int32_t command;
        bool handled;
        const char* calls;
    } itemCases[] = {
        {32869, true, "front openChannel:1:5"},
        {32880, true, "browser:http://127.0.0.1/5"},
        {32894, true, "email:http://127.0.0.1/5"},
        {32870, false, "copy:http://127.0.0.1/5"},
        {99999, false, ""},
    };
    for (const Case& c : itemCases) {
        host.calls.clear();
        // Reset before each command, so a true can only have been set by onMenuCommand(). Copying
        // leaves it false just as an unknown command does; only the recorded calls tell them
        // apart.
        bool handled = false;
        newItem.onMenuCommand(host, c.command, handled);
        EXPECT_EQ(handled, c.handled) << c.command;
        EXPECT_EQ(notificationQueueJoined(host.calls), c.calls) << c.command;
    }
    host.calls.clear();
    host.clipboardWorks = false;
    bool handled = false;
    newItem.onMenuCommand(host, 32870, handled);
    // A failed copy passes the host's error text on to a message box.
    EXPECT_EQ(notificationQueueJoined(host.calls), "copy:http://127.0.0.1/5 message:The clipboard is busy.");

    ErrorNotificationRequest error("E", "x", notificationQueueFakeChannel(0), false);
    // The fake Shift key is never down, hence "lastFeed:1". The last two commands post a message
    // whose number differs from the command's.
    Case errorCases[] = {
        {32888, true, "front lastFeed:1"},
        {33123, true, "post:32831"},
        {32827, true, "post:32832"},
    };
    for (const Case& c : errorCases) {
        host.calls.clear();
        handled = false;
        error.onMenuCommand(host, c.command, handled);
        EXPECT_EQ(handled, c.handled) << c.command;
        EXPECT_EQ(notificationQueueJoined(host.calls), c.calls) << c.command;
    }
    host.calls.clear();
    ConsolidatedNewFeedItemsNotificationRequest items("C", "a\nb", 0, notificationQueueFakeChannel(0), false);
    items.onClick(host);
    // Several items share this balloon, so the channel opens with hint 0 and item id 0 instead of
    // one item's id.
    EXPECT_EQ(notificationQueueJoined(host.calls), "front openChannel:0:0");
}

// A burst far beyond the cap keeps no more than the cap alive, and every
// request shown or dropped is freed: memory stays flat.
TEST(NotificationQueueTest, ABurstOfAThousandKeepsMemoryFlat) {
    QueueFixture f;
    // Differences are compared, since requests from elsewhere may still be alive.
    const int64_t before = NotificationRequest::liveCount();
    for (int i = 0; i < 1000; ++i) NotificationRequest::queue(notificationQueueItem("burst", 100 + i, i));
    // The 800 requests over the cap of 200 are already freed, before any processing.
    EXPECT_EQ(NotificationRequest::liveCount() - before, 200);
    int shown = 0;
    // One per run of the queue (every two seconds in the program).
    while (NotificationQueue::instance().queueSize() > 0) {
        NotificationRequest::processQueue();
        // If a call showed nothing without shortening the queue, the loop would never end; the
        // assertion leaves the test instead.
        ASSERT_TRUE(f.host.window);
        ++shown;
        f.host.closeWindow();
    }
    EXPECT_EQ(shown, 200);
    // The window owns the request it shows, so closing the last one frees the last request.
    EXPECT_EQ(NotificationRequest::liveCount(), before);
}
