/*
 * Exercises UI events and the UI handler that delivers them, without a real main window. Events
 * are built, cloned, described and dispatched directly; the handler tests instead drive the
 * current UiHandler while a fake frame records what it asks for. The fixture installs that frame
 * and a source of modifier keys in static state, selects mode 1 (MDI; 0 is SDI), and takes both
 * out again afterwards. Options live in a process-wide object, so values set in one test reach the
 * next unless they are put back. Receivers are registered by raw pointer and have to be removed
 * before they go out of scope.
 */
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/shell/uiHandler.h"

#include "channels/channel.h"
#include "config/iniFileStore.h"
#include "lib/testing/logCapture.h"
#include "options/globalOptions.h"
#include "pellard/shell/appGroups.h"
#include "pellard/tests/guiTestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// Gives a distinct, stable address for each n from 0 to 3, the size of the array; a larger n would
// point outside it. The result must not be dereferenced, because no channel object lives there.
// Tests also cast it to other item types when they need a pointer that is merely non-null.
channels::Channel* uiHandlerFakeChannel(int n = 0) {
    // Carried and compared only.
    static int dummies[4];
    return reinterpret_cast<channels::Channel*>(&dummies[n]);
}

// A receiver that records each event's description, and may act inside
// its handling.
struct UiHandlerRecorder : UiEventHandler {
    // The log is optional and not owned. Several recorders can share one, which then shows the
    // order in which they were reached, so it must outlive them.
    explicit UiHandlerRecorder(std::string n, std::vector<std::string>* log = nullptr)
        : name(std::move(n)), shared(log) {}
    // Four kinds of event are overridden here. Other kinds fall through to the base class
    // operations and leave the record untouched, which the channel hooks test relies on when it
    // expects a single entry after three events.
    void onChannelCreated(const ChannelCreatedUiEvent& e) override { note(e); }
    void onChannelDeleted(const ChannelDeletedUiEvent& e) override { note(e); }
    void onChannelFeedUpdated(const ChannelFeedUpdatedUiEvent& e) override { note(e); }
    void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent& e) override { note(e); }
    std::string getHandlerName() const override { return name; }
    // The entry is written before the test's action runs, so the record is complete even if that
    // action unregisters receivers or destroys another one.
    void note(const UiEvent& e) {
        // Not the description: the tests' channels are only addresses.
        seen.push_back(typeid(e).name());
        if (shared) shared->push_back(name);
        if (during) during();
    }
    std::string name;
    std::vector<std::string>* shared;
    std::vector<std::string> seen;
    std::function<void()> during;
};

// Compiles only as long as each event operation of the base class has a default body; making one
// of them pure virtual would break this type first.
struct Silent : UiEventHandler {
    std::string getHandlerName() const override { return "Silent"; }
};

// Replaces the main frame with plain lists and counters. It owns none of the widgets it is given:
// they are locals of the tests, so closing one here means forgetting its pointer, not deleting it.
struct FakeFrame : IUiHandlerFrame {
    // The last child in the list counts as the active one, and an empty list gives null. Since
    // destroying a child shortens the list, code that closes the active child until none is left
    // comes to an end.
    QWidget* activeChildWindow() override { return children.empty() ? nullptr : children.back(); }
    void destroyChildWindow(QWidget* child) override {
        // Removes each entry equal to the pointer, so a list holding the same widget twice loses
        // both at once, while the counter below still rises by one per call.
        children.erase(std::remove(children.begin(), children.end(), child), children.end());
        ++destroyed;
    }
    int childWindowCount() override { return static_cast<int>(children.size()); }
    channels::Channel* activeChannelWindowChannel() override { return activeChannel; }
    void postCommand(uint32_t command) override { commands.push_back(command); }
    // A balance, not a count of calls: it is back at 0 when locks and unlocks match, and 1 while a
    // single update is open.
    void lockUpdates() override { ++locks; }
    void unlockUpdates() override { --locks; }
    // Counts requests to create a window, whether or not canOpen lets them succeed. A lookup with
    // create false leaves the counter alone.
    bool openChannelWindow(channels::Channel*, bool create) override {
        if (create) ++opened;
        return canOpen;
    }
    void closeOtherDocumentFrames(QWidget* keep) override { keptFrame = keep; }
    bool isMenuOpen() override { return menuOpen; }
    // Needs an event that has a channel event side, as the pointer is used without a check. The
    // kind is stored as text, so a test can compare both which events came and in what order.
    void notifyChannelHooks(const UiEvent& event) override { hooked.push_back(event.asChannelEvent()->getKind()); }
    void beep() override { ++beeps; }
    std::vector<QWidget*> children;
    channels::Channel* activeChannel = nullptr;
    std::vector<uint32_t> commands;
    std::vector<std::string> hooked;
    QWidget* keptFrame = nullptr;
    int destroyed = 0, locks = 0, opened = 0, beeps = 0;
    bool canOpen = true, menuOpen = false;
};

