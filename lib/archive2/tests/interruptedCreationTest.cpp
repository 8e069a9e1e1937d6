// Archives whose creation was killed half-way, and per-user files that are
// damaged or half-made: the next start either works or names the file.

#include "archiveTestSupport.h"
#include "testing/killedChild.h"

#include "archive/feed.h"
#include "archive/item.h"
#include "tools/fileTests.h"
#include "xsqlite/exception.h"

#include <chrono>
#include <random>
#include <thread>


namespace {

std::unique_ptr<archive::Feed> smallFeed() {
    auto feed = std::make_unique<archive::Feed>();
    feed->setParentId(3);
    feed->setTimeCreated(1700000000);
    auto item = std::make_unique<archive::Item>();
    item->setSecondaryItemId("s");
    item->addContent(std::make_unique<archive::ItemContent>("body", "text/html", "en"));
    item->setFingerprint(item->calcFingerprint());
    feed->getItems().add(std::move(item));
    return feed;
}

// Creates the archive in a child process; kills it after delay (never when
// negative). True when the child was still running at the kill.
bool createInChild(const std::string& path, std::chrono::microseconds delay) {
    const auto outcome = testing_support::runInChildKilledAfter(
        [&] {
            archive2::createArchiveDb(tools::FilePath(path)).reset();
            return 0;
        },
        delay);
    if (delay.count() < 0) {
        EXPECT_TRUE(outcome.exitedZero);
    }
    return outcome.killed;
}

// What the feed engine does at start: open the archive when its file
// exists, create it otherwise.
std::unique_ptr<archive2::ArchiveDb> startArchive(const std::string& path) {
    if (tools::fileExists(tools::FilePath(path))) return std::make_unique<archive2::ArchiveDb>(tools::FilePath(path));
    return archive2::createArchiveDb(tools::FilePath(path));
}

std::string whatOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

class PerUserFile : public archive2_test::ArchiveTest {
protected:
    std::string userPath() const { return archive2::getArchive2DbPath(tools::FilePath(archivePath())).str(); }
};

}  // namespace

TEST(InterruptedCreation, KilledCreationLeavesAnArchiveThatWorks) {
    archive::DatabaseConn::registerSqlFunctions();
    testing_support::TempDir timing;
    const auto start = std::chrono::steady_clock::now();
    createInChild(timing.file("archive.db"), std::chrono::microseconds(-1));
    const auto duration =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(20261215);
    int killedInside = 0;
    for (int round = 0; round < 24; ++round) {
        testing_support::TempDir dir;
        const std::string path = dir.file("archive.db");
        const std::chrono::microseconds delay(std::uniform_int_distribution<int64_t>(0, duration.count())(random));
        if (createInChild(path, delay)) ++killedInside;
        try {
            std::unique_ptr<archive2::ArchiveDb> db = startArchive(path);
            auto feed = smallFeed();
            EXPECT_NE(db->saveFeedAs(*feed), 0u) << "round " << round;
            const uint32_t itemId = feed->getItems().items()[0]->getItemId();
            db->markItemAsViewed(itemId);
            EXPECT_TRUE(db->isViewedItem(itemId)) << "round " << round;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "round " << round << " (after " << delay.count() << " us): " << e.what();
        }
    }
    EXPECT_GE(killedInside, 8) << "creation took " << duration.count() << " us";
}

TEST_F(PerUserFile, DamagedOrHalfMadeFileIsNamedInTheError) {
    db.reset();
    std::string garbage(8192, '\0');
    for (size_t n = 0; n < garbage.size(); ++n) garbage[n] = static_cast<char>((n * 131 + 7) & 0xFF);
    std::remove((userPath() + "-wal").c_str());
    std::remove((userPath() + "-shm").c_str());
    dir.write("archive2.db", garbage);
    const std::string damaged = whatOf([&] { archive2::ArchiveDb open{tools::FilePath(archivePath())}; });
    EXPECT_NE(damaged.find(userPath()), std::string::npos) << damaged;
    EXPECT_EQ(damaged.find("(rc="), damaged.rfind("(rc=")) << damaged;
    EXPECT_EQ(testing_support::readFile(userPath()), garbage);

    std::remove(userPath().c_str());
    {
        auto conn = xsqlite::DatabaseConn::createDatabase(tools::FilePath(userPath()));
        conn->exec(archive2::archive2SchemaStatements()[0]);
    }
    const std::string halfMade = whatOf([&] { archive2::ArchiveDb open{tools::FilePath(archivePath())}; });
    EXPECT_NE(halfMade.find(userPath()), std::string::npos) << halfMade;
    EXPECT_NE(halfMade.find("deferred_viewed_items, new_items, workpad_items"), std::string::npos) << halfMade;
}
