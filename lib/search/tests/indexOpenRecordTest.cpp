// The full check of the index, which reads every page, runs only after a
// run that did not close the index: the index keeps a record in its folder
// while it is open, and a start that finds it left behind checks the index
// whole once. A clean close leaves nothing behind.

#include "search/index.h"
#include "searchTestSupport.h"
#include "testing/killedChild.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

using search::Index;

class IndexOpenRecordTest : public ::testing::Test {
protected:
    void SetUp() override { folder = makeIndex("index"); }

    // An index with enough documents for full-text data pages of its own.
    tools::DirPath makeIndex(const std::string& name) {
        const tools::DirPath made = search_test::folderOf(dir, name);
        auto index = Index::openIndex(nullptr, made);
        std::vector<Index::PreparedItem> items;
        for (uint32_t id = 1; id <= 200; ++id) {
            const std::string n = std::to_string(id);
            items.push_back({id, 1700000000, "http://example.com/" + n, "Title word" + n,
                             "Description of item " + n + " with the words alpha" + n + " beta" + n});
        }
        index->addPreparedItems(items, 1);
        return made;
    }

    // Sound pages, damaged full-text structures: only the engine's full
    // check finds these.
    static void damageFullTextData(const tools::DirPath& where) {
        xsqlite::DatabaseConn conn{tools::FilePath(where.str() + "search.db")};
        conn.exec("UPDATE searchable_data SET block = zeroblob(40) WHERE id > 10");
    }

    search_test::EngineScope engine;
    testing_support::TempDir dir;
    tools::DirPath folder;
};

TEST_F(IndexOpenRecordTest, OnlyARunThatDidNotCloseTheIndexGetsTheFullCheck) {
    struct Case {
        const char* name;
        std::function<void(const tools::DirPath&)> lastRun;
        bool fullCheck;
    };
    const std::vector<Case> cases = {
        {"closed", [](const tools::DirPath& f) { Index::openIndex(nullptr, f); }, false},
        {"killed with the index open",
         [](const tools::DirPath& f) {
             const auto outcome = testing_support::runInChildKilledAtStep(
                 [&](const std::function<void()>& step) {
                     auto index = Index::openIndex(nullptr, f);
                     step();
                     return 0;
                 },
                 1);
             EXPECT_TRUE(outcome.killed);
         },
         true},
        {"ended without closing the index",
         [](const tools::DirPath& f) {
             const auto outcome = testing_support::runInChildKilledAfter(
                 [&] {
                     (void)Index::openIndex(nullptr, f).release();
                     return 0;
                 },
                 std::chrono::microseconds(-1));
             EXPECT_TRUE(outcome.exitedZero);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tools::DirPath where = makeIndex(c.name);
        c.lastRun(where);
        damageFullTextData(where);
        auto index = Index::openIndex(nullptr, where);
        // Made anew when the full check runs; the quick one finds the pages
        // sound.
        EXPECT_EQ(index->repairIfDamaged(false), c.fullCheck);
        EXPECT_EQ(index->takeRebuildRequest(), c.fullCheck);
        // Once per start: the record of this run is its own.
        EXPECT_FALSE(index->repairIfDamaged(false));
        index.reset();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Index::getOpenRecordPath(where).str())))
            << "a clean close leaves no record";
    }
}

// A link planted where the record goes is neither followed nor written
// through: the files it points to stay as they were, or absent, and the
// close removes the link alone.
TEST_F(IndexOpenRecordTest, TheRecordNeverReachesOutsideTheFolder) {
    const std::string outside = dir.write("outside.txt", "keep me");
    const std::string absent = dir.file("absent.txt");
    for (const std::string& target : {outside, absent}) {
        SCOPED_TRACE(target);
        const std::string record = Index::getOpenRecordPath(folder).str();
        std::filesystem::create_symlink(target, record);
        auto index = Index::openIndex(nullptr, folder);
        index->repairIfDamaged(false);
        index.reset();
        EXPECT_EQ(testing_support::readFile(outside), "keep me");
        EXPECT_FALSE(std::filesystem::exists(absent));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(record)));
    }
}

}  // namespace
