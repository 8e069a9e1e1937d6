// The scheduler's rules (blackouts, the offline state, the burst limit,
// start-up delays, suspension, the queue order) and housekeeping's
// cut-offs.

#include "channels/archiveUpdateRequest.h"
#include "channels/rssChannel.h"
#include "channelUpdateTestSupport.h"
#include "config/iniFileStore.h"
#include "shared/archivingOptions.h"
#include "tools/timeIntervals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <set>

using namespace channels;
using namespace channels_test;

namespace {

// The connection state is forced here, so the offline test gets the same result whatever network
// the machine running it has.
class OfflineManager : public ChannelManager {
public:
    using ChannelManager::ChannelManager;
    bool isConnected() override { return false; }
};

// A feed server whose answers wait until the test lets them go.
struct GatedServer {
    // Guards `open`. The members up to `feed` stand before `server` because its handler uses them:
    // they are constructed before it and destroyed after it.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    const std::string feed = rssFeed("g", {1});
    // Each request blocks here until `open` is set. The 20-second cap lets a handler answer anyway
    // if nobody calls release(), so a failing test can't hang for good.
    Server server{[this](const Server::Request&) {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        return Server::reply(200, "OK", feed);
    }};
    // `open` stays true from here on, so requests that arrive later pass straight through. The
    // lock is dropped before notify_all() so that woken handlers don't at once block on it again.
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    // A failed ASSERT returns from the test early and skips its own release(). This body runs
    // before the members are destroyed, so waiting handlers are let go before `server` is torn
    // down.
    ~GatedServer() { release(); }
};

// Something that must not happen can't be waited for, so the tests pause here to give a wrong
// dispatch time to show up before they check the counts.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

}  // namespace

TEST(ChannelScheduler, BlackoutHoldsBackDispatchAndRequestsWithoutTheBlackoutFlag) {
    const std::string feed = rssFeed("b", {1});
    Server server([&](const Server::Request&) { return Server::reply(200, "OK", feed); });
    UpdateProfile<> profile;
    // Set before start() so that the scheduler's first pass already finds the blackout.
    profile.manager->setBlackoutPeriodsAndDelays(tools::TimeIntervals(), 0, 0);  // the whole day
    profile.writeChannel("b", server.url("/b"));
    profile.start();
    // The message proves that the scheduler has made a pass and held back. Without this wait, a
    // request count of 0 could just mean that it hadn't run yet.
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.hasInfo("Channel updates are blacked out."); }));
    settle();
    EXPECT_EQ(server.requestCount(), 0u);

    Channel* channel = profile.manager->getChannels().at(0);
    // A user's request alone doesn't override a blackout. The queued count comes to 0 with no
    // BeginChannelUpdate recorded, so the request is dropped and not kept for later.
    channel->requestUpdate(kUpdateUserRequested, nullptr);
    ASSERT_TRUE(waitUntil([&] { return profile.manager->getQueuedChannelCount() == 0; }));
    EXPECT_EQ(profile.recorder.count("BeginChannelUpdate"), 0u);

    channel->requestUpdate(kUpdateUserRequested | kUpdateDuringBlackout, nullptr);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") == 1; }));
    // The count covers the whole test, so 1 also shows that neither the scheduler nor the first
    // request reached the server.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(ChannelScheduler, OfflineHoldsBackOnlyTheSchedulersOwnDispatch) {
    const std::string feed = rssFeed("o", {1});
    Server server([&](const Server::Request&) { return Server::reply(200, "OK", feed); });
    UpdateProfile<OfflineManager> profile;
    profile.writeChannel("o", server.url("/o"));
    profile.start();
    ASSERT_TRUE(waitUntil(
        [&] { return profile.recorder.hasInfo("Not connected to the Internet. Channel updates have been suspended."); }));
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    // isConnected() still returns false at this point, yet the explicit request runs to its end:
    // the offline state is a limit on the scheduler's passes, not on updates as such.
    profile.manager->getChannels().at(0)->requestUpdate(kUpdateUserRequested, nullptr);
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") == 1; }));
}

