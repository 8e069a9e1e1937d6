/*
 * Exercises a channel's persistent state through its public calls: values are set, saved to a
 * store built from INI text, loaded into a fresh object and compared. Several tests use a state
 * built with a null channel, which leaves out settings, log files and configuration; the others
 * pass a fake channel and point a FakeServices object at the store, settings, configuration or
 * folders that the state should reach through it. Two tests run writer threads beside readers to
 * check that the pair of HTTP validators changes as one. The fixture for the error log adds a
 * temporary folder and a fixed time zone, and clears the general options afterwards.
 */
#include "archive/feed.h"
#include "archive/metadataNode.h"
#include "channels/channelConfig.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "channels/generalOptionsSource.h"
#include "channels/tests/channelTestSupport.h"
#include "shared/basicOptions.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace channels {
namespace {

using channels_test::fakeChannel;
using channels_test::FakeServices;
using channels_test::storeFrom;

// Above INT32_MAX (2147483647), so a time narrowed to a signed 32-bit integer anywhere between
// setter, file and getter comes back changed.
constexpr int64_t kAfter2038 = 4102444800;  // 2100-01-01 00:00:00 UTC

// The store starts with two keys that the test sets through no setter. They must outlive save,
// which therefore has to update the section and not rewrite it from the setters' values alone.
TEST(ChannelStateTest, RoundTripKeepsEveryValueIncludingTimesAfter2038) {
    ChannelState state(nullptr);
    auto store = storeFrom("[State]\nLastFeed_DisplayName=Old title\nIsDeleted=1\n");
    state.load(*store);
    // Besides storing the time, this counts one update. That is where the total of 1 after the
    // reload comes from, so the counter is saved and loaded too.
    state.recordFetch(kAfter2038);
    state.setLastSuccessfulUpdateTime(kAfter2038 + 7);
    state.setHttpCacheHeaders("Sun, 06 Nov 1994 08:49:37 GMT", "\"etag-1\"");
    // The largest 64-bit time and the negative one below show that times are neither clamped nor
    // read back through a narrower or unsigned type.
    state.setLastHouseKeepingTime(INT64_MAX);
    state.setCreationTime(-5);
    state.setLastUpdateWasUserRequested(true);
    state.setNConsecutiveUpdateErrors(2);
    state.save(*store);

    EXPECT_EQ(store->getString("State", "LastFetchTime", ""), "4102444800");
    EXPECT_EQ(store->getString("State", "IsDeleted", ""), "1");
    // Checks only that the name is still there; the exact form in which it is stored is left open
    // here.
    EXPECT_FALSE(store->getString("State", "LastFeed_DisplayName", "").empty());

    // A new object, so what it returns can only have come from the store.
    ChannelState loaded(nullptr);
    loaded.load(*store);
    EXPECT_EQ(loaded.getLastFetchTime(), kAfter2038);
    EXPECT_EQ(loaded.getLastSuccessfulUpdateTime(), kAfter2038 + 7);
    EXPECT_EQ(loaded.getHttpLastModified(), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(loaded.getHttpETag(), "\"etag-1\"");
    EXPECT_EQ(loaded.getLastHouseKeepingTime(), INT64_MAX);
    EXPECT_EQ(loaded.getCreationTime(), -5);
    EXPECT_TRUE(loaded.wasLastUpdateUserRequested());
    EXPECT_EQ(loaded.getTotalChannelsUpdates(), 1);
    EXPECT_EQ(loaded.getNConsecutiveUpdateErrors(), 2);
}

// A request sends both validators of one response: read while an update
// stores new ones, the pair is never half old and half new, and saves and
// readers of the other values run beside it (a race shows under TSan).
TEST(ChannelStateTest, CacheHeadersAreReadAsThePairOneResponseGave) {
    ChannelState state(nullptr);
    auto store = storeFrom("[State]\n");
    constexpr int kRounds = 2000;
    std::thread writer([&] {
        for (int i = 1; i <= kRounds; ++i) {
            // Both validators of a round carry its number, so a reader can tell whether they
            // belong together: round 7 stores modified 7 and the quoted tag "7".
            const std::string n = std::to_string(i);
            state.setHttpCacheHeaders("modified " + n, "\"" + n + "\"");
            state.recordFetch(i);
            // Gives 20 saves over the 2000 rounds while the main thread reads. The store itself is
            // touched by this thread alone, so the state is the only object shared between the
            // two.
            if (i % 100 == 0) state.save(*store);
        }
    });
    // The number of pairs seen depends on scheduling and may even be zero, so it is only reported
    // and not checked.
    int torn = 0, seen = 0;
    for (int i = 0; i < kRounds; ++i) {
        std::string lastModified, etag;
        state.getHttpCacheHeaders(lastModified, etag);
        // Both are empty until the writer's first round, and there is nothing to compare then. A
        // pair with just one half empty is not skipped and counts as torn.
        if (lastModified.empty() && etag.empty()) continue;
        ++seen;
        // For "modified 7" the space is at index 8, so substr(9) gives 7, which in quotes must
        // equal the tag. With an empty date find returns npos, npos + 1 wraps to 0, and the two
        // quotes that remain match no tag.
        if ("\"" + lastModified.substr(lastModified.find(' ') + 1) + "\"" != etag) ++torn;
        // The value changes while it is read, so only its sign can be checked; the call matters
        // because it reads the counter beside recordFetch.
        EXPECT_GE(state.getTotalChannelsUpdates(), 0);
    }
    // The exact checks below hold only once the last round is in, so the join comes before them.
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << seen;
    std::string lastModified, etag;
    state.getHttpCacheHeaders(lastModified, etag);
    EXPECT_EQ(lastModified, "modified " + std::to_string(kRounds));
    EXPECT_EQ(etag, "\"" + std::to_string(kRounds) + "\"");
    // No load ran on this state, so the count started at zero and each recordFetch added one.
    EXPECT_EQ(state.getTotalChannelsUpdates(), kRounds);
}

// Many more states than the program has locks for them, so that many share
// one: each state's updates stay whole and counted, readers of some states
// run beside writers of others, and none waits for ever on a lock another
// state holds (a race shows under TSan).
TEST(ChannelStateTest, StatesSharingALockKeepTheirOwnValues) {
    // Every state gets 3 x 20 = 60 updates, a total the last loop can check exactly because a lost
    // increment would leave it lower.
    constexpr int kStates = 1000, kWriters = 3, kRounds = 20;
    std::vector<std::unique_ptr<ChannelState>> states;
    for (int i = 0; i < kStates; ++i) states.push_back(std::make_unique<ChannelState>(nullptr));
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // The round number also shifts the starting index, so a writer does not begin at the
            // same state each time.
            for (int r = 0; r < kRounds; ++r)
                for (int i = 0; i < kStates; ++i) {
                    // Each writer in its own order over every state (each
                    // step is prime to their number).
                    constexpr int kSteps[kWriters] = {1, 7, 13};
                    // Writer 1 in round 2 visits 2, 9, 16 and so on; at i = 143 it reaches 1003 %
                    // 1000 = 3. As 7 shares no factor with 1000, the walk touches all 1000 states
                    // once before it would repeat. A step that did share one would skip states and
                    // break the final count of 60.
                    ChannelState& state = *states[(i * kSteps[w] + r) % kStates];
                    // Unique for a writer and round, since rounds stay below 1000: writer 2 in
                    // round 5 gives 2005. Halves from two writers or two rounds therefore differ.
                    const std::string n = std::to_string(w * 1000 + r);
                    state.setHttpCacheHeaders("modified " + n, "\"" + n + "\"");
                    state.recordFetch(r);
                }
        });
    // These reads run in the main thread while the writers work; the writers are joined only after
    // them.
    int torn = 0;
    for (int r = 0; r < kRounds; ++r)
        for (const auto& state : states) {
            std::string lastModified, etag;
            state->getHttpCacheHeaders(lastModified, etag);
            // An empty date means that no writer has reached this state yet. Otherwise the tag is
            // rebuilt from the number after the space and compared.
            if (!lastModified.empty() && "\"" + lastModified.substr(lastModified.find(' ') + 1) + "\"" != etag) ++torn;
        }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(torn, 0);
    // Runs after the joins, so the totals are final.
    for (const auto& state : states) EXPECT_EQ(state->getTotalChannelsUpdates(), kWriters * kRounds);
}

