// Saving fetched feeds: the analysis that tells new, revised, duplicate and
// ignored items apart, and what lands in the tables.

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/exception.h"
#include "archiveFixture.h"
#include "config/store.h"
#include "testing/logCapture.h"
#include "tools/md5.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using archive::Item;
using archive::ItemRefList;
using archive_test::ArchiveFiles;
using archive_test::makeFeed;
using archive_test::makeItem;

namespace {

std::vector<uint32_t> feedItemsOf(ArchiveFiles& a, uint32_t feedId) {
    std::vector<uint32_t> ids;
    a.db->getFeedItemIds(feedId, ids);
    return ids;
}

std::vector<uint32_t> idsOf(const ItemRefList& items) {
    std::vector<uint32_t> ids;
    for (const Item* item : items) ids.push_back(item->getItemId());
    return ids;
}

std::vector<std::string> secondaryIdsOf(const ItemRefList& items) {
    std::vector<std::string> ids;
    for (const Item* item : items) ids.push_back(item->getSecondaryItemId());
    return ids;
}

std::string runCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

struct Saved {
    uint32_t feedId = 0;
    ItemRefList saveList;
    ItemRefList newItems;
    ItemRefList revisedItems;
};

Saved save(ArchiveFiles& a, archive::Feed& feed, bool force = false) {
    Saved s;
    s.feedId = a.db->saveFeed(feed, &s.saveList, &s.newItems, &s.revisedItems, force);
    return s;
}

}  // namespace

TEST(SaveFeedTest, NewFeedStoresItemsHistoryAndFeedRow) {
    ArchiveFiles a;
    auto feed = makeFeed(7, 3);
    feed->getItems().at(1)->addContent(std::make_unique<archive::ItemContent>(std::string("second"), "text/plain", ""));
    feed->getItems().at(2)->addSummary(std::make_unique<archive::ItemSummary>(std::string("sum"), "", "de"));
    Saved s = save(a, *feed);
    ASSERT_NE(s.feedId, 0u);
    EXPECT_EQ(feed->getFeedId(), s.feedId);
    EXPECT_EQ(secondaryIdsOf(s.newItems), (std::vector<std::string>{"i0", "i1", "i2"}));
    EXPECT_TRUE(s.revisedItems.empty());
    EXPECT_EQ(s.saveList.size(), 3u);
    EXPECT_EQ(feedItemsOf(a, s.feedId), idsOf(s.newItems));
    EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE parent_id = 7"), 3);
    EXPECT_EQ(a.count("SELECT count(*) FROM item_history WHERE parent_id = 7"), 3);
    EXPECT_EQ(a.count("SELECT count(*) FROM item_history WHERE secondary_item_id = 'i1' AND item_fingerprint = '" +
                      feed->getItems().at(1)->getFingerprint() + "' AND time_created = 1700000001"),
              1);
    const std::string second = std::to_string(feed->getItems().at(1)->getItemId());
    EXPECT_EQ(a.count("SELECT count(*) FROM item_content WHERE item_id = " + second + " AND seq_no IN (0,1)"), 2);
    EXPECT_EQ(a.count("SELECT count(*) FROM item_summary WHERE language_tag = 'de' AND media_type IS NULL"), 1);
    EXPECT_EQ(a.count("SELECT count(*) FROM feed WHERE external_feed_id = 'feed-7' AND time_created = 1700000000"), 1);
}

TEST(SaveFeedTest, UnchangedFeedBailsEarlyAndLeavesTheListsAlone) {
    ArchiveFiles a;
    auto first = makeFeed(7, 3);
    ASSERT_NE(a.db->saveFeedAs(*first), 0u);
    testing_support::LogCapture log("NewFeedAnalysis");
    auto again = makeFeed(7, 3);
    Item sentinel;
    ItemRefList saveList{&sentinel}, newItems{&sentinel}, revised{&sentinel};
    EXPECT_EQ(a.db->saveFeed(*again, &saveList, &newItems, &revised, false), 0u);
    EXPECT_NE(log.text().find("All feed items are duplicates - bailing early."), std::string::npos);
    EXPECT_EQ(log.text().find("Considering item for save"), std::string::npos);
    EXPECT_EQ(saveList, ItemRefList{&sentinel});
    EXPECT_EQ(newItems, ItemRefList{&sentinel});
    EXPECT_EQ(revised, ItemRefList{&sentinel});
    EXPECT_EQ(a.count("SELECT count(*) FROM feed"), 1);
    // The duplicates carry the stored ids.
    for (size_t n = 0; n < 3; ++n)
        EXPECT_EQ(again->getItems().at(n)->getItemId(), first->getItems().at(n)->getItemId());

    // Forced: a new feed row that lists the stored ids, no item rows.
    auto forced = makeFeed(7, 3);
    Saved s = save(a, *forced, true);
    ASSERT_NE(s.feedId, 0u);
    EXPECT_TRUE(s.newItems.empty());
    EXPECT_EQ(feedItemsOf(a, s.feedId), feedItemsOf(a, first->getFeedId()));
    EXPECT_EQ(a.count("SELECT count(*) FROM item"), 3);
}

