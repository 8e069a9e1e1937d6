/*
 * Checks what a single channel object decides and keeps: when it is next due, which identity it
 * holds, and how it reports a hook that fails. The due time tests put settings and stored state
 * into a channel and compare getNextUpdateTime with times counted from one known Saturday, with
 * skip days and hours supplied as feed metadata. The identity test loads a file from disk and
 * rereads it through a second store to see what was really written. The clock and the hook list
 * are shared by the whole process, so a test that changes one of them puts it back.
 */
#include "archive/metadataNode.h"
#include "channels/channelHook.h"
#include "channels/exception.h"
#include "channels/rssChannel.h"
#include "channelObjectsTestSupport.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace channels;
using channels_test::TestProfile;

namespace {

// 2026-12-12 is a Saturday.
constexpr int64_t kSaturday1530 = 1797089400;  // 2026-12-12 15:30:00 UTC
// A whole multiple of 86400, so it is midnight UTC, and 30600 seconds (eight and a half hours)
// after the Saturday time.
constexpr int64_t kSunday0000 = 1797120000;    // 2026-12-13 00:00:00 UTC

// Holds the channel clock at one moment for a scope. The destructor removes the override even when
// a failed ASSERT leaves the test early.
struct ClockGuard {
    explicit ClockGuard(int64_t t) { setClockForTesting([t] { return t; }); }
    ~ClockGuard() { setClockForTesting(nullptr); }
};

// Stores the days under 40 and the hours under 41, as lists of numbers parted by commas or blanks.
// An empty argument adds no value at all, so the channel sees no such rule.
std::unique_ptr<archive::MetadataGroup> skipInfo(const std::string& days, const std::string& hours) {
    auto group = std::make_unique<archive::MetadataGroup>();
    if (!days.empty()) group->addValue(40, tools::TextVal(days, tools::textValText));
    if (!hours.empty()) group->addValue(41, tools::TextVal(hours, tools::textValText));
    return group;
}

}  // namespace

TEST(ChannelSkipTimes, DaysAndHoursOnTheUtcCalendar) {
    // 1970-01-01 was a Thursday, day 4 when Sunday is 0, hence the 4. Here 20799 + 4 = 20803, and
    // 20803 % 7 is 6. The day lists below use the same numbering.
    ASSERT_EQ((kSaturday1530 / 86400 + 4) % 7, 6);
    // A skipped day moves the time to the next midnight UTC, a skipped hour to the start of the
    // next hour that is free. At 15:30 with hours 15 and 16 skipped, 1800 seconds back is 15:00
    // and 7200 forward is 17:00. The rules work on each other's result: skipping Saturday gives
    // Sunday 00:00, and with hours 0 and 1 skipped too it becomes 02:00. Skipping all seven days
    // or all 24 hours gives kNeverTime.
    struct Case {
        std::vector<int> days;
        std::vector<int> hours;
        int64_t expected;
    } cases[] = {
        {{}, {}, kSaturday1530},
        {{6}, {}, kSunday0000},
        {{6, 0}, {}, kSunday0000 + 86400},
        {{}, {15, 16}, kSaturday1530 - 1800 + 2 * 3600},
        {{0, 1, 2, 3, 4, 5, 6}, {}, kNeverTime},
        {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, kNeverTime},
        {{6}, {0, 1}, kSunday0000 + 2 * 3600},
        {{1}, {}, kSaturday1530},  // another day: unchanged
    };
    for (const Case& c : cases)
        EXPECT_EQ(applyFeedSkipTimes(kSaturday1530, c.days, c.hours), c.expected)
            << c.days.size() << " days, " << c.hours.size() << " hours";
}

