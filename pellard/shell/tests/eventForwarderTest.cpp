#include "download/downloadEvents.h"
#include "feedEngine/engineEvents.h"
#include "jobs/jobEvents.h"
#include "pellard/shell/appGroups.h"
#include "pellard/shell/downloadManagerEventHandler.h"
#include "pellard/shell/feedEngineEventHandler.h"
#include "pellard/shell/jobManagerEventHandler.h"
#include "pellard/shell/searchManagerEventHandler.h"
#include "pellard/widgets/frameSettings.h"
#include "search/searchEvents.h"

#include "lib/testing/logCapture.h"
#include "pellard/app/tests/bridgeTestSupport.h"
#include "pellard/tests/guiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace bridge_test;
using uiLib::MessageBus;

std::atomic<int> live{0};

// An event of a family that counts its objects and knows whether it is a
// copy, so the test sees every clone freed once and only copies cross.
template <class Base>
class Counted : public Base {
public:
    template <class... A>
    explicit Counted(A&&... args) : Base(std::forward<A>(args)...) {
        ++live;
    }
    Counted(const Counted& other) : Base(other), copy_(true) { ++live; }
    ~Counted() override { --live; }
    auto clone() const -> decltype(std::declval<const Base&>().clone()) override {
        return std::make_unique<Counted>(*this);
    }
    bool isCopy() const { return copy_; }

private:
    bool copy_ = false;
};

using JobEvent = Counted<jobs::InfoMsgEvent>;
using SearchEvent = Counted<search::InfoMsgEvent>;
using DownloadEvent = Counted<download::InfoMsgEvent>;
using EngineEvent = Counted<feedEngine::InfoMsgEvent>;

template <class Listener, class Info, class Mine>
struct CountingListener : Listener {
    CountingListener() : Listener("counting listener") {}
    void onInfoMsg(const Info& event) override {
        ++count;
        if (!onGuiThread()) ++offThread;
        auto* mine = dynamic_cast<const Mine*>(&event);
        if (!mine || !mine->isCopy()) ++notCopies;
    }
    int count = 0, offThread = 0, notCopies = 0;
};

struct Listeners {
    explicit Listeners(ForwardedEventDispatcher& d) {
        d.setJobListener(&job);
        d.setSearchListener(&search);
        d.setDownloadListener(&download);
        d.setFeedEngineListener(&engine);
    }
    CountingListener<jobs::EventListener, jobs::InfoMsgEvent, JobEvent> job;
    CountingListener<search::EventListener, search::InfoMsgEvent, SearchEvent> search;
    CountingListener<download::EventListener, download::InfoMsgEvent, DownloadEvent> download;
    CountingListener<feedEngine::EventListener, feedEngine::InfoMsgEvent, EngineEvent> engine;
};

// One event of the family numbered n (0 jobs, 1 search, 2 downloads, 3 the
// engine), raised through its forwarder on the calling thread.
void raise(int family, const std::string& text) {
    switch (family) {
        case 0:
            JobManagerEventHandler::instance().onEvent(JobEvent(1, text, "details"));
            break;
        case 1:
            SearchManagerEventHandler::instance().onEvent(SearchEvent(text, 1));
            break;
        case 2:
            DownloadManagerEventHandler::instance().onEvent(DownloadEvent(1, text, "details"));
            break;
        default:
            FeedEngineEventHandler::instance().onEvent(EngineEvent(text, 1));
            break;
    }
}

struct Beeps {
    Beeps() {
        count = 0;
        frameSettings::setBeepHook([] { ++count; });
    }
    ~Beeps() { frameSettings::setBeepHook(nullptr); }
    static inline std::atomic<int> count{0};
};

TEST(EventForwarderTest, FourEngineThreadsReachTheGuiThreadsListenersAsOwnedCopies) {
    MainFrameOnBus bus;
    Listeners listeners(bus.frame.dispatcher);
    constexpr int kPerThread = 2500;
    std::vector<std::thread> engines;
    for (int t = 0; t < 4; ++t)
        engines.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) raise((t + i) % 4, "event " + std::to_string(i));
        });
    EXPECT_TRUE(bus.waitFor(4 * kPerThread, 60000));
    for (auto& e : engines) e.join();
    EXPECT_EQ(kPerThread, listeners.job.count);
    EXPECT_EQ(kPerThread, listeners.search.count);
    EXPECT_EQ(kPerThread, listeners.download.count);
    EXPECT_EQ(kPerThread, listeners.engine.count);
    for (int bad :
         {listeners.job.offThread, listeners.search.notCopies, listeners.job.notCopies, listeners.download.notCopies,
          listeners.engine.notCopies, listeners.engine.offThread, bus.frame.offThread.load()})
        EXPECT_EQ(0, bad);
    // Every copy was freed with its message: none is left.
    EXPECT_EQ(0, live.load());
}

