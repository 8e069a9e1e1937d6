/*
 * Checks channel events from creation to delivery: the text each one gives of itself, the keys it
 * writes into a hook's request, what its clone owns, and how sources hand it to listeners. The
 * first two tests run tables of events built on one loaded channel named Feed and on items that
 * the test itself keeps alive. The clone test then shows when an event holds its items and when it
 * only points to them. The last two tests raise events at counting listeners, to fix how double
 * registration, delivery order and a throwing listener behave.
 */
#include "archive/item.h"
#include "channels/channelHook.h"
#include "channels/rssChannel.h"
#include "channelObjectsTestSupport.h"
#include "config/store.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace channels;
using channels_test::TestProfile;

namespace {

// The caller keeps the item: events are given the raw pointer, so the returned pointer has to
// outlive each event that is built on it. The id is what the tests look for later, in descriptions
// and as ItemId.
std::unique_ptr<archive::Item> makeItem(uint32_t id) {
    auto item = std::make_unique<archive::Item>();
    item->setItemId(id);
    item->setUrl("http://example.test/item" + std::to_string(id));
    return item;
}

// A hook that does nothing but have a name. The quoted and the plain form differ so that the
// descriptions, which expect Mailer without quotes, show which form was asked for.
class NamedHook : public ChannelHook {
public:
    tools::FilePath getHookFilename() const override { return tools::FilePath("/hooks/mail.hook"); }
    std::string getDisplayName(bool quote) const override { return quote ? "\"Mailer\"" : "Mailer"; }
    void loadAttachment(const tools::FilePath&, config::Store&, const std::string&, const std::string&) override {}
    void saveAttachment(config::Store&, const std::string&, const std::string&) override {}
    void raiseEvent(Channel*, const Event&) override {}
};

// A channel named "Feed" with a file.
struct NamedChannel {
    // The order of these two members matters: the channel is built with the profile's manager and
    // is destroyed before it.
    TestProfile profile;
    RssChannel channel{profile.manager.get()};
    NamedChannel() {
        const std::string path = profile.writeChannel(
            "feed.channel", "[Config]\nRssChannelUrl=http://example.test/feed\nPreferredDisplayName=Feed\n");
        auto store = std::make_unique<config::IniFileStore>();
        store->load(tools::FilePath(path));
        // Only the load needs this list; the tests don't look at the events it may collect.
        EventList events;
        channel.load(std::move(store), nullptr, &events);
    }
};

}  // namespace

