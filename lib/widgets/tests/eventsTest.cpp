#include "widgets/events.h"

#include <gtest/gtest.h>

#include <sstream>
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

// A module's events in miniature: one message event and one bare one.
class TinyListener;

class TinyEvent : public TEvent<TinyEvent, TinyListener> {
public:
    using TEvent::TEvent;
};

class TinyMessage : public TMessageEvent<TinyEvent> {
public:
    using TMessageEvent::TMessageEvent;
    const char* getKind() const override { return "Tiny"; }
    void dispatch(TinyListener& listener) const override;
    std::unique_ptr<TinyEvent> clone() const override { return std::make_unique<TinyMessage>(*this); }
};

class TinyTick : public TinyEvent {
public:
    using TinyEvent::TinyEvent;
    const char* getKind() const override { return "Tick"; }
    void dispatch(TinyListener& listener) const override;
    void describe(std::ostream& out) const override { out << "[" << getKind() << "]"; }
    std::unique_ptr<TinyEvent> clone() const override { return std::make_unique<TinyTick>(*this); }
};

class TinyListener : public TEventListener<TinyEvent, TinyListener> {
public:
    using TEventListener::TEventListener;
    std::vector<std::string> seen;
    virtual void onMessage(const TinyMessage& e) { seen.push_back("message:" + e.getMessage()); }
    virtual void onTick(const TinyTick&) { seen.push_back("tick"); }
};

void TinyMessage::dispatch(TinyListener& listener) const { listener.onMessage(*this); }
void TinyTick::dispatch(TinyListener& listener) const { listener.onTick(*this); }

}  // namespace

TEST(ModuleEvents, ListenerGetsTypedCallsAndClonesKeepEverything) {
    TinyListener listener("Tiny");
    TEventSource<TinyEvent> source("S");
    source.addHandler(&listener);
    TinyMessage message(42, "hello", "secret details");
    source.raiseEvent(message);
    source.raiseEvent(TinyTick(7));
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"message:hello", "tick"}));
    EXPECT_EQ(listener.handlerName(), "Tiny");

    std::unique_ptr<TinyEvent> copy = message.clone();
    std::ostringstream out;
    out << *copy << TinyTick(1);
    EXPECT_EQ(out.str(), "[Tiny:hello][Tick]");  // the details never reach a log line
    EXPECT_EQ(copy->getTime(), 42);
    EXPECT_EQ(static_cast<const TinyMessage&>(*copy).getDetails(), "secret details");
    EXPECT_EQ(TinyTick().getTime(), 0);
}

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