TEST(SaveFeedTest, AnalysisTable) {
    ArchiveFiles a;
    auto base = makeFeed(9, 4);
    ASSERT_NE(a.db->saveFeedAs(*base), 0u);
    const uint32_t goneId = base->getItems().at(3)->getItemId();
    // i3 was stored and has been deleted since: only its history is left.
    a.db->getMainConn().exec("DELETE FROM item WHERE item_id = " + std::to_string(goneId));
    // Imported history rows (no channel) for two items never stored here.
    auto importedFlagged = makeItem("s1", "synced one");
    auto importedPlain = makeItem("s2", "synced two");
    for (const Item* item : {importedFlagged.get(), importedPlain.get()}) {
        a.db->getMainConn().exec("INSERT INTO item_history VALUES ( NULL , '" + item->getSecondaryItemId() + "' , '" +
                                 item->getFingerprint() + "' , 1 )");
    }
    archive::clearSyncedItemKeys();
    archive::addSyncedItemKeys({{"s1", importedFlagged->getFingerprint()}});

    archive::Feed feed;
    feed.setParentId(9);
    feed.setTimeCreated(1700001000);
    feed.getItems().add(makeItem("i0", "body i0 0", 1700000000));  // duplicate
    feed.getItems().add(makeItem("i1", "body i1 CHANGED"));        // revision
    feed.getItems().add(makeItem("i3", "body i3 0", 1700000003));  // deleted: ignored
    feed.getItems().add(makeItem("n1", "brand new"));              // new
    feed.getItems().add(std::move(importedFlagged));               // imported, synced
    feed.getItems().add(std::move(importedPlain));                 // imported, not synced
    testing_support::LogCapture log("NewFeedAnalysis");
    Saved s = save(a, feed);
    ASSERT_NE(s.feedId, 0u);
    archive::clearSyncedItemKeys();

    EXPECT_EQ(secondaryIdsOf(s.saveList), (std::vector<std::string>{"i1", "n1", "s1", "s2"}));
    EXPECT_EQ(secondaryIdsOf(s.newItems), (std::vector<std::string>{"n1", "s1"}));
    EXPECT_EQ(secondaryIdsOf(s.revisedItems), (std::vector<std::string>{"i1"}));
    EXPECT_EQ(feed.getItems().at(0)->getItemId(), base->getItems().at(0)->getItemId());
    EXPECT_EQ(feed.getItems().at(2)->getItemId(), 0u);
    std::vector<uint32_t> expected;
    for (const Item* item : feed.getItems().items()) {
        if (item->getItemId()) expected.push_back(item->getItemId());
    }
    EXPECT_EQ(expected.size(), 5u);
    EXPECT_EQ(feedItemsOf(a, s.feedId), expected);
    const std::string text = log.text();
    for (const char* line : {"- Item is already in the main archive - not saving it.",
                             "- Item is not in the main archive nor item history - saving and flagging as new.",
                             "- Item was found in the item history but not the main archive - ignoring it.",
                             "- Item was imported into the item history - saving it and flagging it as new.",
                             "- Item was imported into the item history - saving it but not flagging it as new.",
                             "Considering item for save: secondaryItemId=n1 ; itemFingerprint="}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// What a channel's earlier saves left decides the analysis even when no
// item row of the channel is left: a channel whose items were all deleted
// keeps ignoring the ones its history knows, imported rows count for a
// channel that has none of its own, and another channel's rows count for
// nothing.
TEST(SaveFeedTest, AChannelWithoutItemRowsIsAnalysedByWhatItsHistoryHolds) {
    struct Case {
        const char* name;
        bool deleteItems;       // the first save's items deleted, their history kept
        bool deleteHistory;     // ... and the history too
        bool importHistory;     // the first save's pairs as imported rows
        uint32_t firstChannel;  // the channel of the first save
        std::vector<std::string> saved;
        std::vector<std::string> fresh;
    };
    const std::vector<std::string> all = {"i0", "i1", "i2"};
    const std::vector<std::string> none;
    const Case cases[] = {
        {"items kept", false, false, false, 7, {}, {}},
        {"items deleted, history kept", true, false, false, 7, {}, {}},
        {"items and history deleted", true, true, false, 7, all, all},
        {"imported rows only", true, true, true, 7, all, {}},
        {"another channel's rows", false, false, false, 8, all, all},
    };
    for (const Case& c : cases) {
        ArchiveFiles a;
        auto first = makeFeed(c.firstChannel, 3);
        ASSERT_NE(a.db->saveFeedAs(*first), 0u) << c.name;
        xsqlite::DatabaseConn& conn = a.db->getMainConn();
        if (c.importHistory) conn.exec("UPDATE item_history SET parent_id = NULL");
        if (c.deleteItems) conn.exec("DELETE FROM item");
        if (c.deleteHistory && !c.importHistory) conn.exec("DELETE FROM item_history");
        archive::clearSyncedItemKeys();
        auto again = makeFeed(7, 3);
        Saved s = save(a, *again);
        EXPECT_EQ(secondaryIdsOf(s.saveList), c.saved) << c.name;
        EXPECT_EQ(secondaryIdsOf(s.newItems), c.fresh) << c.name;
        EXPECT_TRUE(s.revisedItems.empty()) << c.name;
    }
}

TEST(SaveFeedTest, EmptyFeedIsSavedOnlyWhenForced) {
    ArchiveFiles a;
    archive::Feed feed;
    feed.setParentId(3);
    testing_support::LogCapture log("NewFeedAnalysis");
    EXPECT_EQ(a.db->saveFeedAs(feed), 0u);
    EXPECT_NE(log.text().find("All feed items are duplicates - bailing early."), std::string::npos);
    const uint32_t id = a.db->saveFeed(feed, nullptr, nullptr, nullptr, true);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(a.count("SELECT count(*) FROM feed WHERE feed_items IS NULL AND external_feed_id IS NULL"), 1);
}

TEST(SaveFeedTest, FeedWithoutParentIsRefusedBeforeAnyWrite) {
    ArchiveFiles a;
    auto feed = makeFeed(0, 2);
    try {
        a.db->saveFeedAs(*feed);
        FAIL() << "saved";
    } catch (const archive::Exception& e) {
        EXPECT_STREQ(e.what(), "Internal error: invalid feed parent ID.");
    }
    EXPECT_EQ(a.count("SELECT count(*) FROM item"), 0);
    EXPECT_EQ(a.count("SELECT count(*) FROM item_history"), 0);
}

TEST(SaveFeedTest, ContentsAndSummariesAreStoredCompressedAsSpecifiedFormat) {
    ArchiveFiles a;
    archive::Feed feed;
    feed.setParentId(4);
    std::string page;
    for (int n = 0; n < 200; ++n) page += "<p>Paragraph " + std::to_string(n) + " of the item page.</p>\n";
    auto item = makeItem("z", page);
    item->addSummary(std::make_unique<archive::ItemSummary>(std::string("A summary."), "text/plain", ""));
    item->setFingerprint(item->calcFingerprint());
    feed.getItems().add(std::move(item));
    ASSERT_NE(a.db->saveFeedAs(feed), 0u);
    const uint32_t id = feed.getItems().at(0)->getItemId();
    a.db.reset();

    // Read the blobs with the sqlite3 tool and undo the format with zlib.
    const std::string script =
        "import sys,zlib\n"
        "for line in sys.stdin.read().split():\n"
        "    b=bytes.fromhex(line)\n"
        "    n=int.from_bytes(b[:4],'little')\n"
        "    d=zlib.decompress(bytes(x^((b[0]+k)&255) for k,x in enumerate(b[4:])))\n"
        "    assert len(d)==n, (len(d), n)\n"
        "    sys.stdout.write(d.decode()+'\\x1e')\n";
    testing_support::TempDir tmp;
    const std::string scriptPath = tmp.write("decode.py", script);
    struct Case {
        const char* table;
        const char* column;
        std::string expected;
    } cases[] = {{"item_content", "content", page}, {"item_summary", "summary", "A summary."}};
    for (const Case& c : cases) {
        const std::string out =
            runCommand(std::string("sqlite3 '") + a.path.str() + "' \"SELECT hex(" + c.column + ") FROM " + c.table +
                       " WHERE item_id = " + std::to_string(id) + "\" | /usr/bin/python3 '" + scriptPath + "'");
        EXPECT_EQ(out, c.expected + "\x1e") << c.table;
    }
    // The stored page is much smaller than the page.
    archive::DatabaseConn db(a.path);
    uint32_t stored = 0;
    db.getMainConn().queryULong("SELECT length(content) FROM item_content", stored);
    EXPECT_LT(stored, page.size() / 4);
}

TEST(SaveFeedTest, ContentCapsApply) {
    ArchiveFiles a;
    archive::setMaxItemContentSize(1000);
    archive::setMaxItemSummarySize(10);
    archive::Feed feed;
    feed.setParentId(4);
    auto item = makeItem("cap", std::string(5000, 'c'));
    item->addSummary(std::make_unique<archive::ItemSummary>(std::string(50, 's'), "", ""));
    feed.getItems().add(std::move(item));
    const uint32_t saved = a.db->saveFeedAs(feed);
    archive::setMaxItemContentSize(0);
    archive::setMaxItemSummarySize(0);
    ASSERT_NE(saved, 0u);
    auto back = a.db->loadItem(feed.getItems().at(0)->getItemId(), true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getContentAt(0).content, std::string(1000, 'c'));
    EXPECT_EQ(back->getSummaryAt(0).summary, std::string(10, 's'));
}

TEST(SaveFeedTest, BadInputIsStoredSafelyOrRefused) {
    ArchiveFiles a;
    archive::Feed feed;
    feed.setParentId(11);
    // No ids at all: the fingerprint is computed, the texts stored as NULL.
    auto bare = std::make_unique<Item>();
    bare->addContent(std::make_unique<archive::ItemContent>(std::string("only a body"), "", ""));
    feed.getItems().add(std::move(bare));
    // The same item twice in one feed.
    feed.getItems().add(makeItem("twice", "same"));
    feed.getItems().add(makeItem("twice", "same"));
    // Quotes, non-ASCII and an invalid UTF-8 byte in the ids.
    feed.getItems().add(makeItem("it's \"quoted\" ' \xC3\xA9 \xFF", "q"));
    // A giant content.
    std::string giant(8 * 1024 * 1024, 'g');
    for (size_t n = 0; n < giant.size(); n += 4096) giant[n] = static_cast<char>('a' + (n / 4096) % 26);
    feed.getItems().add(makeItem("giant", giant));
    // Far in the future and the past.
    feed.getItems().add(makeItem("future", "f", INT64_MAX));
    feed.getItems().add(makeItem("past", "p", INT64_MIN));
    feed.getItems().add(makeItem("year1", "y", -62135596800));

    Saved s = save(a, feed);
    ASSERT_NE(s.feedId, 0u);
    EXPECT_EQ(s.newItems.size(), 7u);  // the repeat is stored once
    EXPECT_EQ(feed.getItems().at(1)->getItemId(), feed.getItems().at(2)->getItemId());
    EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE secondary_item_id = 'twice'"), 1);
    EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE secondary_item_id IS NULL AND external_item_id IS NULL AND "
                      "item_url IS NULL AND item_fingerprint IS NOT NULL"),
              1);
    EXPECT_EQ(feedItemsOf(a, s.feedId).size(), 8u);

    // Everything comes back as it went in.
    for (const Item* item : feed.getItems().items()) {
        auto back = a.db->loadItem(item->getItemId(), true);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getSecondaryItemId(), item->getSecondaryItemId());
        EXPECT_EQ(back->getFingerprint(), item->getFingerprint());
        EXPECT_EQ(back->getTimeCreated(), item->getTimeCreated());
        ASSERT_EQ(back->getContentCount(), item->getContentCount());
        EXPECT_TRUE(back->getContentAt(0).content == item->getContentAt(0).content);
    }

    // A second update with the same items brings nothing new.
    archive::Feed again;
    again.setParentId(11);
    for (const Item* item : feed.getItems().items()) again.getItems().add(item->clone());
    EXPECT_EQ(a.db->saveFeedAs(again), 0u);
    EXPECT_EQ(a.count("SELECT count(*) FROM item"), 7);
}

