/*
 * Exercises the tree of statistics, the kinds of statistic in it, and the timers, stopwatch and
 * performance logger that read the same tick source. A statistic joins its parent when constructed
 * and can then be found by path; a timer adds its elapsed time to one when its scope ends and logs
 * through a message group. Tests that measure time create a FakeClock first and move it with
 * advance. The fake time runs on from test to test, so they depend on differences only.
 */
#include "tools/stat.h"

#include <gmock/gmock.h>
#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "misc/threadSafety.h"
#include "tools/performanceLogger.h"
#include "tools/stopWatch.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

namespace {

using ::testing::ElementsAre;
using tools::ElapsedTimeStat;
using tools::ElapsedTimeStatTimer;
using tools::Stat;
using tools::StatGroup;
using tools::StatReport;

// A clock the test moves by hand; seconds to ticks.
std::atomic<int64_t> fakeNow{1'000'000'000'000};
// The value behind it is atomic because one test advances the clock from a second thread.
int64_t fakeTicks() { return fakeNow.load(); }
void advance(double seconds) { fakeNow += static_cast<int64_t>(seconds * tools::kTicksPerSecond); }

// Installs the fake tick source for one scope. The source is shared by the whole process, so
// declare this before the timers that use it: locals are destroyed in reverse order, and the
// timers must still read fake time when they end.
class FakeClock {
public:
    FakeClock() { tools::setTickSource(fakeTicks); }
    ~FakeClock() { tools::setTickSource(nullptr); }
};

using testing_support::LogCapture;

// Turns a report into a map for lookup by field name. The order of the fields is lost, so a test
// that cares about order reads the StatReport itself.
std::map<std::string, std::string> reportOf(const Stat& stat) {
    StatReport report;
    stat.report(report);
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : report) fields[name] = value;
    return fields;
}

// ---- the tree and the registry ----

TEST(StatTree, PathsAndLookupByPath) {
    // Parents are declared before their children so that the children are destroyed first. A null
    // parent makes the group the root of its own tree.
    StatGroup a("statTreeA", nullptr);
    StatGroup b("b", &a);
    ElapsedTimeStat c("c", tools::kStatGeneral | tools::kStatSearch, &b);
    EXPECT_EQ(a.path(), "/statTreeA");
    EXPECT_EQ(b.path(), "/statTreeA/b");
    EXPECT_EQ(c.path(), "/statTreeA/b/c");
    EXPECT_EQ(c.categories(), 5);
    // One lock serves the whole tree, so a grandchild hands out the lock of its root.
    EXPECT_EQ(a.rootLock(), c.rootLock());
    EXPECT_NE(a.rootLock(), nullptr);

    struct Case {
        const char* text;
        const Stat* found;
    };
    // One "|" and the text after it are ignored, but a text with two bars finds nothing. Case
    // matters here, unlike in findChild below.
    for (const Case& k : {Case{"/statTreeA/b/c|anything", &c}, Case{"/statTreeA/b/c", &c}, Case{"/statTreeA/b", &b},
                          Case{"/statTreeA/b|x|y", nullptr}, Case{"/statTreeA/B", nullptr}, Case{"", nullptr}})
        EXPECT_EQ(Stat::findByPath(k.text), k.found) << k.text;

    // Other roots may exist in the process, so the test asks about its own two groups instead of
    // comparing the whole set.
    std::set<Stat*> roots;
    Stat::getRootStats(roots);
    EXPECT_EQ(roots.count(&a), 1u);
    EXPECT_EQ(roots.count(&b), 0u);
    EXPECT_EQ(a.findChild("B"), &b);  // ignoring case
    // Only direct children are searched, and "c" is a grandchild.
    EXPECT_EQ(a.findChild("c"), nullptr);
}

TEST(StatTree, AStatisticGoneEarlyIsNotFoundAnyMore) {
    StatGroup root("statTreeGone", nullptr);
    {
        // The inner block ends the counter's life while its parent lives on, which shows that the
        // destructor takes it out of both the path lookup and the parent's list.
        tools::CounterStat counter("short", 1, &root);
        EXPECT_EQ(Stat::findByPath("/statTreeGone/short"), &counter);
        EXPECT_EQ(root.children().size(), 1u);
    }
    EXPECT_EQ(Stat::findByPath("/statTreeGone/short"), nullptr);
    EXPECT_TRUE(root.children().empty());
}