// A UI handler and frame of their own for one test, with the modifier keys
// the test sets.
struct HandlerFixture : ::testing::Test {
    // The frame goes in before the mode is selected, because switching modes closes child windows
    // through it. Members are already constructed when this body runs, so passing their addresses
    // is fine.
    HandlerFixture() {
        UiHandler::setFrame(&frame);
        // Captures the fixture, not the value, so a test can change modifierMask between calls and
        // the handler sees the new keys at its next query.
        UiHandler::setModifierSource([this] { return modifierMask; });
        UiHandler::select(1);
    }
    ~HandlerFixture() override {
        // The frame and the lambda's captured pointer belong to this fixture and die with it,
        // while the handler's static state lives on. Both are cleared so that nothing later
        // reaches into a destroyed test.
        UiHandler::setFrame(nullptr);
        UiHandler::setModifierSource(nullptr);
        // Puts back the two options that tests in this fixture change without restoring them, so
        // that the next test does not depend on which one ran before it.
        options::GlobalOptions::instance().basic().setUiHandlerType(1);
        options::GlobalOptions::instance().basic().setLinkToItemDescriptionFromItemPane(false);
    }
    // Looks the handler up on each call. After a switch of modes it therefore gives the new
    // handler, whereas a reference kept from before would still name the old one.
    UiHandler& current() { return *UiHandler::getCurrent(); }
    FakeFrame frame;
    int modifierMask = 0;
};

using UiHandlerTest = HandlerFixture;

