// Reading a whole channel with the channel item reader: the items of the
// single-item load, in the order of processEachItemForParent, however the
// channel falls into runs and whatever the helpers finish first.

#include "archive/archiveSupport.h"
#include "archive/channelItemReader.h"
#include "archive/databaseConn.h"
#include "archiveFixture.h"
#include "xsqlite/exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>

using archive::ChannelItemReader;
using archive::Item;
using archive_test::ArchiveFiles;
using archive_test::makeFeed;

namespace {

// What a load gives of an item, as one text to compare.
std::string describe(Item& item) {
    std::string text = std::to_string(item.getItemId()) + "|" + item.getExternalItemId() + "|" +
                       item.getSecondaryItemId() + "|" + item.getUrl() + "|" + std::to_string(item.getTimeCreated()) +
                       "|" + item.getFingerprint() + "|" + item.getMetadata().printText();
    for (size_t k = 0; k < item.getContentCount(); ++k) {
        const archive::ItemContent& c = item.getContentAt(k);
        text += "|c:" + c.content + "/" + c.mediaType + "/" + c.languageTag;
    }
    for (size_t k = 0; k < item.getSummaryCount(); ++k) {
        const archive::ItemSummary& s = item.getSummaryAt(k);
        text += "|s:" + s.summary + "/" + s.mediaType + "/" + s.languageTag;
    }
    return text;
}

std::vector<std::string> loadedOneByOne(archive::DatabaseConn& db, uint32_t parentId) {
    std::vector<std::string> items;
    db.processEachItemForParent(
        parentId,
        [](Item* item, uint32_t, int32_t, int32_t, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(describe(*item));
            return true;
        },
        &items);
    return items;
}

std::vector<std::string> readWhole(archive::DatabaseConn& db, uint32_t parentId, unsigned helpers,
                                   int32_t* total = nullptr, archive::ReaderConnections* connections = nullptr) {
    ChannelItemReader reader(db, parentId, nullptr, helpers, ChannelItemReader::Revisions::All, connections);
    if (total) *total = reader.total();
    std::vector<std::string> items;
    while (std::unique_ptr<Item> item = reader.next()) items.push_back(describe(*item));
    return items;
}

// A channel of several runs whose time order is not its id order, with a
// second revision of some items, parts in two sequences and another
// channel's items between its own.
void fillChannels(ArchiveFiles& a) {
    auto feed = makeFeed(7, 300);
    for (size_t n = 0; n < feed->getItems().size(); ++n) {
        Item* item = feed->getItems().at(n);
        item->setTimeCreated(1700000000 + static_cast<int64_t>((n * 37) % 300));
        if (n % 5 == 0) {
            item->addSummary(std::make_unique<archive::ItemSummary>(std::string("summary ") + std::to_string(n),
                                                                    "text/plain", "fr"));
            item->addContent(std::make_unique<archive::ItemContent>(std::string("second part"), "text/plain", ""));
        }
    }
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    ASSERT_NE(a.db->saveFeedAs(*makeFeed(8, 40, "other")), 0u);
    ASSERT_NE(a.db->saveFeedAs(*makeFeed(7, 30, "i", 1, 1700001000)), 0u);
}

}  // namespace

TEST(ChannelItemReader, GivesTheItemsOfTheSingleLoadInItsOrder) {
    ArchiveFiles a;
    fillChannels(a);
    const std::vector<std::string> expected = loadedOneByOne(*a.db, 7);
    ASSERT_EQ(expected.size(), 330u);
    // The helpers' own connections kept from one reader to the next, as a
    // rebuild keeps them from one channel to the next, with more helpers
    // than before and fewer.
    archive::ReaderConnections connections(a.db->getMainConn().getPath());
    for (archive::ReaderConnections* own : {static_cast<archive::ReaderConnections*>(nullptr), &connections}) {
        for (unsigned helpers : {1u, 3u, 0u, 2u}) {
            SCOPED_TRACE(std::to_string(helpers) + (own ? " helpers reading" : ""));
            int32_t total = 0;
            EXPECT_EQ(readWhole(*a.db, 7, helpers, &total, own), expected);
            EXPECT_EQ(total, 330);
        }
        EXPECT_EQ(readWhole(*a.db, 8, 2, nullptr, own), loadedOneByOne(*a.db, 8));
        EXPECT_TRUE(readWhole(*a.db, 99, 2, nullptr, own).empty());
    }

    // Two channels saved by turns, their parts in two sequences for some
    // items: a run's ids lie close enough to be read as a range, the other
    // channel's rows inside it.
    for (int round = 0; round < 8; ++round) {
        for (uint32_t channel : {20u, 21u}) {
            auto feed = makeFeed(channel, 15, "t" + std::to_string(round) + "-", 0, 1700100000 + round * 100);
            Item* first = feed->getItems().at(0);
            first->addSummary(std::make_unique<archive::ItemSummary>(std::string("turn summary"), "text/plain", ""));
            first->addContent(std::make_unique<archive::ItemContent>(std::string("turn part"), "text/plain", ""));
            ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
        }
    }
    for (uint32_t channel : {20u, 21u}) {
        const std::vector<std::string> turns = loadedOneByOne(*a.db, channel);
        ASSERT_EQ(turns.size(), 120u);
        EXPECT_EQ(readWhole(*a.db, channel, 2), turns) << channel;
        EXPECT_EQ(readWhole(*a.db, channel, 2, nullptr, &connections), turns) << channel;
    }

    // The callback form: the same index and count as processEachItemForParent,
    // and a false from the callback ends it.
    struct Seen {
        std::vector<std::string> items;
        int32_t stopAt = -1;
        bool ok = true;
    };
    const auto callback = [](Item* item, uint32_t parentId, int32_t index, int32_t total, void* context) {
        auto& seen = *static_cast<Seen*>(context);
        if (parentId != 7 || total != 330 || index != static_cast<int32_t>(seen.items.size())) seen.ok = false;
        seen.items.push_back(describe(*item));
        return index != seen.stopAt;
    };
    Seen all;
    EXPECT_TRUE(archive::processEachItemOfChannel(*a.db, 7, callback, &all));
    EXPECT_TRUE(all.ok);
    EXPECT_EQ(all.items, expected);
    Seen stopped;
    stopped.stopAt = 100;
    EXPECT_FALSE(archive::processEachItemOfChannel(*a.db, 7, callback, &stopped));
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.items.size(), 101u);
}

