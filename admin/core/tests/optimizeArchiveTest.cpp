/*
 * Runs the optimize worker on user folders built on disk and checks what it leaves there: the
 * databases, the HTML report, the stamp in config.ini, and the calls the page sink recorded. Each
 * worker test selects its users, sets the page's hooks and the sink's answers, starts the worker,
 * and joins it before reading any result, since page and sink are in use until then. The
 * percentage ranges live outside the page, so one test drives them directly without a worker.
 */
#include "adminTestSupport.h"

#include "admin/core/workers.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

using namespace admin_test;

TEST(AdminOptimizeArchive, PercentageRanges) {
    struct Case {
        std::vector<int64_t> sizes;
        std::vector<std::pair<int, int>> ranges;
    };
    const std::vector<Case> cases = {
        {{600, 300, 100}, {{0, 60}, {60, 90}, {90, 100}}},
        {{0, 0, 0}, {{0, 0}, {0, 0}, {0, 0}}},
        {{1, 1, 1, 1}, {{0, 25}, {25, 50}, {50, 75}, {75, 100}}},
    };
    for (const Case& c : cases) {
        // The assigned ranges pile up across calls, so each case must start from an empty list or
        // it would be compared with the previous case's ranges too.
        admin::clearPercentageRanges();
        int64_t total = 0;
        for (int64_t s : c.sizes) total += s;
        int start = 0;
        // Each call returns the end of its range, which is the next one's start. Sizes 600, 300
        // and 100 of 1000 give 0 to 60, 60 to 90 and 90 to 100. A total of 0 must give empty
        // ranges at 0.
        for (int64_t s : c.sizes) start = admin::assignPercentageRange(start, s, total);
        EXPECT_EQ(admin::assignedPercentageRanges(), c.ranges);
    }
}

