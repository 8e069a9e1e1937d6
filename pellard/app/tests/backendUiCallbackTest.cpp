#include "net/url.h"
#include "pellard/app/backendUiCallback.h"
#include "pellard/app/feedEngineNotify.h"
#include "pellard/shell/eventForwarder.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/guiMessagePump.h"

#include "pellard/app/tests/bridgeTestSupport.h"
#include "pellard/tests/guiTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace {

using namespace bridge_test;
using bridgeMessages::id;
using uiLib::MessageBus;
using uiLib::MessageId;

BackendUiCallback& ui() { return BackendUiCallback::instance(); }

// Gives the same address on each call, because the dummy is static, so a pointer sent from one
// thread can be compared with a fresh call on another.
channels::Channel* fakeChannel() {
    // Only carried and compared, never followed.
    static int dummy;
    return reinterpret_cast<channels::Channel*>(&dummy);
}

// Runs f on an engine thread and waits for it without letting the GUI
// thread dispatch: whatever f posted is still queued afterwards.
void onEngineThreadWithoutDispatch(const std::function<void()>& f) {
    std::thread engine(f);
    // The GUI thread is blocked here, so a sent message cannot be handled meanwhile. A blocking
    // send inside f has to give up by its own time-out or be refused, otherwise this join would
    // not return.
    engine.join();
}

// Runs f on an engine thread while the GUI thread dispatches.
void onEngineThread(const std::function<void()>& f) {
    // Atomic because the engine thread sets it while the GUI thread polls it. It is declared
    // before the thread, which holds it by reference, and the join below keeps it alive long
    // enough.
    std::atomic<bool> done{false};
    std::thread engine([&] {
        f();
        done = true;
    });
    // Waiting this way keeps the event loop turning, which a blocking send in f needs to get its
    // answer. EXPECT rather than ASSERT matters: an early return would destroy a joinable
    // std::thread and terminate the process.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
    engine.join();
}

