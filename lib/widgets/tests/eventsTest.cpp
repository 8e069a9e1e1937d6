#include "widgets/events.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

struct Ev {
    int value;
};

struct Recorder : TEventHandler<Ev> {
    std::vector<const Recorder*>* order;
    int received = 0;
    bool throws = false;
    explicit Recorder(std::vector<const Recorder*>* o = nullptr) : TEventHandler<Ev>("Recorder"), order(o) {}
    void onEvent(const Ev&) override {
        ++received;
        if (order) order->push_back(this);
        if (throws) throw std::runtime_error("handler failed");
    }
};

}  // namespace

TEST(EventSource, NoHandlersIsANoOp) {
    TEventSource<Ev> source("Empty");
    source.raiseEvent({1});
    EXPECT_EQ(source.describe(), "Empty");
    EXPECT_NE(source.describe(true).find(":Empty"), std::string::npos);
}

TEST(EventSource, DoubleAddDeliversOnceAndOneRemoveUnregisters) {
    TEventSource<Ev> source("S");
    Recorder r, never;
    source.addHandler(&r);
    source.addHandler(&r);
    source.raiseEvent({1});
    EXPECT_EQ(r.received, 1);
    source.removeHandler(&never);  // not registered: nothing changes
    source.removeHandler(&r);
    source.raiseEvent({2});
    EXPECT_EQ(r.received, 1);
    EXPECT_EQ(source.handlerCount(), 0u);
}

TEST(EventSource, DeliveryFollowsHandlerAddresses) {
    std::vector<const Recorder*> order;
    Recorder pair[2] = {Recorder(&order), Recorder(&order)};
    TEventSource<Ev> source("S");
    source.addHandler(&pair[1]);  // registered first, but at the higher address
    source.addHandler(&pair[0]);
    source.raiseEvent({1});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], &pair[0]);
    EXPECT_EQ(order[1], &pair[1]);
}

TEST(EventSource, ThrowingHandlerStopsDeliveryAndLeavesSourceUsable) {
    std::vector<const Recorder*> order;
    Recorder handlers[3] = {Recorder(&order), Recorder(&order), Recorder(&order)};
    handlers[1].throws = true;
    CThreadSafetyEx lock;
    TEventSource<Ev> source("S");
    source.setLock(&lock);
    for (auto& h : handlers) source.addHandler(&h);
    EXPECT_THROW(source.raiseEvent({1}), std::runtime_error);
    EXPECT_EQ(handlers[0].received, 1);
    EXPECT_EQ(handlers[2].received, 0);
    EXPECT_EQ(lock.getSharedLockCount(), 0);  // released on the way out

    handlers[1].throws = false;
    source.raiseEvent({2});
    for (auto& h : handlers) EXPECT_GE(h.received, 1);
    EXPECT_EQ(handlers[2].received, 1);
    source.removeHandler(&handlers[0]);  // a writer can get the lock again
}
