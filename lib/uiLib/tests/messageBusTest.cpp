/*
 * Checks how messages travel from any thread to handlers on the GUI thread: their order, who frees
 * a payload, sends that wait for a result, time-outs, shut-down and wake-ups. The test thread
 * attaches itself as the GUI thread and dispatches by hand, because no event loop runs here.
 * Counted payloads keep two global tallies, so a leaked payload shows up as a live count above
 * zero. The fixture gives each test its own bus, while the message box test uses the shared
 * instance and resets it before and after.
 */
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace uiLib;

// Atomic because payloads are made on sender threads and may be freed on another. The counters
// outlive a single test, so SetUp clears them.
std::atomic<int> livePayloads{0};
std::atomic<int> freedPayloads{0};

struct Counted : MessagePayload {
    Counted(int s, int n) : sender(s), seq(n) { ++livePayloads; }
    ~Counted() override {
        --livePayloads;
        ++freedPayloads;
    }
    int sender, seq;
};

struct Recorder : IMessageTarget {
    int64_t onMessage(MessageId id, int64_t wParam, std::unique_ptr<MessagePayload>& payload) override {
        // gui is taken when the recorder is constructed, so a Recorder has to be created on the
        // thread that dispatches.
        EXPECT_EQ(std::this_thread::get_id(), gui);
        ids.push_back(id);
        if (auto* c = dynamic_cast<Counted*>(payload.get())) {
            // New senders start at -1, so the first number expected from each is 0; a lost,
            // repeated or swapped message breaks the step of one and is counted.
            if (last.size() <= static_cast<size_t>(c->sender)) last.resize(c->sender + 1, -1);
            if (c->seq != last[c->sender] + 1) ++outOfOrder;
            last[c->sender] = c->seq;
        }
        ++count;
        // Doubling lets a sender tell that the value really came from this handler: 21 comes back
        // as 42.
        return wParam * 2;
    }
    std::thread::id gui = std::this_thread::get_id();
    std::vector<int> last;
    std::vector<MessageId> ids;
    int outOfOrder = 0;
    int count = 0;
};

class MessageBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        livePayloads = 0;
        freedPayloads = 0;
        bus.attachGuiThread();
    }
    // The GUI thread's loop for a test without an event loop.
    void pumpUntil(const std::function<bool()>& done, int ms = 20000) {
        // The deadline turns a lost message into a failed check instead of an endless loop.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) {
            bus.waitForMessages(10);
            bus.dispatchPending(20);
        }
    }
    MessageBus bus;
};

TEST_F(MessageBusTest, RegisteredNamesKeepTheirIds) {
    MessageId a = bus.registerMessage("Rivno_PostInitDialog");
    MessageId b = bus.registerMessage("Rivno_StartNewChannelWizard");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, bus.registerMessage("Rivno_PostInitDialog"));
    EXPECT_EQ("Rivno_StartNewChannelWizard", bus.messageName(b));
    // An id without a registered name is written in hex: WM_APP is 0x8000, and 0x32 more gives
    // 0x8032.
    EXPECT_EQ("0x8032", bus.messageName(WM_APP + 0x32));
    // A fixed id belongs to the first name that claims it; a second name for the same id is
    // refused.
    EXPECT_TRUE(bus.registerMessage("Rivno_Fixed", 0xC100));
    EXPECT_FALSE(bus.registerMessage("Rivno_Other", 0xC100));
    EXPECT_EQ(0u, bus.registerMessage(""));
}

TEST_F(MessageBusTest, EightSendersArriveOnceInOrderOnTheGuiThread) {
    Recorder target;
    WindowHandle window = bus.addWindow(&target, "recorder");
    constexpr int kThreads = 8, kPosts = 10000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                ASSERT_TRUE(bus.post(window, WM_APP + 1, i, std::make_unique<Counted>(t, i)));
        });
    // Dispatching starts while the senders are still posting, so queueing and draining overlap.
    // The target is 8 * 10000 = 80000 messages.
    pumpUntil([&] { return target.count == kThreads * kPosts; });
    for (auto& s : senders) s.join();
    // One more round after all senders have ended: a message delivered twice would push the count
    // past 80000.
    bus.dispatchPending();
    EXPECT_EQ(kThreads * kPosts, target.count);
    EXPECT_EQ(0, target.outOfOrder);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kPosts - 1, target.last[t]);
    EXPECT_EQ(0, livePayloads.load());
    EXPECT_EQ(kThreads * kPosts, freedPayloads.load());
}