// Runs the calls one at a time with the GUI thread held, then lets it dispatch and compares the
// one message that arrived. The arguments may be temporaries, such as the net::Url ones, which are
// gone by the time the handler runs, so the text must have been copied into the payload.
TEST(BackendUiCallbackTest, PostedOperationsReturnAtOnceAndCarryTheirArgumentsAsCopies) {
    struct Case {
        const char* name;
        std::function<void()> call;
        MessageId id;
        int64_t wParam;
        std::string text;
    };
    // The wizard's two flags share one wParam: the first is bit 0 and the second bit 16, so (1, 0)
    // arrives as 1 and (1, 1) as 0x10001. The three channel report calls expect the same message
    // id. The "|" in the addToWorkpad text is put in by the fake frame, which joins the payload's
    // two fields.
    const Case cases[] = {
        {"onWorkpadItemsChanged", [] { ui().refreshWorkpadBar("wp-1"); }, bridgeMessages::kWorkpadItemsChanged, 0,
         "wp-1"},
        {"bringToFront", [] { ui().bringToFront(); }, id(bridgeMessages::kBringToFront), 0, ""},
        {"onChannelConfigChanged", [] { ui().refreshChannel(fakeChannel(), true); },
         bridgeMessages::kChannelConfigChanged, 1, ""},
        {"startNewChannelWizard(true, false)",
         [] { ui().startNewChannelWizard(1, 0, net::Url("https://example.org/rss")); },
         id(bridgeMessages::kStartNewChannelWizard), 1, "https://example.org/rss"},
        {"startNewChannelWizard(true, true)",
         [] { ui().startNewChannelWizard(1, 1, net::Url("https://example.org/rss")); },
         id(bridgeMessages::kStartNewChannelWizard), 0x10001, "https://example.org/rss"},
        {"startOpmlDialog", [] { ui().startOpmlDialog(net::Url("https://example.org/list.opml")); },
         id(bridgeMessages::kStartOpmlDialog), 0, "https://example.org/list.opml"},
        {"onChannelReportAdded", [] { ui().onChannelReportsChanged(0); }, bridgeMessages::kChannelReportsChanged, 0,
         ""},
        {"onChannelReportChanged", [] { ui().onChannelReportChanged(0); }, bridgeMessages::kChannelReportsChanged, 0,
         ""},
        {"onChannelReportDeleted", [] { ui().onChannelReportDeleted(0); }, bridgeMessages::kChannelReportsChanged, 0,
         ""},
        {"onWorkpadAdded", [] { ui().onWorkpadsChanged(0); }, bridgeMessages::kWorkpadAdded, 0, ""},
        {"onWorkpadChanged", [] { ui().onWorkpadChanged("wp-2"); }, bridgeMessages::kWorkpadChanged, 0, "wp-2"},
        {"onWorkpadDeleted", [] { ui().onWorkpadDeleted("wp-3"); }, bridgeMessages::kWorkpadDeleted, 0, "wp-3"},
        {"addToWorkpad", [] { ui().addToWorkpad("wp-4", "https://example.org/a\nA title"); },
         id(bridgeMessages::kAddToWorkpad), 0, "wp-4|https://example.org/a\nA title"},
        {"onChannelDeleted off the GUI thread", [] { ui().onChannelDeleted(fakeChannel()); },
         bridgeMessages::kChannelDeleted, 0, ""},
        {"saveGlobalOptions", [] { FeedEngineNotify::instance().saveGlobalOptions(true); },
         bridgeMessages::kSaveGlobalOptions, 1, ""},
    };
    MainFrameOnBus bus;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onEngineThreadWithoutDispatch(c.call);
        // n is the number of messages handled for earlier rows, so a difference of 0 means this
        // row's message is still queued. The check has to come before waitFor, which starts
        // dispatching and raises n by one.
        EXPECT_EQ(0, bus.frame.count.load() - n) << "handled before the GUI thread dispatched";
        ASSERT_TRUE(bus.waitFor(++n));
        FakeMainFrame::Got got = bus.frame.all().back();
        // Names are compared instead of ids so that a failure tells which two messages were mixed
        // up.
        EXPECT_EQ(MessageBus::instance().messageName(c.id), MessageBus::instance().messageName(got.id));
        EXPECT_EQ(c.wParam, got.wParam);
        EXPECT_EQ(c.text, got.text);
    }
    // The frame counts each message it gets on a thread other than the GUI thread. Zero after the
    // whole table shows that the posts really changed threads.
    EXPECT_EQ(0, bus.frame.offThread.load());
}

TEST(BackendUiCallbackTest, AnActivityLineTravelsWithItsTimeInThirtyTwoBits) {
    MainFrameOnBus bus;
    // The clock is cut to 32 bits and widened again without sign, the form expected in wParam. A
    // time above 2147483647 thus stays positive and the two values remain comparable.
    const auto before = static_cast<int64_t>(static_cast<uint32_t>(std::time(nullptr)));
    onEngineThreadWithoutDispatch([] { FeedEngineNotify::instance().addActivityLogMsg("Updated 3 channels"); });
    ASSERT_TRUE(bus.waitFor(1));
    FakeMainFrame::Got got = bus.frame.all().back();
    EXPECT_EQ(id(bridgeMessages::kAddActivityLogMsg), got.id);
    EXPECT_EQ("Updated 3 channels", got.text);
    EXPECT_GE(got.wParam, before);
    // The upper bound leaves an hour for a slow run, yet still catches a value that is not a time
    // in seconds.
    EXPECT_LE(got.wParam, before + 3600);
}

