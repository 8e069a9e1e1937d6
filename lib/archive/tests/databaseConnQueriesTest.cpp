// Item queries: revisions, parents, counts, URLs, duplicates and history
// lookups, with feed texts that would break quoted SQL.

#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archive/feed.h"
#include "archiveOpsFixture.h"
#include "platform/event.h"

#include <gtest/gtest.h>

namespace archive_ops_test {
namespace {

// Builds a feed in memory only: one item for each pair, in the given order, with just the
// secondary id and the fingerprint set. The fingerprint is taken as given, not computed, so a test
// can put any text there. Stored rows have to come from addItem or addHistory.
std::unique_ptr<archive::Feed> feedOf(uint32_t parentId,
                                      const std::vector<std::pair<std::string, std::string>>& secondaryAndFingerprint) {
    auto feed = std::make_unique<archive::Feed>();
    feed->setParentId(parentId);
    for (const auto& [secondaryId, fingerprint] : secondaryAndFingerprint) {
        auto item = std::make_unique<archive::Item>();
        item->setSecondaryItemId(secondaryId);
        item->setFingerprint(fingerprint);
        feed->getItems().add(std::move(item));
    }
    return feed;
}

using QueriesTest = OpsArchive;

TEST_F(QueriesTest, RevisionsNewestFirstAndLatestRevisionPerItem) {
    const uint32_t old = addItem(5, "a", "fa1", 100);
    const uint32_t newer = addItem(5, "a", "fa2", 300);
    const uint32_t middle = addItem(5, "a", "fa3", 200);
    const uint32_t other = addItem(5, "b", "fb1", 150);
    addItem(6, "a", "fa9", 999);  // another channel

    archive::ItemIdList ids;
    db->getItemRevisions(5, "a", ids);
    // The times 300, 200, 100 decide the order. The rows went in as old, newer, middle, so sorting
    // by id would put middle first and fail here.
    EXPECT_EQ(ids, (archive::ItemIdList{newer, middle, old}));

    ids.clear();
    db->getItemRevisions(5, "", ids);  // the save path stores NULL, never ''
    EXPECT_TRUE(ids.empty());

    // The stale entry shows that the call replaces what the map held. For "a" the row of time 300
    // has to win over the later inserted one of time 200, and channel 6's row of time 999 must not
    // count.
    std::map<std::string, uint32_t> latest{{"stale", 1}};
    db->getLatestItemRevisions(5, latest);
    EXPECT_EQ(latest, (std::map<std::string, uint32_t>{{"a", newer}, {"b", other}}));
}

TEST_F(QueriesTest, ParentsCountsAndUrls) {
    const uint32_t a = addItem(5, "a", "fa", 100, "  http://x/a  ");
    const uint32_t b = addItem(7, "b", "fb", 100, "http://x/b");
    addItem(7, "c", "fc", 100);

    uint32_t parent = 0;
    EXPECT_TRUE(db->getParentIdForItem(b, parent));
    EXPECT_EQ(parent, 7u);
    EXPECT_FALSE(db->getParentIdForItem(999, parent));

    std::map<uint32_t, uint32_t> parents;
    // An id without an item is left out of the map and does not fail the call, unlike the single
    // lookup above, which returns false for 999.
    EXPECT_TRUE(db->getParentIdForItems({b, 999, a}, parents));
    EXPECT_EQ(parents, (std::map<uint32_t, uint32_t>{{a, 5}, {b, 7}}));
    parents.clear();
    EXPECT_TRUE(db->getParentIdForItems({}, parents));
    EXPECT_TRUE(parents.empty());

    // Parent id 0 counts over all channels: one item in channel 5 and two in channel 7 give 3. A
    // channel without items gives 0.
    EXPECT_EQ(db->getFeedItemCount(0), 3u);
    EXPECT_EQ(db->getFeedItemCount(7), 2u);
    EXPECT_EQ(db->getFeedItemCount(42), 0u);

    std::map<uint32_t, std::string> urls{{b, "kept"}}, secondary;
    EXPECT_TRUE(db->getItemUrlsAndSecondaryItemIds({a, b}, urls, secondary, nullptr));
    EXPECT_EQ(urls, (std::map<uint32_t, std::string>{{a, "http://x/a"}, {b, "kept"}}));
    EXPECT_EQ(secondary, (std::map<uint32_t, std::string>{{a, "a"}, {b, "b"}}));

    // Set from the start, and manual reset keeps it set after a wait, so the same event can stop
    // this lookup and the getItemUrls call further down.
    platform::Event stop(platform::Event::Reset::Manual, true);
    // Emptied first, so that the check after the stopped call can tell that nothing was added.
    urls.clear();
    EXPECT_FALSE(db->getItemUrlsAndSecondaryItemIds({a, b}, urls, secondary, &stop));
    EXPECT_TRUE(urls.empty());

    // The search's check of its hits: those the archive holds, trimmed, in
    // id order; what the list held before goes.
    const uint32_t c = addItem(7, "d", "fd", 100, "http://x/d");
    using Urls = std::vector<std::pair<uint32_t, std::string>>;
    Urls found{{1, "stale"}};
    EXPECT_TRUE(db->getItemUrls({a, b, c, 998, 999}, found, nullptr));
    EXPECT_EQ(found, (Urls{{a, "http://x/a"}, {b, "http://x/b"}, {c, "http://x/d"}}));
    // With their channels, beside them.
    std::vector<uint32_t> channels{3};
    EXPECT_TRUE(db->getItemUrls({a, b, c, 998}, found, nullptr, &channels));
    EXPECT_EQ(found.size(), 3u);
    // Entry n of the channels belongs to entry n of the found URLs: a gives 5, b and c give 7. The
    // missing 998 leaves no gap in either list, and the 3 held before is gone.
    EXPECT_EQ(channels, (std::vector<uint32_t>{5, 7, 7}));
    EXPECT_TRUE(db->getItemUrls({}, found, nullptr));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(db->getItemUrls({a, b}, found, &stop));
    EXPECT_TRUE(found.empty());

    // The start's test for items the search index lacks.
    EXPECT_TRUE(db->hasItemAfter(7, b));
    EXPECT_FALSE(db->hasItemAfter(7, c));
    EXPECT_TRUE(db->hasItemAfter(5, 0));
    // Only the channel's own items count: b and c have higher ids than a, but they are in channel
    // 7. Asking after 0, as above, amounts to asking whether the channel has any item.
    EXPECT_FALSE(db->hasItemAfter(5, a));
    EXPECT_FALSE(db->hasItemAfter(42, 0));
}

TEST_F(QueriesTest, DuplicatesMatchFingerprintsOfTheChannelWhateverTheirCharacters) {
    struct Case {
        std::string fingerprint;
    };
    // Apart from the plain one, these texts hold characters that SQL quoting, JSON escaping or
    // UTF-8 decoding could alter. Each has to match its stored row byte for byte.
    const std::vector<Case> cases = {
        {"plain"},       {"it's"}, {"quote\" and \\ backslash"}, {"tab\tnew\nline"}, {"\xff\xfe not utf-8"},
        {"') OR 1=1 --"}};
    std::map<std::string, uint32_t> stored;
    for (const Case& c : cases) stored[c.fingerprint] = addItem(5, "s-" + c.fingerprint, c.fingerprint, 100);
    addItem(6, "other", "other-channel", 100);

    std::vector<std::pair<std::string, std::string>> feedItems;
    // The feed's items all have the secondary id "x", which no stored row has, so a match can rest
    // on the fingerprint alone.
    for (const Case& c : cases) feedItems.emplace_back("x", c.fingerprint);
    // Neither of these two may show up in the result: the first fingerprint is stored in channel 6
    // only, the second is empty.
    feedItems.emplace_back("x", "other-channel");
    feedItems.emplace_back("x", "");
    auto feed = feedOf(5, feedItems);

    archive::DuplicateItemMap duplicates;
    db->getDuplicateItems(*feed, duplicates);
    EXPECT_EQ(duplicates, (archive::DuplicateItemMap(stored.begin(), stored.end())));

    // Taken after a lookup of eight fingerprints and compared after a lookup of one. If the SQL
    // text depended on the fingerprints or on their number, the second lookup would need a
    // statement of its own.
    const size_t pooled = conn().pooledStatementCount();
    auto another = feedOf(5, {{"y", "something else"}});
    duplicates.clear();
    db->getDuplicateItems(*another, duplicates);
    EXPECT_TRUE(duplicates.empty());
    EXPECT_EQ(conn().pooledStatementCount(), pooled) << "a new feed must not add a pooled statement";
}

TEST_F(QueriesTest, HistoryReportsSecondaryIdsAndImportedPairs) {
    addHistory(5, "a", "fa-old", 10);  // this channel, other fingerprint
    addHistory(5, "b", "fb", 10);      // this channel, same pair
    addHistory(5, "c", "fc", 10);      // both kinds, once imported below
    addHistory(6, "e", "fe", 10);      // another channel
    addHistory(5, "it's", "q'", 10);

    auto feed = feedOf(5, {{"a", "fa-new"}, {"b", "fb"}, {"c", "fc"}, {"d", "fd"}, {"e", "fe"}, {"it's", "q'"}});
    std::set<std::string> secondaryIds;
    archive::ItemHistoryMap history;
    // No imported rows yet; the ones imported next must show at the next
    // call.
    db->checkItemHistory(*feed, secondaryIds, history);
    // A secondary id is reported once the channel has a history row for it, whatever the
    // fingerprint, hence "a". "d" has no row yet and "e" has one in channel 6 only.
    EXPECT_EQ(secondaryIds, (std::set<std::string>{"a", "b", "c", "it's"}));
    // The key is fingerprint first, then secondary id, the reverse of feedOf's pairs. Both must
    // match, so "a" is absent here. The value says whether an imported row has the pair.
    EXPECT_EQ(history, (archive::ItemHistoryMap{{{"fb", "b"}, false}, {{"fc", "c"}, false}, {{"q'", "it's"}, false}}));

    // No channel means an imported row. "c" now has a row of each kind and its value turns from
    // false to true, so the imported row has to win whichever is read first.
    addHistory(std::nullopt, "c", "fc", 10);
    addHistory(std::nullopt, "d", "fd", 10);  // imported only
    secondaryIds.clear();
    history.clear();
    db->checkItemHistory(*feed, secondaryIds, history);
    EXPECT_EQ(secondaryIds, (std::set<std::string>{"a", "b", "c", "d", "it's"}));
    EXPECT_EQ(history, (archive::ItemHistoryMap{
                           {{"fb", "b"}, false}, {{"fc", "c"}, true}, {{"fd", "d"}, true}, {{"q'", "it's"}, false}}));
}

// SQLite calls this once per interval of virtual machine steps, so with an interval of 100 a count
// of 50 stands for about 5000 steps. A return value other than 0 would interrupt the running
// query.
int countSteps(void* counter) {
    ++*static_cast<int64_t*>(counter);
    return 0;
}

// A feed whose items all share one guid (or one fingerprint), over as many
// stored rows of it: the lookups of a new feed's analysis grow with the
// feed, not with its square. The work is counted in SQLite's steps, the
// feed of n against the feed of 4n of the same kind in one run.
TEST_F(QueriesTest, LookupsOfItemsSharingOneTextGrowWithTheFeed) {
    struct Case {
        const char* name;
        bool shareGuid;  // else they share the fingerprint
        std::function<void(const archive::Feed&)> lookup;
    };
    const std::vector<Case> cases = {
        {"history", true,
         [&](const archive::Feed& feed) {
             std::set<std::string> secondaryIds;
             archive::ItemHistoryMap history;
             db->checkItemHistory(feed, secondaryIds, history);
             EXPECT_EQ(secondaryIds.size(), 1u);
             // The shared guid gives one secondary id, while the differing fingerprints give one
             // pair per item. The loop below adds no history itself, so this relies on addItem
             // leaving a history row.
             EXPECT_EQ(history.size(), feed.getItems().items().size());
         }},
        {"duplicates", false,
         [&](const archive::Feed& feed) {
             archive::DuplicateItemMap duplicates;
             db->getDuplicateItems(feed, duplicates);
             EXPECT_EQ(duplicates.size(), 1u);
         }},
    };
    uint32_t parent = 10;
    for (const Case& c : cases) {
        std::vector<int64_t> steps;
        for (int n : {300, 1200}) {
            // A fresh channel for each run keeps the rows of earlier runs out of the results,
            // which the size checks in the lookups need.
            ++parent;
            std::vector<std::pair<std::string, std::string>> items;
            conn().beginTransaction();
            for (int i = 0; i < n; ++i) {
                const std::string unique = "u" + std::to_string(i);
                items.emplace_back(c.shareGuid ? "guid" : unique, c.shareGuid ? unique : "same");
                addItem(parent, items.back().first, items.back().second, 100 + i);
            }
            conn().commitTransaction();
            auto feed = feedOf(parent, items);
            int64_t counted = 0;
            // Installed after the inserts, so that only the lookup is counted.
            conn().setProgressHandler(100, &countSteps, &counted);
            c.lookup(*feed);
            // Removed before counted goes out of scope; otherwise the connection would keep a
            // pointer to a dead local.
            conn().setProgressHandler(0, nullptr, nullptr);
            steps.push_back(counted);
        }
        // Linear work gives 4; the square of the feed gave 16.
        EXPECT_LT(steps[1], steps[0] * 8) << c.name << ": " << steps[0] << " then " << steps[1];
    }
}

TEST_F(QueriesTest, TestSwitchesThrowBeforeAnyWork) {
    struct Case {
        const char* key;
        std::function<void()> call;
        const char* message;
    };
    archive::ItemIdList ids;
    std::map<std::string, uint32_t> latest;
    uint32_t parent = 0;
    std::map<uint32_t, uint32_t> parents;
    archive::DuplicateItemMap duplicates;
    auto feed = feedOf(5, {{"a", "fa"}});
    // The calls write to the locals above through references, so those must outlive this list. The
    // duplicate lookup's switch has IsDuplicateItem in its key, while its message names
    // getDuplicateItems().
    const std::vector<Case> cases = {
        {"ThrowGetItemRevisionsException", [&] { db->getItemRevisions(5, "a", ids); },
         "Test exception: DatabaseConn::getItemRevisions()"},
        {"ThrowGetLatestItemRevisionsException", [&] { db->getLatestItemRevisions(5, latest); },
         "Test exception: DatabaseConn::getLatestItemRevisions()"},
        {"ThrowGetParentIdForItemException", [&] { db->getParentIdForItem(1, parent); },
         "Test exception: DatabaseConn::getParentIdForItem()"},
        {"ThrowGetParentIdForItemsException", [&] { db->getParentIdForItems({1}, parents); },
         "Test exception: DatabaseConn::getParentIdForItems()"},
        {"ThrowIsDuplicateItemException", [&] { db->getDuplicateItems(*feed, duplicates); },
         "Test exception: DatabaseConn::getDuplicateItems()"},
    };
    for (const Case& c : cases) {
        setSwitch(c.key, true);
        try {
            c.call();
            // Reached only if the call returned. Unlike FAIL, this does not leave the test, so the
            // switch is still turned off and the other cases run.
            ADD_FAILURE() << c.key;
        } catch (const archive::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        setSwitch(c.key, false);
        EXPECT_NO_THROW(c.call()) << c.key;
    }
}

TEST(QuotedListsTest, JoinedInAscendingOrderWithQuotesDoubled) {
    // Ids are ordered as numbers: sorted as text, '12' would come before '3'.
    EXPECT_EQ(archive::joinQuotedIds({12, 3}), "'3','12'");
    EXPECT_EQ(archive::joinQuotedTexts({"b", "it's", "a"}), "'a','b','it''s'");
    EXPECT_EQ(archive::joinQuotedTexts({}), "");
    EXPECT_EQ(archive::jsonTextArray(std::vector<std::string>{"a\"b", "c\\d", std::string("e\0f", 3), "\x01"}),
              "[\"a\\\"b\",\"c\\\\d\",\"e\",\"\\u0001\"]");
}

TEST_F(QueriesTest, LookupsOfFeedSavingUseTheirIndexes) {
    struct Case {
        std::string sql;
        std::string index;
    };
    // The plans are made from the SQL written here, not from the methods' calls, so a change to a
    // lookup's query has to be repeated here. The history query has a branch of its own for
    // imported rows because = never matches NULL in SQL.
    const std::vector<Case> cases = {
        {"SELECT item_fingerprint , item_id FROM item WHERE parent_id = ?1 AND item_fingerprint IN ( SELECT value "
         "FROM json_each( ?2 ) )",
         "item_index2"},
        {"SELECT parent_id , item_fingerprint , secondary_item_id FROM item_history WHERE secondary_item_id IN ( "
         "SELECT value FROM json_each( ?1 ) ) AND parent_id = ?2 UNION ALL SELECT parent_id , item_fingerprint , "
         "secondary_item_id FROM item_history WHERE secondary_item_id IN ( SELECT value FROM json_each( ?1 ) ) AND "
         "parent_id IS NULL",
         "item_history_index"},
        {"SELECT item_id FROM item WHERE secondary_item_id = ?1 AND parent_id = ?2 ORDER BY time_created DESC",
         "item_index3"},
    };
    for (const Case& c : cases) {
        const std::string plan = queryPlan(conn(), c.sql);
        // The " (" after the name asks for a search by the index's columns, as SQLite lists the
        // terms used there, and keeps a longer index name from matching.
        EXPECT_NE(plan.find("INDEX " + c.index + " ("), std::string::npos) << plan;
        // As a prefix this also catches a scan of item_history, so a branch of the UNION ALL that
        // missed the index would show here. Scanning json_each is allowed.
        EXPECT_EQ(plan.find("SCAN item"), std::string::npos) << plan;
    }
}

}  // namespace
}  // namespace archive_ops_test
