// Item history for sync: the buffer form, export of local rows only,
// import replacing the imported rows, damaged buffers refused whole.

#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archiveOpsFixture.h"

#include <gtest/gtest.h>

namespace archive_ops_test {
namespace {

using HistoryTest = OpsArchive;
using Record = archive::DatabaseConn::ItemHistorySyncRecord;

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(ItemHistoryBufferTest, RecordLayout) {
    std::vector<uint8_t> buffer;
    // Each text ends in a zero byte, even an empty one, and the time follows as eight bytes,
    // lowest first: 3 + 1 + 0 + 1 + 8 makes 13 bytes.
    archive::appendItemHistoryRecord(buffer, "abc", "", 0x0102030405060708LL);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));

    std::vector<Record> records;
    archive::parseItemHistoryBuffer(buffer.data(), buffer.size(), records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].secondaryItemId, "abc");
    EXPECT_EQ(records[0].itemFingerprint, "");
    EXPECT_EQ(records[0].timeCreated, 0x0102030405060708LL);
}

TEST(ItemHistoryBufferTest, DamagedBuffersAreRefusedWhole) {
    // Both records take 12 bytes: one letter and a zero, twice, and eight bytes of time. The cases
    // below cut this 24-byte buffer at chosen places.
    std::vector<uint8_t> good;
    archive::appendItemHistoryRecord(good, "a", "f", -5);
    archive::appendItemHistoryRecord(good, "b", "g", 7);
    struct Case {
        std::string name;
        std::vector<uint8_t> buffer;
    };
    // Cutting one byte leaves 23, so the second time has seven bytes. The cut at 14 keeps the
    // whole first record plus 'b' and its zero. In the last case both texts are empty but three
    // bytes of time remain where eight are needed.
    std::vector<Case> cases = {
        {"no terminator", bytes("abc")},
        {"no second terminator", {'a', 0, 'f'}},
        {"time cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"second record cut after its id", std::vector<uint8_t>(good.begin(), good.begin() + 14)},
        {"only terminators", {0, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        // Starts with an old entry to show that a failing parse empties the list as well. A good
        // first record in front of the damage is not handed out either.
        std::vector<Record> records{Record{"stale", "stale", 1}};
        EXPECT_THROW(archive::parseItemHistoryBuffer(c.buffer.data(), c.buffer.size(), records), archive::Exception)
            << c.name;
        EXPECT_TRUE(records.empty()) << c.name;
    }
    std::vector<Record> records;
    archive::parseItemHistoryBuffer(good.data(), good.size(), records);
    ASSERT_EQ(records.size(), 2u);
    // A negative time keeps its sign on the way through the eight bytes.
    EXPECT_EQ(records[0].timeCreated, -5);
    // A null pointer with length 0 is a valid empty buffer: no exception, and the records of the
    // previous call are cleared.
    archive::parseItemHistoryBuffer(nullptr, 0, records);
    EXPECT_TRUE(records.empty());
}

TEST_F(HistoryTest, ExportsLocalRowsAtOrAfterTheCutOff) {
    addHistory(5, "a", "fa", 100);
    addHistory(6, "b", "fb", 200);
    addHistory(std::nullopt, "c", "fc", 300);  // imported: never sent back
    struct Case {
        int64_t cutoff;
        std::vector<std::string> secondaryIds;
    };
    // The cut-off is inclusive: 100 still brings the row at 100, 101 does not. With 201 no local
    // row is left, although the imported one at 300 is later.
    const std::vector<Case> cases = {{0, {"a", "b"}}, {100, {"a", "b"}}, {101, {"b"}}, {201, {}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer;
        db->getItemHistoryForSync(buffer, c.cutoff);
        std::vector<Record> records;
        archive::parseItemHistoryBuffer(buffer.data(), buffer.size(), records);
        std::vector<std::string> ids;
        for (const Record& r : records) ids.push_back(r.secondaryItemId);
        // The order of the exported rows is not part of what is tested, so the ids are sorted
        // before comparing.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.secondaryIds) << "cut-off " << c.cutoff;
    }
}

TEST_F(HistoryTest, ExportThenImportAddsImportedCopiesAndReplacesOldOnes) {
    addHistory(5, "a", "fa", 100);
    addHistory(std::nullopt, "old", "fo", 50);
    std::vector<uint8_t> buffer;
    // Only "a" goes into the buffer; "old" has no channel and counts as imported.
    db->getItemHistoryForSync(buffer, 0);
    db->importItemHistoryBufferForSync(buffer);
    // The local row stays beside its imported copy, as an import replaces just the rows without a
    // channel.
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE parent_id = 5 AND secondary_item_id = 'a'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE parent_id IS NULL"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE parent_id IS NULL AND secondary_item_id = 'a' AND "
                    "item_fingerprint = 'fa' AND time_created = 100"),
              1);

    // An import with no records still does its delete, so the imported rows are gone and the local
    // one is left.
    db->importItemHistoryForSync({});
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE parent_id IS NULL"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM item_history"), 1);
}

