// The automatic save of sync data: when the scheduler queues the job, and
// what the job records.

#include "channels/autoSaveSyncDataJob.h"

#include "config/store.h"
#include "shared/syncOptions.h"
#include "tools/fileLocation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace channels::internal;

struct AutoSave : ::testing::Test {
    void SetUp() override { resetAutoSaveSchedulerState(); }
    void TearDown() override {
        setAutoSaveSyncData(nullptr, nullptr, nullptr);
        resetAutoSaveSchedulerState();
    }
};

// Scheduler passes over two nights with a blackout; 'B' blacked out, '.'
// not. Expected: where a job is queued ('Q'), given how saves end.
TEST_F(AutoSave, OneJobPerBlackoutAndRetriesAfterAFailure) {
    struct Case {
        int mode;
        const char* passes;
        bool saveFails;
        const char* queued;
    } cases[] = {
        {2, "..BBBB..BBB.", false, "  Q     Q   "},
        {2, "..BBBB..", true, "  QQQQ  "},
        {1, "..BBBB..", false, "        "},
        {3, "..BBBB..", true, "        "},
        {0, "BBB", false, "   "},
    };
    for (const Case& c : cases) {
        resetAutoSaveSchedulerState();
        std::string got;
        for (const char* p = c.passes; *p; ++p) {
            bool queue = onAutoSaveSchedulerPass(*p == 'B', c.mode);
            got += queue ? 'Q' : ' ';
            if (!queue) continue;
            // The job runs and ends before the next pass.
            AutoSaveSyncDataJob job;
            if (c.saveFails)
                job.onException(nullptr);
            else
                job.onEnd();
        }
        EXPECT_EQ(got, c.queued) << c.passes << " mode " << c.mode;
    }
}

TEST_F(AutoSave, NoJobWhileOneExists) {
    ASSERT_TRUE(onAutoSaveSchedulerPass(true, 2));
    AutoSaveSyncDataJob job;
    job.onException(nullptr);
    EXPECT_TRUE(isAutoSaveSyncDataJobPending());
    EXPECT_FALSE(onAutoSaveSchedulerPass(true, 2));
    {
        auto copy = job.clone();
        EXPECT_EQ(copy->getJobType(), "AutoSaveSyncData");
    }
}

TEST_F(AutoSave, RunSavesToTheLocationAndRecordsTheOutcome) {
    config::MemoryStore store;
    shared::SyncOptions options;
    options.load(store);  // the shipped defaults
    setAutoSaveSyncData(&options, &store, nullptr);
    AutoSaveSyncDataJob job;
    EXPECT_EQ(job.getDescription(), "Auto-saving sync data.");
    // No location: the job fails with its message, and the failure is
    // recorded with its time.
    try {
        job.run();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No sync data location has been configured.");
        job.onException(&e);
    }
    EXPECT_TRUE(lastAutoSaveSyncDataFailed);
    EXPECT_GT(options.getLastAutoSaveSyncDataTimestamp(), 0);
    EXPECT_NE(store.getVal("Sync", "LastAutoSaveSyncDataTimestamp", false, ""), "");

    std::string savedTo;
    int64_t cutoff = 0;
    setAutoSaveSyncData(&options, &store, [&](const tools::FileLocation& location, int64_t cut, bool) {
        savedTo = location.toString();
        cutoff = cut;
    });
    tools::LocalFileLocation location(tools::FilePath("/tmp/rivno-sync.dat"));
    options.setSyncDataFileLocation(&location);
    job.run();
    job.onEnd();
    EXPECT_FALSE(lastAutoSaveSyncDataFailed);
    EXPECT_NE(savedTo.find("rivno-sync.dat"), std::string::npos);
    // The default history: 30 days.
    EXPECT_NEAR(double(time(nullptr) - cutoff), 30.0 * 86400, 60);
}

}  // namespace
