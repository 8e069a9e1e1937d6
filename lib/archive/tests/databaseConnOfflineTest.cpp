// Offline pages and images: URL keys, lookups by URL or item, refreshed
// copies, channel images, ageing out and damaged rows.

#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archiveOpsFixture.h"

#include <gtest/gtest.h>

namespace archive_ops_test {
namespace {

using OfflineTest = OpsArchive;

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Turns the expected exception into its text so that messages can be compared in one line. Another
// type of exception is not caught and fails the test, and a call that succeeds gives a text that
// matches no expected message.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const archive::Exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(OfflineUrlKeyTest, NormalisedForStoringAndLookingUp) {
    struct Case {
        const char* url;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"http://a/b/", "http://a/b"},
        {"http://a/b", "http://a/b"},
        {"http://a/b#f", "http://a/b"},
        {"http://a/b/#f", "http://a/b/"},
        {"http:\\\\a\\b\\", "http://a/b"},
        {"  http://a/b  ", "http://a/b"},
        {"", ""},
        {"/", ""},
        {"#", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(archive::normalizeOfflineUrl(c.url), c.key) << c.url;
}

TEST_F(OfflineTest, PagesFoundAgainByUrlOrItem) {
    const std::vector<uint8_t> page = bytes(std::string(5000, 'p') + "<html>");
    db->saveOfflineFeedItem(5, 17, "http://x/page/", "text/html", page);
    // The page was saved with a closing slash and is stored without it. The main connection
    // reaches the table under the schema name offline.
    EXPECT_EQ(count("SELECT count(*) FROM offline.offline_content WHERE url = 'http://x/page'"), 1);

    struct Case {
        const char* url;
        bool found;
    };
    const std::vector<Case> cases = {
        {"http://x/page", true}, {"http://x/page/", true}, {"http://x/page#top", true}, {"http://x/other", false}};
    for (const Case& c : cases) {
        // Channel 0 matches a page of whichever channel, 5 is the owner, and 6 must not see the
        // page even where the URL is right.
        EXPECT_EQ(db->isOfflineFeedItemPresent(0, c.url), c.found) << c.url;
        EXPECT_EQ(db->isOfflineFeedItemPresent(5, c.url), c.found) << c.url;
        EXPECT_FALSE(db->isOfflineFeedItemPresent(6, c.url)) << c.url;
    }

    std::string mediaType, key, url;
    std::vector<uint8_t> read;
    uint32_t parent = 0;
    db->getOfflineFeedItem("http://x/page#top", mediaType, read, parent, key);
    EXPECT_EQ(read, page);
    EXPECT_EQ(mediaType, "text/html");
    EXPECT_EQ(parent, 5u);
    // The key handed back is the normalised URL, without the fragment that was asked for.
    EXPECT_EQ(key, "http://x/page");

    // Emptied so that the lookup by item cannot pass on the bytes left by the lookup by URL.
    read.clear();
    db->getOfflineFeedItem(17, mediaType, read, parent, url);
    EXPECT_EQ(read, page);
    EXPECT_EQ(url, "http://x/page");

    EXPECT_TRUE(db->isOfflineFeedItemPresent(17));
    EXPECT_FALSE(db->isOfflineFeedItemPresent(18));
    // Unlike the sets of deleted ids, this one is added to: the 99 already in it must survive.
    archive::ItemIdSet present{99};
    db->areOfflineFeedItemsPresent({17, 18}, present);
    EXPECT_EQ(present, (archive::ItemIdSet{17, 99}));
    // An empty request is allowed and leaves the set as it was.
    db->areOfflineFeedItemsPresent({}, present);
    EXPECT_EQ(present.size(), 2u);

    EXPECT_EQ(messageOf([&] { db->getOfflineFeedItem(7, mediaType, read, parent, url); }),
              "Can't find offline feed item: 7");
    EXPECT_EQ(messageOf([&] { db->getOfflineFeedItem("http://y", mediaType, read, parent, key); }),
              "Can't find offline feed item: <http://y>");
}

TEST_F(OfflineTest, RefreshedPageReplacesTheOldCopy) {
    db->saveOfflineFeedItem(5, 17, "http://x/p", "text/html", bytes("first"));
    db->saveOfflineFeedItem(5, 17, "http://x/p", "text/plain", bytes("second"));
    // The second save has the same item and URL and replaces the row, so media type and content
    // both change together.
    EXPECT_EQ(count("SELECT count(*) FROM offline.offline_content WHERE item_id = 17"), 1);

    std::string mediaType, url, key;
    std::vector<uint8_t> read;
    uint32_t parent = 0;
    db->getOfflineFeedItem(17, mediaType, read, parent, url);
    EXPECT_EQ(read, bytes("second"));
    EXPECT_EQ(mediaType, "text/plain");

    // A newer revision of the item (another id, the same URL) is the one
    // the URL finds; the older revision keeps its own copy.
    db->saveOfflineFeedItem(5, 18, "http://x/p", "text/html", bytes("third"));
    // Items 17 and 18 now both have a row with this URL, and the lookup takes the one saved last.
    db->getOfflineFeedItem("http://x/p", mediaType, read, parent, key);
    EXPECT_EQ(read, bytes("third"));
    EXPECT_TRUE(db->isOfflineFeedItemPresent(17));
}

TEST_F(OfflineTest, ImagesOfItemsAndOfTheChannel) {
    db->saveOfflineFeedItemImage(5, 17, "http://x/a.png", "image/png", bytes("A"));
    db->saveOfflineFeedItemImage(5, 17, "http://x/b.png", "image/png", bytes("B"));
    // The closing slash disappears in the key, so this replaces the content "B" and does not add a
    // third image to item 17.
    db->saveOfflineFeedItemImage(5, 17, "http://x/b.png/", "image/png", bytes("B2"));  // same image again
    db->saveOfflineFeedItemImage(5, 18, "http://x/c.png", "image/png", bytes("C"));
    db->saveOfflineChannelImage(5, "http://x/logo1.png", "image/gif", bytes("L1"));
    // Has another URL than the first logo, yet this is the one the channel must return from now
    // on.
    db->saveOfflineChannelImage(5, "http://x/logo2.png", "image/gif", bytes("L2"));

    archive::DatabaseConn::OfflineImageMap images;
    // Item 19 has no images and gets no entry in the map. Item 18 has one but was not asked for.
    db->areOfflineFeedItemImagesPresent({17, 19}, images);
    ASSERT_EQ(images.size(), 1u);
    // The size check above comes first because operator[] would create an empty entry for a
    // missing item.
    ASSERT_EQ(images[17].size(), 2u);
    EXPECT_EQ(images[17][0].url, "http://x/a.png");
    EXPECT_EQ(images[17][1].url, "http://x/b.png");

    std::string mediaType;
    std::vector<uint8_t> image;
    // The map carries row ids and URLs; the bytes are fetched separately by row id.
    db->getOfflineFeedItemImage(images[17][1].rowId, mediaType, image);
    EXPECT_EQ(image, bytes("B2"));
    db->getOfflineChannelImage(5, mediaType, image);
    EXPECT_EQ(image, bytes("L2"));
    EXPECT_EQ(mediaType, "image/gif");

    EXPECT_EQ(messageOf([&] { db->getOfflineChannelImage(6, mediaType, image); }),
              "Can't find offline channel image: 6");
    EXPECT_EQ(messageOf([&] { db->getOfflineFeedItemImage(9999, mediaType, image); }),
              "Can't find offline image: 9999");
}

TEST_F(OfflineTest, AgeingOutKeepsTheChannelImage) {
    db->saveOfflineFeedItem(5, 17, "http://x/p", "text/html", bytes("page"));
    db->saveOfflineFeedItemImage(5, 17, "http://x/a.png", "image/png", bytes("A"));
    db->saveOfflineChannelImage(5, "http://x/logo.png", "image/gif", bytes("L"));
    db->saveOfflineFeedItem(6, 20, "http://y/p", "text/html", bytes("page"));
    // Lies after the moment the rows are saved, so as a cut-off it makes them old enough to go.
    const int64_t later = now() + 100;

    // Zero for both cut-offs deletes nothing: two pages, one item image and one logo are still
    // there.
    db->deleteOfflineContent(5, 0, 0, true);
    EXPECT_EQ(count("SELECT count(*) FROM offline.offline_content"), 4);
    // The second cut-off applies to item images and the first to pages. Only "a.png" goes, which
    // leaves the page and the logo in channel 5.
    db->deleteOfflineContent(5, 0, later, true);
    EXPECT_EQ(count("SELECT count(*) FROM offline.offline_content WHERE parent_id = 5"), 2);
    std::string mediaType;
    std::vector<uint8_t> image;
    EXPECT_NO_THROW(db->getOfflineChannelImage(5, mediaType, image));
    db->deleteOfflineContent(5, later, later, true);
    EXPECT_FALSE(db->isOfflineFeedItemPresent(17));
    // The page of channel 6 is just as old but belongs to a channel that was not cleaned.
    EXPECT_TRUE(db->isOfflineFeedItemPresent(20));
    // The one row left is the logo, which neither cut-off touches.
    EXPECT_EQ(count("SELECT count(*) FROM offline.offline_content WHERE parent_id = 5"), 1);
}

TEST_F(OfflineTest, DamagedPageIsAnErrorNotGarbage) {
    db->saveOfflineFeedItem(5, 17, "http://x/p", "text/html", bytes("page"));
    // A length field that no stream of this size can hold.
    db->getOfflineConn().exec("UPDATE offline_content SET content = x'FFFFFFFF0102030405' WHERE item_id = 17");
    std::string mediaType, url;
    std::vector<uint8_t> read;
    uint32_t parent = 0;
    EXPECT_THROW(db->getOfflineFeedItem(17, mediaType, read, parent, url), archive::Exception);
    // The exception has to come before any bytes reach the caller's buffer.
    EXPECT_TRUE(read.empty());
}

}  // namespace
}  // namespace archive_ops_test