// The two validators are kept side by side: each comes back as it went in,
// on its own, in the pair, in the file and after a load, whichever is
// empty, whatever the pair before them was, and whatever bytes they hold.
TEST(ChannelStateTest, EachValidatorComesBackAsItWentIn) {
    const std::string longDate = "Sun, 06 Nov 1994 08:49:37 GMT";
    // 304 characters with the weak prefix and the quotes, far longer than the other tags, so going
    // to and from this case changes the stored length a lot.
    const std::string longTag = "W/\"" + std::string(300, 'e') + "\"";
    struct Case {
        std::string lastModified;
        std::string etag;
    } cases[] = {
        {longDate, "\"etag-1\""},
        {"", ""},
        {longDate, ""},
        {"", "\"only\""},
        {"a", "b"},
        {"", longTag},
        {longDate, longTag},
        {"x", ""},
        {std::string(15, 'm'), std::string(16, 't')},
        {"same", "same"},
        {std::string("n\0ul", 4), "\"\0\""},
    };
    // One state serves all the cases, so each pair replaces the one before it: a short pair after
    // a long one must leave no remains, and an empty value must clear the old one.
    ChannelState state(nullptr);
    for (const Case& c : cases) {
        state.setHttpCacheHeaders(c.lastModified, c.etag);
        EXPECT_EQ(state.getHttpLastModified(), c.lastModified);
        EXPECT_EQ(state.getHttpETag(), c.etag);
        // Filled beforehand, so a getter that left its output alone for an empty validator would
        // show up as "old".
        std::string lastModified = "old", etag = "old";
        state.getHttpCacheHeaders(lastModified, etag);
        EXPECT_EQ(lastModified, c.lastModified);
        EXPECT_EQ(etag, c.etag);
        if (c.lastModified.find('\0') != std::string::npos) continue;  // no text of a file
        auto store = storeFrom("[State]\n");
        state.save(*store);
        // The "?" fallback tells a missing key from an empty value: an empty validator must be
        // written as an empty key, or this reads "?".
        EXPECT_EQ(store->getString("State", "HttpLastModified", "?"), c.lastModified);
        EXPECT_EQ(store->getString("State", "HttpETag", "?"), c.etag);
        ChannelState loaded(nullptr);
        // The target of the load already holds long validators, so the load has to replace both,
        // also when the file's values are empty.
        loaded.setHttpCacheHeaders(longDate, longTag);
        loaded.load(*store);
        EXPECT_EQ(loaded.getHttpLastModified(), c.lastModified) << "loaded";
        EXPECT_EQ(loaded.getHttpETag(), c.etag) << "loaded";
    }
}