TEST(UiEventTest, KindsDescribeThemselvesAndReachTheirOwnHandlerOperation) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Example page"));
    // The text for a null channel is taken from the same function rather than written out, so the
    // expectations hold whatever wording it returns.
    const std::string none = channels::getShortChannelName(nullptr, false);
    struct Case {
        std::unique_ptr<UiEvent> event;
        std::string description;
    };
    // Filled by push_back because a Case owns its event through a unique_ptr and cannot be copied,
    // which a braced initializer list for the vector would require. The window is declared
    // earlier, so it outlives the events that point to it.
    std::vector<Case> cases;
    cases.push_back({std::make_unique<GlobalOptionsChangedUiEvent>(true, false), "[GlobalOptionsChanged]"});
    cases.push_back({std::make_unique<ChannelCreatedUiEvent>(nullptr), "[ChannelCreated: " + none + "]"});
    cases.push_back({std::make_unique<ChannelDeletedUiEvent>(nullptr), "[ChannelDeleted: " + none + "]"});
    cases.push_back({std::make_unique<ChannelConfigChangedUiEvent>(nullptr), "[ChannelConfigChanged: " + none + "]"});
    cases.push_back({std::make_unique<ChannelFeedUpdatedUiEvent>(nullptr, true, true),
                     "[ChannelFeedUpdated: " + none + ":isUserRequestedUpdated=1:isNewChannel=1]"});
    // Together with the case above, this tells the two flags apart: swapping them would print 1
    // and 0 here instead of 0 and 1.
    cases.push_back({std::make_unique<ChannelFeedUpdatedUiEvent>(nullptr, false, true),
                     "[ChannelFeedUpdated: " + none + ":isUserRequestedUpdated=0:isNewChannel=1]"});
    cases.push_back({std::make_unique<ChannelViewActivatedUiEvent>(nullptr, &window, true),
                     "[ChannelViewActivated: " + none + "]"});
    cases.push_back(
        {std::make_unique<ChannelViewDeactivatedUiEvent>(nullptr, &window), "[ChannelViewDeactivated: " + none + "]"});
    cases.push_back({std::make_unique<SimpleBrowserViewActivatedUiEvent>(&window, false),
                     "[SimpleBrowserViewActivated: Example page]"});
    cases.push_back({std::make_unique<SearchResultsViewActivatedUiEvent>(&window, false),
                     "[SearchResultsViewActivated: Example page]"});
    cases.push_back({std::make_unique<MarkFeedItemsAsViewedUiEvent>(nullptr, std::set<uint32_t>{1}, false),
                     "[MarkFeedItemsAsViewedUiEvent:" + none + ":not-viewed]"});
    cases.push_back({std::make_unique<UrlOpenedUiEvent>(net::Url("https://example.org/a?b=1"), nullptr),
                     "[UrlOpenedUiEvent:<https://example.org/a?b=1>]"});

    // Counts which operation each event reached.
    struct Operations : UiEventHandler {
        std::string getHandlerName() const override { return "Operations"; }
        // Each operation stores the name that its event's description starts with, so one
        // comparison can serve the whole table.
        void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent&) override { last = "GlobalOptionsChanged"; }
        void onChannelCreated(const ChannelCreatedUiEvent&) override { last = "ChannelCreated"; }
        void onChannelDeleted(const ChannelDeletedUiEvent&) override { last = "ChannelDeleted"; }
        void onChannelConfigChanged(const ChannelConfigChangedUiEvent&) override { last = "ChannelConfigChanged"; }
        void onChannelFeedUpdated(const ChannelFeedUpdatedUiEvent&) override { last = "ChannelFeedUpdated"; }
        void onChannelViewActivated(const ChannelViewActivatedUiEvent&) override { last = "ChannelViewActivated"; }
        void onChannelViewDeactivated(const ChannelViewDeactivatedUiEvent&) override {
            last = "ChannelViewDeactivated";
        }
        void onSimpleBrowserViewActivated(const SimpleBrowserViewActivatedUiEvent&) override {
            last = "SimpleBrowserViewActivated";
        }
        void onSearchResultsViewActivated(const SearchResultsViewActivatedUiEvent&) override {
            last = "SearchResultsViewActivated";
        }
        // This name and the one for opened URLs keep the UiEvent suffix because their descriptions
        // carry it, unlike the other kinds.
        void onMarkFeedItemsAsViewed(const MarkFeedItemsAsViewedUiEvent&) override {
            last = "MarkFeedItemsAsViewedUiEvent";
        }
        void onUrlOpened(const UrlOpenedUiEvent&) override { last = "UrlOpenedUiEvent"; }
        std::string last;
    } operations;
    Silent silent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.description, c.event->describe());
        std::unique_ptr<UiEvent> copy = c.event->clone();
        EXPECT_EQ(c.description, copy->describe());
        // Dereferencing makes typeid report the dynamic type, so a clone cut down to a base class
        // would fail here even if its text matched.
        EXPECT_EQ(typeid(*c.event), typeid(*copy));
        // The copy is dispatched, not the original, which shows that a clone still finds the
        // operation of its own kind.
        copy->dispatchTo(operations);
        EXPECT_EQ(0u, c.description.find("[" + operations.last)) << operations.last;
        silent.handleUiEvent(*c.event);  // overrides nothing: does nothing
    }
}