TEST(StatTree, GetElapsedTimeStatFindsOrCreates) {
    static StatGroup plugins("statPlugins", nullptr);  // its children live on
    static tools::CounterStat other("counter", 1, &plugins);
    // The test does not own what this returns. A second call with the same names must give back
    // the same object, or samples for one plugin would be spread over several statistics.
    ElapsedTimeStat* first = StatGroup::getElapsedTimeStat("id", &plugins, "appPlugin", "X1");
    ASSERT_NE(first, nullptr);
    // The name is put together from the third argument, "@", the first argument, "=" and the last
    // one.
    EXPECT_EQ(first->name(), "appPlugin@id=X1");
    EXPECT_EQ(first->path(), "/statPlugins/appPlugin@id=X1");
    EXPECT_EQ(first->categories(), tools::kStatGeneral);
    EXPECT_EQ(StatGroup::getElapsedTimeStat("id", &plugins, "appPlugin", "X1"), first);
    // The existing child is matched without regard to case, so this creates no second statistic.
    EXPECT_EQ(StatGroup::getElapsedTimeStat("ID", &plugins, "APPPLUGIN", "x1"), first);
    EXPECT_NE(StatGroup::getElapsedTimeStat("id", &plugins, "appPlugin", "X2"), first);
    // With a null first argument the "@id=value" part is left out, so the last argument has no
    // effect on the name.
    ElapsedTimeStat* bare = StatGroup::getElapsedTimeStat(nullptr, &plugins, "load", "ignored");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->name(), "load");
    // A child of that name of another kind, or no parent: no statistic.
    EXPECT_EQ(StatGroup::getElapsedTimeStat(nullptr, &plugins, "counter", ""), nullptr);
    EXPECT_EQ(StatGroup::getElapsedTimeStat(nullptr, nullptr, "load", ""), nullptr);
}

TEST(StatCategories, ParsesCommaSeparatedNames) {
    struct Case {
        const char* text;
        bool ok;
        int32_t mask;
    };
    // Case, outer blanks and empty entries do not matter. "general search" fails because without a
    // comma it is a single unknown name.
    for (const Case& c : {Case{"general, search", true, 5}, Case{"", true, 0}, Case{" , ", true, 0},
                          Case{" ALL ", true, 65535}, Case{"Sync,,store", true, 96}, Case{"chk,enc,internal", true, 26},
                          Case{"general,bogus", false, -7}, Case{"general search", false, -7}}) {
        // A marker value: a failed parse must leave it in place, even when an earlier name in the
        // list was valid.
        int32_t mask = -7;
        EXPECT_EQ(tools::parseStatCategories(c.text, mask), c.ok) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
    }
}

// ---- kinds ----

TEST(StatKinds, CounterTimestampAndProxyReportOneValue) {
    StatGroup root("statKinds", nullptr);
    tools::CounterStat counter("count", 1, &root);
    tools::TimestampStat stamp("stamp", 1, &root);
    counter.increment();
    counter.increment();
    EXPECT_EQ(counter.getValue(), 2u);
    // A statistic with a single value reports it under an empty field name.
    EXPECT_EQ(reportOf(counter), (std::map<std::string, std::string>{{"", "2"}}));
    counter.reset();
    EXPECT_EQ(counter.getValue(), 0u);

    stamp.setValue(-5);
    EXPECT_EQ(stamp.getValue(), -5);
    EXPECT_EQ(reportOf(stamp), (std::map<std::string, std::string>{{"", "-5"}}));
    stamp.reset();  // keeps its value
    EXPECT_EQ(stamp.getValue(), -5);

    // The value comes from the function passed in. No parent is given, so the proxy goes under
    // rootStatGroup() and its path starts with that group's name.
    tools::ProxyStat proxy("statKindsProxy", [] { return std::string("42 items"); });
    EXPECT_EQ(proxy.parent(), &tools::rootStatGroup());
    EXPECT_EQ(proxy.path(), "/rivnoStats/statKindsProxy");
    EXPECT_EQ(proxy.categories(), 1);
    EXPECT_EQ(proxy.getValue(), "42 items");
    EXPECT_EQ(Stat::findByPath("/rivnoStats/statKindsProxy|value"), &proxy);
}