// Unreadable text, numbers too large for their type and missing keys read as zero and do not fail
// the load. The one exception is a missing LastSuccessfulUpdateTime, which takes the last fetch
// time.
TEST(ChannelStateTest, MissingAndBadValuesReadAsZeroOrEmpty) {
    struct Case {
        const char* ini;
        int64_t lastFetch;
        int64_t lastSuccess;
        int32_t errors;
    };
    // The first three rows set a missing key apart from an empty or zero one. With no
    // LastSuccessfulUpdateTime key the success time becomes 1797307200, the fetch time; with the
    // key present but 0 or empty it stays 0. An error count of 99999999999 does not fit 32 bits
    // and gives 0, not the largest value that would fit.
    const Case cases[] = {
        {"[State]\nLastFetchTime=1797307200\n", 1797307200, 1797307200, 0},
        // Saved by a channel that never once succeeded: it stays so.
        {"[State]\nLastFetchTime=1797307200\nLastSuccessfulUpdateTime=0\nNConsecutiveUpdateErrors=3\n", 1797307200, 0,
         3},
        {"[State]\nLastFetchTime=1797307200\nLastSuccessfulUpdateTime=\n", 1797307200, 0, 0},
        {"[State]\nLastFetchTime=abc\nLastSuccessfulUpdateTime=12\nNConsecutiveUpdateErrors=x\n", 0, 12, 0},
        {"[State]\nLastFetchTime=99999999999999999999999\nNConsecutiveUpdateErrors=99999999999\n", 0, 0, 0},
        {"[State]\nLastFetchTime=\xff\xfe\x80\nHttpETag=\xc3(\n", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        ChannelState state(nullptr);
        state.setNConsecutiveUpdateErrors(9);  // not kept by a load
        auto store = storeFrom(c.ini);
        // Taken ahead of the load, so a creation time chosen during the load cannot lie before it.
        const int64_t before = static_cast<int64_t>(std::time(nullptr));
        state.load(*store);
        EXPECT_EQ(state.getLastFetchTime(), c.lastFetch) << c.ini;
        EXPECT_EQ(state.getLastSuccessfulUpdateTime(), c.lastSuccess) << c.ini;
        EXPECT_EQ(state.getNConsecutiveUpdateErrors(), c.errors) << c.ini;
        EXPECT_GE(state.getCreationTime(), before) << c.ini;  // missing: the load time
        // Writes out the creation time that load chose, so that the store has a fixed value from
        // now on instead of a new time at each load.
        state.save(*store);
        EXPECT_EQ(store->getString("State", "CreationTime", ""), std::to_string(state.getCreationTime())) << c.ini;
    }
    // A channel whose fetches all failed, saved and read again at the next
    // start, through two starts.
    auto store = storeFrom("");
    auto state = std::make_unique<ChannelState>(nullptr);
    state->load(*store);
    // Records a fetch without a successful update, so the success time must stay 0 while the fetch
    // time is set.
    state->recordFetch(1797307200);
    state->setNConsecutiveUpdateErrors(1);
    // The save has to write the zero success time explicitly. Were the key left out, the next load
    // would take 1797307200 from the last fetch, and a channel that never succeeded would look up
    // to date. The second pass checks that a loaded state saves the same way.
    for (int start = 0; start < 2; ++start) {
        state->save(*store);
        // Replacing the object stands for a program restart: only what the store holds carries
        // over.
        state = std::make_unique<ChannelState>(nullptr);
        state->load(*store);
        EXPECT_EQ(state->getLastFetchTime(), 1797307200) << start;
        EXPECT_EQ(state->getLastSuccessfulUpdateTime(), 0) << start;
    }
}

// Error mode begins when the consecutive errors reach a threshold, unless the channel's own
// setting or the debug store turns it off.
TEST(ChannelStateTest, ErrorModeFollowsThresholdAndSwitches) {
    FakeServices services;
    ChannelSettings settings(nullptr);
    services.settings = &settings;
    struct Case {
        int32_t errors;
        bool disableErrorMode;
        const char* debug;
        bool expected;
    };
    // The pairs of rows fix both sides of the limit: 3 errors are enough and 2 are not when no
    // threshold is given, and with a threshold of 5 the change lies between 4 and 5. The
    // comparison therefore includes the threshold itself.
    const Case cases[] = {
        {3, false, "", true},
        {2, false, "", false},
        {3, true, "", false},
        {3, false, "[Debug]\nDisableChannelErrorMode=1\n", false},
        {4, false, "[Debug]\nErrorModeThreshold=5\n", false},
        {5, false, "[Debug]\nErrorModeThreshold=5\n", true},
    };
    for (const Case& c : cases) {
        auto debug = storeFrom(c.debug);
        services.debugStore = debug.get();
        settings.setErrorModeDisabled(c.disableErrorMode);
        ChannelState state(fakeChannel());
        state.setNConsecutiveUpdateErrors(c.errors);
        EXPECT_EQ(state.isInErrorMode(), c.expected) << c.errors << " " << c.debug;
    }
    // Without a channel there are no channel settings to ask, and the error count alone decides.
    ChannelState ownerless(nullptr);
    ownerless.setNConsecutiveUpdateErrors(3);
    EXPECT_TRUE(ownerless.isInErrorMode());
}

// Sets up what the error log depends on: the channel file gives the log its base name and the logs
// folder gives its place, so the log for Channels/example.channel is example.error directly in the
// temporary folder. A test may point the services at another logs folder before it builds its
// state.
class ChannelStateLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected lines hold clock times, which would differ from machine to machine in local
        // time; 1797307200 is 04:00:00 in UTC.
        channels_test::useUtc();
        services_.channelFile = tools::FilePath(dir_.file("Channels/example.channel"));
        services_.logsFolder = tools::DirPath(dir_.path());
    }
    // The options are reached through a global pointer, so it is cleared here lest a later test
    // see options that belonged to this one.
    void TearDown() override { setGeneralOptions(nullptr); }
    testing_support::TempDir dir_;
    FakeServices services_;
};