TEST(UiEventTest, TheTwoChannelEventKindsWriteTheirHookParameters) {
    // The ids are given out of order on purpose. They are held in a set, so they come out
    // ascending and the numbered keys follow that order: 10 is ItemId-1, 20 is ItemId-2 and 30 is
    // ItemId-3.
    MarkFeedItemsAsViewedUiEvent viewed(nullptr, {30, 10, 20}, true);
    EXPECT_TRUE(viewed.updateChannelSummary());
    const channels::Event* asChannelEvent = viewed.asChannelEvent();
    ASSERT_NE(nullptr, asChannelEvent);
    EXPECT_STREQ("MarkFeedItemsAsViewed", asChannelEvent->getKind());
    config::IniFileStore store;
    {
        // The inner block ends the section's lifetime before the store is read below.
        config::WriteLockedStoreSection section(store, "Event");
        asChannelEvent->writeHookParameters(section);
    }
    EXPECT_EQ("10", store.getString("Event", "ItemId-1", ""));
    EXPECT_EQ("20", store.getString("Event", "ItemId-2", ""));
    EXPECT_EQ("30", store.getString("Event", "ItemId-3", ""));
    // Numbering starts at 1 and stops at the number of ids. The fourth key was not written, so the
    // default passed in comes back.
    EXPECT_EQ("", store.getString("Event", "ItemId-4", ""));
    EXPECT_EQ("1", store.getString("Event", "IsViewed", ""));
    EXPECT_EQ("1", store.getString("Event", "UpdateChannelSummary", ""));
    // Its channel-event clone is the same kind with the same ids.
    std::unique_ptr<channels::Event> copy = asChannelEvent->clone();
    // The clone is made through the channel event interface, yet must still be the full UI event,
    // since the cast goes from that base to the concrete kind and gives null otherwise.
    auto* copied = dynamic_cast<MarkFeedItemsAsViewedUiEvent*>(copy.get());
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ((std::set<uint32_t>{10, 20, 30}), copied->getItemIds());

    ChannelConfigChangedUiEvent changed(nullptr);
    EXPECT_STREQ("ChannelConfigChanged", changed.asChannelEvent()->getKind());
    EXPECT_EQ(changed.describe(), changed.asChannelEvent()->description());
}

TEST_F(UiHandlerTest, EveryRegisteredReceiverGetsTheEventInOrderAndOneDestroyedMeanwhileIsSkipped) {
    std::vector<std::string> order;
    auto a = std::make_unique<UiHandlerRecorder>("a", &order);
    auto b = std::make_unique<UiHandlerRecorder>("b", &order);
    auto c = std::make_unique<UiHandlerRecorder>("c", &order);
    // Which of the three objects has the lowest address is up to the allocator, so roles are
    // assigned after sorting and not by name.
    std::vector<UiHandlerRecorder*> byAddress{a.get(), b.get(), c.get()};
    std::sort(byAddress.begin(), byAddress.end());
    // Registering in ascending address order makes the expected order the same whether receivers
    // are kept by address or by arrival.
    for (UiHandlerRecorder* r : byAddress) current().addEventHandler(r);
    current().addEventHandler(a.get());  // twice changes nothing
    EXPECT_EQ(3u, current().handlerCount());
    // The first receiver destroys the last and unregisters itself: the
    // copy still reaches the middle one, never the destroyed one.
    UiHandlerRecorder* first = byAddress[0];
    UiHandlerRecorder* last = byAddress[2];
    // Finds the unique_ptr that owns the last receiver, because the object has to be destroyed
    // through its owner or it would be freed twice.
    std::unique_ptr<UiHandlerRecorder>* lastOwner = last == a.get() ? &a : last == b.get() ? &b : &c;
    // Runs inside the first receiver's handling, while delivery is under way. Unregistering the
    // last one comes before its reset, as afterwards its pointer would no longer be valid to pass.
    first->during = [&] {
        current().removeEventHandler(lastOwner->get());
        lastOwner->reset();
        current().removeEventHandler(first);
    };
    current().fireChannelCreated(nullptr);
    // Two names out of three: the middle receiver is still reached although the registrations
    // changed during delivery.
    EXPECT_EQ((std::vector<std::string>{byAddress[0]->name, byAddress[1]->name}), order);
    EXPECT_EQ(1u, current().handlerCount());
    // The only registration left of the three; it is dropped before the unique_ptr frees the
    // object.
    current().removeEventHandler(byAddress[1]);
}