TEST(ChannelItemReader, DamagedBlobsAsTheSingleLoadHasThem) {
    ArchiveFiles a;
    fillChannels(a);
    std::vector<uint32_t> ids;
    a.db->processEachItemForParent(
        7,
        [](Item* item, uint32_t, int32_t, int32_t, void* context) {
            static_cast<std::vector<uint32_t>*>(context)->push_back(item->getItemId());
            return true;
        },
        &ids);
    ASSERT_GE(ids.size(), 200u);
    std::vector<uint8_t> notATree;
    archive::compressBlob(std::string("\x05\x00\x00\x00\x07", 5), notATree, 0);
    const std::vector<uint8_t> hugeLength = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6};
    const auto setBlob = [&](const std::string& sql, const std::vector<uint8_t>& blob, uint32_t id) {
        xsqlite::Statement update(sql, &a.db->getMainConn());
        update.bindBlob(1, blob);
        update.bindULong(2, id);
        update.exec();
    };
    setBlob("UPDATE item SET metadata = ?1 WHERE item_id = ?2", hugeLength, ids[3]);
    setBlob("UPDATE item SET metadata = ?1 WHERE item_id = ?2", notATree, ids[70]);
    setBlob("UPDATE item_content SET content = ?1 WHERE item_id = ?2", {9, 0, 0, 0, 1, 2, 3}, ids[71]);
    a.db->getMainConn().exec("UPDATE item SET metadata = NULL WHERE item_id = " + std::to_string(ids[72]));
    const std::vector<std::string> expected = loadedOneByOne(*a.db, 7);
    ASSERT_EQ(expected.size(), ids.size() - 2);
    EXPECT_EQ(readWhole(*a.db, 7, 2), expected);
    archive::ReaderConnections connections(a.db->getMainConn().getPath());
    EXPECT_EQ(readWhole(*a.db, 7, 2, nullptr, &connections), expected);
}

TEST(ChannelItemReader, AHelperConnectionThatCannotOpenFailsTheReadInTheItemsPlace) {
    ArchiveFiles a;
    fillChannels(a);
    archive::ReaderConnections missing(tools::FilePath(a.db->getMainConn().getPath().str() + ".gone"));
    ChannelItemReader reader(*a.db, 7, nullptr, 2, ChannelItemReader::Revisions::All, &missing);
    EXPECT_EQ(reader.total(), 330);
    EXPECT_THROW(reader.next(), xsqlite::Exception);
}