TEST(ChannelEvents, KindsDescriptionsAndDispatch) {
    NamedChannel named;
    Channel* ch = &named.channel;
    auto i1 = makeItem(11), i2 = makeItem(12), i3 = makeItem(13);
    std::vector<archive::Item*> three{i1.get(), i2.get(), i3.get()};
    ActivityCounters counters;
    // Three counts of one kind, one of another and none of the third give different digits, so
    // mixed-up counters would show in the idle event's text as something else than r=3;p=0;s=1.
    counters.countRss();
    counters.countRss();
    counters.countRss();
    counters.countSearch();
    NamedHook hook;
    // The 7 is the item id: the request of the completed download must carry it as ItemId.
    AutoDownloadInfo download{"http://example.test/a.mp3", tools::FilePath("/dl/a.mp3"), 7, 1};

    // Each case owns its event, so the cases are moved into the vector and the events live until
    // the test ends.
    struct Case {
        std::unique_ptr<Event> event;
        const char* kind;
        const char* description;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<InfoMsgEvent>(1, "hello", "more"), "InfoMsg", "[InfoMsg:hello]"});
    cases.push_back({std::make_unique<ErrorEvent>(1, "bad", "more"), "Error", "[Error:bad]"});
    cases.push_back({std::make_unique<ChannelManagerStartedEvent>(1), "ChannelManagerStarted", "[ChannelManagerStarted]"});
    // The 12 comes first in the text and the counters follow after the bar.
    cases.push_back({std::make_unique<ChannelManagerIdleEvent>(1, nullptr, 12, counters), "ChannelManagerIdle",
                     "[ChannelManagerIdle:12|[r=3;p=0;s=1]]"});
    cases.push_back({std::make_unique<ChannelLoadedEvent>(1, ch), "ChannelLoaded", "[ChannelLoaded:Feed]"});
    cases.push_back({std::make_unique<BeginChannelUpdateEvent>(1, ch, 4), "BeginChannelUpdate", "[BeginChannelUpdate:Feed]"});
    cases.push_back({std::make_unique<EndChannelUpdateEvent>(1, ch, true, 4, nullptr, std::set<uint32_t>{}),
                     "EndChannelUpdate", "[EndChannelUpdate:Feed]"});
    cases.push_back({std::make_unique<NewFeedItemEvent>(1, ch, i1.get(), 0, 4), "NewFeedItem", "[NewFeedItem:Feed:11]"});
    // Without a channel the text ends at <unknown>: the item's id 11 is left out although the item
    // is there. Compare the case above, which gives Feed:11.
    cases.push_back({std::make_unique<NewFeedItemEvent>(1, nullptr, i1.get(), 0, 4), "NewFeedItem",
                     "[NewFeedItem:<unknown>]"});
    cases.push_back({std::make_unique<ConsolidatedNewFeedItemsEvent>(1, ch, three, 4), "ConsolidatedNewFeedItems",
                     "[ConsolidatedNewFeedItems:Feed:11,12,13]"});
    // An empty item list still leaves its colon, so the text ends in "Feed:]".
    cases.push_back({std::make_unique<RevisedFeedItemsEvent>(1, ch, std::vector<archive::Item*>{}), "RevisedFeedItems",
                     "[RevisedFeedItems:Feed:]"});
    cases.push_back({std::make_unique<ChannelFeedUrlChangedEvent>(1, ch, net::Url("http://old.test/"),
                                                                  net::Url("http://new.test/"), true),
                     "ChannelFeedUrlChanged", "[ChannelFeedUrlChanged:Feed:<http://old.test/> => <http://new.test/>]"});
    cases.push_back({std::make_unique<ChannelAutoDownloadCompletedEvent>(1, ch, download), "ChannelAutoDownloadCompleted",
                     "[ChannelAutoDownloadCompleted:Feed:<http://example.test/a.mp3>:{/dl/a.mp3}]"});
    cases.push_back({std::make_unique<ChannelAutoDownloadCleanupEvent>(1, nullptr, download),
                     "ChannelAutoDownloadCleanup", "[ChannelAutoDownloadCleanup:<unknown>]"});
    // Here the title stays in the text without a channel, unlike the item id or the download in
    // the cases above.
    cases.push_back({std::make_unique<EndDownloadOfflineFeedItemEvent>(1, nullptr, "Title"), "EndDownloadOfflineFeedItem",
                     "[EndDownloadOfflineFeedItem:<unknown>:Title]"});
    // This kind ends in "Event", which the other kinds in the table don't; both the kind and the
    // description have to keep it.
    cases.push_back({std::make_unique<EndChannelHouseKeepingEvent>(1, ch), "EndChannelHouseKeepingEvent",
                     "[EndChannelHouseKeepingEvent:Feed]"});
    // A warning's additional text, x, stays out of the description, while an error's is appended,
    // as the case with "why" shows. An empty one adds no colon either.
    cases.push_back({std::make_unique<ChannelWarningEvent>(1, ch, "odd", "x"), "ChannelWarning", "[ChannelWarning:Feed:odd]"});
    cases.push_back({std::make_unique<ChannelErrorEvent>(1, nullptr, "msg", ""), "ChannelError", "[ChannelError:<unknown>:msg]"});
    cases.push_back({std::make_unique<ChannelErrorEvent>(1, ch, "msg", "why"), "ChannelError", "[ChannelError:Feed:msg:why]"});
    cases.push_back({std::make_unique<AppPluginErrorEvent>(1, nullptr, "p", "m"), "AppPluginError", "[AppPluginError:<unknown>]"});
    cases.push_back({std::make_unique<ChannelHookLoadedEvent>(1, ch, &hook), "ChannelHookLoaded", "[ChannelHookLoaded:Feed:Mailer]"});
    cases.push_back({std::make_unique<ChannelHookAttachedEvent>(1, ch, &hook), "ChannelHookAttached",
                     "[ChannelHookAttached:Feed:Mailer]"});
    cases.push_back({std::make_unique<ChannelHookDetachedEvent>(1, ch, &hook), "ChannelHookDetached",
                     "[ChannelHookDetached:Feed:Mailer]"});

    channels_test::EventRecorder recorder;
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(c.event->getKind()), c.kind);
        EXPECT_EQ(c.event->description(), c.description);
        // The clone is compared while the original still exists; that it can outlive the
        // original's items is left to ClonesOwnTheirItems.
        std::unique_ptr<Event> copy = c.event->clone();
        EXPECT_EQ(copy->description(), c.description);
        EXPECT_EQ(copy->getKind(), c.event->getKind());
        recorder.onEvent(*c.event);
    }
    // One record is expected for each event. A kind that reached none of the recorder's handlers
    // would leave the count short.
    EXPECT_EQ(recorder.kinds.size(), cases.size());
}