TEST_F(UiHandlerTest, DeliveryAndRegistrationWriteTheirLogLines) {
    testing_support::LogCapture log(&app::uiEventsGroup);
    // Sent while the recorder is not yet registered, which is why it ends up with one event
    // although two are fired.
    current().fireGlobalOptionsChanged(false, false);
    UiHandlerRecorder r("Recorder");
    current().addEventHandler(&r);
    current().fireGlobalOptionsChanged(false, false);
    current().removeEventHandler(&r);
    // The second removal is deliberate: removing an unknown receiver must leave a log line and
    // otherwise be harmless.
    current().removeEventHandler(&r);
    const std::string text = log.text();
    for (const char* line : {"--- BEGIN UI EVENT: [GlobalOptionsChanged] ---",
                             "--- END UI EVENT: [GlobalOptionsChanged] ---", "Adding UI event handler: Recorder",
                             "- Notifying event handler: Recorder", "Removing UI event handler: Recorder",
                             "SAFE SHUTDOWN: Tried to remove an un-registered UI event handler: Recorder"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    EXPECT_EQ(1u, r.seen.size());
}

TEST_F(UiHandlerTest, ChannelEventKindsGoOnToTheChannelsHooksAfterTheReceivers) {
    UiHandlerRecorder r("r");
    current().addEventHandler(&r);
    current().fireEvent(MarkFeedItemsAsViewedUiEvent(uiHandlerFakeChannel(), {1, 2}, true));
    current().fireChannelConfigChanged(uiHandlerFakeChannel());
    current().fireChannelCreated(uiHandlerFakeChannel());
    // Three events were fired and two are listed, in firing order. The created event has no place
    // here because it is not passed on to the hooks.
    EXPECT_EQ((std::vector<std::string>{"MarkFeedItemsAsViewed", "ChannelConfigChanged"}), frame.hooked);
    EXPECT_EQ(1u, r.seen.size());  // the recorder takes the created event only
    current().removeEventHandler(&r);
}

TEST_F(UiHandlerTest, SwitchingModesClosesTheChildWindowsAndKeepsTheReceivers) {
    QWidget one, two;
    UiHandlerRecorder r("r");
    current().addEventHandler(&r);
    // Two open children give the switch something to close. The repeated selection of mode 1 must
    // leave both alone, and the change to mode 0 must then close both, with updates unlocked again
    // at the end.
    frame.children = {&one, &two};
    UiHandler::select(1);  // already current: nothing closes
    EXPECT_EQ(0, frame.destroyed);
    UiHandler::select(0);
    EXPECT_TRUE(UiHandler::getCurrent()->isSdi());
    EXPECT_EQ(2, frame.destroyed);
    EXPECT_EQ(0, frame.locks);
    EXPECT_TRUE(UiHandler::getCurrent()->isRegistered(&r));
    UiHandler::select(1);
    EXPECT_FALSE(UiHandler::getCurrent()->isSdi());
    EXPECT_TRUE(UiHandler::getCurrent()->isRegistered(&r));
    current().removeEventHandler(&r);
    // The switch to mode 0 registered the recorder with the SDI handler as well. It is removed
    // from both handlers because it is a local that is about to go away.
    UiHandler::sdi().removeEventHandler(&r);
}

TEST_F(UiHandlerTest, ActivationsAndTreeKeysPostTheirCommands) {
    struct Case {
        const char* name;
        // What the modifier source reports during the call. Key cases leave it 0 and pass their
        // modifiers as an argument, so a key operation that asked the source instead would give
        // the wrong command.
        int modifiers;
        std::function<bool(UiHandler&)> call;
        bool result;
        std::vector<uint32_t> commands;
        int beeps;
    };
    channels::Channel* channel = uiHandlerFakeChannel(1);
    auto* agent = reinterpret_cast<search::SearchAgent*>(uiHandlerFakeChannel(2));
    auto* plugin = reinterpret_cast<channels::AppPlugin*>(uiHandlerFakeChannel(3));
    // A plain activation opens the channel, or shows the summary if its window is already active.
    // Ctrl or Alt gives the properties, and Ctrl with Shift updates a channel but falls back to
    // the properties for search agents and plug-ins, while Shift alone is refused. A null item
    // beeps and returns true when activated, but returns false silently for a key.
    const Case cases[] = {
        {"activate", 0, [&](UiHandler& h) { return h.onChannelActivate(channel); }, true, {kCmdOpen}, 0},
        {"activate the active window's channel",
         0,
         [&](UiHandler& h) {
             // Set inside the call because the loop clears the active channel just before making
             // it.
             frame.activeChannel = channel;
             return h.onChannelActivate(channel);
         },
         true,
         {kCmdShowSummary},
         0},
        {"Ctrl", kCtrl, [&](UiHandler& h) { return h.onChannelActivate(channel); }, true, {kCmdProperties}, 0},
        {"Alt", kAlt, [&](UiHandler& h) { return h.onChannelActivate(channel); }, true, {kCmdProperties}, 0},
        {"Ctrl+Shift",
         kCtrl | kShift,
         [&](UiHandler& h) { return h.onChannelActivate(channel); },
         true,
         {kCmdUpdateNow},
         0},
        {"Shift alone", kShift, [&](UiHandler& h) { return h.onChannelActivate(channel); }, false, {}, 0},
        {"no channel", 0, [&](UiHandler& h) { return h.onChannelActivate(nullptr); }, true, {}, 1},
        {"Enter", 0, [&](UiHandler& h) { return h.onChannelTreeKey(channel, Qt::Key_Return, 0); }, true, {kCmdOpen}, 0},
        {"Space", 0, [&](UiHandler& h) { return h.onChannelTreeKey(channel, Qt::Key_Space, 0); }, true, {kCmdOpen}, 0},
        {"Alt+Enter",
         0,
         [&](UiHandler& h) { return h.onChannelTreeKey(channel, Qt::Key_Return, kAlt); },
         true,
         {kCmdProperties},
         0},
        {"Alt+Space", 0, [&](UiHandler& h) { return h.onChannelTreeKey(channel, Qt::Key_Space, kAlt); }, false, {}, 0},
        {"Ctrl+Shift+Enter on My Channels",
         0,
         [&](UiHandler& h) { return h.onChannelTreeKey(channel, Qt::Key_Return, kCtrl | kShift); },
         true,
         {kCmdUpdateNow},
         0},
        {"Ctrl+Shift+Enter on My Searches",
         0,
         [&](UiHandler& h) { return h.onSearchAgentTreeKey(agent, Qt::Key_Enter, kCtrl | kShift); },
         true,
         {kCmdProperties},
         0},
        {"Ctrl+Shift+Space on App Plugins",
         0,
         [&](UiHandler& h) { return h.onAppPluginTreeKey(plugin, Qt::Key_Space, kCtrl | kShift); },
         true,
         {kCmdProperties},
         0},
        {"a key without an item",
         0,
         [&](UiHandler& h) { return h.onChannelTreeKey(nullptr, Qt::Key_Return, 0); },
         false,
         {},
         0},
        {"a key while a menu is open",
         0,
         [&](UiHandler& h) {
             frame.menuOpen = true;
             return h.onChannelTreeKey(channel, Qt::Key_Return, 0);
         },
         false,
         {},
         0},
        {"another key", 0, [&](UiHandler& h) { return h.onChannelTreeKey(channel, Qt::Key_A, 0); }, false, {}, 0},
        {"search agent activated",
         0,
         [&](UiHandler& h) { return h.onSearchAgentActivate(agent); },
         true,
         {kCmdOpen},
         0},
        {"no plug-in activated", 0, [&](UiHandler& h) { return h.onAppPluginActivate(nullptr); }, true, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One frame serves all cases, so what the last one recorded or changed is wiped first.
        // Otherwise an open menu, for example, would make the following key cases return false.
        frame.commands.clear();
        frame.beeps = 0;
        frame.activeChannel = nullptr;
        frame.menuOpen = false;
        modifierMask = c.modifiers;
        EXPECT_EQ(c.result, c.call(current()));
        EXPECT_EQ(c.commands, frame.commands);
        EXPECT_EQ(c.beeps, frame.beeps);
    }
}

TEST_F(UiHandlerTest, AnUpdatedChannelsWindowOpensAsTheModeSays) {
    struct Case {
        int handlerType;
        bool userRequested, newChannel;
        int openChildren;
        bool opens;
    };
    // Type 1 opens a window on a user's request and not for a new channel alone. Type 0 also opens
    // one for a new channel, but only with no child open: 0 children opens, 1 child does not. Type
    // 2 opens none even with both flags set.
    const Case cases[] = {
        {1, true, false, 0, true},  {1, false, true, 0, false}, {0, false, true, 0, true},
        {0, false, true, 1, false}, {0, true, false, 1, true},  {2, true, true, 0, false},
    };
    QWidget child;
    UiHandlerRecorder r("r");
    current().addEventHandler(&r);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.handlerType) + (c.userRequested ? " user" : "") + (c.newChannel ? " new" : "") +
                     " children=" + std::to_string(c.openChildren));
        options::GlobalOptions::instance().basic().setUiHandlerType(c.handlerType);
        // Puts the same widget in the list as often as needed, since the number of children is
        // what matters here.
        frame.children.assign(c.openChildren, &child);
        frame.opened = 0;
        r.seen.clear();
        current().fireChannelFeedUpdated(uiHandlerFakeChannel(), c.userRequested, c.newChannel);
        // Comparing with 1 rather than with a yes or no also catches a window requested twice.
        EXPECT_EQ(c.opens ? 1 : 0, frame.opened);
        // Receivers hear of the update even in the cases where the mode opens no window.
        EXPECT_EQ(1u, r.seen.size());
    }
    // A window that cannot be opened: the beep, and no event.
    options::GlobalOptions::instance().basic().setUiHandlerType(1);
    frame.canOpen = false;
    r.seen.clear();
    current().fireChannelFeedUpdated(uiHandlerFakeChannel(), true, false);
    EXPECT_TRUE(r.seen.empty());
    // The beep counter is not reset in this test, so a total of 1 also shows that the six cases
    // above made no sound.
    EXPECT_EQ(1, frame.beeps);
    current().removeEventHandler(&r);
}