TEST(ChannelScheduler, BurstLimitCapsOnePassAndFinishedUpdatesWakeTheNext) {
    GatedServer gated;
    UpdateProfile<> profile;
    profile.debug.setInt("Debug", "MaxChannelUpdateBurstSize", 2);
    // With an hour between the periodic checks, the timer can't be what starts the remaining
    // channels during the test. Only the end of running updates is left to wake the scheduler.
    profile.debug.setInt("Debug", "ChannelQueueCheckInterval", 3600);
    for (int i = 0; i < 5; ++i) profile.writeChannel("c" + std::to_string(i), gated.server.url("/c" + std::to_string(i)));
    profile.start(10);
    // Both answers are held by the gate, so neither update can finish and trigger another pass
    // while the counts are checked.
    ASSERT_TRUE(waitUntil([&] { return gated.server.requestCount() == 2; }));
    settle();
    EXPECT_EQ(gated.server.requestCount(), 2u);
    // Of the five channels, the pass has handed over 2, which count as queued until their updates
    // finish, and 5 - 2 = 3 still wait in the channel queue.
    EXPECT_EQ(profile.manager->getQueuedChannelCount(), 2u);
    EXPECT_EQ(profile.manager->getChannelQueue().size(), 3u);
    // With at most 2 per pass, the other three channels need at least two more passes, so five
    // finished updates show that the wake-up works repeatedly.
    gated.release();
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") == 5; }));
}

TEST(ChannelScheduler, StartupDelayCountsDownThenDispatches) {
    const std::string feed = rssFeed("s", {1});
    Server server([&](const Server::Request&) { return Server::reply(200, "OK", feed); });
    UpdateProfile<> profile;
    // The explicitly empty blackout matters: a default-constructed TimeIntervals means the whole
    // day and would hold back the update even after the 5-second delay.
    profile.manager->setBlackoutPeriodsAndDelays(tools::TimeIntervals(tools::TimeIntervals::Empty{}), 5, 0);
    profile.writeChannel("s", server.url("/s"));
    profile.start();
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.hasInfo("Channel updates are being delayed (5 seconds left)."); }));
    EXPECT_EQ(server.requestCount(), 0u);
    // The update can't finish before the countdown has run out, so this wait is given its own
    // limit.
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") == 1; }, 30));
    EXPECT_TRUE(profile.recorder.hasInfo("Channel updates have been resumed."));
}

TEST(ChannelScheduler, SuspendedManagerDispatchesNothingUntilResumed) {
    const std::string feed = rssFeed("p", {1});
    Server server([&](const Server::Request&) { return Server::reply(200, "OK", feed); });
    UpdateProfile<> profile;
    profile.writeChannel("p", server.url("/p"));
    // The third argument starts the manager suspended, so there is no moment between start and
    // suspension in which the due channel could be dispatched.
    profile.manager->start(1, 4, true);
    ASSERT_TRUE(waitUntil([&] { return profile.manager->getState() == ChannelManager::SUSPENDED; }));
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    // A suspended manager does no work but must not report itself as idle either.
    EXPECT_EQ(profile.recorder.count("ChannelManagerIdle"), 0u);
    profile.manager->resume();
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") == 1; }));
}

TEST(ChannelScheduler, StartClampsTheAgentsAndTheirConcurrency) {
    // One agent is expected whatever number is asked for. The concurrency is capped at 10, so 25
    // becomes 10, while 0 also gives 10 and 5 is kept.
    struct Case {
        int agents, concurrency, expected;
    } cases[] = {{0, 0, 10}, {1, 5, 5}, {8, 25, 10}};
    for (const Case& c : cases) {
        UpdateProfile<> profile;
        profile.manager->start(c.agents, c.concurrency, false);
        EXPECT_EQ(profile.manager->getAgentCount(), 1);
        EXPECT_EQ(profile.manager->getAgentConcurrency(), c.expected);
        // Starts as false so that a stop() that never writes the result fails the test too.
        bool clean = false;
        profile.manager->stop(10, &clean);
        EXPECT_TRUE(clean);
        EXPECT_EQ(profile.manager->getState(), ChannelManager::INACTIVE);
    }
}