// Covers the format of a line: a stamp of 17 characters including its closing blank, then the
// text. A missing log file reads as an empty log.
TEST_F(ChannelStateLogTest, ErrorLogLinesCarryTheShortDate) {
    ChannelState state(fakeChannel());
    EXPECT_EQ(state.getErrorFilename().str(), dir_.file("example.error"));
    EXPECT_EQ(state.getErrorLog(), "");
    state.logError(1797307200, "Can't update the channel.");
    // Time 0 means no time. The stamp gives way to 17 blanks, so the text still lines up with that
    // of dated lines.
    state.logError(0, "no time");
    // The carriage return and the line feed each become one blank, hence the two blanks in the
    // expected text. A message thus stays on a single line, which truncation at line starts relies
    // on.
    state.logError(1797307200, "two\r\nlines");
    EXPECT_EQ(state.getErrorLog(),
              "15dec26 04:00:00 Can't update the channel.\n"
              "                 no time\n"
              "15dec26 04:00:00 two  lines\n");
    // Once the writes have succeeded, the file holds exactly what the getter returns.
    EXPECT_EQ(testing_support::readFile(dir_.file("example.error")), state.getErrorLog());
}

// Without a channel there is no log. A line that cannot be written (no
// folder, as a full disk) is still shown with the log, and goes to the file
// ahead of the next line once it can be written.
TEST_F(ChannelStateLogTest, NoChannelWritesNothingAndAnUnwrittenLineIsKept) {
    ChannelState ownerless(nullptr);
    ownerless.logError(1, "x");
    EXPECT_EQ(ownerless.getErrorLog(), "");
    // Set before the state is built, so the first line already meets a folder that does not exist.
    services_.logsFolder = tools::DirPath(dir_.file("missing-folder"));
    ChannelState state(fakeChannel());
    state.logError(1797307200, "The archive is full.");
    EXPECT_EQ(state.getErrorLog(), "15dec26 04:00:00 The archive is full.\n");
    // Logging must not create the missing folder itself.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("missing-folder")));
    // From here on a write can succeed; the next logged line is what brings the kept one into the
    // file, before itself.
    std::filesystem::create_directories(dir_.file("missing-folder"));
    state.logError(1797307200, "Saved again.");
    const std::string both = "15dec26 04:00:00 The archive is full.\n15dec26 04:00:00 Saved again.\n";
    EXPECT_EQ(state.getErrorLog(), both);
    EXPECT_EQ(testing_support::readFile(dir_.file("missing-folder/example.error")), both);
}

