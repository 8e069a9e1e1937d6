/*
 * Drives CSystemTray through its menu, its commands and its icon animation. TrayRun gives the tray
 * callbacks that write strings into done and errors, and a FakeSource whose channel entries a test
 * fills in. Its menu() builds a real QMenu, which describe() turns into text lines, so order,
 * default mark, tick and command number are compared in one go. Commands enter through
 * onCommand(), as if picked from the menu. The pause flag and the options are shared by the whole
 * process, so a test that changes one of them sets it back.
 */
#include "pellard/frame/systemTray.h"

#include "pellard/frame/tests/notificationTestSupport.h"
#include "pellard/frame/trayMenuItemHandler.h"
#include "pellard/tests/guiTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace notification_test;

namespace {

// Gives a distinct address for n from 0 to 3 as a channel's identity. No Channel object lies
// behind it, so the pointer may be stored and compared but not dereferenced.
channels::Channel* channelNo(int n) {
    static char c[4];
    return reinterpret_cast<channels::Channel*>(&c[n]);
}

// Hands out a copy of entries at the time of the call, so a test can change the list between two
// menus of the same tray.
struct FakeSource : ITrayChannelSource {
    bool manager = true;
    std::vector<TrayChannelEntry> entries;
    bool hasChannelManager() override { return manager; }
    std::vector<TrayChannelEntry> quickAccessChannels() override { return entries; }
};

// Numbers the items 1 to count and marks those divisible by viewedEvery as viewed: with 10 and 2,
// items 2, 4, 6, 8 and 10. A viewedEvery of 0 leaves them unviewed, and checking it first keeps
// the modulo from dividing by zero.
TrayChannelEntry channelWithItems(const std::string& name, int count, int viewedEvery = 0) {
    TrayChannelEntry e;
    e.channel = channelNo(0);
    e.displayName = name;
    e.hasFeed = true;
    for (int i = 1; i <= count; ++i)
        e.items.push_back({static_cast<uint32_t>(i), "item " + std::to_string(i), viewedEvery && i % viewedEvery == 0});
    return e;
}

// The menu as lines: "-" a separator, "*" before the default entry, "[x]"
// a ticked entry, then the text and the command; sub-menus indented.
std::vector<std::string> describe(const QMenu& menu, const std::string& indent = {}) {
    std::vector<std::string> lines;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            lines.push_back(indent + "-");
            continue;
        }
        // The number comes from the action's commandId property; an action without that property
        // would show up as 0.
        std::string line = indent + (menu.defaultAction() == a ? "*" : "") + (a->isChecked() ? "[x]" : "") +
                           a->text().toStdString() + " " + std::to_string(a->property("commandId").toInt());
        // The parent's line goes in before the recursion, so the entries of a sub-menu follow
        // directly beneath it, two blanks deeper.
        lines.push_back(line);
        if (a->menu())
            for (const std::string& sub : describe(*a->menu(), indent + "  ")) lines.push_back(sub);
    }
    return lines;
}

using SystemTrayLines = std::vector<std::string>;
const SystemTrayLines kFixed = {"*&Open 32844", "Op&tions 32835", "&Pause balloons 33175", "-", "E&xit 32842"};

// Takes the channel lines by value and appends the fixed ones, because channels are expected above
// Open.
SystemTrayLines withFixed(SystemTrayLines lines) {
    lines.insert(lines.end(), kFixed.begin(), kFixed.end());
    return lines;
}

// The member order matters: tray is declared after queue, source, done and errors, so it is
// destroyed before them and what its callbacks write to still exists. The callbacks hold this, so
// a TrayRun must stay where it was built.
struct TrayRun {
    QueueFixture queue;
    FakeSource source;
    std::vector<std::string> done;
    std::vector<std::string> errors;
    std::unique_ptr<CSystemTray> tray;
    TrayRun() {
        CSystemTray::Actions actions;
        actions.mainWindowExists = [] { return true; };
        actions.bringMainFrameToFront = [this] { done.push_back("front"); };
        actions.postCommandToMainFrame = [this](int32_t c) { done.push_back("post:" + std::to_string(c)); };
        // Reads the member when the tray asks, not at construction, so a test can withdraw the
        // permission on a live tray.
        actions.mayOpenOptions = [this] { return mayOpenOptions; };
        actions.requestExit = [this] { done.push_back("exitRequested"); };
        // The channel argument is dropped, so errors tells what was reported but not for which
        // channel.
        actions.reportError = [this](const std::string& title, const std::string& text, channels::Channel*) {
            errors.push_back(title + " / " + text);
        };
        tray = std::make_unique<CSystemTray>(actions, &source);
    }
    SystemTrayLines menu() {
        QMenu m;
        tray->buildMenu(m);
        return describe(m);
    }
    bool mayOpenOptions = true;
};

}  // namespace

