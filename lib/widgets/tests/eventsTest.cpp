/*
 * Checks the event templates through small handlers that record what reaches them. One set of
 * tests raises a plain struct at recorders and looks at registration, delivery order, exceptions
 * and handler changes made during delivery. Another runs a miniature module's events through the
 * typed route: the source calls onEvent, the listener base calls the event's dispatch, and
 * dispatch picks the listener's own method. Delivery is synchronous, so each test can read the
 * results as soon as raiseEvent returns. Handlers are ordered by address, so tests that expect an
 * order keep them in one array.
 */
#include "widgets/events.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

struct Ev {
    int value;
};

// Counts and logs a delivery before it throws, so a handler that fails still shows as reached.
// Without an order list it only counts. The list is shared between recorders, which makes it the
// delivery sequence across all of them.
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
    // Only declared here, because TinyListener is still an incomplete type; the body has to follow
    // the listener's definition.
    void dispatch(TinyListener& listener) const override;
    // Copies through the concrete type, so time, message and details all survive behind the
    // TinyEvent pointer. TEvent's own copy constructor is protected, which keeps a copy from being
    // cut down to the base.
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
    // The temporary lives until the end of this statement, which is long enough because the
    // handlers have finished by then.
    source.raiseEvent(TinyTick(7));
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"message:hello", "tick"}));
    EXPECT_EQ(listener.handlerName(), "Tiny");

    std::unique_ptr<TinyEvent> copy = message.clone();
    std::ostringstream out;
    out << *copy << TinyTick(1);
    EXPECT_EQ(out.str(), "[Tiny:hello][Tick]");  // the details never reach a log line
    EXPECT_EQ(copy->getTime(), 42);
    // The downcast holds because clone() of a TinyMessage made the object.
    EXPECT_EQ(static_cast<const TinyMessage&>(*copy).getDetails(), "secret details");
    EXPECT_EQ(TinyTick().getTime(), 0);
}

TEST(EventSource, NoHandlersIsANoOp) {
    TEventSource<Ev> source("Empty");
    source.raiseEvent({1});
    EXPECT_EQ(source.describe(), "Empty");
    // The prefix is the source's address in hex and differs from run to run, so only the colon and
    // the name are looked for.
    EXPECT_NE(source.describe(true).find(":Empty"), std::string::npos);
}

TEST(EventSource, DoubleAddDeliversOnceAndOneRemoveUnregisters) {
    TEventSource<Ev> source("S");
    Recorder r, never;
    source.addHandler(&r);
    // The search lands on the pointer already in the list, so nothing is inserted and a single
    // remove is enough later.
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
    // The walk reaches handlers 0 and 1 and ends at the throw, so handler 2 gets nothing from this
    // event.
    EXPECT_THROW(source.raiseEvent({1}), std::runtime_error);
    EXPECT_EQ(handlers[0].received, 1);
    EXPECT_EQ(handlers[2].received, 0);
    EXPECT_EQ(lock.getSharedLockCount(), 0);  // released on the way out

    handlers[1].throws = false;
    source.raiseEvent({2});
    // After both events the counts are 2, 2 and 1: handler 1 had counted the first event before it
    // threw.
    for (auto& h : handlers) EXPECT_GE(h.received, 1);
    EXPECT_EQ(handlers[2].received, 1);
    source.removeHandler(&handlers[0]);  // a writer can get the lock again
}

// A handler that changes the source's handlers while an event is delivered
// (on its own thread, under the lock it is delivered under): the walk goes
// on from the handler it reached, so none is skipped or reached twice.
TEST(EventSource, HandlersChangedDuringDeliveryAreNeitherSkippedNorRepeated) {
    // Applies its list of changes from inside a delivery, after logging itself, and then empties
    // the list so that they happen once. Only the case's changer gets a source; the others have no
    // changes and never touch their null pointer.
    struct Changer : Recorder {
        TEventSource<Ev>* source = nullptr;
        std::vector<std::pair<bool, Recorder*>> changes;  // add or remove
        using Recorder::Recorder;
        void onEvent(const Ev& e) override {
            Recorder::onEvent(e);
            for (auto [add, handler] : changes) add ? source->addHandler(handler) : source->removeHandler(handler);
            changes.clear();
        }
    };
    struct Case {
        const char* what;
        int changer;                                // which of the five changes the handlers
        std::vector<int> registered;                // before the event
        std::vector<std::pair<bool, int>> changes;  // made by the changer
        std::vector<int> delivered;                 // in this order
    };
    // The numbers are indexes into the handler array, so a higher one means a higher address. In
    // "removes itself" the list 0, 1, 2, 3 becomes 0, 2, 3 while 1 is running; the first address
    // above 1 is then 2, whereas a walk by position would go on to 3. Handlers added below the
    // changer miss this event, as 0 and 1 do when 3 adds them.
    const Case cases[] = {
        {"removes itself", 1, {0, 1, 2, 3}, {{false, 1}}, {0, 1, 2, 3}},
        {"removes one before it", 2, {0, 1, 2, 3}, {{false, 0}}, {0, 1, 2, 3}},
        {"removes the next", 1, {0, 1, 2, 3}, {{false, 2}}, {0, 1, 3}},
        {"removes itself and the rest", 0, {0, 1, 2}, {{false, 0}, {false, 1}, {false, 2}}, {0}},
        {"adds one after it", 0, {0, 3}, {{true, 2}, {true, 4}}, {0, 2, 3, 4}},
        {"adds one before it", 3, {2, 3, 4}, {{true, 0}, {true, 1}}, {2, 3, 4}},
        {"adds one, removes itself", 1, {1}, {{true, 4}, {false, 1}}, {1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const Recorder*> order;
        // In one array: their addresses are their order.
        Changer handlers[5] = {Changer(&order), Changer(&order), Changer(&order), Changer(&order), Changer(&order)};
        CThreadSafetyEx lock;
        TEventSource<Ev> source("S");
        source.setLock(&lock);
        for (int i : c.registered) source.addHandler(&handlers[i]);
        handlers[c.changer].source = &source;
        for (auto [add, i] : c.changes) handlers[c.changer].changes.push_back({add, &handlers[i]});
        source.raiseEvent({1});
        std::vector<const Recorder*> expected;
        for (int i : c.delivered) expected.push_back(&handlers[i]);
        EXPECT_EQ(order, expected);
        // The changes took the lock for writing inside the delivery's shared hold, and the shared
        // count must still return to zero.
        EXPECT_EQ(lock.getSharedLockCount(), 0);
    }
}

TEST(EventSource, NamesKeepTheirText) {
    // The zero character sits in the middle, after 72 characters, so a name handled as a C string
    // would lose its "end".
    const std::string longName = std::string("CHANNEL[12]:") + std::string(60, 'x') + std::string(1, '\0') + "end";
    for (const std::string& name : {std::string(), std::string("S"), longName}) {
        TEventSource<Ev> source(name);
        EXPECT_EQ(source.name(), name);
        EXPECT_EQ(source.describe(), name);
        // Swapping to a short name and back shows that neither text leaves remains in the other.
        source.setName("renamed");
        EXPECT_EQ(source.name(), "renamed");
        source.setName(name);
        EXPECT_EQ(source.name(), name);
        TinyListener handler(name);
        EXPECT_EQ(handler.handlerName(), name);
    }
}