// Writes each request as a word, with the item id where there is one, into a single list, so that
// a test can check the order of calls as well as their presence.
struct FakeItemWindow : IChannelItemWindow {
    bool useCompactChannelSummary() override { return compact; }
    void navigateSummary(uint32_t id) override { calls.push_back("summary " + std::to_string(id)); }
    void openAndUpdate(uint32_t id) override { calls.push_back("open " + std::to_string(id)); }
    void openItemInBrowser(uint32_t id) override { calls.push_back("browser " + std::to_string(id)); }
    void moveToItem(bool previous) override { calls.push_back(previous ? "previous" : "next"); }
    void refreshSummaryBrowser() override { calls.push_back("refresh"); }
    bool compact = false;
    std::vector<std::string> calls;
};

TEST_F(UiHandlerTest, FeedItemActivationsAndKeysActOnTheChannelWindow) {
    struct Case {
        const char* name;
        bool compact, linkToDescription;
        int modifiers;  // held (activation) or passed (keys)
        int key;        // 0: an activation
        bool external;  // open externally / Shift opens externally
        bool result;
        std::vector<std::string> calls;
    };
    // Activating an item with a full summary is accepted without touching the window; a compact
    // summary opens it. Ctrl or the link option moves to it in the summary, and the external flag
    // goes to the browser. Among keys, Space steps to the next item unless the summary is compact,
    // and Shift+Enter uses the browser only when the flag allows it.
    const Case cases[] = {
        {"activate, full summary", false, false, 0, 0, false, true, {}},
        {"activate, compact summary", true, false, 0, 0, false, true, {"open 5"}},
        {"Ctrl+activate", false, false, kCtrl, 0, false, true, {"summary 5"}},
        {"activate, link to the description", false, true, 0, 0, false, true, {"summary 5"}},
        {"activate externally", false, false, 0, 0, true, true, {"browser 5"}},
        {"Space", false, false, 0, Qt::Key_Space, false, true, {"next"}},
        {"Ctrl+Space", false, false, kCtrl, Qt::Key_Space, false, true, {"previous", "refresh"}},
        {"Space, compact summary", true, false, 0, Qt::Key_Space, false, true, {"open 5"}},
        {"Enter", false, false, 0, Qt::Key_Return, false, true, {"open 5"}},
        {"Ctrl+Enter", false, false, kCtrl, Qt::Key_Return, false, true, {"summary 5"}},
        {"Shift+Enter opening externally", false, false, kShift, Qt::Key_Return, true, true, {"browser 5"}},
        {"Shift+Enter otherwise", false, false, kShift, Qt::Key_Return, false, true, {"open 5"}},
        {"another key", false, false, 0, Qt::Key_A, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeItemWindow window;
        window.compact = c.compact;
        options::GlobalOptions::instance().basic().setLinkToItemDescriptionFromItemPane(c.linkToDescription);
        bool result;
        // A key of 0 marks an activation, which learns its modifiers from the source. Keys receive
        // theirs as an argument, and the source is set to 0 so that the two cannot be confused.
        if (c.key == 0) {
            modifierMask = c.modifiers;
            result = current().onFeedItemActivate(&window, uiHandlerFakeChannel(), 5, c.external);
        } else {
            modifierMask = 0;
            result = current().onFeedItemKey(&window, uiHandlerFakeChannel(), 5, c.key, c.modifiers, c.external);
        }
        EXPECT_EQ(c.result, result);
        // Compares the full list in order: Ctrl+Space has to step back first and refresh
        // afterwards.
        EXPECT_EQ(c.calls, window.calls);
    }
}

TEST_F(UiHandlerTest, OpeningWindowsLocksUpdatesAndSdiKeepsOnlyTheNewOne) {
    QWidget opened;
    current().beginUpdate();
    EXPECT_TRUE(current().isUpdating());
    EXPECT_EQ(1, frame.locks);
    current().endUpdate(nullptr, &opened);
    EXPECT_EQ(0, frame.locks);
    // In MDI mode the other windows stay, so the frame is not asked to close them and the pointer
    // keeps its initial null.
    EXPECT_EQ(nullptr, frame.keptFrame);
    UiHandler::select(0);
    current().beginUpdate();
    current().endUpdate(nullptr, &opened);
    // The window passed second to endUpdate is the one SDI mode keeps while the others are closed.
    EXPECT_EQ(&opened, frame.keptFrame);
    EXPECT_FALSE(current().isUpdating());
    EXPECT_TRUE(current().wantsMaximizedChildren());
    UiHandler::select(1);
}

TEST_F(UiHandlerTest, MaximisingAndRestoringAChildIsRememberedOnlyInMdiModeAndNotWhileOpening) {
    auto& state = options::GlobalOptions::instance().mainFrameState();
    QWidget child;
    // The stored flag outlives tests, so it is given a known value before the first check.
    state.setMaximizeFrameWindows(false);
    // The state numbers used here are 0 for restored, 1 for minimised and 2 for maximised.
    current().onFrameStateChanged(&child, 2);
    EXPECT_TRUE(state.getMaximizeFrameWindows());
    EXPECT_TRUE(current().wantsMaximizedChildren());
    current().onFrameStateChanged(&child, 1);  // minimised: no change
    EXPECT_TRUE(state.getMaximizeFrameWindows());
    current().onFrameStateChanged(&child, 0);
    EXPECT_FALSE(state.getMaximizeFrameWindows());
    // The flag is false at this point. A window maximised between the start and end of an update
    // must not change it, since that state comes from opening the window and not from the user.
    current().beginUpdate();
    current().onFrameStateChanged(&child, 2);
    current().endUpdate(nullptr, &child);
    EXPECT_FALSE(state.getMaximizeFrameWindows());
    UiHandler::select(0);
    // The same maximising that set the flag in MDI mode leaves it false here, so a stay in SDI
    // mode does not overwrite the MDI preference.
    current().onFrameStateChanged(&child, 2);
    EXPECT_FALSE(state.getMaximizeFrameWindows());
    UiHandler::select(1);
}

}  // namespace
