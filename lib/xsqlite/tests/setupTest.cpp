/*
 * Checks two process-wide setups: SQLite running on an allocator handed to setMemoryHooks, and
 * loadDebugSettings turning the Debug section of a store into the library's defaults. The counting
 * functions belong together, since they all rely on the eight bytes that countingMalloc puts
 * before each block. The allocator tests run in child processes that report through their exit
 * code, while the settings test runs in this process behind a SettingsGuard.
 */
#include "config/store.h"
#include "testSupport.h"
#include "xsqlite/debugSettings.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

using namespace xsqlite_test;

// An allocator that counts its calls; each block carries its size in front.
std::atomic<int> allocations{0};

// A request for 100 bytes takes 108 from malloc and hands out the address 8 bytes in, so the size
// sits at index -1 of the caller's pointer. The 8 bytes also keep the alignment SQLite expects.
void* countingMalloc(int size) {
    ++allocations;
    auto* block = static_cast<int64_t*>(std::malloc(static_cast<size_t>(size) + 8));
    if (!block) return nullptr;
    block[0] = size;
    return block + 1;
}
void countingFree(void* p) {
    if (p) std::free(static_cast<int64_t*>(p) - 1);
}
int countingSize(void* p) { return p ? static_cast<int>(static_cast<int64_t*>(p)[-1]) : 0; }
void* countingRealloc(void* p, int size) {
    void* fresh = countingMalloc(size);
    if (fresh && p) std::memcpy(fresh, p, static_cast<size_t>(std::min(size, countingSize(p))));
    countingFree(p);
    return fresh;
}

// SQLite takes an allocator only before it is initialised, which the other
// tests of this program have done long ago: the check runs in a fresh
// process of its own.
TEST(MemoryHooksDeathTest, InstalledAllocatorServesSqlite) {
    // The threadsafe style runs the test program anew for the child; a plain fork would inherit a
    // SQLite that is already initialised.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            xsqlite::setMemoryHooks(countingMalloc, countingRealloc, countingFree, countingSize);
            {
                xsqlite::DatabaseConn conn{tools::FilePath(":memory:")};
                conn.exec("CREATE TABLE t(x); INSERT INTO t VALUES(randomblob(1000))");
            }
            std::_Exit(allocations > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MemoryHooksDeathTest, MissingFunctionsKeepSqlitesOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            xsqlite::setMemoryHooks(countingMalloc, nullptr, nullptr, nullptr);
            std::_Exit(sqlite3_initialize() == SQLITE_OK ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DebugSettingsTest, ReadsTheDebugSection) {
    SettingsGuard settings;
    {
        config::MemoryStore store;
        xsqlite::loadDebugSettings(store);
        EXPECT_EQ(xsqlite::getDefaultBusyTimeout(), 180.0f);
        EXPECT_EQ(xsqlite::getJournalSizeLimit(), 0);
        EXPECT_FALSE(xsqlite::isThreadChecking());
        EXPECT_FALSE(xsqlite::arePooledStatementsDisabled());
    }
    config::MemoryStore store;
    store.setInt("Debug", "DefaultSqliteBusyTimeout", 7);
    store.setInt("Debug", "SqliteJournalSizeLimit", 1048576);
    store.setBool("Debug", "ThrowExceptionOnInvalidSqliteThreadId", true);
    store.setBool("Debug", "DisablePooledStatements", true);
    xsqlite::loadDebugSettings(store);
    EXPECT_EQ(xsqlite::getDefaultBusyTimeout(), 7.0f);
    EXPECT_EQ(xsqlite::getJournalSizeLimit(), 1048576);
    EXPECT_TRUE(xsqlite::isThreadChecking());
    EXPECT_TRUE(xsqlite::arePooledStatementsDisabled());

    // The loaded values have to reach a connection opened afterwards, and the journal limit has to
    // reach SQLite itself.
    xsqlite::DatabaseConn conn{tools::FilePath(":memory:")};
    EXPECT_EQ(conn.getBusyTimeout(), 7.0f);
    EXPECT_EQ(intOf(conn, "PRAGMA journal_size_limit"), 1048576);
}

}  // namespace