namespace {

// A manager whose archive requests are only written down.
class RecordingManager : public ChannelManager {
public:
    using ChannelManager::ChannelManager;
    // Keeps only the text of the request, so nothing refers to the request after the call. The
    // base class isn't called, so the request goes no further.
    void queueArchiveUpdateRequest(internal::ArchiveUpdateRequest& request) override {
        std::lock_guard<std::mutex> guard(mutex);
        requests.push_back(request.describe());
    }
    // Returns a copy made under the lock. The list isn't emptied, so a later call returns the
    // earlier requests again.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(mutex);
        return requests;
    }
    // Guards `requests`, which the manager may fill from a thread other than the test's.
    std::mutex mutex;
    std::vector<std::string> requests;
};

// The fixed current time of the housekeeping tests, in seconds. Expected cut-offs are plain
// subtractions from it and can be compared exactly.
constexpr int64_t kNow = 1'800'000'000;

// Writes a channel file, loads it and adds the channel to the manager. Non-empty `settings` must
// end in a newline, because the [State] header is appended directly after it.
Channel* addChannel(UpdateProfile<RecordingManager>& profile, const std::string& name, const std::string& settings,
                    const std::string& state) {
    const std::string path = profile.dir.write("Channels/" + name + ".channel",
                                               "[Config]\nRssChannelUrl=http://127.0.0.1:9/" + name +
                                                   "\n[Settings]\n" + settings + "[State]\n" + state);
    auto store = std::make_unique<config::IniFileStore>();
    store->load(tools::FilePath(path));
    Channel* channel = profile.manager->createChannel(std::move(store), nullptr, nullptr);
    profile.manager->addChannel(channel, true);
    return channel;
}

// The brackets keep ids apart in a text search: "[1]" isn't found inside "[12]", whereas a bare
// "1" would be.
std::string id(Channel* channel) { return "[" + std::to_string(channel->getLocalChannelId()) + "]"; }

// Counts texts, not occurrences: a combined request that names the channel several times counts
// once.
size_t countFor(const std::vector<std::string>& list, Channel* channel) {
    size_t n = 0;
    for (const std::string& text : list)
        if (text.find(id(channel)) != std::string::npos) ++n;
    return n;
}

// The options as the engine hands them over: the archiving group read from
// its section.
void applyArchivingOptions(ChannelManager& manager, int32_t defaultArchiveTime, bool offlineImages,
                           int32_t keepImages, int32_t maxHistory) {
    config::MemoryStore store("options");
    const char* section = shared::ArchivingOptions::kSection;
    store.setInt(section, "DefaultArchiveTime", defaultArchiveTime);
    store.setBool(section, "EnableOfflineFeedItemImages", offlineImages);
    store.setInt(section, "KeepOfflineFeedItemImagesInterval", keepImages);
    store.setInt(section, "MaxArchiveItemHistory", maxHistory);
    shared::ArchivingOptions options;
    options.load(store);
    setBlackoutPeriods(&options, nullptr, manager, nullptr);
}

// Fixes the clock for a scope and clears the override at its end. The override isn't stacked, so a
// nested ClockAt would clear the outer one too. The tests declare it before the profile, so it
// outlasts the manager.
struct ClockAt {
    explicit ClockAt(int64_t t) { setClockForTesting([t] { return t; }); }
    ~ClockAt() { setClockForTesting(nullptr); }
};

}  // namespace