// Reads the target's record on the engine thread straight after the call, before anything else can
// happen there. A merely posted message could still be queued at that moment, so finding it
// recorded shows that the call waited for its handler.
TEST(BackendUiCallbackTest, SentOperationsReturnOnlyAfterTheirHandlerRan) {
    struct Case {
        const char* name;
        std::function<void()> call;
        MessageId id;
        bool toPane;
    };
    const Case cases[] = {
        {"openInDefaultBrowser", [] { ui().openInDefaultBrowser(net::Url("https://example.org/"), false); },
         id(bridgeMessages::kOpenInDefaultBrowser), false},
        {"openInBrowserTab", [] { ui().openInBrowserTab(false, net::Url("https://example.org/")); },
         id(bridgeMessages::kOpenInBrowserTab), false},
        {"openChannel",
         [] {
             std::string status = "OK";
             ui().openChannel(status, 7);
         },
         id(bridgeMessages::kOpenChannel), false},
        {"openItem", [] { ui().openItem("12", "lci=3&cs=1"); }, id(bridgeMessages::kOpenItem), false},
        {"refreshChannelTree", [] { ui().refreshWorkpadsPane(0); }, bridgeMessages::kRefreshChannelTree, true},
        {"onChannelFolderDeleted", [] { ui().showWorkpadItem(5); }, bridgeMessages::kChannelFolderDeleted, true},
    };
    MainFrameOnBus bus;
    // A second recording window, separate from the main frame, so that a message sent to the wrong
    // one of the two is missed by the count below.
    FakeMainFrame pane;
    bus.host.pane = MessageBus::instance().addWindow(&pane, "My Channels");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMainFrame& target = c.toPane ? pane : bus.frame;
        std::atomic<size_t> seenAtReturn{0};
        onEngineThread([&] {
            c.call();
            seenAtReturn = target.countOf(c.id);
        });
        // countOf looks at everything the window has received since the start of the test. One is
        // the right total because no id occurs twice in the table.
        EXPECT_EQ(1u, seenAtReturn.load());
    }
    // The pane is declared after the bus fixture and so is destroyed before it. Without this
    // removal the bus would still hold its address while the fixture's destructor processes
    // events.
    MessageBus::instance().removeWindow(bus.host.pane);
}

TEST(BackendUiCallbackTest, TheErrorTextOfASentCallComesBackToTheCaller) {
    MainFrameOnBus bus;
    // Plays the handler's part on the GUI thread: it fills in the error object that the payload
    // points to. The channel id 7 travels in wParam, which is how it gets into the expected text.
    bus.frame.inspect = [](const FakeMainFrame::Got& got, std::unique_ptr<uiLib::MessagePayload>& payload) {
        if (got.id != id(bridgeMessages::kOpenChannel)) return int64_t{0};
        auto* open = dynamic_cast<bridgeMessages::OpenChannelPayload*>(payload.get());
        open->error->text = "Can't find the channel: lci=" + std::to_string(got.wParam);
        open->error->set = true;
        return int64_t{0};
    };
    std::string status = "OK";
    onEngineThread([&] { ui().openChannel(status, 7); });
    EXPECT_EQ("Can't find the channel: lci=7", status);
}

TEST(BackendUiCallbackTest, ASendThatTimesOutLeavesTheCallerAloneAndItsMessageIsFreedUnread) {
    MainFrameOnBus bus;
    gui_test::DebugSwitches switches;
    // Shortens the wait, since the helper's join lasts as long as the blocked send does.
    switches.set(kBridgeSendTimeoutKey, "50");
    std::string status = "OK";
    // The GUI thread does not dispatch while it waits: the send times out.
    onEngineThreadWithoutDispatch([&] { ui().openChannel(status, 7); });
    EXPECT_EQ("OK", status);
    // Dispatches what the timed-out call left in the queue. The frame's count stays 0, so the late
    // message was not handed to it, and a pending count of 0 shows it did not stay behind either.
    QCoreApplication::processEvents();
    EXPECT_EQ(0, bus.frame.count.load());
    EXPECT_EQ(0u, MessageBus::instance().pendingCount());
}