TEST(SystemTrayTest, FixedEntriesAndPauseBalloons) {
    TrayRun run;
    EXPECT_EQ(run.menu(), kFixed);
    // The same command switches the pause on and off again; the tick is worked out when the next
    // menu is built.
    run.tray->onCommand(CSystemTray::kCmdPauseBalloons);
    EXPECT_TRUE(NotificationQueue::instance().isPaused());
    EXPECT_EQ(run.menu(),
              SystemTrayLines({"*&Open 32844", "Op&tions 32835", "[x]&Pause balloons 33175", "-", "E&xit 32842"}));
    run.tray->onCommand(CSystemTray::kCmdPauseBalloons);
    EXPECT_FALSE(NotificationQueue::instance().isPaused());
    // The default entry is drawn bold by the menu itself.
    QMenu m;
    run.tray->buildMenu(m);
    ASSERT_TRUE(m.defaultAction());
    EXPECT_EQ(m.defaultAction()->property("commandId").toInt(), CSystemTray::kCmdOpen);

    // With DisableTrayMenu no channel is listed and the tick is never set.
    gui_test::DebugSwitches debug;
    debug.set("DisableTrayMenu", "1");
    run.source.entries = {channelWithItems("News", 2)};
    // Paused on purpose: without the switch the menu would now carry a tick as well as the News
    // entries, so equality with kFixed proves that both are suppressed.
    NotificationQueue::instance().setPaused(true);
    EXPECT_EQ(run.menu(), kFixed);
    NotificationQueue::instance().setPaused(false);
}

TEST(SystemTrayTest, PausingClosesTheBalloonOnScreen) {
    TrayRun run;
    NotificationRequest::queue(std::make_unique<SimpleNotificationRequest>("A", "a"));
    NotificationRequest::processQueue();
    // The balloon must be up before the command; otherwise the check after pausing would pass
    // without proving anything.
    ASSERT_TRUE(run.queue.host.window);
    run.tray->onCommand(CSystemTray::kCmdPauseBalloons);
    EXPECT_FALSE(run.queue.host.window);
    run.tray->onCommand(CSystemTray::kCmdPauseBalloons);
}