// The items of one save share their inserts: an empty text of one item is
// stored as NULL even when the item before it had that text, in either
// transaction mode.
TEST(SaveFeedTest, EachItemKeepsItsOwnEmptyTexts) {
    for (const bool perItem : {false, true}) {
        SCOPED_TRACE(perItem ? "a transaction per item" : "one transaction");
        ArchiveFiles a;
        config::MemoryStore debug;
        debug.setBool("Debug", "EnableSaveFeedMultipleTransactions", perItem);
        archive::setDebugStore(&debug);
        archive::Feed feed;
        feed.setParentId(13);
        feed.getItems().add(makeItem("full1", "one"));
        auto bare = std::make_unique<Item>();
        bare->setTimeCreated(1700000001);
        bare->addContent(std::make_unique<archive::ItemContent>(std::string("bare body"), "", ""));
        bare->addSummary(std::make_unique<archive::ItemSummary>(std::string("bare summary"), "", ""));
        feed.getItems().add(std::move(bare));
        auto full = makeItem("full2", "two");
        full->addSummary(std::make_unique<archive::ItemSummary>(std::string("summary two"), "text/plain", "de"));
        feed.getItems().add(std::move(full));
        Saved s = save(a, feed);
        archive::setDebugStore(nullptr);
        ASSERT_NE(s.feedId, 0u);
        ASSERT_EQ(s.newItems.size(), 3u);

        const std::string bareId = std::to_string(feed.getItems().at(1)->getItemId());
        EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE item_id = " + bareId +
                          " AND external_item_id IS NULL AND secondary_item_id IS NULL AND item_url IS NULL"),
                  1);
        EXPECT_EQ(a.count("SELECT count(*) FROM item_content WHERE item_id = " + bareId +
                          " AND media_type IS NULL AND language_tag IS NULL"),
                  1);
        EXPECT_EQ(a.count("SELECT count(*) FROM item_summary WHERE item_id = " + bareId +
                          " AND media_type IS NULL AND language_tag IS NULL"),
                  1);
        EXPECT_EQ(a.count("SELECT count(*) FROM item_history WHERE secondary_item_id IS NULL"), 1);
        // The items on either side keep their own texts.
        for (size_t n : {size_t{0}, size_t{2}}) {
            const Item& item = *feed.getItems().at(n);
            auto back = a.db->loadItem(item.getItemId(), true);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->getExternalItemId(), item.getExternalItemId());
            EXPECT_EQ(back->getSecondaryItemId(), item.getSecondaryItemId());
            EXPECT_EQ(back->getUrl(), item.getUrl());
            EXPECT_EQ(back->getFingerprint(), item.getFingerprint());
            ASSERT_EQ(back->getContentCount(), 1u);
            EXPECT_EQ(back->getContentAt(0).mediaType, "text/html");
            EXPECT_EQ(back->getContentAt(0).languageTag, "en");
        }
        auto last = a.db->loadItem(feed.getItems().at(2)->getItemId(), true);
        ASSERT_TRUE(last);
        ASSERT_EQ(last->getSummaryCount(), 1u);
        EXPECT_EQ(last->getSummaryAt(0).mediaType, "text/plain");
        EXPECT_EQ(last->getSummaryAt(0).languageTag, "de");
        EXPECT_EQ(last->getSummaryAt(0).summary, "summary two");
    }
}

