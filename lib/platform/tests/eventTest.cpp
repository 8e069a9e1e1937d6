#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

using platform::Event;

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(Event::Reset::Manual);
    EXPECT_FALSE(e.wait(0));
    e.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(0));
    e.reset();
    EXPECT_FALSE(e.isSet());
}

// What a poll of the descriptor says, as code that waits on it together
// with sockets sees it.
bool readable(const Event& e) {
    pollfd p{e.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(Event, ManualEventsStateIsItsDescriptorsAfterRacingSetsAndResets) {
    for (bool initially : {false, true}) {
        Event e(Event::Reset::Manual, initially);
        EXPECT_EQ(e.isSet(), initially);
        EXPECT_EQ(readable(e), initially);
        std::atomic<bool> go{false};
        std::thread setter([&] {
            while (!go) {
            }
            for (int i = 0; i < 2000; ++i) e.set();
        });
        std::thread resetter([&] {
            while (!go) {
            }
            for (int i = 0; i < 2000; ++i) e.reset();
        });
        go = true;
        setter.join();
        resetter.join();
        EXPECT_EQ(e.isSet(), readable(e));
        e.set();
        e.set();
        EXPECT_TRUE(e.isSet());
        EXPECT_TRUE(readable(e));
        EXPECT_TRUE(e.wait(0));
        EXPECT_TRUE(e.isSet()) << "a wait does not take a manual event's signal";
        e.reset();
        EXPECT_FALSE(e.isSet());
        EXPECT_FALSE(readable(e));
        EXPECT_FALSE(e.wait(0));
    }
}

// A waiter its descriptor wakes looks at the event at once (the end event a
// thread sets as its last step, say) and finds it set.
TEST(Event, AWaiterWokenByASetFindsTheEventSet) {
    int notSet = 0;
    for (int round = 0; round < 300; ++round) {
        Event e(Event::Reset::Manual);
        std::thread setter([&] { e.set(); });
        ASSERT_TRUE(e.wait(10000));
        if (!e.isSet()) ++notSet;
        setter.join();
    }
    EXPECT_EQ(notSet, 0);
}

TEST(Event, AutoResetReleasesOneWaitOnly) {
    Event e(Event::Reset::Auto);
    e.set();
    e.set();  // setting a set event does not count twice
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(0));
}

TEST(Event, WaitAnyReportsLowestSetIndexAndTimesOut) {
    Event a, b(Event::Reset::Auto), c;
    EXPECT_EQ(platform::waitAny({&a, &b, &c}, 10), platform::kWaitTimeout);
    c.set();
    b.set();
    EXPECT_EQ(platform::waitAny({&a, &b, &c}, 0), 1);
    EXPECT_EQ(platform::waitAny({&a, &b, &c}, 0), 2);  // b was consumed
}

TEST(Event, WaitAllNeedsEverySignal) {
    Event a, b(Event::Reset::Auto);
    a.set();
    EXPECT_EQ(platform::waitAll({&a, &b}, 10), platform::kWaitTimeout);
    b.set();
    EXPECT_EQ(platform::waitAll({&a, &b}, 0), 0);
    EXPECT_FALSE(b.isSet());
    EXPECT_TRUE(a.isSet());
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
    Event e(Event::Reset::Auto);
    std::thread t([&] { e.set(); });
    EXPECT_TRUE(e.wait(5000));
    t.join();
}

TEST(Event, AutoResetWakesExactlyOneOfManyWaiters) {
    Event e(Event::Reset::Auto);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (e.wait(300)) ++woken;
        });
    e.set();
    for (auto& t : threads) t.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(Event, WaitOnClosedDescriptorFailsInsteadOfSpinning) {
    Event ok;
    Event broken;
    const int fd = broken.fd();
    ::close(fd);  // the owner destroyed it behind the waiter's back
    Event* both[] = {&ok, &broken};
    EXPECT_EQ(platform::waitAny(both, 1000), platform::kWaitFailed);
    EXPECT_EQ(platform::waitAll(both, 1000), platform::kWaitFailed);
    ::dup2(ok.fd(), fd);  // give the destructor something of its own to close
}
