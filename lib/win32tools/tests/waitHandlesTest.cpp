/*
 * Checks how WaitHandles converts time-outs, what its waits report and raise, and which events it
 * may destroy. Nearly every wait here has a time-out of 0, so it polls and the result does not
 * depend on timing; the one endless wait is ended by a worker thread. Events are declared before
 * the set that borrows them, so they outlive it.
 */
#include "win32tools/waitHandles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "misc/runtimeError.h"
#include "platform/event.h"

namespace {

using platform::Event;
using win32tools::WaitHandles;

// Polls the set and turns the raised error into a string. A wait that returns gives a fixed text
// instead, so a comparison with the expected message fails readably.
std::string errorOf(WaitHandles& set, bool waitAll = false) {
    try {
        set.wait("the test's events", 0, waitAll);
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(WaitHandlesTest, TimeOutInMilliseconds) {
    // For the overflowing row, 4294967295 s is 1000 * 2^32 - 1000 ms, whose low 32 bits are 2^32 -
    // 1000 = 4294966296.
    struct Case {
        double seconds;
        int64_t milliseconds;
    } cases[] = {
        {-1, -1},
        {-0.001, -1},
        {0, 0},
        {2.5, 2500},
        {0.0009, 0},  // truncated, not rounded
        {1.9999, 1999},
        {4294967295.0, 4294966296},  // the low 32 bits of the product
        {4294967.295, -1},           // 0xFFFFFFFF ms meant "no limit"
        {1e300, -1},
        {std::numeric_limits<double>::infinity(), -1},
        {std::nan(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(WaitHandles::timeoutMilliseconds(c.seconds), c.milliseconds) << c.seconds;
}

TEST(WaitHandlesTest, AnyReportsTheSignalledHandleAndItsIndex) {
    Event first, second, third;
    WaitHandles set;
    set.add(&first);
    Event* rest[] = {&second, &third};
    set.add(2, rest);
    ASSERT_EQ(set.size(), 3u);

    WaitHandles::Handle signalled = nullptr;
    // 99 is no index of a set of three, so finding it again after the time-out shows that the
    // output was left untouched.
    size_t index = 99;
    EXPECT_FALSE(set.wait(&signalled, "events", 0, false, &index));
    EXPECT_EQ(index, 99u);

    third.set();
    EXPECT_TRUE(set.wait(&signalled, "events", 0, false, &index));
    EXPECT_EQ(signalled, &third);
    EXPECT_EQ(index, 2u);
    // Passes only if third stays signalled after the successful wait above.
    EXPECT_TRUE(set.wait("events", 0, false));  // null outputs
    EXPECT_TRUE(set.wait(nullptr, "events", 0, false, nullptr));
}

TEST(WaitHandlesTest, AllNeedsEverySignalAndGivesIndexZero) {
    Event first, second;
    WaitHandles set;
    set.add(&first);
    set.add(&second);
    second.set();
    // One signal of two is not enough, and this failed wait must leave second signalled, since
    // just first is set before the next wait.
    EXPECT_FALSE(set.wait("both", 0, true));
    first.set();
    size_t index = 99;
    WaitHandles::Handle signalled = nullptr;
    EXPECT_TRUE(set.wait(&signalled, "both", 0, true, &index));
    EXPECT_EQ(index, 0u);
    // With waitAll the first entry is handed out, although second was signalled earlier.
    EXPECT_EQ(signalled, &first);
}

TEST(WaitHandlesTest, WaitsWithoutLimitForAnotherThread) {
    Event idle, finished;
    WaitHandles set;
    set.add(&idle);
    set.add(&finished);
    // The signal may come before or after the wait begins; both orders end the wait, because the
    // event keeps its state until then.
    std::thread worker([&] { finished.set(); });
    size_t index = 0;
    EXPECT_TRUE(set.wait(nullptr, "worker", -1, false, &index));
    EXPECT_EQ(index, 1u);
    // The worker uses finished by reference and may still be inside set() when the wait returns,
    // so it must end before the events are destroyed.
    worker.join();
}

TEST(WaitHandlesTest, AutoResetSignalIsConsumedByTheWait) {
    // The event starts signalled: the first poll takes that signal, and the second finds none.
    Event pulse(Event::Reset::Auto, true);
    WaitHandles set;
    set.add(&pulse);
    EXPECT_TRUE(set.wait("pulse", 0, false));
    EXPECT_FALSE(set.wait("pulse", 0, false));
}

TEST(WaitHandlesTest, EmptySetsAndClosedHandlesRaise11222) {
    WaitHandles empty;
    // rfind from position 0 tests for a prefix; the errno text that follows is left out of the
    // comparison.
    EXPECT_EQ(errorOf(empty).rfind("Unexpected wait status (the test's events): rc=4294967295 ; ", 0), 0u)
        << errorOf(empty);
    empty.closeHandlesFrom(0);  // nothing to close
    EXPECT_EQ(empty.size(), 0u);

    Event borrowed(Event::Reset::Manual, true);
    WaitHandles set;
    set.add(&borrowed);
    set.adopt(std::make_unique<Event>(Event::Reset::Manual, true));
    set.adopt(std::make_unique<Event>());
    EXPECT_TRUE(set.wait("mixed", 0, false));
    set.closeHandlesFrom(1);
    EXPECT_EQ(set.size(), 3u);  // the entries stay
    EXPECT_EQ(set.handle(0), &borrowed);
    EXPECT_EQ(set.handle(1), nullptr);
    // Entry 0 is still signalled, yet the wait raises, because the closed entries are found before
    // any waiting starts.
    EXPECT_NE(errorOf(set).find("Unexpected wait status (the test's events): rc="), std::string::npos);
    set.closeHandlesFrom(0);
    EXPECT_EQ(set.handle(0), nullptr);
    EXPECT_TRUE(borrowed.isSet());  // a borrowed event is left to its owner
    set.closeHandlesFrom(7);        // beyond the end: nothing
}

}  // namespace