TEST(ChannelEvents, HookRequestKeys) {
    NamedChannel named;
    Channel* ch = &named.channel;
    const std::string file = ch->getChannelFilename().str();
    auto i1 = makeItem(21), i2 = makeItem(22), i3 = makeItem(23);
    std::vector<archive::Item*> three{i1.get(), i2.get(), i3.get()};
    NamedHook hook;
    AutoDownloadInfo download{"http://example.test/a.mp3", tools::FilePath("/dl/a.mp3"), 7, 1};

    struct Case {
        std::unique_ptr<Event> event;
        // An empty value means that the key must be absent, not that it is blank. Keys that aren't
        // listed are not checked, so a case may name just the ones it is about.
        std::vector<std::pair<std::string, std::string>> keys;  // in section "Config"
        // Unlike the keys, this list is complete: a section too many or too few fails the case.
        std::vector<std::string> sections;                      // further sections
    };
    std::vector<Case> cases;
    // Flags are written in decimal: 0x24 is 2 * 16 + 4 = 36.
    cases.push_back({std::make_unique<BeginChannelUpdateEvent>(1, ch, 0x24),
                     {{"ChannelConfigFile", file}, {"UpdateRequestFlags", "36"}}, {}});
    cases.push_back({std::make_unique<EndChannelUpdateEvent>(1, ch, false, 1, nullptr, std::set<uint32_t>{}),
                     {{"ChannelConfigFile", file}, {"UpdatedOk", "0"}, {"UpdateRequestFlags", "1"}, {"NNewFeedItems", "0"}},
                     {}});
    // The number of new items is the size of the id set: {4, 5} gives 2, and the empty set of the
    // case above gives 0.
    cases.push_back({std::make_unique<EndChannelUpdateEvent>(1, ch, true, 1, nullptr, std::set<uint32_t>{4, 5}),
                     {{"UpdatedOk", "1"}, {"NNewFeedItems", "2"}}, {}});
    // A single item gets a section without a number. The lists in the next two cases number theirs
    // from 1, even though this event's own index is 2.
    cases.push_back({std::make_unique<NewFeedItemEvent>(1, ch, i1.get(), 2, 8),
                     {{"ChannelConfigFile", file}, {"ConsolidationIndex", "2"}, {"UpdateRequestFlags", "8"}},
                     {"NewFeedItem"}});
    cases.push_back({std::make_unique<ConsolidatedNewFeedItemsEvent>(1, ch, three, 8),
                     {{"ChannelConfigFile", file}, {"UpdateRequestFlags", "8"}},
                     {"NewFeedItem-1", "NewFeedItem-2", "NewFeedItem-3"}});
    cases.push_back({std::make_unique<RevisedFeedItemsEvent>(1, ch, std::vector<archive::Item*>{i1.get(), i2.get()}),
                     {{"ChannelConfigFile", file}}, {"RevisedFeedItem-1", "RevisedFeedItem-2"}});
    cases.push_back({std::make_unique<ChannelAutoDownloadCompletedEvent>(1, ch, download),
                     {{"ChannelConfigFile", file}, {"Url", download.url}, {"SaveFilename", "/dl/a.mp3"}, {"ItemId", "7"}},
                     {}});
    // The same download as above with id 7, but the cleanup event must not write an ItemId.
    cases.push_back({std::make_unique<ChannelAutoDownloadCleanupEvent>(1, ch, download),
                     {{"Url", download.url}, {"SaveFilename", "/dl/a.mp3"}, {"ItemId", ""}}, {}});
    cases.push_back({std::make_unique<ChannelWarningEvent>(1, ch, "w", "extra"),
                     {{"ChannelConfigFile", file}, {"WarningMsg", "w"}, {"AdditionalInfo", "extra"}}, {}});
    // With no channel the ChannelConfigFile key is left out altogether; the message keys are still
    // written.
    cases.push_back({std::make_unique<ChannelErrorEvent>(1, nullptr, "e", "d"),
                     {{"ChannelConfigFile", ""}, {"ErrorMsg", "e"}, {"AdditionalInfo", "d"}}, {}});
    cases.push_back({std::make_unique<ChannelHookAttachedEvent>(1, ch, &hook), {{"ChannelConfigFile", file}}, {}});
    // These last two events have a channel and still write no ChannelConfigFile.
    cases.push_back({std::make_unique<ChannelLoadedEvent>(1, ch), {{"ChannelConfigFile", ""}}, {}});
    cases.push_back({std::make_unique<EndChannelHouseKeepingEvent>(1, ch), {{"ChannelConfigFile", ""}}, {}});

    for (const Case& c : cases) {
        // A new store for each event, or keys and sections of an earlier one would hide what this
        // one fails to write.
        config::MemoryStore request("hook request");
        c.event->writeParameters(request, "Config");
        for (const auto& [key, value] : c.keys) {
            if (value.empty())
                EXPECT_FALSE(request.hasKey("Config", key)) << c.event->getKind() << " " << key;
            else
                EXPECT_EQ(request.getString("Config", key, "<none>"), value) << c.event->getKind() << " " << key;
        }
        std::vector<std::string> sections;
        request.getSectionNames(sections, true);
        std::vector<std::string> expected{"Config"};
        expected.insert(expected.end(), c.sections.begin(), c.sections.end());
        // Sorting takes the order of the sections out of the comparison; a section listed twice
        // would still fail.
        std::sort(sections.begin(), sections.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sections, expected) << c.event->getKind();
        for (const std::string& section : c.sections) {
            EXPECT_TRUE(request.hasKey(section, "ItemId")) << section;
            EXPECT_TRUE(request.hasKey(section, "MarkedUpDescription")) << section;
            EXPECT_TRUE(request.hasKey(section, "PlainTextDescription")) << section;
        }
    }
    config::MemoryStore request("hook request");
    // Ties the section number to the place in the list: the second of the items 21, 22 and 23 must
    // be in NewFeedItem-2.
    ConsolidatedNewFeedItemsEvent(1, ch, three, 8).writeParameters(request, "Config");
    EXPECT_EQ(request.getString("NewFeedItem-2", "ItemId", ""), "22");
}