TEST(ChannelHouseKeeping, WhichChannelsAreDueInAndOutsideBlackouts) {
    ClockAt clock(kNow);
    // The cases bracket two thresholds. In a blackout a channel is due somewhere between 10 and 30
    // hours after its last clean-up, and outside one between 30 and 80 hours. A channel never
    // cleaned is due outside a blackout as well.
    struct Case {
        const char* name;
        int64_t hoursAgo;  // -1: never cleaned
        bool blackout;
        bool cleaned;
    } cases[] = {
        {"30 h, blackout", 30, true, true},   {"30 h, normal", 30, false, false}, {"80 h, normal", 80, false, true},
        {"never, normal", -1, false, true},   {"10 h, blackout", 10, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateProfile<RecordingManager> profile;
        // Never cleaned is stored as 0. For 80 hours the value is 1,800,000,000 - 288,000 =
        // 1,799,712,000.
        const int64_t last = c.hoursAgo < 0 ? 0 : kNow - c.hoursAgo * 3600;
        Channel* channel = addChannel(profile, "h", "", "LastHouseKeepingTime=" + std::to_string(last) + "\n");
        // The first argument is true outside a blackout, hence the negation.
        profile.manager->runHouseKeeping(!c.blackout, false);
        EXPECT_EQ(profile.recorder.count(channel, "EndChannelHouseKeepingEvent"), c.cleaned ? 1u : 0u);
        // A clean-up stamps the channel with the fixed clock's time, and a skipped channel must
        // keep its old stamp, or it would never become due.
        EXPECT_EQ(channel->getState().getLastHouseKeepingTime(), c.cleaned ? kNow : last);
    }
}

TEST(ChannelHouseKeeping, CutOffsOfOneChannel) {
    ClockAt clock(kNow);
    const int64_t day = 86400;
    struct Case {
        const char* name;
        const char* settings;
        // In days, and used when the channel's ArchiveTime is -1: 28 gives the cut-off
        // 1,800,000,000 - 2,419,200 = 1,797,580,800. With -2 there is no request to delete old
        // content.
        int32_t defaultArchiveTime;
        // When false, the last number of the offline request is the current time and `keepImages`
        // has no effect, as the first case shows with 14.
        bool offlineImages;
        // In days: 3 gives 1,800,000,000 - 259,200 = 1,799,740,800, and 0 gives a cut-off of 0. If
        // the channel's own offline interval is 0 as well, the offline request is left out
        // altogether.
        int32_t keepImages;
        // In days: 5 gives 1,799,568,000, and 0 leaves out the history request.
        int32_t maxHistory;
        std::vector<std::string> expected;  // "%" stands for the channel's id
    } cases[] = {
        {"archive time 0 keeps one day", "ArchiveTime=0\n", 28, false, 14, 0,
         {"DeleteOldContentForChannelArchiveUpdateRequest:%:" + std::to_string(kNow - day),
          "DeleteOfflineContentArchiveUpdateRequest:%:" + std::to_string(kNow - 7 * day) + ":" + std::to_string(kNow),
          "DeleteOldItemRevisionsArchiveUpdateRequest:%"}},
        {"archive time -1 follows the default", "ArchiveTime=-1\n", 28, true, 0, 5,
         {"DeleteOldContentForChannelArchiveUpdateRequest:%:" + std::to_string(kNow - 28 * day),
          "DeleteOfflineContentArchiveUpdateRequest:%:" + std::to_string(kNow - 7 * day) + ":0",
          "DeleteOldItemRevisionsArchiveUpdateRequest:%",
          "DeleteOldItemHistoryArchiveUpdateRequest:%/" + std::to_string(kNow - 5 * day)}},
        {"archive time -2 keeps everything", "ArchiveTime=-2\nEnableOfflineFeedItems=1\nKeepOfflineFeedItemsInterval=0\n",
         28, true, 0, 0, {"DeleteOldItemRevisionsArchiveUpdateRequest:%"}},
        {"a default of -2 keeps everything", "ArchiveTime=-1\n", -2, true, 3, 0,
         {"DeleteOfflineContentArchiveUpdateRequest:%:" + std::to_string(kNow - 7 * day) + ":" +
              std::to_string(kNow - 3 * day),
          "DeleteOldItemRevisionsArchiveUpdateRequest:%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateProfile<RecordingManager> profile;
        applyArchivingOptions(*profile.manager, c.defaultArchiveTime, c.offlineImages, c.keepImages, c.maxHistory);
        Channel* channel = addChannel(profile, "k", c.settings, "");
        // One hand-off for all of the channel's clean-ups, in this order.
        std::string expected;
        // Each text is copied because the case is const and the placeholder is replaced in place.
        // Every expected text needs a "%", as replace() throws when find() has found nothing.
        for (std::string text : c.expected) {
            text.replace(text.find('%'), 1, id(channel));
            expected += (expected.empty() ? "" : " + ") + text;
        }
        profile.manager->doChannelHouseKeeping(channel, false);
        // Comparing the whole list with a single joined string also fails if the same clean-ups
        // arrive as separate requests or in another order.
        EXPECT_EQ(profile.manager->taken(), std::vector<std::string>{expected});
        EXPECT_EQ(profile.recorder.count(channel, "EndChannelHouseKeepingEvent"), 1u);
    }
    UpdateProfile<RecordingManager> restore;
    // Applies the first case's option values again, so that those of the last case aren't the last
    // ones applied in this process.
    applyArchivingOptions(*restore.manager, 28, false, 14, 0);
}

TEST(ChannelHouseKeeping, DeletedChannelsAndANegativeIntervalAreLeftAlone) {
    ClockAt clock(kNow);
    {
        UpdateProfile<RecordingManager> profile;
        Channel* channel = addChannel(profile, "d", "", "");
        // The channel has no stored housekeeping time, so the mark, not a recent clean-up, has to
        // be what keeps it out of the run.
        channel->markDeleted();
        profile.manager->runHouseKeeping(true, false);
        EXPECT_EQ(countFor(profile.manager->taken(), channel), 0u);
    }
    {
        UpdateProfile<RecordingManager> profile;
        // The negative interval is set before the run, which then must queue nothing for a channel
        // that has no clean-up on record.
        profile.manager->setHouseKeepingOptions(-1, 0, 0);
        Channel* channel = addChannel(profile, "n", "", "");
        profile.manager->runHouseKeeping(false, false);
        EXPECT_EQ(countFor(profile.manager->taken(), channel), 0u);
    }
}

TEST(ChannelScheduler, QueueRebuildKeepsTimeOrderAndInsertionOrderForEqualTimes) {
    UpdateProfile<RecordingManager> profile;
    std::vector<Channel*> channels;
    const int64_t base = 1'700'000'000;
    // Two pairs of equal times, in mixed order. With an interval of 60 minutes, channels 1 and 4
    // are due first at base + 3600, then channel 3, then channels 0 and 2.
    const int64_t fetched[] = {base + 500, base, base + 500, base + 100, base};
    for (int i = 0; i < 5; ++i)
        channels.push_back(addChannel(profile, "q" + std::to_string(i), "AutoUpdateInterval=60\n",
                                      "LastFetchTime=" + std::to_string(fetched[i]) + "\n"));
    profile.manager->rebuildChannelQueue(false, true);
    std::vector<std::pair<Channel*, int64_t>> queue = profile.manager->getChannelQueue();
    ASSERT_EQ(queue.size(), 5u);
    for (size_t i = 1; i < queue.size(); ++i) EXPECT_LE(queue[i - 1].second, queue[i].second);
    EXPECT_EQ(queue.front().second, base + 3600);

    // A channel put back with a time equal to others goes after them.
    profile.manager->addToChannelQueue(channels[1], true, false);
    queue = profile.manager->getChannelQueue();
    // Channels 1 and 4 share the time base + 3600. Put back, channel 1 lands behind channel 4 at
    // index 1 but still ahead of channel 3, which is due 100 seconds later.
    EXPECT_EQ(queue[1].first, channels[1]);
    EXPECT_EQ(queue[0].second, base + 3600);
}

// Channels taken out of the queue (by an update request, or due) and put
// back, moved, rebuilt over and cleared: after each step the queue holds
// each channel at most once, exactly the channels that should be there,
// each at its next update time and in time order.
TEST(ChannelScheduler, ChannelsTakenOutAndPutBackHoldOneEntryEach) {
    // The manager isn't started in this test, so a channel that is asked for stays out until a
    // step puts it back.
    UpdateProfile<RecordingManager> profile;
    const int64_t base = 1'700'000'000;
    std::vector<Channel*> channels;
    // The fetch times lie 10 seconds apart, so two channels are due at the same time only where a
    // step arranges it.
    for (int i = 0; i < 6; ++i)
        channels.push_back(addChannel(profile, "t" + std::to_string(i), "AutoUpdateInterval=3600\n",
                                      "LastFetchTime=" + std::to_string(base + 10 * i) + "\n"));
    // Changes when a channel is next due. The cached time has to be cleared as well, or the old
    // one could still be used. The queue itself is left as it is until the step adds the channel
    // or rebuilds.
    auto refetched = [&](int i, int64_t at) {
        channels[i]->getState().setLastFetchTime(at);
        channels[i]->clearCachedNextUpdateTime();
    };
    // The steps build on each other: each starts from the queue and fetch times the one before has
    // left, so their order matters.
    struct Step {
        const char* what;
        std::function<void()> run;
        // Indices into `channels` of those that must be queued once the step has run.
        std::set<int> queued;
    };
    ChannelManager& manager = *profile.manager;
    const Step steps[] = {
        {"rebuilt", [&] { manager.rebuildChannelQueue(false, true); }, {0, 1, 2, 3, 4, 5}},
        {"an update asked for", [&] { manager.requestChannelUpdate(channels[2], 0); }, {0, 1, 3, 4, 5}},
        {"put back only if present", [&] { manager.addToChannelQueue(channels[2], false, false); }, {0, 1, 3, 4, 5}},
        {"back with a later time",
         [&] {
             refetched(2, base + 900);
             // The second argument decides about absent channels: with false, the step before left
             // channel 2 out, and with true it is put in.
             manager.addToChannelQueue(channels[2], true, false);
         },
         {0, 1, 2, 3, 4, 5}},
        {"a queued one moved",
         [&] {
             // Channel 0 is still queued under its old time, so adding it must replace that entry
             // and not leave a second one.
             refetched(0, base + 500);
             manager.addToChannelQueue(channels[0], true, false);
         },
         {0, 1, 2, 3, 4, 5}},
        {"two out", [&] {
             manager.requestChannelUpdate(channels[4], 0);
             manager.requestChannelUpdate(channels[1], 0);
         },
         {0, 2, 3, 5}},
        {"asked for again while out", [&] { manager.requestChannelUpdate(channels[4], 0); }, {0, 2, 3, 5}},
        {"one back at the same time as another",
         [&] {
             // base + 30 is also channel 3's fetch time, so the two are due at the same moment and
             // must still hold separate entries.
             refetched(4, base + 30);
             manager.addToChannelQueue(channels[4], true, false);
         },
         {0, 2, 3, 4, 5}},
        {"rebuilt over the queue, the last one out latest",
         [&] {
             // Channel 1 has been out since the step that took two out. Its new fetch time is the
             // latest of all, so the rebuild must bring it in at the end while the others keep one
             // entry each.
             refetched(1, base + 5000);
             manager.rebuildChannelQueue(false, true);
         },
         {0, 1, 2, 3, 4, 5}},
        {"cleared", [&] { manager.clearChannelQueue(); }, {}},
        {"one added after the clear", [&] { manager.addToChannelQueue(channels[3], true, false); }, {3}},
        {"rebuilt after the clear", [&] { manager.rebuildChannelQueue(false, true); }, {0, 1, 2, 3, 4, 5}},
    };
    for (const Step& step : steps) {
        step.run();
        const std::vector<std::pair<Channel*, int64_t>> queue = manager.getChannelQueue();
        std::set<int> held;
        for (size_t at = 0; at < queue.size(); ++at) {
            const int i = static_cast<int>(std::find(channels.begin(), channels.end(), queue[at].first) -
                                           channels.begin());
            // insert() reports false for an index already held, which is how a duplicate entry is
            // noticed.
            EXPECT_TRUE(held.insert(i).second) << step.what << ": channel " << i << " twice";
            int64_t time = 0;
            bool skipping = false;
            // Must succeed before the comparison, since `time` would otherwise still be the 0 it
            // was set to.
            ASSERT_TRUE(channels[i]->getNextUpdateTime(time, skipping)) << step.what;
            EXPECT_EQ(queue[at].second, time) << step.what << ": channel " << i;
            if (at > 0) {
                EXPECT_LE(queue[at - 1].second, queue[at].second) << step.what;
            }
        }
        // Comparing sets catches missing and surplus channels alike. After the clear the loop
        // above checks nothing, and this line alone proves the queue empty.
        EXPECT_EQ(held, step.queued) << step.what;
    }
}