// Each item's metadata is stored as its own tree, whatever the tree of
// the item before it: a small one, one larger than a save keeps room for
// between items, and small ones again, in one feed and in the next.
TEST(SaveFeedTest, EachItemKeepsItsOwnMetadataTree) {
    ArchiveFiles a;
    for (const std::string prefix : {"m", "n"}) {
        archive::Feed feed;
        feed.setParentId(prefix == "m" ? 41 : 42);
        const std::string large(100000, prefix[0]);
        const struct Tree {
            const char* id;
            int32_t key;
            std::string text;
        } trees[] = {{"lang", archive::kMetadataLanguage, "fr"},
                     {"large", archive::kMetadataName, large},
                     {"short", archive::kMetadataName, "x"},
                     {"bare", 0, ""}};
        for (const Tree& tree : trees) {
            auto item = makeItem(prefix + tree.id, "body " + prefix + tree.id);
            if (tree.key != 0) item->getMetadata().addValue(tree.key, tools::TextVal(tree.text, tools::textValText));
            item->setFingerprint(item->calcFingerprint());
            feed.getItems().add(std::move(item));
        }
        ASSERT_NE(a.db->saveFeedAs(feed), 0u);
        for (const Item* item : feed.getItems().items()) {
            auto back = a.db->loadItem(item->getItemId(), true);
            ASSERT_TRUE(back) << item->getSecondaryItemId();
            EXPECT_EQ(back->getMetadata().printText(), item->getMetadata().printText()) << item->getSecondaryItemId();
        }
    }
}