TEST(ChannelEvents, ClonesOwnTheirItems) {
    auto item = makeItem(31);
    NewFeedItemEvent original(1, nullptr, item.get(), 0, 0);
    // An event built from a caller's item only borrows it. Its clone makes a copy and owns that,
    // so it can be kept after the caller has freed the item.
    EXPECT_FALSE(original.ownsItems());
    std::unique_ptr<Event> copy = original.clone();
    auto* clone = dynamic_cast<NewFeedItemEvent*>(copy.get());
    // Stops the test here, since the checks below go through this pointer.
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->ownsItems());
    EXPECT_NE(clone->getItem(), item.get());
    EXPECT_EQ(clone->getItem()->getItemId(), 31u);
    copy.reset();  // deletes its own item only (the sanitizer checks both ways)
    EXPECT_EQ(item->getItemId(), 31u);

    auto a = makeItem(1), b = makeItem(2);
    ConsolidatedNewFeedItemsEvent many(1, nullptr, {a.get(), b.get()}, 0);
    std::unique_ptr<Event> manyCopy = many.clone();
    auto* items = dynamic_cast<ConsolidatedNewFeedItemsEvent*>(manyCopy.get());
    ASSERT_EQ(items->getItems().size(), 2u);
    // The copied list keeps its order: the second item is still the one with id 2.
    EXPECT_EQ(items->getItems()[1]->getItemId(), 2u);
}