// The size option counts in units of 1024 bytes. When a log is over the limit its oldest part goes
// and whole lines at the end stay.
TEST_F(ChannelStateLogTest, TruncationKeepsTheTailAtALineStart) {
    struct Case {
        const char* maxSize;
        size_t limit;  // 0: untouched
    };
    // A size of 0 is not a ban on logging but selects 10240 bytes, 1 gives 1024 bytes, and a
    // negative size turns truncation off.
    const Case cases[] = {{"0", 10240}, {"1", 1024}, {"-1", 0}};
    for (const Case& c : cases) {
        auto options = std::make_unique<shared::BasicOptions>();
        auto optionsStore = storeFrom(std::string("[Global Options]\nChannelErrorLogMaxSize=") + c.maxSize + "\n");
        options->load(*optionsStore);
        setGeneralOptions(options.get());

        std::string log;
        // A line is 17 blanks, 15 characters of text, a number and a line feed, so 34 to 36 bytes.
        // The 800 lines make 28690 bytes, well over both limits.
        for (int i = 0; i < 800; ++i) log += "                 message number " + std::to_string(i) + "\n";
        dir_.write("example.error", log);
        ChannelState state(fakeChannel());
        state.truncateErrorLog(false);
        const std::string kept = state.getErrorLog();
        if (c.limit == 0) {
            EXPECT_EQ(kept, log);
        } else {
            EXPECT_LE(kept.size(), c.limit) << c.maxSize;
            // Moving the cut forward to a line start costs less than one line of 36 bytes, so a
            // margin of 80 is enough. It also catches a truncation that throws away far more than
            // it has to.
            EXPECT_GT(kept.size(), c.limit - 80) << c.maxSize;
            // All lines begin with 17 blanks, so a cut inside a line would leave fewer of them at
            // the start.
            EXPECT_EQ(kept.substr(0, 17), std::string(17, ' ')) << c.maxSize;
            // What is kept must be the unchanged end of the log, that is, its newest lines.
            EXPECT_EQ(log.substr(log.size() - kept.size()), kept);
        }
        // Has to come before the options object goes out of scope at the end of this pass, because
        // the global pointer does not own it.
        setGeneralOptions(nullptr);
    }
}