// Command numbers start at 5000 and are given out in sequence: the channel, its listed items, then
// the entry that opens its sub-menu. They are independent of item ids: with the even items passed
// over, item 5 gets 5003.
TEST(SystemTrayTest, ChannelEntries) {
    struct Case {
        const char* name;
        std::vector<TrayChannelEntry> entries;
        SystemTrayLines lines;
    };
    TrayChannelEntry three = channelWithItems("News", 10);
    three.maxItems = 3;
    TrayChannelEntry unreadOnly = channelWithItems("News", 10, 2);  // even items viewed
    unreadOnly.maxItems = 3;
    unreadOnly.unreadOnly = true;
    // The channel takes 5000 and its five items 5001 to 5005, so the entry opening the sub-menu
    // gets 5006. Viewed items are listed too, while the title counts just the unread ones, here
    // items 1 and 2.
    TrayChannelEntry sub = channelWithItems("News", 5);
    for (auto& i : sub.items) i.viewed = i.id > 2;  // two unread of five
    sub.subMenus = true;
    TrayChannelEntry one = channelWithItems("Blog", 1);
    one.subMenus = true;
    TrayChannelEntry empty = channelWithItems("Quiet", 0);
    empty.subMenus = true;
    TrayChannelEntry broken = channelWithItems("Broken", 0);
    broken.hasFeed = false;
    broken.loadError = "The archive is locked.";
    // With two channels, numbering follows the source's list but position does not: News takes
    // 5000 to 5003, then Quiet gets 5004 and is placed on top.
    const Case cases[] = {
        {"the first three items in feed order", {three},
         withFixed({"News 5000", "item 1 5001", "item 2 5002", "item 3 5003", "-"})},
        {"viewed items passed over and not counted", {unreadOnly},
         withFixed({"News 5000", "item 1 5001", "item 3 5002", "item 5 5003", "-"})},
        {"a sub-menu with the unread count", {sub},
         withFixed({"News (2 unread items) 5006", "  News 5000", "  item 1 5001", "  item 2 5002", "  item 3 5003",
                    "  item 4 5004", "  item 5 5005", "-"})},
        {"one unread item", {one}, withFixed({"Blog (1 unread item) 5002", "  Blog 5000", "  item 1 5001", "-"})},
        {"no items: a plain channel entry", {empty}, withFixed({"Quiet 5000", "-"})},
        {"the last channel added comes first", {three, empty},
         withFixed({"Quiet 5004", "-", "News 5000", "item 1 5001", "item 2 5002", "item 3 5003", "-"})},
        {"a feed that cannot be loaded: listed without items", {broken}, withFixed({"Broken 5000", "-"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayRun run;
        run.source.entries = c.entries;
        EXPECT_EQ(run.menu(), c.lines);
        // A load error must also reach reportError(). Looking at the first entry is enough, as the
        // case with an error has a single entry.
        if (!c.entries.front().loadError.empty()) {
            EXPECT_EQ(run.errors,
                      std::vector<std::string>({"Can't load system tray feed items for Broken. / The archive is locked."}));
        }
    }
    // Without a channel manager only the fixed entries.
    TrayRun run;
    run.source.entries = {three};
    run.source.manager = false;
    EXPECT_EQ(run.menu(), kFixed);
}

TEST(SystemTrayTest, DynamicEntriesRunTheirHandlersUntilTheNextMenu) {
    TrayRun run;
    run.source.entries = {channelWithItems("News", 2)};
    (void)run.menu();
    // One channel and two items make three handlers: 5000 for the channel, 5001 and 5002 for items
    // 1 and 2.
    EXPECT_EQ(run.tray->handlerCount(), 3u);
    auto* item = dynamic_cast<FeedItemMenuItemHandler*>(run.tray->handlerFor(5002));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getItemId(), 2u);
    EXPECT_TRUE(dynamic_cast<ChannelMenuItemHandler*>(run.tray->handlerFor(5000)));
    // Ids outside the entries do nothing; the next menu replaces them.
    run.tray->onCommand(5999);
    run.tray->onCommand(4999);
    run.source.entries.clear();
    (void)run.menu();
    EXPECT_EQ(run.tray->handlerFor(5000), nullptr);
}

TEST(SystemTrayTest, FixedCommands) {
    TrayRun run;
    run.tray->onCommand(CSystemTray::kCmdOpen);
    run.tray->onDoubleClick();
    run.tray->onCommand(CSystemTray::kCmdOptions);
    // The second Options command must leave no trace: neither "front" nor "post" is added to done.
    run.mayOpenOptions = false;
    run.tray->onCommand(CSystemTray::kCmdOptions);
    // The exit is requested before the command is posted, and the posted number, 57665, differs
    // from the 32842 in the menu.
    run.tray->onCommand(CSystemTray::kCmdExit);
    EXPECT_EQ(run.done, std::vector<std::string>({"front", "post:32844", "front", "post:32844", "front", "post:32835",
                                                   "exitRequested", "post:57665"}));
}

TEST(SystemTrayTest, AnimationCyclesOverTheThirtyFrames) {
    TrayRun run;
    ASSERT_TRUE(run.tray->loadAnimationIcons());
    EXPECT_EQ(run.tray->frameCount(), 30u);
    // The test moves this clock by hand, so the time limit further down is reached without
    // waiting.
    int64_t now = 100;
    run.tray->setClock([&] { return now; });
    run.tray->animate(100);
    EXPECT_TRUE(run.tray->isAnimating());
    // The first tick shows the second frame; frame 0 follows the last.
    run.tray->step();
    EXPECT_EQ(run.tray->frameIndex(), 1);
    // The tray stands at frame 1, and 1 + 29 = 30 wraps round to 0.
    for (int i = 0; i < 29; ++i) run.tray->step();
    EXPECT_EQ(run.tray->frameIndex(), 0);
    // The focus comes back: the cycle ends, then the animation stops.
    run.tray->setStopAtEndOfCycle(true);
    // From frame 0, 29 steps lead to frame 29, still inside the cycle; the thirtieth completes it.
    for (int i = 0; i < 29; ++i) run.tray->step();
    EXPECT_TRUE(run.tray->isAnimating());
    run.tray->step();
    EXPECT_FALSE(run.tray->isAnimating());
    // A time limit stops it at the next tick after the limit.
    run.tray->animate(100);
    run.tray->setTimeLimit(5);
    // The clock goes from 100 to 106, past the limit of 5, and the timer's handler is then called
    // directly.
    now += 6;
    run.tray->onAnimationTimer();
    EXPECT_FALSE(run.tray->isAnimating());
}

TEST(SystemTrayTest, StartTrayAnimationOncePerRun) {
    TrayRun run;
    ASSERT_TRUE(run.tray->loadAnimationIcons());
    // startTrayAnimation() is not told which tray to use, so the checks below mean something only
    // if the current instance is this run's tray.
    ASSERT_EQ(CSystemTray::instance(), run.tray.get());
    startTrayAnimation();
    EXPECT_TRUE(run.tray->isAnimating());
    run.tray->step();
    run.tray->step();
    // A second new item while it runs changes nothing.
    startTrayAnimation();
    EXPECT_EQ(run.tray->frameIndex(), 2);
    run.tray->stopAnimation();
    auto& basic = options::GlobalOptions::instance().basic();
    // Set in the shared options and put back at the end, since it would also block the animation
    // in later tests.
    basic.setDisableAllAnimation(true);
    startTrayAnimation();
    EXPECT_FALSE(run.tray->isAnimating());
    basic.setDisableAllAnimation(false);
}

// On a desktop without a notification area (the offscreen platform has
// none) the tray is made without its icon and every icon operation is
// harmless.
TEST(SystemTrayTest, NoTrayNoIcon) {
    TrayRun run;
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
    EXPECT_FALSE(run.tray->create(std::string(200, 'R'), QIcon()));
    EXPECT_FALSE(run.tray->isIconAdded());
    // The 200 characters passed in are cut to 127, even though no icon was added to show them.
    EXPECT_EQ(run.tray->tooltip().size(), 127u);
    ASSERT_TRUE(run.tray->loadAnimationIcons());
    run.tray->animate(100);
    run.tray->step();
    run.tray->stopAnimation();
}
