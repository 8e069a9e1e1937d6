// The deferred search-index update job: its window, the periodic task's
// rule for queuing it, and a run that works the queue off only while the
// window is open.

#include "archive2/archiveDb.h"
#include "engineTestSupport.h"
#include "feedEngine/deferredSearchIndexJob.h"
#include "search/index.h"
#include "shared/basicOptions.h"
#include "shared/searchOptions.h"
#include "testing/scopedTimeZone.h"

#include <gtest/gtest.h>

namespace {

using namespace feedEngine::internal;

// 2026-12-15 12:00:00 UTC.
constexpr int64_t kNoon = 1797249600;

// Starts from the Empty tag so the list holds just the one interval given. Bounds are seconds into
// the day: 11 * 3600 to 13 * 3600 is 11:00 to 13:00.
tools::TimeIntervals intervals(int32_t start, int32_t end) {
    tools::TimeIntervals list{tools::TimeIntervals::Empty{}};
    list.addInterval(start, end);
    return list;
}

TEST(DeferredSearchIndexUpdateWindow, OpensByTypeAndIntervals) {
    // The intervals are matched against a time of day, so the zone has to be fixed: in UTC kNoon
    // lies 43200 seconds into the day, between 39600 and 46800. In a zone five hours ahead it
    // would be 17:00, and the rows for types 2 and 3 would turn out differently.
    testing_support::ScopedTimeZone utc("UTC");
    // Type 2 goes by the blackout list and is open inside it; type 3 goes by the window list. Each
    // has a pair of rows with the two lists swapped, which shows that the other list has no say.
    // Type 4 is open even with both lists empty, while 0, 1 and the out-of-range 5 stay closed.
    const struct Case {
        int32_t type;
        tools::TimeIntervals blackout, window;
        bool open;
    } cases[] = {
        {0, tools::TimeIntervals(), tools::TimeIntervals(), false},
        {1, tools::TimeIntervals(), tools::TimeIntervals(), false},
        {2, intervals(11 * 3600, 13 * 3600), intervals(0, 3600), true},
        {2, intervals(0, 3600), intervals(11 * 3600, 13 * 3600), false},
        {3, intervals(0, 3600), intervals(11 * 3600, 13 * 3600), true},
        {3, intervals(11 * 3600, 13 * 3600), intervals(0, 3600), false},
        {3, tools::TimeIntervals(), tools::TimeIntervals(tools::TimeIntervals::Empty{}), false},
        {4, tools::TimeIntervals(tools::TimeIntervals::Empty{}), tools::TimeIntervals(tools::TimeIntervals::Empty{}),
         true},
        {5, tools::TimeIntervals(), tools::TimeIntervals(), false},
    };
    for (const Case& c : cases) {
        // Fresh options for each row, so no setting carries over from the one before.
        shared::SearchOptions search;
        shared::BasicOptions general;
        search.setSearchIndexUpdatesWindowType(c.type);
        search.setSearchIndexUpdatesWindowTimeIntervals(c.window);
        general.setBlackoutTimes(c.blackout);
        EXPECT_EQ(isSearchIndexUpdateWindowOpen(&search, &general, kNoon), c.open)
            << "type " << c.type << " blackout " << c.blackout.toString() << " window " << c.window.toString();
    }
    // Without options the window counts as closed, so a caller may pass null.
    EXPECT_FALSE(isSearchIndexUpdateWindowOpen(nullptr, nullptr, kNoon));
}

TEST(DeferredSearchIndexUpdateJob, QueuedByThePeriodicTasksRule) {
    const int64_t now = kNoon;
    // A live job or an empty queue rules out queuing for types 2 to 4. Beyond that, type 4 ignores
    // windowOpen and compares the time since lastRun with the threshold in minutes: 59 * 60 = 3540
    // seconds is short of 60 minutes, 3600 is just enough. Types 2 and 3 look at the window alone,
    // so they queue even when lastRun is now. A lastRun of 0 means no run yet.
    const struct Case {
        const char* what;
        int32_t type;
        bool alive;
        int32_t pending;
        bool windowOpen;
        int32_t threshold;
        int64_t lastRun;
        bool queue;
    } cases[] = {
        {"type 0", 0, false, 5, true, 60, 0, false},
        {"type 1", 1, false, 5, true, 60, 0, false},
        {"type 4, never run", 4, false, 5, false, 60, 0, true},
        {"type 4, run 59 minutes ago", 4, false, 5, false, 60, now - 59 * 60, false},
        {"type 4, run 60 minutes ago", 4, false, 5, false, 60, now - 60 * 60, true},
        {"type 4, threshold 0", 4, false, 5, false, 0, now - 1, true},
        {"type 4, nothing pending", 4, false, 0, true, 0, 0, false},
        {"type 4, a job alive", 4, true, 5, true, 0, 0, false},
        {"type 2, window open", 2, false, 1, true, 60, now, true},
        {"type 2, window closed", 2, false, 1, false, 60, 0, false},
        {"type 3, window open", 3, false, 1, true, 60, now, true},
        {"type 3, window closed", 3, false, 1, false, 0, 0, false},
        {"type 3, a job alive", 3, true, 1, true, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shouldQueueDeferredSearchIndexUpdateJob(c.type, c.alive, c.pending, c.windowOpen, c.threshold,
                                                          c.lastRun, now),
                  c.queue)
            << c.what;
}

TEST(DeferredSearchIndexUpdateJob, CopiesCountAsLiveJobs) {
    // The check covers the whole process, so this holds only if earlier tests left no job object
    // behind.
    EXPECT_FALSE(isDeferredSearchIndexUpdateJobAlive());
    {
        // The inner scope ends the life of both the job and its clone before the last check. One
        // that outlived it would keep the answer true, and the periodic rule would then refuse to
        // queue another job.
        ExecuteDeferredSearchIndexUpdateOperationsJob job;
        EXPECT_TRUE(isDeferredSearchIndexUpdateJobAlive());
        std::unique_ptr<jobs::Job> copy = job.clone();
        EXPECT_EQ(copy->getJobType(), "ExecuteDeferredSearchIndexUpdateOperations");
        EXPECT_EQ(copy->getDescription(), "Updating the search index.");
    }
    EXPECT_FALSE(isDeferredSearchIndexUpdateJobAlive());
}

// Each queued operation runs once: a run with the window shut stops after
// the operation it had begun, a later run with it open does the rest.
TEST(DeferredSearchIndexUpdateJob, RunWorksTheQueueOffOnlyWhileTheWindowIsOpen) {
    engine_test::EngineProfile p;
    p.configureAll();
    search::Index* index = p.engine->getSearchIndex();
    ASSERT_NE(index, nullptr);
    archive2::createArchiveDb(p.profile.getArchiveDbPath());
    index->setUpdatesWindow(search::Index::UpdatesDeferred, nullptr);
    // With updates deferred these calls only queue work. The count goes by call, not by item:
    // three ids in one call are one operation, so the three calls give 3.
    index->deleteItems({1, 2, 3});
    index->deleteItemsForParent(7);
    index->deleteItems({9});
    ASSERT_EQ(index->countDeferredUpdates(), 3);

    shared::SearchOptions& options = p.options.search();
    options.setSearchIndexUpdatesWindowType(3);
    // An empty list under type 3 is a window that is shut at any hour, so the result does not
    // depend on when the test runs.
    options.setSearchIndexUpdatesWindowTimeIntervals(tools::TimeIntervals(tools::TimeIntervals::Empty{}));
    // The last run time outlives a single job, so it is reset here; otherwise a value left by an
    // earlier run could satisfy the check below.
    setDeferredSearchIndexUpdateLastRunTime(0);
    ExecuteDeferredSearchIndexUpdateOperationsJob job;
    job.run();
    EXPECT_GT(getDeferredSearchIndexUpdateLastRunTime(), 0);
    // One operation is done even with the window shut, which takes the queue from 3 to 2.
    EXPECT_EQ(index->countDeferredUpdates(), 2);

    // Type 4 needs no interval, so the list that is still empty no longer holds the job back. The
    // same job object sees the change because the options are read again on each run.
    options.setSearchIndexUpdatesWindowType(4);
    job.run();
    EXPECT_EQ(index->countDeferredUpdates(), 0);
    // A run that finds nothing queued must be harmless and leave the count at 0.
    job.run();
    EXPECT_EQ(index->countDeferredUpdates(), 0);
}

}  // namespace