// Setting a header writes the feed's name to the channel's store at once and updates the
// configuration; it does not wait for save.
TEST(ChannelStateTest, LastFeedInfoReachesFileAndConfiguration) {
    FakeServices services;
    auto store = storeFrom("[State]\nIsDeleted=1\n");
    RssChannelConfig config(fakeChannel());
    services.store = store.get();
    services.config = &config;

    ChannelState state(fakeChannel());
    auto header = std::make_unique<archive::MetadataGroup>();
    header->addValue(archive::kMetadataName, tools::TextVal("Feed title", tools::textValText));
    header->addValue(archive::kMetadataUrl, tools::TextVal("http://example.org/", tools::textValText));
    // Ownership of the header passes to the state, so later checks go through the state or the
    // configuration.
    state.setLastFeedInfo(std::move(header));

    // Read before any call to save, which proves that the setter itself wrote the name. It is
    // loaded as a TextVal because the stored form carries more than the plain text.
    tools::TextVal stored;
    stored.load(*store, "State", "LastFeed_DisplayName");
    EXPECT_EQ(stored.text(), "Feed title");
    // No preferred name is configured here, so the display name comes from the feed.
    EXPECT_EQ(config.getDisplayName(0, false, -1).text(), "Feed title");
    EXPECT_EQ(config.getHomeUrl().toString(), "http://example.org/");
    auto copy = state.getLastFeedInfo();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getValueOrEmpty(archive::kMetadataName).text(), "Feed title");

    // A later save must neither drop the name the setter wrote nor disturb the foreign IsDeleted
    // key.
    state.save(*store);
    EXPECT_EQ(store->getString("State", "IsDeleted", ""), "1");
    stored.load(*store, "State", "LastFeed_DisplayName");
    EXPECT_EQ(stored.text(), "Feed title");

    // A channel the manager no longer holds keeps its file as it is.
    services.valid = false;
    auto other = std::make_unique<archive::MetadataGroup>();
    other->addValue(archive::kMetadataName, tools::TextVal("Newer", tools::textValText));
    // The store is still reachable through the services, so only the validity flag can hold this
    // write back.
    state.setLastFeedInfo(std::move(other));
    stored.load(*store, "State", "LastFeed_DisplayName");
    EXPECT_EQ(stored.text(), "Feed title");

    // Null means no header: the state then reports none, and the home URL reads as empty.
    state.setLastFeedInfo(nullptr);
    EXPECT_FALSE(state.hasLastFeedInfo());
    EXPECT_EQ(config.getHomeUrl().toString(), "");
}

// One state through a run of updates, each bringing its header and its
// validators: the same ones again, shorter and longer ones, ones that differ
// only in a value's type, an image size or where the validators' texts
// split, and none. After each the state, the file's display name and the
// channel's display values are those of the last update, whatever the one
// before was.
TEST(ChannelStateTest, EachUpdateLeavesItsOwnHeaderAndValidators) {
    // One update and what must be seen after it. When header is false, null is passed as the
    // header, and the title, description and width are then the values expected of a channel with
    // no feed information, hence the width of -1.
    struct Update {
        const char* what;
        bool header;
        std::string title;
        tools::TextValType titleType;
        std::string description;
        int width;
        std::string lastModified, etag;
    };
    const std::string longTitle = "A feed title longer than any before it, " + std::string(200, 't');
    // Neighbouring rows differ in as little as possible, so that a shortcut which compares old and
    // new too loosely is caught. The pairs "ab", "c" and "a", "bc" join to the same text abc, and
    // only the point of the split tells them apart.
    const Update updates[] = {
        {"the first", true, "Feed title", tools::textValText, "About", 88, "Mon, 01 Jan 2001", "\"e1\""},
        {"the same again", true, "Feed title", tools::textValText, "About", 88, "Mon, 01 Jan 2001", "\"e1\""},
        {"shorter", true, "Feed", tools::textValText, "", 88, "Mon", "\"e\""},
        {"longer", true, longTitle, tools::textValText, "About the feed", 88, "Monday, 01 January 2001", "\"e10\""},
        {"only the title's type", true, longTitle, tools::textValHtml, "About the feed", 88, "ab", "c"},
        {"only the image width", true, longTitle, tools::textValHtml, "About the feed", 90, "a", "bc"},
        {"no header", false, "", tools::textValText, "", -1, "", ""},
        {"the first once more", true, "Feed title", tools::textValText, "About", 88, "Mon, 01 Jan 2001", "\"e1\""},
    };
    FakeServices services;
    auto store = storeFrom("[State]\n");
    RssChannelConfig config(fakeChannel());
    // Gives the channel a URL to fall back on: it becomes the display name in the row without a
    // header.
    config.setChannelUrl(net::Url("http://example.org/rss"), false);
    services.store = store.get();
    services.config = &config;
    ChannelState state(fakeChannel());
    for (const Update& u : updates) {
        std::unique_ptr<archive::MetadataGroup> header;
        if (u.header) {
            header = std::make_unique<archive::MetadataGroup>();
            header->addValue(archive::kMetadataName, tools::TextVal(u.title, u.titleType));
            // An empty description is left out of the header altogether, and must still read back
            // as empty after a row that had one.
            if (!u.description.empty()) header->addValue(11, tools::TextVal(u.description, tools::textValText));
            // The image is a nested group holding a URL and a width; the display information
            // further down must find both inside it.
            archive::MetadataGroup* image = header->addGroup(110);
            image->addValue(archive::kMetadataUrl, tools::TextVal("http://example.org/i.png", tools::textValText));
            image->addValue(90, tools::TextVal(std::to_string(u.width), tools::textValText));
        }
        // Taken before the move, since the pointer is null afterwards. An empty vector stands for
        // no header.
        const std::vector<uint8_t> expected = header ? header->serializeTree() : std::vector<uint8_t>();
        state.setLastFeedInfo(std::move(header));
        state.setHttpCacheHeaders(u.lastModified, u.etag);

        EXPECT_EQ(state.hasLastFeedInfo(), u.header) << u.what;
        std::unique_ptr<archive::MetadataGroup> held = state.getLastFeedInfo();
        EXPECT_EQ(held ? held->serializeTree() : std::vector<uint8_t>(), expected) << u.what;
        // Read from the configuration and not from the state, to show that values derived from the
        // old header do not linger there.
        const ChannelDisplayInfo feed = config.getFeedDisplayInfo();
        EXPECT_EQ(feed.displayName.text(), u.title) << u.what;
        if (u.header) {
            EXPECT_EQ(feed.displayName.type(), u.titleType) << u.what;
        }
        EXPECT_EQ(feed.description.text(), u.description) << u.what;
        EXPECT_EQ(feed.imageUrl.toString(), u.header ? "http://example.org/i.png" : "") << u.what;
        EXPECT_EQ(feed.imageWidth, u.width) << u.what;
        EXPECT_EQ(config.getDisplayName(0, false, -1).text(), u.header ? u.title : "http://example.org/rss") << u.what;
        // After an update without a header the name left in the file is not checked, so this
        // comparison applies only to rows that bring one.
        if (u.header) {
            tools::TextVal stored;
            stored.load(*store, "State", "LastFeed_DisplayName");
            EXPECT_EQ(stored.text(), u.title) << u.what;
        }
        EXPECT_EQ(state.getHttpLastModified(), u.lastModified) << u.what;
        EXPECT_EQ(state.getHttpETag(), u.etag) << u.what;
    }
}