TEST(SaveFeedTest, FailureLeavesNothingOfTheFeed) {
    ArchiveFiles a;
    config::MemoryStore debug;
    archive::setDebugStore(&debug);
    struct Case {
        const char* key;
        const char* message;
    } cases[] = {
        {"ThrowSaveFeedException", "Test exception: DatabaseConn::saveFeed()"},
        {"ThrowSaveItemsException", "Test exception: DatabaseConn::saveItems()"},
        {"ThrowSaveItemException", "Test exception: DatabaseConn::saveItem()"},
        {"ThrowSaveItemContentException", "Test exception: DatabaseConn::saveItemContent()"},
    };
    for (const Case& c : cases) {
        debug.setBool("Debug", c.key, true);
        auto feed = makeFeed(12, 5);
        try {
            a.db->saveFeedAs(*feed);
            ADD_FAILURE() << c.key;
        } catch (const archive::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        debug.setBool("Debug", c.key, false);
        EXPECT_EQ(a.count("SELECT count(*) FROM item"), 0) << c.key;
        EXPECT_EQ(a.count("SELECT count(*) FROM item_history"), 0) << c.key;
        EXPECT_EQ(a.count("SELECT count(*) FROM feed"), 0) << c.key;
        EXPECT_FALSE(a.db->getMainConn().isInTransaction()) << c.key;
    }
    archive::setDebugStore(nullptr);
    auto feed = makeFeed(12, 5);
    EXPECT_NE(a.db->saveFeedAs(*feed), 0u);
}

// A row that SQLite itself refuses (here a trigger's abort on each of the
// four tables an item writes) fails the save with SQLite's message, leaves
// none of the feed's rows, and the same statements then store the next
// save whole.
TEST(SaveFeedTest, ARowSQLiteRefusesFailsTheFeedWithItsMessage) {
    ArchiveFiles a;
    for (const char* table : {"item", "item_content", "item_summary", "item_history"}) {
        xsqlite::DatabaseConn& conn = a.db->getMainConn();
        conn.exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + table +
                  " BEGIN SELECT RAISE( ABORT , 'refused by the test' ); END");
        auto refused = makeFeed(12, 3);
        refused->getItems().items()[0]->addSummary(std::make_unique<archive::ItemSummary>("a summary", "", ""));
        try {
            a.db->saveFeedAs(*refused);
            ADD_FAILURE() << table;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("refused by the test"), std::string::npos)
                << table << ": " << e.what();
        }
        for (const char* rows : {"item", "item_content", "item_summary", "item_history", "feed"})
            EXPECT_EQ(a.count(std::string("SELECT count(*) FROM ") + rows), 0) << table << " " << rows;
        EXPECT_FALSE(conn.isInTransaction()) << table;
        conn.exec("DROP TRIGGER refuse");
    }
    auto feed = makeFeed(12, 3);
    feed->getItems().items()[0]->addSummary(std::make_unique<archive::ItemSummary>("a summary", "", ""));
    EXPECT_NE(a.db->saveFeedAs(*feed), 0u);
    EXPECT_EQ(a.count("SELECT count(*) FROM item"), 3);
    EXPECT_EQ(a.count("SELECT count(*) FROM item_content"), 3);
    EXPECT_EQ(a.count("SELECT count(*) FROM item_summary WHERE media_type IS NULL AND language_tag IS NULL"), 1);
    EXPECT_EQ(a.count("SELECT count(*) FROM item_history"), 3);
}