TEST_F(HistoryTest, NothingIsHalfStored) {
    db->importItemHistoryForSync({Record{"kept", "fk", 1}});

    // A damaged buffer is refused before anything changes.
    std::vector<uint8_t> damaged;
    // A complete record stands before the stray byte, so an import that stored records while
    // parsing would be caught here.
    archive::appendItemHistoryRecord(damaged, "new", "fn", 2);
    damaged.push_back('x');
    EXPECT_THROW(db->importItemHistoryBufferForSync(damaged), archive::Exception);
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE secondary_item_id = 'kept'"), 1);

    // A failure on the second insert rolls back the delete and the first.
    conn().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON item_history WHEN NEW.secondary_item_id = 'boom' BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END");
    // "first" is inserted and "boom" is refused by the trigger. By then the old imported rows have
    // been deleted, so "kept" can only be found below if the whole import was rolled back.
    EXPECT_ANY_THROW(db->importItemHistoryForSync({Record{"first", "f1", 3}, Record{"boom", "f2", 4}}));
    EXPECT_EQ(count("SELECT count(*) FROM item_history"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE secondary_item_id = 'kept'"), 1);
    EXPECT_FALSE(conn().isInTransaction());
}

TEST_F(HistoryTest, TimesOutsideThirtyTwoBitsTravelIntact) {
    // Listed in ascending order so that the sorted result can be compared directly. 4294967296 is
    // the first value that needs more than 32 bits.
    const std::vector<int64_t> times = {-62135596800LL, -1, 0, 4294967296LL, INT64_MAX};
    for (int64_t t : times) addHistory(5, std::string("s") + std::to_string(t), "f", t);
    std::vector<uint8_t> buffer;
    // A cut-off of 0 means no limit and not "from time 0 on": the two negative times are expected
    // back too.
    db->getItemHistoryForSync(buffer, 0);
    std::vector<Record> records;
    archive::parseItemHistoryBuffer(buffer.data(), buffer.size(), records);
    std::vector<int64_t> back;
    for (const Record& r : records) back.push_back(r.timeCreated);
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, times);
    // The parsed records go in again as they are; the largest 64-bit value is then looked up among
    // the imported rows.
    db->importItemHistoryForSync(records);
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE parent_id IS NULL AND time_created = 9223372036854775807"),
              1);
}

TEST_F(HistoryTest, OneSwitchFailsBothDirections) {
    setSwitch("ThrowGetItemHistoryForSyncException", true);
    std::vector<uint8_t> buffer;
    EXPECT_THROW(db->getItemHistoryForSync(buffer, 0), archive::Exception);
    try {
        db->importItemHistoryForSync({});
        ADD_FAILURE();
    } catch (const archive::Exception& e) {
        // The import reports the name of the export method, as both directions share the switch
        // and its message.
        EXPECT_STREQ(e.what(), "Test exception: DatabaseConn::getItemHistoryForSync()");
    }
}

}  // namespace
}  // namespace archive_ops_test
