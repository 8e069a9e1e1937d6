// The secondary ids and fingerprints of a set of items read in one query
// give what loading each item would: same items, same order, same keys.

#include "archive/archiveSupport.h"
#include "archiveFixture.h"

#include <gtest/gtest.h>

namespace {

using archive::DatabaseConn;
using archive_test::ArchiveFiles;
using archive_test::makeFeed;

void setMetadata(ArchiveFiles& a, uint32_t itemId, const std::vector<uint8_t>& blob) {
    xsqlite::Statement update("UPDATE item SET metadata = ?1 WHERE item_id = " + std::to_string(itemId),
                              &a.db->getMainConn());
    update.bindBlob(1, blob);
    update.exec();
}

// The keys as the item by item way gives them.
std::vector<DatabaseConn::ItemSyncKey> keysByLoading(DatabaseConn& db, const archive::ItemIdSet& ids) {
    std::vector<DatabaseConn::ItemSyncKey> keys;
    for (uint32_t id : ids) {
        std::unique_ptr<archive::Item> item = db.loadItem(id, false);
        if (item) keys.push_back({id, item->getSecondaryItemId(), item->getFingerprint()});
    }
    return keys;
}

TEST(ItemSyncKeysTest, SameItemsAndKeysAsLoadingEachItem) {
    ArchiveFiles a;
    auto feed = makeFeed(31, 6);
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    std::vector<uint32_t> ids;
    for (const archive::Item* item : feed->getItems().items()) ids.push_back(item->getItemId());

    // Metadata gone (still an item), metadata that does not inflate and
    // metadata that inflates to no tree (both skipped by a load), no
    // secondary id, and an id no item has.
    a.db->getMainConn().exec("UPDATE item SET metadata = NULL WHERE item_id = " + std::to_string(ids[1]));
    setMetadata(a, ids[2], {9, 0, 0, 0, 1, 2, 3});
    std::vector<uint8_t> notATree;
    archive::compressBlob(std::string("\x05\x00\x00\x00\x07", 5), notATree, 0);
    setMetadata(a, ids[3], notATree);
    a.db->getMainConn().exec("UPDATE item SET secondary_item_id = NULL WHERE item_id = " + std::to_string(ids[4]));
    const uint32_t missing = ids.back() + 100;

    struct Case {
        const char* what;
        archive::ItemIdSet ids;
    } cases[] = {
        {"none", {}},
        {"all and a missing one", {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], missing}},
        {"only skipped ones", {ids[2], ids[3], missing}},
        {"one", {ids[5]}},
    };
    for (const Case& c : cases) {
        std::vector<DatabaseConn::ItemSyncKey> keys;
        a.db->getItemSyncKeys(c.ids, keys);
        const auto expected = keysByLoading(*a.db, c.ids);
        ASSERT_EQ(keys.size(), expected.size()) << c.what;
        for (size_t n = 0; n < keys.size(); ++n) {
            EXPECT_EQ(keys[n].itemId, expected[n].itemId) << c.what;
            EXPECT_EQ(keys[n].secondaryItemId, expected[n].secondaryItemId) << c.what;
            EXPECT_EQ(keys[n].itemFingerprint, expected[n].itemFingerprint) << c.what;
        }
    }
    std::vector<DatabaseConn::ItemSyncKey> all;
    a.db->getItemSyncKeys({ids.begin(), ids.end()}, all);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].secondaryItemId, "i0");
    EXPECT_EQ(all[0].itemFingerprint, feed->getItems().at(0)->getFingerprint());
    EXPECT_EQ(all[2].secondaryItemId, "");
}

}  // namespace
