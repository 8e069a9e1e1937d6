#include "feedEngine/engineEvents.h"
#include "feedEngine/headlessUi.h"
#include "net/url.h"

#include <gtest/gtest.h>

namespace {

using namespace feedEngine;

TEST(EngineEvents, DescribeNamesKindMessageAndDataSize) {
    struct Case {
        std::unique_ptr<Event> event;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<WarningEvent>("m", 5, std::vector<uint8_t>{1}), "[WarningEvent:m:1 data byte]"});
    cases.push_back({std::make_unique<WarningEvent>("m", 5, std::vector<uint8_t>{1, 2, 3}), "[WarningEvent:m:3 data bytes]"});
    cases.push_back({std::make_unique<ErrorEvent>("e", 5, std::vector<uint8_t>{}), "[ErrorEvent:e:0 data bytes]"});
    cases.push_back({std::make_unique<WarningEvent>("m", 5), "[WarningEvent:m]"});
    cases.push_back({std::make_unique<InfoMsgEvent>(), "[InfoMsgEvent:]"});
    for (const Case& c : cases) EXPECT_EQ(c.event->description(), c.expected);
}

TEST(EngineEvents, CloneOwnsItsDataAndDispatchesByKind) {
    auto source = std::make_unique<ErrorEvent>("boom", 42, std::vector<uint8_t>{7, 8});
    std::unique_ptr<Event> clone = source->clone();
    source.reset();
    ASSERT_NE(clone->getData(), nullptr);
    EXPECT_EQ(*clone->getData(), (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(clone->getTime(), 42);

    struct Listener : EventListener {
        std::string seen;
        void onInfoMsg(const InfoMsgEvent&) override { seen += "i"; }
        void onWarning(const WarningEvent&) override { seen += "w"; }
        void onError(const ErrorEvent&) override { seen += "e"; }
    } listener;
    listener.onEvent(*clone);
    listener.onEvent(WarningEvent("w", 1));
    listener.onEvent(InfoMsgEvent("i", 1));
    EXPECT_EQ(listener.seen, "ewi");

    // A source with no handler raises into nothing.
    TEventSource<Event> empty("FeedEngine");
    empty.raiseEvent(*clone);
}

TEST(HeadlessUi, AnswersWithoutWindowsAndRecordsRequests) {
    HeadlessUiCallback ui;
    ItemIdSet ids{4};
    EXPECT_FALSE(ui.getChannelWindowNewItems(nullptr, ids));
    EXPECT_EQ(ids, ItemIdSet{4});
    int32_t favorites = -1;
    ui.getOptionValues(&favorites, nullptr);
    EXPECT_EQ(favorites, 0);
    std::string answer;
    ui.openChannel(answer, 9);
    EXPECT_EQ(answer, "no window");
    ui.startNewChannelWizard(1, 2, net::Url("http://example.org/feed"));
    ui.shellOpen("/tmp/x");
    EXPECT_EQ(ui.calls(), (std::vector<std::string>{"openChannel 9", "startNewChannelWizard 131073 http://example.org/feed",
                                                    "shellOpen /tmp/x"}));

    HeadlessFeedEngineNotify notify;
    int saves = 0;
    notify.saveGlobalOptions(true);  // nothing to save with yet
    notify.setSaveFunction([&](bool forced) { saves += forced ? 10 : 1; });
    notify.saveGlobalOptions(false);
    notify.showErrorNotification("Title", "details");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(notify.errorNotifications(), std::vector<std::string>{"Title | details"});
}

}  // namespace