namespace {
struct Counting : EventListener {
    explicit Counting(bool throws) : EventListener("Counting"), throws_(throws) {}
    void onInfoMsg(const InfoMsgEvent&) override {
        // Counts before it throws, so a call that ended in an exception is counted too.
        ++calls;
        if (throws_) throw std::runtime_error("listener broke");
    }
    int calls = 0;
    bool throws_;
};
}  // namespace

TEST(ChannelEvents, RaisingThroughASource) {
    EventSource source("test");
    InfoMsgEvent event(1, "m", "");
    // Raising without handlers must simply return. Neither listener below is registered yet, so
    // this call adds nothing to their counts.
    source.raiseEvent(event);  // nobody listens

    Counting a(false), b(false);
    source.addHandler(&a);
    // Adding a handler twice registers it once: the raise below must reach it a single time.
    // Removing one that is already gone does no harm.
    source.addHandler(&a);
    source.addHandler(&b);
    source.removeHandler(&b);
    source.removeHandler(&b);
    source.raiseEvent(event);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 0);

    // A throwing handler ends the delivery and reaches the raiser.
    Counting first(true), second(false);
    EventSource ordered("ordered");
    // Handlers are called in the order of their addresses, not in the order they were added. If
    // second lies lower than first, it is called first although it was added last, so the test
    // sorts the two before it picks the one that throws.
    Counting* low = &first < &second ? &first : &second;
    Counting* high = low == &first ? &second : &first;
    low->throws_ = true;
    high->throws_ = false;
    ordered.addHandler(&first);
    ordered.addHandler(&second);
    EXPECT_THROW(ordered.raiseEvent(event), std::runtime_error);
    EXPECT_EQ(low->calls, 1);
    // The handler at the higher address comes after the throwing one and is never reached.
    EXPECT_EQ(high->calls, 0);
}

TEST(ChannelEvents, ManagerForwardingSurvivesAThrowingListener) {
    TestProfile profile;
    Counting thrower(true);
    profile.manager->addHandler(&thrower);
    RssChannel channel(profile.manager.get());
    Counting channelListener(false);
    channel.addHandler(&channelListener);
    // Unlike a plain raise on a source, this must swallow the listener's exception: the manager's
    // own handler throws, and the event still goes on to the channel's handler.
    profile.manager->raiseAndForwardEvent(InfoMsgEvent(1, "m", ""), &channel);
    EXPECT_EQ(thrower.calls, 1);
    EXPECT_EQ(channelListener.calls, 1);
    // Both listeners are declared after the source they are added to and so are destroyed first;
    // they are taken off here so that neither source is left with a pointer to them.
    channel.removeHandler(&channelListener);
    profile.manager->removeHandler(&thrower);
}