TEST(BackendUiCallbackTest, SendsAndPostsAreRefusedOnceShutDownBegan) {
    {
        // The inner scope makes the fixture unregister its frame while the bus is still shut down.
        // Only then is the bus reset.
        MainFrameOnBus bus;
        MessageBus::instance().beginShutdown();
        std::string status = "OK";
        onEngineThreadWithoutDispatch([&] {
            ui().openChannel(status, 7);  // returns at once, no time-out
            ui().openItem("12", "lci=0&cs=0");
            ui().bringToFront();
        });
        EXPECT_EQ("OK", status);
        QCoreApplication::processEvents();
        EXPECT_EQ(0, bus.frame.count.load());
    }
    // Back to an open bus for the tests that follow.
    MessageBus::instance().reset();
}

TEST(BackendUiCallbackTest, WithoutAMainWindowNothingIsDoneAndNothingIsLeftBehind) {
    MainFrameOnBus bus;
    // A handle of 0 stands for no window. The frame itself stays registered on the bus under the
    // fixture's own handle, so a message that got through would still have somewhere to arrive.
    // The host's pane handle is 0 from the start, which covers refreshWorkpadsPane.
    bus.host.mainWindow = 0;
    std::string status = "OK";
    onEngineThreadWithoutDispatch([&] {
        ui().openChannel(status, 7);
        ui().openInBrowserTab(false, net::Url("https://example.org/"));
        ui().bringToFront();
        ui().addToWorkpad("wp", "https://example.org/");
        ui().refreshWorkpadsPane(0);
        FeedEngineNotify::instance().saveGlobalOptions(false);
        FeedEngineNotify::instance().addActivityLogMsg("line");
    });
    EXPECT_EQ("OK", status);
    EXPECT_EQ(0u, MessageBus::instance().pendingCount());
}

TEST(BackendUiCallbackTest, OpenItemSendsTheRequestsThatParseAndDropsTheOthers) {
    struct Case {
        const char* itemId;
        const char* request;
        bool sent;
        uint32_t item, channel;
        bool flag;
    };
    // The item id must be a whole number from 1 to 4294967295: the largest is sent, one more is
    // dropped, and so are 0, an empty id and "12x". An empty request is accepted and gives channel
    // 0 and a false flag, but a non-numeric lci or an unknown key drops the whole call.
    const Case cases[] = {
        {"12", "lci=3&cs=1", true, 12, 3, true},
        {"12", "lci=0&cs=0", true, 12, 0, false},
        {"4294967295", "", true, 4294967295u, 0, false},
        {"", "lci=3&cs=1", false, 0, 0, false},
        {"0", "lci=3", false, 0, 0, false},
        {"12x", "lci=3", false, 0, 0, false},
        {"4294967296", "lci=3", false, 0, 0, false},
        {"12", "lci=abc&cs=1", false, 0, 0, false},
        {"12", "lci=3&other=1", false, 0, 0, false},
    };
    MainFrameOnBus bus;
    uint32_t item = 0, channel = 0;
    bool flag = false;
    bus.frame.inspect = [&](const FakeMainFrame::Got&, std::unique_ptr<uiLib::MessagePayload>& payload) {
        if (auto* open = dynamic_cast<bridgeMessages::OpenItemPayload*>(payload.get())) {
            item = open->itemId;
            channel = open->localChannelId;
            flag = open->flag;
        }
        return int64_t{0};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.itemId) + " " + c.request);
        // Dropped rows add nothing to the count, so the row number cannot serve as the expected
        // total and each row is measured against its own start.
        const int before = bus.frame.count.load();
        onEngineThread([&] { ui().openItem(c.itemId, c.request); });
        EXPECT_EQ(c.sent ? 1 : 0, bus.frame.count.load() - before);
        // After a dropped row the three variables still hold the values of the last request that
        // was sent, so comparing them would mean nothing.
        if (!c.sent) continue;
        EXPECT_EQ(c.item, item);
        EXPECT_EQ(c.channel, channel);
        EXPECT_EQ(c.flag, flag);
    }
}