TEST(ChannelNextUpdateTime, TheRulesInTheirOrder) {
    TestProfile profile;
    // One hour before the Saturday time, so an interval of 3600 lands exactly on it, and the skip
    // rules and specific times start from there.
    const int64_t lastFetch = kSaturday1530 - 3600;
    // The interval is added to the last fetch, so a channel not fetched yet gets 0 + 3600, a time
    // long past, and is due. With three errors in a row 21600 seconds take the place of the
    // interval. A specific time counts just when it is later than the computed one: 99 seconds
    // after wins, 99 before changes nothing.
    struct Case {
        const char* name;
        bool autoUpdate;
        int32_t interval;
        int64_t lastFetch;
        int32_t errors;
        std::string skipDays, skipHours;
        int64_t specific;
        bool expectedResult;
        int64_t expectedTime;
        bool expectedSkipping;
    } cases[] = {
        {"never fetched is due at once", true, 3600, 0, 0, "", "", 0, true, 3600, false},
        {"interval after the last fetch", true, 7200, lastFetch, 0, "", "", 0, true, lastFetch + 7200, false},
        {"automatic updates off", false, 3600, lastFetch, 0, "", "", 0, false, kNeverTime, false},
        {"error mode waits six hours", true, 3600, lastFetch, 3, "", "", 0, true, lastFetch + 21600, false},
        {"skip day moves to the next midnight", true, 3600, lastFetch, 0, "6", "", 0, true, kSunday0000, true},
        {"skip hours move to the next free hour", true, 3600, lastFetch, 0, "", "15 16", 0, true,
         kSaturday1530 - 1800 + 7200, true},
        {"every day skipped is never", true, 3600, lastFetch, 0, "0,1,2,3,4,5,6", "", 0, false, kNeverTime, true},
        {"a later specific time wins", true, 3600, lastFetch, 0, "", "", kSaturday1530 + 99, true, kSaturday1530 + 99,
         false},
        {"an earlier specific time does not", true, 3600, lastFetch, 0, "", "", kSaturday1530 - 99, true,
         kSaturday1530, false},
    };
    for (const Case& c : cases) {
        // The computed time is cached in the channel, so each case needs a new one.
        RssChannel channel(profile.manager.get());
        ChannelSettings& settings = channel.getSettings();
        settings.setAutoUpdateEnabled(c.autoUpdate);
        settings.setAutoUpdateInterval(c.interval);
        settings.setSpecificUpdateTime(c.specific);
        channel.getState().setLastFetchTime(c.lastFetch);
        channel.getState().setNConsecutiveUpdateErrors(c.errors);
        if (!c.skipDays.empty() || !c.skipHours.empty())
            channel.getState().setLastFeedInfo(skipInfo(c.skipDays, c.skipHours));
        int64_t time = 0;
        bool skipping = false;
        EXPECT_EQ(channel.getNextUpdateTime(time, skipping), c.expectedResult) << c.name;
        EXPECT_EQ(time, c.expectedTime) << c.name;
        // Where no update time exists, the skipping flag is not compared; the row that skips every
        // day lists true without testing it.
        if (c.expectedResult) {
            EXPECT_EQ(skipping, c.expectedSkipping) << c.name;
        }
    }
}

TEST(ChannelNextUpdateTime, CacheStartupPassAndPendingTime) {
    TestProfile profile;
    ClockGuard clock(kSaturday1530);
    RssChannel channel(profile.manager.get());
    channel.getSettings().setAutoUpdateInterval(3600);
    channel.getState().setLastFetchTime(kSaturday1530 - 100);
    int64_t time = 0;
    bool skipping = true;
    ASSERT_TRUE(channel.getNextUpdateTime(time, skipping));
    EXPECT_EQ(time, kSaturday1530 + 3500);

    // Cached until cleared.
    channel.getState().setLastFetchTime(kSaturday1530);
    {
        testing_support::LogCapture log("ChannelManager");
        ASSERT_TRUE(channel.getNextUpdateTime(time, skipping));
        // A fresh calculation would now give 3600 after the clock's time, since the last fetch has
        // moved by 100 seconds. Getting 3500 shows that the cached value was used.
        EXPECT_EQ(time, kSaturday1530 + 3500);
        EXPECT_NE(log.text().find("Returning cached next update time for "), std::string::npos);
    }
    profile.debug.setBool("Debug", "DisableCachedNextUpdateTimes", true);
    ASSERT_TRUE(channel.getNextUpdateTime(time, skipping));
    EXPECT_EQ(time, kSaturday1530 + 3600);
    profile.debug.setBool("Debug", "DisableCachedNextUpdateTimes", false);

    // A pending time beats the interval although it is earlier, unlike a specific time, which has
    // to be later to count.
    channel.getSettings().setPendingUpdateTime(kSaturday1530 + 5);
    ASSERT_TRUE(channel.getNextUpdateTime(time, skipping));
    EXPECT_EQ(time, kSaturday1530 + 5);
    channel.getSettings().setPendingUpdateTime(0);

    channel.getSettings().setForceUpdate(0);
    // During the startup pass the channel is due at the clock's present time, though its last
    // fetch carries that same time and the interval has not passed.
    profile.manager->setStartupPass(true);
    ASSERT_TRUE(channel.getNextUpdateTime(time, skipping));
    EXPECT_EQ(time, kSaturday1530);
    EXPECT_FALSE(skipping);
    profile.manager->setStartupPass(false);
}