TEST(StatKinds, ElapsedTimeOutliersAndAverages) {
    StatGroup root("statOutliers", nullptr);
    ElapsedTimeStat stat("load", 1, &root);
    // Without samples the fields are still there, but average and outliers are empty text, so
    // nothing is divided by zero.
    EXPECT_EQ(reportOf(stat),
              (std::map<std::string, std::string>{
                  {"count", "0"}, {"averageElapsedTime", ""}, {"minElapsedTimes", ""}, {"maxElapsedTimes", ""}}));

    // The sum is 31, and 31 / 8 = 3.875. Equal samples are kept apart, so 1 appears twice among
    // the smallest, and 3 and 4 are in both lists.
    for (float sample : {3.f, 1.f, 4.f, 1.f, 5.f, 9.f, 2.f, 6.f}) stat.addSample(sample);
    StatReport report;
    stat.report(report);
    EXPECT_THAT(
        report,
        ElementsAre(std::pair<std::string, std::string>("count", "8"),
                    std::pair<std::string, std::string>("averageElapsedTime", "3.87500"),
                    std::pair<std::string, std::string>("minElapsedTimes", "1.000 , 1.000 , 2.000 , 3.000 , 4.000"),
                    std::pair<std::string, std::string>("maxElapsedTimes", "9.000 , 6.000 , 5.000 , 4.000 , 3.000")));

    // The limit is read from the process-wide setting at each sample.
    tools::ElapsedTimeStat::setMaxOutliers(2);
    // The new limit also trims what is already stored: both lists go from five entries to two,
    // although 0.5 enters only the smallest.
    stat.addSample(0.5f);
    // Put back at once, because the setting would otherwise carry over into later tests.
    tools::ElapsedTimeStat::setMaxOutliers(5);
    EXPECT_THAT(stat.smallestSamples(), ElementsAre(0.5f, 1.f));
    EXPECT_THAT(stat.largestSamples(), ElementsAre(9.f, 6.f));

    stat.reset();
    EXPECT_EQ(stat.count(), 0u);
    EXPECT_TRUE(stat.smallestSamples().empty());
    EXPECT_EQ(reportOf(stat)["averageElapsedTime"], "");
}

TEST(StatKinds, IsolatedAverageOnlyWithChildren) {
    StatGroup root("statIsolated", nullptr);
    ElapsedTimeStat outer("outer", 1, &root);
    EXPECT_EQ(reportOf(outer).count("averageIsolatedElapsedTime"), 0u);
    // Gaining a child is enough to make the isolated field appear in the parent's report; it stays
    // empty until there are samples.
    ElapsedTimeStat inner("inner", 1, &outer);
    EXPECT_EQ(reportOf(outer)["averageIsolatedElapsedTime"], "");
    outer.addSample(2.0f);
    outer.addSample(4.0f);
    outer.addNestedTime(1.0);
    // Nested time is taken off the total before dividing: (2 + 4 - 1) / 2 = 2.5.
    EXPECT_EQ(reportOf(outer)["averageIsolatedElapsedTime"], "2.50000");
    EXPECT_EQ(reportOf(inner).count("averageIsolatedElapsedTime"), 0u);
}

// ---- timers ----

TEST(StatTimers, NestedTimersIndentAndFeedTheNestedTotal) {
    FakeClock clock;
    static MessageGroup group("StatTimerTest");
    StatGroup root("statTimers", nullptr);
    ElapsedTimeStat x("X", 1, &root);
    ElapsedTimeStat y("Y", 1, &x);
    // Naming the group lets its messages through; DisabledGroupLogsNothingButCounts leaves it out
    // and captures nothing.
    LogCapture log(&group);
    {
        ElapsedTimeStatTimer outer(&x, &group);
        advance(1.0);
        {
            // Created while the outer timer is open on the same thread, so its lines are indented
            // by two blanks and its time is also added to X's nested total.
            ElapsedTimeStatTimer inner(&y, &group);
            advance(0.25);
        }
        advance(0.5);
    }
    EXPECT_EQ(log.text(),
              "STATS: Starting 'X'...\n"
              "  STATS: Starting 'Y'...\n"
              "  STATS: 'Y' completed: 0.25 seconds\n"
              "STATS: 'X' completed: 1.75 seconds\n");
    EXPECT_EQ(x.count(), 1u);
    // The total includes the nested part: 1 + 0.25 + 0.5 = 1.75. Taking off 0.25 leaves the
    // isolated average of 1.5 for one sample.
    EXPECT_DOUBLE_EQ(x.total(), 1.75);
    EXPECT_DOUBLE_EQ(x.nestedTotal(), 0.25);
    EXPECT_DOUBLE_EQ(y.total(), 0.25);
    EXPECT_EQ(reportOf(x)["averageIsolatedElapsedTime"], "1.50000");
}

TEST(StatTimers, TimersOnOtherThreadsDoNotNest) {
    FakeClock clock;
    static MessageGroup group("StatThreadTest");
    StatGroup root("statThreads", nullptr);
    ElapsedTimeStat x("X", 1, &root);
    ElapsedTimeStat z("Z", 1, &root);
    LogCapture log(&group);
    {
        ElapsedTimeStatTimer outer(&x, &group);
        // Nesting is tracked per thread. This timer runs while the outer one is open, yet its
        // lines are not indented and X gets no nested time.
        std::thread other([&z] {
            ElapsedTimeStatTimer timer(&z, &group);
            advance(0.5);
        });
        // Joining before the outer timer ends fixes the order of the log lines and makes X see the
        // same 0.5 seconds.
        other.join();
    }
    EXPECT_EQ(log.text(),
              "STATS: Starting 'X'...\n"
              "STATS: Starting 'Z'...\n"
              "STATS: 'Z' completed: 0.5 seconds\n"
              "STATS: 'X' completed: 0.5 seconds\n");
    EXPECT_DOUBLE_EQ(x.nestedTotal(), 0.0);
}