// Feeds saved in one batch: a feed whose save fails in the middle of it
// leaves none of its rows and the others all of theirs; a batch never
// committed leaves nothing.
TEST(SaveFeedTest, ABatchKeepsTheFeedsThatSavedAndUndoesTheOneThatFailed) {
    ArchiveFiles a;
    config::MemoryStore debug;
    archive::setDebugStore(&debug);
    {
        archive::FeedSaveBatch batch(*a.db);
        auto first = makeFeed(12, 5, "a");
        EXPECT_NE(a.db->saveFeedAs(*first), 0u);
        // Fails after its item rows went in.
        debug.setBool("Debug", "ThrowSaveItemContentException", true);
        auto failing = makeFeed(13, 5, "b");
        EXPECT_THROW(a.db->saveFeedAs(*failing), archive::Exception);
        debug.setBool("Debug", "ThrowSaveItemContentException", false);
        EXPECT_NO_THROW(batch.throwIfRolledBack());
        ItemRefList newItems;
        auto last = makeFeed(14, 3, "c");
        EXPECT_NE(a.db->saveFeed(*last, nullptr, &newItems, nullptr, false), 0u);
        EXPECT_EQ(newItems.size(), 3u);
        batch.commit();
    }
    archive::setDebugStore(nullptr);
    EXPECT_FALSE(a.db->getMainConn().isInTransaction());
    EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE parent_id = 12"), 5);
    EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE parent_id = 13"), 0);
    EXPECT_EQ(a.count("SELECT count(*) FROM item_history WHERE parent_id = 13"), 0);
    EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE parent_id = 14"), 3);
    EXPECT_EQ(a.count("SELECT count(*) FROM item_content"), 8);
    EXPECT_EQ(a.count("SELECT count(*) FROM feed"), 2);

    {
        archive::FeedSaveBatch batch(*a.db);
        auto feed = makeFeed(15, 4, "d");
        EXPECT_NE(a.db->saveFeedAs(*feed), 0u);
    }
    EXPECT_FALSE(a.db->getMainConn().isInTransaction());
    EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE parent_id = 15"), 0);
    EXPECT_EQ(a.count("SELECT count(*) FROM feed"), 2);
    // The same items saved alone afterwards are new.
    ItemRefList newItems;
    auto again = makeFeed(15, 4, "d");
    a.db->saveFeed(*again, nullptr, &newItems, nullptr, false);
    EXPECT_EQ(newItems.size(), 4u);
}