TEST(ChannelIdentity, LoadReservesIdsAndMakesAMissingGuid) {
    TestProfile profile;
    const std::string path = profile.writeChannel("x.channel", "[Config]\nRssChannelUrl=http://a.test/\nLocalChannelId=65000\n");
    auto store = std::make_unique<config::IniFileStore>();
    store->load(tools::FilePath(path));
    RssChannel channel(profile.manager.get());
    EventList events;
    channel.load(std::move(store), nullptr, &events);
    EXPECT_TRUE(events.empty());
    // Loading an id pushes the counter past it, so that no new channel can be given 65000. The
    // counter serves the whole process and may already stand higher, hence the comparison with at
    // least.
    EXPECT_GE(LocalChannelId::peek(), 65001u);
    EXPECT_EQ(channel.getLocalChannelId(), 65000u);
    ASSERT_FALSE(channel.getChannelGuid().empty());
    EXPECT_EQ(channel.name().rfind("CHANNEL[65000]:", 0), 0u);
    // A channel that has an id refuses to be given another.
    EXPECT_THROW(channel.assignLocalChannelId(), Exception);

    // The test has not called save yet, so a GUID found in the file was written by the load
    // itself.
    config::IniFileStore reread;
    reread.load(tools::FilePath(path));
    EXPECT_EQ(reread.getString("Config", "ChannelGuid", ""), channel.getChannelGuid());

    channel.markDeleted();
    EXPECT_TRUE(channel.isDeleted());
    channel.getStore()->save(true);
    reread.load(tools::FilePath(path));
    EXPECT_TRUE(reread.getBool("State", "IsDeleted", false));
    EXPECT_EQ(channel.getXmlFilename().str(), profile.logsDir.str() + "x.xml");
    EXPECT_EQ(channel.getDownloadFilename().str(), profile.logsDir.str() + "x.download");
}

namespace {
// Counts each event it is given and then throws, so calls tells how often the channel came back to
// a hook that fails. Its display name is what the error texts must quote.
class ThrowingHook : public ChannelHook {
public:
    tools::FilePath getHookFilename() const override { return tools::FilePath("/hooks/bad.hook"); }
    std::string getDisplayName(bool quote) const override { return quote ? "\"Bad hook\"" : "Bad hook"; }
    void loadAttachment(const tools::FilePath&, config::Store&, const std::string&, const std::string&) override {}
    void saveAttachment(config::Store&, const std::string&, const std::string&) override {}
    void raiseEvent(Channel*, const Event&) override {
        ++calls;
        throw std::runtime_error("hook broke");
    }
    int calls = 0;
};
}  // namespace

TEST(ChannelHooks, AFailingHookBecomesAChannelErrorAndDoesNotLoop) {
    TestProfile profile;
    RssChannel channel(profile.manager.get());
    auto hook = std::make_unique<ThrowingHook>();
    // The global list owns the hook after the move. This pointer stays good until the list is
    // cleared, so calls has to be read before that.
    ThrowingHook* raw = hook.get();
    {
        CThreadSafetyExLock guard(&globalChannelHooksLock());
        globalChannelHooks().push_back(std::move(hook));
    }
    testing_support::LogCapture log;
    ChannelWarningEvent warning(1, &channel, "careful", "");
    channel.raiseEvent(warning);
    // Once for the warning, once for the error its failure raised.
    EXPECT_EQ(raw->calls, 2);
    {
        // The list is emptied ahead of the ASSERT below, since a failure there would leave the
        // throwing hook in place for the tests that follow.
        CThreadSafetyExLock guard(&globalChannelHooksLock());
        globalChannelHooks().clear();
    }
    // The failure on the warning becomes one channel error event. When the hook fails on that
    // error as well, the failure goes to the log and raises no further event, which ends the
    // chain.
    ASSERT_EQ(profile.recorder.errors.size(), 1u);
    EXPECT_EQ(profile.recorder.errors[0], "Channel hook event \"ChannelWarning\" failed for \"Bad hook\".");
    EXPECT_NE(log.text().find("channel hook \"Bad hook\" failed on [ChannelError:"), std::string::npos);
}