TEST(EventForwarderTest, WithoutAMainWindowEventsAreDroppedWithALogLine) {
    struct Case {
        int family;
        const char* group;
        const char* received;
        const char* missedSwitch;
        const char* box;
    };
    const Case cases[] = {
        {0, "JobEvents", "Job event received: [InfoMsg:lost]", "FlagMissedJobEvents",
         "Missed job event: [InfoMsg:lost]"},
        {1, "SearchEvents", "Search event received: [InfoMsg:lost]", "FlagMissedSearchEvents",
         "Missed search event: [InfoMsg:lost]"},
        {2, "DownloadEvents", "Download event received: [InfoMsg:lost]", "FlagMissedDownloadEvents",
         "Missed download event: [InfoMsg:lost]"},
        {3, "FeedEngineEvents", "FeedEngine event received: ", "FlagMissedFeedEngineEvents",
         "Missed FeedEngine event: "},
    };
    MainFrameOnBus bus;
    bus.host.mainWindow = 0;
    gui_test::RecordingSink sink;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        gui_test::DebugSwitches switches;
        {
            testing_support::LogCapture log(c.group);
            raise(c.family, "lost");
            std::string text = log.text();
            EXPECT_NE(std::string::npos, text.find(c.received)) << text;
            EXPECT_NE(std::string::npos, text.find("- Main window is not present - ignoring the event!")) << text;
        }
        EXPECT_TRUE(sink.texts.empty());
        // With the missed-event switch, one box from the GUI thread names the
        // event, also when an engine thread dropped it.
        switches.set(c.missedSwitch, "1");
        std::atomic<bool> done{false};
        std::thread engine([&] {
            raise(c.family, "lost");
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
        engine.join();
        ASSERT_EQ(1u, sink.texts.size());
        EXPECT_EQ(0u, sink.texts[0].find(c.box)) << sink.texts[0];
        EXPECT_EQ(qApp->thread(), QThread::currentThread());
        EXPECT_EQ(std::this_thread::get_id(), sink.threads[0]);
        sink.texts.clear();
        sink.threads.clear();
    }
    EXPECT_EQ(0, bus.frame.forwarded.load() + bus.frame.count.load());
    EXPECT_EQ(0u, MessageBus::instance().pendingCount());
    EXPECT_EQ(0, live.load());
}

TEST(EventForwarderTest, WithItsSendSwitchOneFamilyWaitsForTheMainFrameAndTheOthersArePosted) {
    MainFrameOnBus bus;
    Listeners listeners(bus.frame.dispatcher);
    gui_test::DebugSwitches switches;
    switches.set("SendForwardedJobEventMessages", "1");
    // A post returns without the GUI thread: this one does not dispatch
    // while it waits for the engine thread.
    std::thread poster([] { raise(1, "posted"); });
    poster.join();
    EXPECT_EQ(0, bus.frame.forwarded.load());
    // A send returns only after the main frame has handled it (and the
    // earlier post, queued before it).
    std::atomic<int> seenAtReturn{-1};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        raise(0, "sent");
        seenAtReturn = bus.frame.forwarded.load();
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
    sender.join();
    EXPECT_EQ(2, seenAtReturn.load());
    EXPECT_EQ(1, listeners.job.count);
    EXPECT_EQ(1, listeners.search.count);
    EXPECT_EQ(0, live.load());
}

TEST(EventForwarderTest, MissingForeignAndUnknownPayloadsAreRefusedWithoutACrash) {
    MainFrameOnBus bus;
    Listeners listeners(bus.frame.dispatcher);
    Beeps beeps;
    MessageBus& mb = MessageBus::instance();
    const uiLib::MessageId jobId = bridgeMessages::id(bridgeMessages::kForwardedJobEvent);
    const uiLib::MessageId searchId = bridgeMessages::id(bridgeMessages::kForwardedSearchEvent);
    // A search event where a job event belongs, and a payload that is no
    // event at all: refused by the main frame's side, with the beep.
    EXPECT_TRUE(mb.post(
        bus.handle, jobId, 0,
        std::make_unique<bridgeMessages::TEventPayload<search::Event>>(std::make_unique<SearchEvent>("foreign", 1))));
    EXPECT_TRUE(mb.post(bus.handle, searchId, 0, std::make_unique<uiLib::TPayload<int>>(7)));
    // No payload at all: the bus refuses the post itself.
    EXPECT_FALSE(mb.post(bus.handle, jobId, 0));
    // An id nobody knows reaches the main frame's own handling untouched.
    EXPECT_TRUE(mb.post(bus.handle, uiLib::WM_APP + 0x7FF, 0, std::make_unique<uiLib::TPayload<int>>(1)));
    EXPECT_TRUE(bus.waitFor(3));
    EXPECT_EQ(2, beeps.count.load());
    EXPECT_EQ(0, listeners.job.count + listeners.search.count);
    EXPECT_EQ(1u, bus.frame.countOf(uiLib::WM_APP + 0x7FF));
    EXPECT_EQ(0, live.load());
}

}  // namespace