TEST(BackendUiCallbackTest, OnChannelDeletedOnTheGuiThreadIsHandledBeforeItReturns) {
    MainFrameOnBus bus;
    // The test body is on the GUI thread and dispatches nothing between the call and the check. A
    // count of 1 therefore means the handler ran inside the call.
    ui().onChannelDeleted(fakeChannel());
    EXPECT_EQ(1u, bus.frame.countOf(bridgeMessages::kChannelDeleted));
    ui().onChannelAdded(fakeChannel());
    EXPECT_EQ(1u, bus.frame.countOf(id(bridgeMessages::kChannelAdded)));
    // From another thread both are posted and return first.
    onEngineThreadWithoutDispatch([] {
        ui().onChannelDeleted(fakeChannel());
        ui().onChannelAdded(fakeChannel());
    });
    EXPECT_EQ(1u, bus.frame.countOf(bridgeMessages::kChannelDeleted));
    // Two messages were handled directly and two were posted, hence 4. Until this wait dispatches,
    // the deleted count stays at 1.
    ASSERT_TRUE(bus.waitFor(4));
    EXPECT_EQ(2u, bus.frame.countOf(id(bridgeMessages::kChannelAdded)));
}

TEST(BackendUiCallbackTest, TheMainFramesEndOfAnAddedOrDeletedChannelFiresTheUiEvent) {
    struct Receiver : UiEventHandler {
        std::string getHandlerName() const override { return "Receiver"; }
        void onChannelCreated(const ChannelCreatedUiEvent& e) override { created.push_back(e.getChannel()); }
        void onChannelDeleted(const ChannelDeletedUiEvent& e) override { deleted.push_back(e.getChannel()); }
        std::vector<channels::Channel*> created, deleted;
    } receiver;
    struct TreeHost : FakeHost {
        void updateChannelTreeEntry(channels::Channel* channel) override { updated.push_back(channel); }
        std::vector<channels::Channel*> updated;
    } host;
    setAppBridgeHost(&host);
    UiHandler::select(1);
    UiHandler::getCurrent()->addEventHandler(&receiver);
    static std::atomic<int> beeps{0};
    beeps = 0;
    frameSettings::setBeepHook([] { ++beeps; });
    std::unique_ptr<uiLib::MessagePayload> added = std::make_unique<bridgeMessages::ChannelPayload>(fakeChannel());
    std::unique_ptr<uiLib::MessagePayload> deleted = std::make_unique<bridgeMessages::ChannelPayload>(fakeChannel());
    std::unique_ptr<uiLib::MessagePayload> foreign = std::make_unique<uiLib::TPayload<int>>(1);
    std::unique_ptr<uiLib::MessagePayload> none;
    EXPECT_TRUE(handleChannelMessage(id(bridgeMessages::kChannelAdded), added));
    EXPECT_TRUE(handleChannelMessage(bridgeMessages::kChannelDeleted, deleted));
    EXPECT_TRUE(handleChannelMessage(bridgeMessages::kChannelDeleted, foreign));
    EXPECT_TRUE(handleChannelMessage(id(bridgeMessages::kChannelAdded), none));
    EXPECT_FALSE(handleChannelMessage(bridgeMessages::kWorkpadAdded, none));
    EXPECT_EQ(std::vector<channels::Channel*>{fakeChannel()}, receiver.created);
    EXPECT_EQ(std::vector<channels::Channel*>{fakeChannel()}, receiver.deleted);
    EXPECT_EQ(std::vector<channels::Channel*>{fakeChannel()}, host.updated);
    EXPECT_EQ(2, beeps.load());
    frameSettings::setBeepHook(nullptr);
    UiHandler::getCurrent()->removeEventHandler(&receiver);
    setAppBridgeHost(nullptr);
}

struct FakeChannelWindow : IChannelWindowState {
    bool copyItemListIds(feedEngine::ItemIdList& out) override {
        // Returns before touching out, which lets the test below check that the caller's list
        // survives a refusal. The ids 3, 1, 2 are deliberately unsorted, so a reordered copy would
        // show.
        if (!hasItemList) return false;
        out = {3, 1, 2};
        return true;
    }
    void copyItemIdSet(feedEngine::ItemIdSet& out) override { out = {7, 8}; }
    void setAsyncItemContentRequestId(uint32_t id) override { requestId = id; }
    bool hasItemList = true;
    uint32_t requestId = 0;
};