namespace archive_ops_test {
namespace {

TEST_F(OfflineTest, LookupsSearchTheirIndexes) {
    struct Case {
        std::string sql;
        std::string index;
    };
    const std::vector<Case> cases = {
        {"SELECT content_media_type , content , parent_id FROM offline_content WHERE url = ?1 AND "
         "offline_content_type = ?2 ORDER BY _rowid_ DESC",
         "offlinecontent_url_index"},
        {"SELECT content_media_type , content , parent_id , url FROM offline_content WHERE item_id = ?1 AND "
         "offline_content_type = ?2 ORDER BY _rowid_ DESC",
         "offlinecontent_itemid_index"},
        {"SELECT _rowid_,item_id,url FROM offline_content WHERE item_id IN ( SELECT value FROM json_each( ?1 ) ) AND "
         "offline_content_type=2",
         "offlinecontent_itemid_index"},
    };
    for (const Case& c : cases) {
        const std::string plan = queryPlan(db->getOfflineConn(), c.sql);
        EXPECT_NE(plan.find("INDEX " + c.index + " ("), std::string::npos) << c.sql << "\n" << plan;
        // SQLite names a temporary b-tree in the plan when it has to sort. Its absence shows that
        // the index already delivers the rows by descending _rowid_, so the newest copy comes
        // first without a sorting step.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.sql << "\n" << plan;
    }
}

}  // namespace
}  // namespace archive_ops_test