TEST(AdminOptimizeArchive, VacuumsAnalysesReportsAndStampsTheUser) {
    testing_support::TempDir dir;
    // The name holds HTML characters that the report has to escape. Channel 1 makes 40 rows and 10
    // second revisions, channel 2 makes 20: the 70 items expected after the run.
    TestUser user(dir.path(), "Tom <b>&", {{1, 40, 10}, {2, 20}});
    {
        auto stats = xsqlite::DatabaseConn::createDatabase(tools::FilePath(user.folder() + "/stats.db"));
        stats->exec("CREATE TABLE s ( x )");
    }
    // Deleted rows leave free pages for the VACUUM to drop.
    {
        // About 2 MB of random blobs; the inner scope closes this connection before the worker
        // opens the archive.
        xsqlite::DatabaseConn conn{tools::FilePath(user.archivePath())};
        conn.exec("CREATE TABLE filler ( x )");
        conn.exec("WITH RECURSIVE n(k) AS ( SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 2000 ) "
                  "INSERT INTO filler SELECT randomblob(1000) FROM n");
        conn.exec("DROP TABLE filler");
    }
    // Read after the DROP, so that the count still includes the freed pages.
    const std::string before = queryOne(user.archivePath(), "PRAGMA page_count");
    TestPage t;
    t.select({&user});
    t.page.showOptimizeReport = true;
    std::vector<std::string> opened;
    t.page.openReport = [&](const std::string& url) { opened.push_back(url); };
    testing_support::LogCapture log(&admin::optimizeArchiveGroup);
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::optimizeArchiveWorkerThread, false, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("box").empty());
    EXPECT_EQ(t.sink.texts("finished"),
              (std::vector<std::string>{"The archive database was optimized successfully."}));
    // Compared as numbers, because as strings "90" would sort after "1000".
    EXPECT_LT(std::stoi(queryOne(user.archivePath(), "PRAGMA page_count")), std::stoi(before));
    EXPECT_EQ(queryOne(user.archivePath(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryOne(user.archivePath(), "SELECT count(*) FROM item"), "70");
    // Four databases, four ranges; the bar reaches 100 only for the analysis.
    EXPECT_EQ(admin::assignedPercentageRanges().size(), 4u);
    const std::vector<std::string> lines = t.sink.texts("progress");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Defragmenting the stats..."), lines.end());
    EXPECT_EQ(lines.back(), "Analyzing the archive database...");
    EXPECT_NE(log.text().find("Starting vacuum: "), std::string::npos);

    const std::string report = testing_support::readFile(user.folder() + "/OptimizeResults.html");
    EXPECT_EQ(report.rfind("<html>\n<head>\n", 0), 0u);
    EXPECT_NE(report.find("<title>Archive database report for &quot;Tom &lt;b&gt;&amp;&quot;</title>"),
              std::string::npos);
    EXPECT_NE(report.find("and no errors were found."), std::string::npos);
    // The raw name must not slip through anywhere in the report, not just in the title.
    EXPECT_EQ(report.find("<b>&"), std::string::npos);
    EXPECT_EQ(opened, (std::vector<std::string>{"file://" + user.folder() + "/OptimizeResults.html"}));
    config::IniFileStore userConfig;
    userConfig.load(tools::FilePath(user.folder() + "/config.ini"));
    // A missing key reads as the default 0, so a value above 0 shows that the stamp was written.
    EXPECT_GT(userConfig.getInt64("Archiving", "LastOptimizeTime", 0), 0);
}

TEST(AdminOptimizeArchive, TooLittleFreeSpaceAsksAndCancelSkipsTheUser) {
    testing_support::TempDir dir;
    TestUser a(dir.path(), "a", {{1, 5}}), b(dir.path(), "b", {{1, 5}});
    TestPage t;
    t.select({&a, &b});
    // The query succeeds but reports 1000 bytes, too few for either user, so each one brings up a
    // box.
    t.page.freeSpace = [](const std::string&, uint64_t& bytes) {
        bytes = 1000;
        return true;
    };
    // Taken in order of the boxes: 2 cancels a, 1 lets b continue.
    t.sink.answers = {2, 1};
    t.config.setBool("Debug", "DisableAnalyzeResultsReport", true);
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::optimizeArchiveWorkerThread, false, true));
    admin::joinWorker(t.page);
    const std::vector<SinkCall> boxes = t.sink.of("box");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].position, 0x101);
    // Only the start is compared, as the amount of space that follows depends on the database
    // sizes.
    EXPECT_EQ(boxes[0].text.rfind("There may not be enough disk space on " + a.folder() + "/ drive to optimize "
                                  "the databases for \"a\". There should be at least ",
                                  0),
              0u)
        << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("\n\nDo you want to continue?"), std::string::npos);
    // a answered Cancel: no caption, no stamp; b went on.
    EXPECT_EQ(t.sink.texts("caption"), (std::vector<std::string>{"Optimizing databases for \"b\"..."}));
    config::IniFileStore configA, configB;
    configA.load(tools::FilePath(a.folder() + "/config.ini"));
    configB.load(tools::FilePath(b.folder() + "/config.ini"));
    EXPECT_EQ(configA.getInt64("Archiving", "LastOptimizeTime", 0), 0);
    EXPECT_GT(configB.getInt64("Archiving", "LastOptimizeTime", 0), 0);
    // The report was switched off; the stamp is still written.
    EXPECT_FALSE(std::filesystem::exists(b.folder() + "/OptimizeResults.html"));
    // Skipping a does not make the run a failure, and the wording stays plural though only b was
    // optimized.
    EXPECT_EQ(t.sink.texts("finished"),
              (std::vector<std::string>{"The archive databases were optimized successfully."}));
}

TEST(AdminOptimizeArchive, CancelDuringTheFirstVacuumStopsBeforeTheNext) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "a", {{1, 5}});
    TestPage t;
    t.select({&user});
    // The page's Cancel while the archive is defragmented.
    struct CancellingSink : RecordingSink {
        admin::ArchivePageState* page = nullptr;
        void progress(int position, const char* text) override {
            RecordingSink::progress(position, text);
            // Set from inside the worker's own call, so the request is already pending when the
            // first vacuum's progress call returns.
            if (text && std::string(text).rfind("Defragmenting", 0) == 0) page->cancelRequest = true;
        }
    } sink;
    sink.page = &t.page;
    // Replaces the sink TestPage installed, so the calls are read from this one and t.sink stays
    // empty.
    t.page.sink = &sink;
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::optimizeArchiveWorkerThread, false, true));
    admin::joinWorker(t.page);
    std::vector<std::string> defrag;
    for (const std::string& line : sink.texts("progress"))
        if (line.rfind("Defragmenting", 0) == 0) defrag.push_back(line);
    EXPECT_EQ(defrag.size(), 1u);
    EXPECT_TRUE(sink.texts("box").empty());
    EXPECT_FALSE(std::filesystem::exists(user.folder() + "/OptimizeResults.html"));
}