TEST(BackendUiCallbackTest, WindowStateIsReadOnTheCallersThreadOnlyFromAnOpenWindow) {
    MainFrameOnBus bus;
    FakeChannelWindow window;
    feedEngine::ItemIdList list{9};
    feedEngine::ItemIdSet set{1, 2, 3};
    // No window: false, and the caller's data stays.
    EXPECT_FALSE(ui().getDisplayedFeedItems(fakeChannel(), list));
    EXPECT_FALSE(ui().getChannelWindowNewItems(fakeChannel(), set));
    EXPECT_EQ(feedEngine::ItemIdList{9}, list);
    EXPECT_EQ((feedEngine::ItemIdSet{1, 2, 3}), set);
    // The host needs both fields: it reaches the window only when one is set and the channel asked
    // for equals windowChannel. That is also why the null channel further down gets false.
    bus.host.window = &window;
    bus.host.windowChannel = fakeChannel();
    window.hasItemList = false;
    EXPECT_FALSE(ui().getDisplayedFeedItems(fakeChannel(), list));
    EXPECT_EQ(feedEngine::ItemIdList{9}, list);
    window.hasItemList = true;
    EXPECT_TRUE(ui().getDisplayedFeedItems(fakeChannel(), list));
    EXPECT_EQ((feedEngine::ItemIdList{3, 1, 2}), list);
    // The set is replaced, not merged.
    EXPECT_TRUE(ui().getChannelWindowNewItems(fakeChannel(), set));
    EXPECT_EQ((feedEngine::ItemIdSet{7, 8}), set);
    ui().setItemContentRequest(fakeChannel(), 42);
    EXPECT_EQ(42u, window.requestId);
    EXPECT_FALSE(ui().getDisplayedFeedItems(nullptr, list));
    ui().getOptionValues(nullptr, nullptr);
    // No message reached the frame, so the window state was read by direct calls and not through
    // the bus.
    EXPECT_EQ(0, bus.frame.count.load());
}

// Runs the same calls on both threads. On the GUI thread each one reaches the host at once, giving
// "close" twice, and off it the host is not called at all.
TEST(BackendUiCallbackTest, TheGuiThreadsOwnOperationsRunThereOnlyAndNeverOffIt) {
    struct WindowsHost : FakeHost {
        void closeAllChildWindows() override { calls.push_back("close"); }
        std::vector<std::string> calls;
    } host;
    setAppBridgeHost(&host);
    auto all = [] {
        ui().closeAllWindows();
        ui().closeAllWindows();
    };
    all();
    EXPECT_EQ((std::vector<std::string>{"close", "close"}), host.calls);
    host.calls.clear();
    onEngineThreadWithoutDispatch(all);
    EXPECT_TRUE(host.calls.empty());
    setAppBridgeHost(nullptr);
}

TEST(BackendUiCallbackTest, AFailedShellOpenShowsTheLauncherErrorAndErrorNotificationsReachTheQueue) {
    MainFrameOnBus bus;
    gui_test::RecordingSink sink;
    // This helper keeps the GUI thread dispatching, so the call may rely on that thread to show
    // its error before it returns.
    onEngineThread([] { ui().shellOpen("/nonexistent/rivno/file.txt"); });
    ASSERT_EQ(1u, sink.texts.size());
    EXPECT_EQ("Can't launch program (rc=2):\n\n/nonexistent/rivno/file.txt", sink.texts[0]);
    // Here nothing is dispatched, yet the notification is present right after the join: it goes
    // straight into the host's queue on the engine thread, which is why FakeHost guards that list
    // with a mutex.
    onEngineThreadWithoutDispatch([] { FeedEngineNotify::instance().showErrorNotification("Title", "Text"); });
    EXPECT_EQ(std::vector<std::string>{"Title|Text"}, bus.host.notifications);
}

}  // namespace