// A feed of a batch whose save changes many pages that were there before
// it (a new revision of every item of a large channel) and then fails is
// undone alone, from the copies its savepoint kept in memory; the
// connection's setting for them is the batch's own and is given back after
// a commit and after a batch left uncommitted.
TEST(SaveFeedTest, ALargeFeedThatFailsInABatchIsUndoneAloneAndTheConnectionKeepsItsSettings) {
    ArchiveFiles a;
    config::MemoryStore debug;
    archive::setDebugStore(&debug);
    auto tempStore = [&] {
        int32_t value = -1;
        a.db->getMainConn().queryInt("PRAGMA temp_store", value);
        return value;
    };
    const int32_t setting = tempStore();
    auto base = makeFeed(21, 400, "big", 0);
    ASSERT_NE(a.db->saveFeedAs(*base), 0u);
    // What the large channel has before the batch.
    const std::vector<std::string> counts = {
        "SELECT count(*) FROM item WHERE parent_id = 21", "SELECT count(*) FROM item_history WHERE parent_id = 21",
        "SELECT count(*) FROM item_content WHERE item_id IN (SELECT item_id FROM item WHERE parent_id = 21)",
        "SELECT count(*) FROM feed WHERE parent_id = 21"};
    std::map<std::string, int64_t> before;
    for (const std::string& sql : counts) before[sql] = a.count(sql);
    {
        archive::FeedSaveBatch batch(*a.db);
        // 2: temporary files, the savepoints' copies among them, in memory.
        EXPECT_EQ(tempStore(), 2);
        auto other = makeFeed(22, 5, "o");
        EXPECT_NE(a.db->saveFeedAs(*other), 0u);
        debug.setBool("Debug", "ThrowSaveItemContentException", true);
        auto revised = makeFeed(21, 400, "big", 1);
        EXPECT_THROW(a.db->saveFeedAs(*revised), archive::Exception);
        debug.setBool("Debug", "ThrowSaveItemContentException", false);
        EXPECT_NO_THROW(batch.throwIfRolledBack());
        batch.commit();
    }
    archive::setDebugStore(nullptr);
    EXPECT_EQ(tempStore(), setting);
    EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE parent_id = 22"), 5);
    for (const std::string& sql : counts) EXPECT_EQ(a.count(sql), before[sql]) << sql;
    // The revision saved afterwards is taken as the new one it is.
    ItemRefList revisedItems;
    auto revised = makeFeed(21, 400, "big", 1);
    a.db->saveFeed(*revised, nullptr, nullptr, &revisedItems, false);
    EXPECT_EQ(revisedItems.size(), 400u);
    {
        archive::FeedSaveBatch batch(*a.db);
        auto unsaved = makeFeed(23, 3, "u");
        EXPECT_NE(a.db->saveFeedAs(*unsaved), 0u);
    }
    EXPECT_EQ(tempStore(), setting);
    EXPECT_EQ(a.count("SELECT count(*) FROM item WHERE parent_id = 23"), 0);
}