TEST_F(MessageBusTest, PayloadsOfAGoneWindowAndRefusedPostsAreFreed) {
    Recorder target;
    WindowHandle window = bus.addWindow(&target);
    // These ten stay queued, since the window is removed before anything is dispatched. With the
    // two refused posts below that makes 12 payloads to free.
    for (int i = 0; i < 10; ++i) bus.post(window, WM_APP, i, std::make_unique<Counted>(0, i));
    bus.removeWindow(window);
    EXPECT_FALSE(bus.post(window, WM_APP, 0, std::make_unique<Counted>(0, 99)));
    EXPECT_FALSE(bus.post(12345, WM_APP, 0, std::make_unique<Counted>(0, 99)));
    bus.dispatchPending();
    EXPECT_EQ(0, target.count);
    EXPECT_EQ(0, livePayloads.load());
    EXPECT_EQ(12, freedPayloads.load());

    // A handler that keeps its payload owns it from then on.
    struct Keeper : IMessageTarget {
        int64_t onMessage(MessageId, int64_t, std::unique_ptr<MessagePayload>& payload) override {
            // The payload arrives as a reference to the owning pointer, so moving from it takes it
            // over. A handler that leaves it alone, as Recorder does, lets the bus free it.
            kept = std::move(payload);
            return 1;
        }
        std::unique_ptr<MessagePayload> kept;
    } keeper;
    WindowHandle k = bus.addWindow(&keeper);
    bus.post(k, WM_APP, 0, std::make_unique<Counted>(0, 0));
    bus.dispatchPending();
    EXPECT_EQ(1, livePayloads.load());
    keeper.kept.reset();
    EXPECT_EQ(0, livePayloads.load());
}

TEST_F(MessageBusTest, MissingRequiredPayloadIsRefusedWithABeep) {
    Recorder target;
    WindowHandle window = bus.addWindow(&target);
    MessageId wizard = bus.registerMessage("Rivno_StartNewChannelWizard");
    bus.setPayloadRequired(wizard, true);
    int beeps = 0;
    bus.setBeepHook([&] { ++beeps; });
    EXPECT_FALSE(bus.post(window, wizard));
    EXPECT_EQ(SendResult::Refused, bus.send(window, wizard, 0, nullptr, nullptr));
    // One beep for the refused post and one for the refused send. The target later counts a single
    // message, so neither of the two was queued.
    EXPECT_EQ(2, beeps);
    EXPECT_TRUE(bus.post(window, wizard, 0, std::make_unique<Counted>(0, 0)));
    bus.dispatchPending();
    EXPECT_EQ(1, target.count);
}

TEST_F(MessageBusTest, SendReturnsTheHandlersResult) {
    Recorder target;
    WindowHandle window = bus.addWindow(&target);
    // On the GUI thread the handler runs at once: no deadlock.
    int64_t result = 0;
    EXPECT_EQ(SendResult::Ok, bus.send(window, WM_APP, 21, nullptr, &result));
    EXPECT_EQ(42, result);
    EXPECT_EQ(SendResult::NoWindow, bus.send(999, WM_APP, 1, nullptr, &result));

    std::atomic<bool> finished{false};
    int64_t workerResult = 0;
    // Starts as a value the test does not expect, so a send that never reports cannot pass.
    // Outcome and result are plain variables and are read only after the join.
    SendResult workerOutcome = SendResult::Refused;
    std::thread worker([&] {
        workerOutcome = bus.send(window, WM_APP, 50, std::make_unique<Counted>(0, 0), &workerResult);
        finished = true;
    });
    // The worker is blocked in send until this thread dispatches, so the pumping has to come
    // before the join; the other way round both would wait for each other.
    pumpUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(SendResult::Ok, workerOutcome);
    EXPECT_EQ(100, workerResult);
    EXPECT_EQ(0, livePayloads.load());
}