// The validators and the header are set apart (a 304 brings validators
// and no header; a load brings the header first): changing one must leave
// the other as it was, whatever their lengths, and either may be empty.
TEST(ChannelStateTest, ValidatorsAndHeaderEachSurviveTheOthersChange) {
    // A step sets the header, the validators or both; the part it does not set must keep its value
    // from earlier steps.
    struct Step {
        const char* what;
        bool setHeader;
        const char* title;  // null: no header
        bool setValidators;
        std::string lastModified, etag;
    };
    const std::string longEtag = "\"" + std::string(300, 'e') + "\"";
    // The order makes each part grow, shrink and vanish while the other is present. The last step
    // uses the header's own title as both validators, so equal neighbouring text must not be
    // confused.
    const Step steps[] = {
        {"validators before any header", false, nullptr, true, "Mon, 01 Jan 2001", "\"e1\""},
        {"a header after them", true, "Title", false, "", ""},
        {"longer validators", false, nullptr, true, "Monday, 01 January 2001 00:00:00", longEtag},
        {"a shorter header", true, "T", false, "", ""},
        {"only an ETag", false, nullptr, true, "", "\"x\""},
        {"only a Last-Modified", false, nullptr, true, "Tue", ""},
        {"no header", true, nullptr, false, "", ""},
        {"no validators either", false, nullptr, true, "", ""},
        {"a header alone", true, "Alone", false, "", ""},
        {"the same validators as the header's neighbours", false, nullptr, true, "Alone", "Alone"},
    };
    ChannelState state(nullptr);
    // The expected values live outside the loop and change only when a step sets them. That is how
    // a step which sets only the header still checks the validators of an earlier one.
    std::vector<uint8_t> header;
    std::string lastModified, etag;
    for (const Step& step : steps) {
        if (step.setHeader) {
            std::unique_ptr<archive::MetadataGroup> group;
            if (step.title) {
                group = std::make_unique<archive::MetadataGroup>();
                group->addValue(archive::kMetadataName, tools::TextVal(step.title, tools::textValText));
            }
            // Serialized before the group is moved into the state. An empty vector means no
            // header, and the check of hasLastFeedInfo below relies on that.
            header = group ? group->serializeTree() : std::vector<uint8_t>();
            state.setLastFeedInfo(std::move(group));
        }
        if (step.setValidators) {
            lastModified = step.lastModified;
            etag = step.etag;
            state.setHttpCacheHeaders(lastModified, etag);
        }
        EXPECT_EQ(state.hasLastFeedInfo(), !header.empty()) << step.what;
        std::unique_ptr<archive::MetadataGroup> held = state.getLastFeedInfo();
        EXPECT_EQ(held ? held->serializeTree() : std::vector<uint8_t>(), header) << step.what;
        std::string heldLastModified, heldEtag;
        state.getHttpCacheHeaders(heldLastModified, heldEtag);
        EXPECT_EQ(heldLastModified, lastModified) << step.what;
        EXPECT_EQ(heldEtag, etag) << step.what;
        EXPECT_EQ(state.getHttpLastModified(), lastModified) << step.what;
        EXPECT_EQ(state.getHttpETag(), etag) << step.what;
    }
}