namespace {

// Every row of the tables a save writes, in row order, as a digest of each
// column's bytes (NULL told apart from an empty value).
std::string storedRowsDigest(ArchiveFiles& a) {
    std::string bytes;
    static const char* const kTables[] = {"item", "item_content", "item_summary", "item_history", "feed"};
    for (const char* table : kTables) {
        bytes += table;
        xsqlite::Statement rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid", &a.db->getMainConn());
        while (rows.fetch()) {
            for (int column = 0; column < rows.getColumnCount(); ++column) {
                bool isNull = false;
                (void)rows.getColumnStringData(column, &isNull);
                int length = 0;
                const void* data = nullptr;
                rows.getColumnBlobData(column, length, data);
                bytes += (isNull ? "N" : "V") + std::to_string(length) + ":";
                if (data && length > 0) bytes.append(static_cast<const char*>(data), static_cast<size_t>(length));
            }
        }
    }
    return tools::md5Hex(bytes);
}

// A feed with what a real one carries: HTML and plain parts, a summary
// beside a content, texts outside ASCII, metadata of the feed and the
// items, and one item listed twice.
std::unique_ptr<archive::Feed> realShapedFeed(uint32_t parentId, const std::string& prefix, int64_t time) {
    auto feed = makeFeed(parentId, 3, prefix, 0, time);
    feed->getMetadata().addValue(archive::kMetadataName, tools::TextVal("Feed " + prefix, tools::textValText));
    const std::vector<Item*>& items = feed->getItems().items();
    std::string page;
    for (int n = 0; n < 40; ++n) page += "<p>Absatz " + std::to_string(n) + " \xc3\xbc\xc3\x9f <b>fett</b></p>\n";
    items[0]->addContent(std::make_unique<archive::ItemContent>(std::string(page), "text/html", "de"));
    items[0]->addSummary(std::make_unique<archive::ItemSummary>(std::string("Kurz."), "text/plain", "de"));
    items[1]->getMetadata().addValue(archive::kMetadataLanguage, tools::TextVal("fr", tools::textValText));
    items[1]->addSummary(std::make_unique<archive::ItemSummary>(std::string("R\xc3\xa9sum\xc3\xa9"), "text/html", ""));
    for (Item* item : items) item->setFingerprint(item->calcFingerprint());
    auto repeat = makeItem(prefix + "0", "body " + prefix + "0 0", time);
    repeat->setFingerprint(items[0]->getFingerprint());
    feed->getItems().add(std::move(repeat));
    return feed;
}

}  // namespace

// What a save stores, byte for byte: a feed saved alone, then, after a
// delete retired the highest item ids, two feeds saved in one batch (their
// items take ids past the retired ones) and a new revision of one item
// saved alone. The digest was taken from the saves as they were when it
// was written: work on the save path must leave it as it is, and a change
// of what is stored has to change it on purpose. (Changed once on purpose
// since: blobs under archive::kBlobsMadeByZlibBelow bytes became zlib's
// own level-9 bytes instead of libdeflate's; every other byte stayed.)
TEST(SaveFeedTest, StoredRowsStayByteForByteTheSame) {
    ArchiveFiles a;
    auto first = realShapedFeed(31, "a", 1700000000);
    ASSERT_NE(a.db->saveFeedAs(*first), 0u);
    auto doomed = makeFeed(32, 2, "x", 0, 1700000100);
    ASSERT_NE(a.db->saveFeedAs(*doomed), 0u);
    archive::ItemIdSet deleted;
    a.db->deleteContentForParent(32, &deleted, nullptr);
    ASSERT_EQ(deleted.size(), 2u);
    {
        archive::FeedSaveBatch batch(*a.db);
        auto second = realShapedFeed(33, "b", 1700000200);
        auto third = realShapedFeed(34, "c", 1700000300);
        ASSERT_NE(a.db->saveFeedAs(*second), 0u);
        ASSERT_NE(a.db->saveFeedAs(*third), 0u);
        EXPECT_GT(second->getItems().at(0)->getItemId(), *deleted.rbegin());
        batch.commit();
    }
    auto revised = realShapedFeed(31, "a", 1700000400);
    revised->getItems().at(2)->addContent(
        std::make_unique<archive::ItemContent>(std::string("<p>second revision</p>"), "text/html", "en"));
    revised->getItems().at(2)->setFingerprint(revised->getItems().at(2)->calcFingerprint());
    ItemRefList revisedItems;
    a.db->saveFeed(*revised, nullptr, nullptr, &revisedItems, false);
    EXPECT_EQ(revisedItems.size(), 1u);

    EXPECT_EQ(a.count("SELECT count(*) FROM item"), 10);
    EXPECT_EQ(storedRowsDigest(a), "e1fbcdbc36c20fb9e18f135b9b0f7656");
}

// The feeds of a batch ask once whether the archive has retired item ids,
// and the next batch asks again: ids that another connection retired in
// between are never given to its items.
TEST(SaveFeedTest, EachBatchSeesIdsRetiredSinceTheLastOne) {
    ArchiveFiles a;
    {
        archive::FeedSaveBatch batch(*a.db);
        for (uint32_t parent : {41u, 42u}) {
            auto feed = makeFeed(parent, 3, "p" + std::to_string(parent));
            ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
        }
        batch.commit();
    }
    archive::ItemIdSet deleted;
    {
        archive::DatabaseConn other(a.path);
        other.deleteContentForParent(42, &deleted, nullptr);
    }
    ASSERT_EQ(deleted.size(), 3u);
    archive::FeedSaveBatch batch(*a.db);
    auto feed = makeFeed(43, 2, "c");
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    for (const Item* item : feed->getItems().items()) EXPECT_GT(item->getItemId(), *deleted.rbegin());
    batch.commit();
    EXPECT_EQ(a.count("SELECT count(*) FROM item"), 5);
}