TEST(StatTimers, DisabledGroupLogsNothingButCounts) {
    FakeClock clock;
    static MessageGroup group("StatQuietTest");
    StatGroup root("statQuiet", nullptr);
    ElapsedTimeStat x("X", 1, &root);
    LogCapture log;
    {
        // The sample is added even though the group is off; only the messages depend on it.
        ElapsedTimeStatTimer timer(&x, &group);
        advance(0.125);
    }
    { ElapsedTimeStatTimer timer(nullptr, &group); }  // no statistic: nothing at all
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(x.count(), 1u);
    EXPECT_DOUBLE_EQ(x.total(), 0.125);
}

// ---- stopwatches and counters ----

TEST(StopWatch, CountsWholeMilliseconds) {
    FakeClock clock;
    CStopWatch watch;
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.toString(), "[0.000]");
    watch.start();
    EXPECT_TRUE(watch.isRunning());
    // 1.2345 seconds is 1234 whole milliseconds, and the remaining half is dropped.
    advance(1.2345);
    EXPECT_EQ(watch.toString(), "[1.234]");
    std::ostringstream out;
    out << watch;
    EXPECT_EQ(out.str(), "[1.234]");
    EXPECT_FLOAT_EQ(watch.stop(), 1.234f);
    advance(10);
    EXPECT_FLOAT_EQ(watch.elapsed(), 1.234f);  // a stopped watch keeps its time
    EXPECT_FALSE(watch.isRunning());
}

TEST(StopWatch, PauseHoldsTheTime) {
    FakeClock clock;
    CStopWatch watch;
    watch.start();
    advance(1.0);
    EXPECT_FLOAT_EQ(watch.pause(true), 1.0f);
    EXPECT_TRUE(watch.isPaused());
    // Time that passes during a pause is not counted.
    advance(5.0);
    EXPECT_FLOAT_EQ(watch.pause(true), 1.0f);  // a second pause adds nothing
    EXPECT_FLOAT_EQ(watch.elapsed(), 1.0f);
    // Resuming returns the held time and counts on from there: 1 + 0.5 = 1.5 below.
    EXPECT_FLOAT_EQ(watch.pause(false), 1.0f);
    advance(0.5);
    EXPECT_FLOAT_EQ(watch.elapsed(), 1.5f);
    EXPECT_FLOAT_EQ(watch.stop(), 1.5f);
    watch.start();  // afresh
    EXPECT_FALSE(watch.isPaused());
    EXPECT_FLOAT_EQ(watch.elapsed(), 0.0f);
}

TEST(StopWatch, ElapsedTimeCounter) {
    FakeClock clock;
    tools::ElapsedTimeCounter counter;
    // With no samples the average is zero, not the result of a division by zero.
    EXPECT_EQ(counter.average(), 0.0f);
    for (double seconds : {0.5, 1.5}) {
        // The timer ends with each pass of the loop and adds its time then, giving (0.5 + 1.5) / 2
        // = 1.
        tools::ElapsedTimeCounterTimer timer(&counter);
        advance(seconds);
    }
    EXPECT_EQ(counter.count, 2u);
    EXPECT_FLOAT_EQ(counter.average(), 1.0f);
    std::ostringstream out;
    out << counter;
    EXPECT_EQ(out.str(), "[2:1]");
}

TEST(PerformanceLogger, WritesTheElapsedTime) {
    FakeClock clock;
    static MessageGroup group("PerfLoggerTest");
    LogCapture log;
    {
        // An empty title falls back to "Elapsed time". The line is written when the logger goes
        // out of scope, hence the blocks.
        CPerformanceLogger logger("");
        advance(0.5);
    }
    {
        CPerformanceLogger logger(&group, "Loading channels");  // group off
        advance(0.5);
    }
    MessageGroup::setEnabled(group, true);
    {
        CPerformanceLogger logger(&group, "Loading channels");
        advance(0.25);
    }
    // The group is static and its state outlives the block, so it is switched off again.
    MessageGroup::setEnabled(group, false);
    EXPECT_EQ(log.text(), "Elapsed time: 0.5 seconds\nLoading channels: 0.25 seconds\n");

    std::ostringstream other;
    CMessageLog target(other);
    {
        // Given a log of its own, the logger writes there, and the null group does not hold the
        // line back.
        CPerformanceLogger logger(&target, nullptr, "Own log");
        advance(2);
    }
    EXPECT_EQ(other.str(), "Own log: 2 seconds\n");
}

}  // namespace