// One call stores both the success time and the feed's header. The feed is passed by reference and
// keeps its own metadata, while the state holds a header of its own.
TEST(ChannelStateTest, RecordSuccessfulFeedCopiesTheHeader) {
    archive::Feed feed;
    feed.getMetadata().addValue(archive::kMetadataName, tools::TextVal("T", tools::textValText));
    ChannelState state(nullptr);
    recordSuccessfulFeed(feed, state, kAfter2038);
    EXPECT_EQ(state.getLastSuccessfulUpdateTime(), kAfter2038);
    // Asserted, because the next line dereferences the result, which would be null without a
    // header.
    ASSERT_TRUE(state.hasLastFeedInfo());
    EXPECT_EQ(state.getLastFeedInfo()->getValueOrEmpty(archive::kMetadataName).text(), "T");
}

// The state keeps the header packed: what comes back must be the tree
// that went in, in every kind of node and in sibling order, for each
// reader (pages, reports, hooks) and every time it is asked.
TEST(ChannelStateTest, LastFeedInfoComesBackAsItWentIn) {
    std::vector<std::unique_ptr<archive::MetadataGroup>> headers;
    // A header without children is still a header: hasLastFeedInfo must be true for it, unlike for
    // null.
    headers.push_back(std::make_unique<archive::MetadataGroup>());  // no children
    {
        // Mixes what a packed form could lose: an empty value, three text types, a group inside a
        // group, UTF-8 bytes, two URLs that are not in sorted order, and a second name separated
        // from the first by a group.
        auto header = std::make_unique<archive::MetadataGroup>();
        header->addValue(archive::kMetadataName, tools::TextVal("<b>Feed</b> & \"title\"", tools::textValHtml));
        header->addValue(archive::kMetadataLanguage, tools::TextVal("", tools::textValText));
        header->addValue(archive::kMetadataPublished, tools::TextVal("2039-01-01T00:00:00Z", tools::textValText));
        archive::MetadataGroup* link = header->addGroup(archive::kMetadataLink);
        link->addValue(archive::kMetadataUrl, tools::TextVal("http://example.org/b", tools::textValText));
        link->addValue(archive::kMetadataUrl, tools::TextVal("http://example.org/a", tools::textValUnknown));
        link->addGroup(archive::kMetadataLink)
            ->addValue(archive::kMetadataSize, tools::TextVal("12", tools::textValText));
        header->addValue(archive::kMetadataName, tools::TextVal("Second title \xc3\xa9", tools::textValText));
        headers.push_back(std::move(header));
    }
    for (const auto& header : headers) {
        ChannelState state(nullptr);
        // The state takes ownership of a clone, so the original stays here to be compared.
        state.setLastFeedInfo(header->cloneGroup());
        ASSERT_TRUE(state.hasLastFeedInfo());
        // Read twice, because unpacking must neither use up nor change what the state holds.
        for (int read = 0; read < 2; ++read) {
            std::unique_ptr<archive::MetadataGroup> copy = state.getLastFeedInfo();
            ASSERT_NE(copy, nullptr);
            // The bytes cover the whole tree; the printed text and the type of the first name
            // check it again through the calls that readers use.
            EXPECT_EQ(copy->serializeTree(), header->serializeTree());
            EXPECT_EQ(copy->printText(), header->printText());
            EXPECT_EQ(copy->getValueOrEmpty(archive::kMetadataName).type(),
                      header->getValueOrEmpty(archive::kMetadataName).type());
        }
    }
}

}  // namespace
}  // namespace channels