TEST(ChannelItemReader, TheFinisherRunsOnEveryItemAndItsFailureComesInTheItemsPlace) {
    ArchiveFiles a;
    fillChannels(a);
    const std::vector<std::string> expected = loadedOneByOne(*a.db, 7);
    std::atomic<int> finished{0};
    {
        // The finisher's work is in the item the caller gets (its text
        // caches, here the plain-text summary).
        ChannelItemReader reader(
            *a.db, 7,
            [&finished](Item& item) -> std::unique_ptr<archive::ItemNote> {
                item.getPlainTextSummary();
                ++finished;
                return nullptr;
            },
            3);
        size_t n = 0;
        while (std::unique_ptr<Item> item = reader.next()) {
            EXPECT_EQ(describe(*item), expected[n++]);
            EXPECT_FALSE(item->getPlainTextSummary().empty());
        }
        EXPECT_EQ(n, expected.size());
    }
    EXPECT_EQ(finished, static_cast<int>(expected.size()));

    // What the finisher leaves comes with its own item, on helpers reading
    // the rows themselves too.
    struct Described : archive::ItemNote {
        std::string text;
    };
    archive::ReaderConnections connections(a.db->getMainConn().getPath());
    for (archive::ReaderConnections* own : {static_cast<archive::ReaderConnections*>(nullptr), &connections}) {
        SCOPED_TRACE(own ? "helpers reading" : "caller reading");
        ChannelItemReader noted(
            *a.db, 7,
            [](Item& item) -> std::unique_ptr<archive::ItemNote> {
                auto note = std::make_unique<Described>();
                note->text = describe(item);
                return note;
            },
            3, ChannelItemReader::Revisions::All, own);
        std::vector<std::string> notes;
        for (;;) {
            bool older = false;
            archive::ItemNote* note = nullptr;
            Item* item = noted.nextInPlace(older, note);
            if (!item) break;
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(static_cast<Described*>(note)->text, describe(*item));
            notes.push_back(static_cast<Described*>(note)->text);
        }
        EXPECT_EQ(notes, expected);
    }

    const std::string failing = expected[150].substr(0, expected[150].find('|'));
    ChannelItemReader reader(
        *a.db, 7,
        [&failing](Item& item) -> std::unique_ptr<archive::ItemNote> {
            if (std::to_string(item.getItemId()) == failing) throw std::runtime_error("finisher failed");
            return nullptr;
        },
        2);
    size_t before = 0;
    try {
        while (reader.next()) ++before;
        ADD_FAILURE() << "no failure came";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "finisher failed");
    }
    EXPECT_EQ(before, 150u);
    // After the failure the reader goes on with the next item.
    std::unique_ptr<Item> after = reader.next();
    ASSERT_TRUE(after);
    EXPECT_EQ(describe(*after), expected[151]);
}

TEST(ChannelItemReader, LatestOnlyPassesOverOlderRevisionsInTheirPlaces) {
    ArchiveFiles a;
    fillChannels(a);
    // Two revisions of one time, of which MAX() keeps one; items without a
    // secondary id (NULL or empty), all of which are read.
    xsqlite::DatabaseConn& conn = a.db->getMainConn();
    conn.exec("UPDATE item SET time_created = 1700005000 WHERE parent_id = 7 AND secondary_item_id = 'i5'");
    conn.exec("UPDATE item SET secondary_item_id = NULL WHERE parent_id = 7 AND secondary_item_id = 'i6'");
    conn.exec("UPDATE item SET secondary_item_id = '' WHERE parent_id = 7 AND secondary_item_id = 'i7'");
    std::map<std::string, uint32_t> latest;
    a.db->getLatestItemRevisions(7, latest);
    // The single load's items, an older revision by the archive's query
    // as the text "older".
    struct Expected {
        const std::map<std::string, uint32_t>& latest;
        std::vector<std::string> items;
    } expected{latest, {}};
    a.db->processEachItemForParent(
        7,
        [](Item* item, uint32_t, int32_t, int32_t, void* context) {
            auto& expected = *static_cast<Expected*>(context);
            const std::string& secondaryId = item->getSecondaryItemId();
            const bool older = !secondaryId.empty() && expected.latest.at(secondaryId) != item->getItemId();
            expected.items.push_back(older ? "older" : describe(*item));
            return true;
        },
        &expected);
    ASSERT_EQ(expected.items.size(), 330u);
    // i0 to i29 but i6 and i7 have a second revision.
    ASSERT_EQ(std::count(expected.items.begin(), expected.items.end(), "older"), 28);

    archive::ReaderConnections connections(a.db->getMainConn().getPath());
    for (auto [helpers, own] : {std::pair<unsigned, archive::ReaderConnections*>{1u, nullptr},
                                {3u, nullptr},
                                {1u, &connections},
                                {3u, &connections}}) {
        SCOPED_TRACE(std::to_string(helpers) + (own ? " helpers reading" : ""));
        ChannelItemReader reader(*a.db, 7, nullptr, helpers, ChannelItemReader::Revisions::LatestOnly, own);
        EXPECT_EQ(reader.total(), 330);
        std::vector<std::string> seen;
        for (;;) {
            bool older = false;
            Item* item = reader.nextInPlace(older);
            if (!item && !older) break;
            seen.push_back(item ? describe(*item) : "older");
        }
        EXPECT_EQ(seen, expected.items);
    }

    // The callback form: a null item in an older revision's place, every
    // place with its index.
    struct Seen {
        std::vector<std::string> items;
        bool ok = true;
    } seen;
    EXPECT_TRUE(archive::processEachItemOfChannel(
        *a.db, 7,
        [](Item* item, uint32_t, int32_t index, int32_t total, void* context) {
            auto& seen = *static_cast<Seen*>(context);
            if (total != 330 || index != static_cast<int32_t>(seen.items.size())) seen.ok = false;
            seen.items.push_back(item ? describe(*item) : "older");
            return true;
        },
        &seen, nullptr, ChannelItemReader::Revisions::LatestOnly));
    EXPECT_TRUE(seen.ok);
    EXPECT_EQ(seen.items, expected.items);
}
