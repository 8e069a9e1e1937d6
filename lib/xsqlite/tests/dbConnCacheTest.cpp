/*
 * Checks the cache that gives each thread its own connection per file and keeps it after the
 * thread has ended. Worker threads open connections and end, then a request that finds no
 * connection of its own makes the cache trim the unused ones. A thread's end is visible through
 * the kernel's list of tasks, so the helpers wait until its entry is gone. The cache is shared by
 * the whole process, so the fixture empties it and sets the maximum to 2 before and after each
 * test.
 */
#include "xsqlite/dbConnCache.h"

#include "platform/threadId.h"
#include "testSupport.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace xsqlite_test;
using xsqlite::DatabaseConn;

// A joined thread may stay listed for a moment while the kernel finishes
// its exit; the cache's test must see it gone.
void waitUntilGone(uint32_t threadId) {
    const std::string entry = std::string("/proc/self/task/") + std::to_string(threadId);
    // Polls once a millisecond, at most 5000 times, so a thread that stays listed holds up the
    // test for some five seconds and not for ever.
    for (int i = 0; i < 5000 && std::filesystem::exists(entry); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The pointer is not owned: the cache may delete the connection at a later request, and from then
// on only its address may be used, as for the search in the log.
struct Opened {
    uint32_t threadId;
    DatabaseConn* conn;
};

// Opens one connection on each of count threads that all live at the same
// time, then lets them end.
std::vector<Opened> openOnEndedThreads(const std::vector<tools::FilePath>& paths) {
    // Sized before the threads start, so each one writes to its own element without a lock and
    // nothing is moved.
    std::vector<Opened> opened(paths.size());
    std::mutex m;
    std::condition_variable cv;
    size_t ready = 0;
    std::vector<std::thread> workers;
    for (size_t i = 0; i < paths.size(); ++i) {
        workers.emplace_back([&, i] {
            opened[i].threadId = platform::currentThreadId();
            opened[i].conn = xsqlite::getDatabaseConnForThread(paths[i]);
            std::unique_lock<std::mutex> lock(m);
            ++ready;
            cv.notify_all();
            // Each thread waits here until all have opened. This keeps their ids distinct, as the
            // kernel may reuse the id of an ended thread, and no connection counts as unused while
            // others are being opened.
            cv.wait(lock, [&] { return ready == paths.size(); });
        });
    }
    for (auto& w : workers) w.join();
    for (const Opened& o : opened) waitUntilGone(o.threadId);
    return opened;
}

Opened openOnEndedThread(const tools::FilePath& path) { return openOnEndedThreads({path}).front(); }

std::string address(const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

class DbConnCacheTest : public ::testing::Test {
protected:
    DbConnCacheTest() {
        xsqlite::cleanUpCachedConns();
        xsqlite::setMaxUnusedDatabaseConns(2);
        // These connections are closed at once and do not pass through the cache, so the counts in
        // the tests start from 0.
        for (const char* name : {"a.db", "b.db"}) DatabaseConn::createDatabase(tools::FilePath(temp.file(name)));
    }
    ~DbConnCacheTest() override {
        // Runs before the members are destroyed, so cached connections are closed while their
        // folder still exists.
        xsqlite::cleanUpCachedConns();
        xsqlite::setMaxUnusedDatabaseConns(2);
    }
    tools::FilePath a() const { return tools::FilePath(temp.file("a.db")); }
    tools::FilePath b() const { return tools::FilePath(temp.file("b.db")); }

    SettingsGuard settings;
    testing_support::TempDir temp;
};

TEST_F(DbConnCacheTest, OneConnectionPerThreadAndFile) {
    DatabaseConn* first = xsqlite::getDatabaseConnForThread(a());
    EXPECT_EQ(xsqlite::getDatabaseConnForThread(a()), first);
    EXPECT_EQ(xsqlite::getDatabaseConnForThread(tools::FilePath(a().str())), first);
    DatabaseConn* other = xsqlite::getDatabaseConnForThread(b());
    EXPECT_NE(other, first);
    EXPECT_EQ(first->getOwnerThreadId(), platform::currentThreadId());

    DatabaseConn* elsewhere = nullptr;
    uint32_t elsewhereId = 0;
    std::thread worker([&] {
        elsewhereId = platform::currentThreadId();
        elsewhere = xsqlite::getDatabaseConnForThread(a());
    });
    worker.join();
    EXPECT_NE(elsewhere, first);
    EXPECT_EQ(elsewhere->getOwnerThreadId(), elsewhereId);
    EXPECT_EQ(xsqlite::cachedDatabaseConnCount(), 3u);

    // A failed open must leave no entry behind. The worker's connection is the one unused so far,
    // which is within the maximum of 2, so it stays and the count is still 3.
    auto e = expectSqliteError([&] { xsqlite::getDatabaseConnForThread(tools::FilePath(temp.file("none.db"))); });
    EXPECT_EQ(e.getErrorCode(), -1);
    EXPECT_EQ(xsqlite::cachedDatabaseConnCount(), 3u);
}

TEST_F(DbConnCacheTest, ConnectionsOfEndedThreadsAreTrimmedLowestThreadsFirst) {
    std::vector<Opened> ended = openOnEndedThreads({a(), b(), a(), b(), a()});
    EXPECT_EQ(xsqlite::cachedDatabaseConnCount(), 5u);

    LogCapture log({"DbConnCache"});
    openOnEndedThread(a());
    // Five unused, the maximum of 2 keeps three; then the new one joins.
    EXPECT_EQ(xsqlite::cachedDatabaseConnCount(), 4u);
    // Ids need not follow the order in which the threads were started, so the list is sorted to
    // know which go first. Of five unused three are kept, so indexes 0 and 1 must be the deleted
    // ones.
    std::sort(ended.begin(), ended.end(), [](const Opened& x, const Opened& y) { return x.threadId < y.threadId; });
    for (size_t i = 0; i < ended.size(); ++i) {
        // The space after the address keeps it from matching the beginning of a longer one.
        const bool deleted = log.has("- Deleting unused DatabaseConn: " + address(ended[i].conn) + " ");
        EXPECT_EQ(deleted, i < 2) << i;
    }
    EXPECT_TRUE(log.has("- Looking for an idle DatabaseConn...\n"));
    EXPECT_TRUE(log.has("- Created a new DatabaseConn: "));

    // A request that finds its connection scans nothing.
    LogCapture quiet({"DbConnCache"});
    DatabaseConn* mine = xsqlite::getDatabaseConnForThread(a());
    EXPECT_EQ(xsqlite::getDatabaseConnForThread(a()), mine);
    EXPECT_TRUE(quiet.has("- Re-using an existing DatabaseConn: " + address(mine) + "\n"));
}

TEST_F(DbConnCacheTest, MaximumOfZeroKeepsOneAndNegativeIsIgnored) {
    xsqlite::setMaxUnusedDatabaseConns(0);
    // The negative value is ignored, so the 0 set before it stays in force.
    xsqlite::setMaxUnusedDatabaseConns(-1);
    openOnEndedThreads({a(), a(), a()});
    EXPECT_EQ(xsqlite::cachedDatabaseConnCount(), 3u);
    // Three unused, one kept, plus the new one.
    xsqlite::getDatabaseConnForThread(b());
    EXPECT_EQ(xsqlite::cachedDatabaseConnCount(), 2u);
}

TEST_F(DbConnCacheTest, LiveThreadsKeepTheirConnections) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int ready = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            xsqlite::getDatabaseConnForThread(a());
            std::unique_lock<std::mutex> lock(m);
            ++ready;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(m);
        // Without this wait the request below could come before some workers had their
        // connections. With all four alive none is unused, so 4 + 1 = 5 remain although the
        // maximum is 2.
        cv.wait(lock, [&] { return ready == 4; });
    }
    xsqlite::getDatabaseConnForThread(b());
    EXPECT_EQ(xsqlite::cachedDatabaseConnCount(), 5u);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    for (auto& w : workers) w.join();
}

TEST_F(DbConnCacheTest, CleanUpEmptiesTheCache) {
    {
        LogCapture log({"DbConnCache"});
        xsqlite::cleanUpCachedConns();
        EXPECT_EQ(log.text(), "Cleaning up all cached DatabaseConn's (0).\n");
    }
    openOnEndedThread(a());
    const size_t open = xsqlite::openConnectionCount();
    LogCapture log({"DbConnCache"});
    xsqlite::cleanUpCachedConns();
    EXPECT_EQ(xsqlite::cachedDatabaseConnCount(), 0u);
    // The process's count of open connections falls by one as well, so the connection was really
    // closed and not just taken off the cache's list.
    EXPECT_EQ(xsqlite::openConnectionCount(), open - 1);
    EXPECT_TRUE(log.has("Cleaning up all cached DatabaseConn's (1).\n- "));
    EXPECT_TRUE(log.has(" {" + a().str() + "} -> "));
}

}  // namespace