TEST_F(MessageBusTest, SendTimesOutAndFailsAfterShutdown) {
    Recorder target;
    WindowHandle window = bus.addWindow(&target);
    // Not atomic: each thread that writes it is joined before it is read.
    SendResult outcome = SendResult::Ok;
    // Nobody dispatches: the send gives up after its time-out.
    std::thread([&] { outcome = bus.send(window, WM_APP, 1, std::make_unique<Counted>(0, 0), nullptr, 50); }).join();
    EXPECT_EQ(SendResult::TimedOut, outcome);
    bus.dispatchPending();  // the abandoned message is freed unread
    EXPECT_EQ(0, target.count);
    EXPECT_EQ(0, livePayloads.load());

    // A sender waiting without a limit is released when shut-down begins.
    std::atomic<bool> waiting{false};
    // The flag alone shows only that the thread has started. The loop below also waits for a
    // pending message, so shut-down begins with the send already in the queue.
    std::thread blocked([&] {
        waiting = true;
        outcome = bus.send(window, WM_APP, 1, std::make_unique<Counted>(0, 1), nullptr, kWaitForever);
    });
    while (!waiting || bus.pendingCount() == 0) std::this_thread::yield();
    bus.beginShutdown();
    blocked.join();
    EXPECT_EQ(SendResult::ShuttingDown, outcome);
    EXPECT_EQ(0, livePayloads.load());

    // Refused at once, long before its limit.
    auto start = std::chrono::steady_clock::now();
    std::thread([&] { outcome = bus.send(window, WM_APP, 1, nullptr, nullptr, 60000); }).join();
    EXPECT_EQ(SendResult::ShuttingDown, outcome);
    // Half of the 60 second limit: far more than a refusal needs even on a slow machine, yet short
    // enough to show that the send did not wait it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30000));
    EXPECT_FALSE(bus.post(window, WM_APP, 0, std::make_unique<Counted>(0, 2)));
    EXPECT_EQ(0, livePayloads.load());
}

TEST_F(MessageBusTest, WakeHookRunsOncePerBatch) {
    Recorder target;
    WindowHandle window = bus.addWindow(&target);
    std::atomic<int> wakes{0};
    bus.setWakeHook([&] { ++wakes; });
    // The first post into an empty queue wakes the GUI thread and the next four ride along. Once
    // dispatchPending has drained the queue, a further post wakes it again, which makes two.
    for (int i = 0; i < 5; ++i) bus.post(window, WM_APP, i);
    EXPECT_EQ(1, wakes.load());
    bus.dispatchPending();
    bus.post(window, WM_APP, 0);
    EXPECT_EQ(2, wakes.load());
    bus.dispatchPending();
    EXPECT_EQ(6, target.count);
}

struct RecordingSink : IMessageSink {
    int show(const MessageRequest& request) override {
        thread = std::this_thread::get_id();
        text = request.text;
        return IDYES;
    }
    std::thread::id thread;
    std::string text;
};

TEST(MessageSinkTest, WorkerBoxIsShownByTheGuiThread) {
    // appMessageBox takes no bus argument, so this test has to prepare the shared instance.
    MessageBus& bus = MessageBus::instance();
    bus.reset();
    bus.attachGuiThread();
    RecordingSink sink;
    setMessageSink(&sink);
    EXPECT_EQ(IDYES, appMessageBox("here", MB_YESNO));
    EXPECT_EQ(std::this_thread::get_id(), sink.thread);

    // Neither IDYES nor 0, the two answers expected here, is negative, so -1 means that the worker
    // has no answer yet.
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = appMessageBox("from a worker", MB_YESNO | MB_ICONQUESTION); });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The worker waits inside appMessageBox until this thread dispatches the request, so the loop
    // must run before the join.
    while (answer < 0 && std::chrono::steady_clock::now() < end) {
        bus.waitForMessages(10);
        bus.dispatchPending();
    }
    worker.join();
    EXPECT_EQ(IDYES, answer.load());
    EXPECT_EQ("from a worker", sink.text);
    EXPECT_EQ(std::this_thread::get_id(), sink.thread);

    // Once shut-down began a worker's box is not shown and answers 0.
    bus.beginShutdown();
    std::thread([&] { answer = appMessageBox("late"); }).join();
    EXPECT_EQ(0, answer.load());
    // The sink is a local variable and must be unhooked before it goes out of scope.
    setMessageSink(nullptr);
    bus.reset();
}

}  // namespace
