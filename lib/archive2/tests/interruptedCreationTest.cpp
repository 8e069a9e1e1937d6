// Archives whose creation was killed half-way, and per-user files that are
// damaged or half-made: the next start either works or names the file.

#include "archiveTestSupport.h"
#include "xsqlite/tests/killAtChange.h"

#include "archive/feed.h"
#include "archive/item.h"
#include "tools/fileTests.h"
#include "xsqlite/exception.h"

#include <algorithm>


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

// Has to match the suite and name of the child's TEST below. The DISABLED_ prefix keeps GoogleTest
// from running that case in a normal run.
constexpr const char* kCreatingChild = "InterruptedCreation.DISABLED_ChildCreatesTheArchive";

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

// The child of the case below: creates the archive at the path it is given.
TEST(InterruptedCreation, DISABLED_ChildCreatesTheArchive) {
    xsqlite_test::childWork([](const std::string& path) {
        archive::DatabaseConn::registerSqlFunctions();
        archive2::createArchiveDb(tools::FilePath(path)).reset();
        return 0;
    });
}

TEST(InterruptedCreation, KilledCreationLeavesAnArchiveThatWorks) {
    archive::DatabaseConn::registerSqlFunctions();
    testing_support::TempDir whole;
    // With 0 as the last argument nothing is killed: the child runs to its end and reports how
    // many changes a whole creation makes, which sets the kill points below.
    const xsqlite_test::KilledAtChange full = xsqlite_test::runKilledAtChange(kCreatingChild, whole.file("archive.db"), 0);
    ASSERT_TRUE(full.exitedZero);
    ASSERT_GT(full.changes, 0);

    // Killed before each change the creation makes to its files (spread
    // over them should they grow many), up to its very last one.
    const int64_t rounds = std::min<int64_t>(full.changes, 64);
    for (int64_t round = 1; round <= rounds; ++round) {
        // Spreads the rounds evenly and ends on the last change. With 10 changes there are 10
        // rounds that kill at 1 to 10; with 200 there are 64, which kill at 3, 6, 9 and so on up
        // to 200.
        const int64_t killAt = round * full.changes / rounds;
        testing_support::TempDir dir;
        const std::string path = dir.file("archive.db");
        EXPECT_TRUE(xsqlite_test::runKilledAtChange(kCreatingChild, path, killAt).killed)
            << "change " << killAt << " of " << full.changes;
        // An exception is caught and reported for its kill point, so the remaining points are
        // still tried.
        try {
            std::unique_ptr<archive2::ArchiveDb> db = startArchive(path);
            auto feed = smallFeed();
            EXPECT_NE(db->saveFeedAs(*feed), 0u) << "change " << killAt;
            const uint32_t itemId = feed->getItems().items()[0]->getItemId();
            db->markItemAsViewed(itemId);
            EXPECT_TRUE(db->isViewedItem(itemId)) << "change " << killAt;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "killed before change " << killAt << " of " << full.changes << ": " << e.what();
        }
    }
}

TEST_F(PerUserFile, DamagedOrHalfMadeFileIsNamedInTheError) {
    db.reset();
    std::string garbage(8192, '\0');
    // A fixed pattern, the same at each run: the bytes start 7, 138, 13, so the file does not
    // begin with SQLite's header text.
    for (size_t n = 0; n < garbage.size(); ++n) garbage[n] = static_cast<char>((n * 131 + 7) & 0xFF);
    // The journals of the file from SetUp go before it is overwritten, so the garbage is all there
    // is to open.
    std::remove((userPath() + "-wal").c_str());
    std::remove((userPath() + "-shm").c_str());
    dir.write("archive2.db", garbage);
    const std::string damaged = whatOf([&] { archive2::ArchiveDb open{tools::FilePath(archivePath())}; });
    EXPECT_NE(damaged.find(userPath()), std::string::npos) << damaged;
    // The first and last place of the result code are the same, so the message does not carry it
    // twice, as it would if the error were wrapped again on its way up.
    EXPECT_EQ(damaged.find("(rc="), damaged.rfind("(rc=")) << damaged;
    // The failed open must leave the damaged file byte for byte as it was.
    EXPECT_EQ(testing_support::readFile(userPath()), garbage);

    std::remove(userPath().c_str());
    {
        auto conn = xsqlite::DatabaseConn::createDatabase(tools::FilePath(userPath()));
        // Just the first schema statement is run, so the file is a valid database in which the
        // tables named below are missing.
        conn->exec(archive2::archive2SchemaStatements()[0]);
    }
    const std::string halfMade = whatOf([&] { archive2::ArchiveDb open{tools::FilePath(archivePath())}; });
    EXPECT_NE(halfMade.find(userPath()), std::string::npos) << halfMade;
    EXPECT_NE(halfMade.find("deferred_viewed_items, new_items, workpad_items"), std::string::npos) << halfMade;
}
