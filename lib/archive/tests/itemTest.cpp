/*
 * Checks items, feeds and item lists as they are held in memory: fingerprints, copies, size
 * accounting, ownership, dumps and cached texts. Small helpers build items and links, and the
 * tests then compare digests, printed text or object counts with values worked out by hand.
 * Titles, links and dates are cached on first use, so in several tests it matters whether a getter
 * ran before the step under test. The live item count and the set of deleted feed ids are shared
 * by the whole process, so tests measure against a starting count or clean up afterwards.
 */
#include "archive/feed.h"
#include "archive/item.h"

#include "archive/tests/textValSupport.h"
#include "testing/logCapture.h"
#include "tools/md5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

using archive::Feed;
using archive::Item;
using archive::ItemContent;
using archive::ItemList;
using archive::ItemSummary;
using archive::MetadataGroup;
using tools::TextVal;

namespace {

using archive_test::text;

std::unique_ptr<Item> numberedItem(uint32_t id) {
    auto item = std::make_unique<Item>();
    item->setItemId(id);
    return item;
}

// An empty relation adds no relation value at all, which gives a link without a relation instead
// of one with an empty text.
void addLink(MetadataGroup& root, const std::string& uri, const std::string& rel) {
    MetadataGroup* g = root.addGroup(120);
    g->addValue(30, text(uri));
    if (!rel.empty()) g->addValue(15, text(rel));
}

// Other tests spell out the digest text, dump lines and link count of this item, so a change here
// has to be carried over to them.
std::unique_ptr<Item> fullItem() {
    auto item = numberedItem(7);
    item->setExternalItemId("guid-1");
    item->setSecondaryItemId("guid-1");
    item->setUrl("http://example.org/1");
    item->setTimeCreated(1700000000);
    MetadataGroup& m = item->getMetadata();
    m.addValue(10, text("Title"));
    m.addValue(20, text("1700000000"));
    addLink(m, "http://example.org/1", "alternate");
    addLink(m, "http://example.org/a.mp3", "enclosure");
    item->addContent(std::make_unique<ItemContent>(std::string("<p>Body</p>"), "text/html", "en"));
    item->addSummary(std::make_unique<ItemSummary>(std::string("Body"), "text/plain", "en"));
    return item;
}

}  // namespace

TEST(ItemFingerprintTest, EmptyItemIsTheDigestOfIdsUrlAndRootId) {
    // Digests computed with md5sum over the texts in the comments.
    Item item;
    item.setExternalItemId("ext");
    item.setSecondaryItemId("sec");
    item.setUrl("http://x/");
    EXPECT_EQ(item.calcFingerprint(), "be53cf132b471b4eaa9071b963ef8136");  // extsec<http://x/>0
    // The angle brackets and the root id are written even when there is nothing else, so a bare
    // item still has a digest of its own.
    Item bare;
    EXPECT_EQ(bare.calcFingerprint(), "d5c1ad1a8c8e543e21d169a60ddf18f1");  // <>0
}

TEST(ItemFingerprintTest, FullTextOrder) {
    auto item = fullItem();
    // Children are sorted as texts, not as numbers: 120 comes before 20, and within a link 15
    // comes before 30 although addLink adds them the other way round. Each link is then listed
    // again as address, relation and a 0. Contents and summaries give type, language and text.
    const std::string expected =
        "guid-1guid-1Title<http://example.org/1>"
        // metadata print form: children sorted
        "0" "10Title" "120" "15alternate" "30http://example.org/1" "120" "15enclosure" "30http://example.org/a.mp3"
        "201700000000"
        // links
        "http://example.org/1alternate0" "http://example.org/a.mp3enclosure0"
        // content, then summary
        "text/htmlen<p>Body</p>" "text/plainenBody";
    EXPECT_EQ(item->calcFingerprint(), tools::md5Hex(expected));
}

TEST(ItemFingerprintTest, SiblingOrderDoesNotCountButContentDoes) {
    auto a = fullItem();
    auto b = numberedItem(7);
    b->setExternalItemId("guid-1");
    b->setSecondaryItemId("guid-1");
    b->setUrl("http://example.org/1");
    MetadataGroup& m = b->getMetadata();
    // The date and the first link now come before the title, but the two links keep their order
    // between them. This item also gets no creation time, so equal digests show that the time does
    // not count either.
    m.addValue(20, text("1700000000"));
    addLink(m, "http://example.org/1", "alternate");
    m.addValue(10, text("Title"));
    addLink(m, "http://example.org/a.mp3", "enclosure");
    b->addContent(std::make_unique<ItemContent>(std::string("<p>Body</p>"), "text/html", "en"));
    b->addSummary(std::make_unique<ItemSummary>(std::string("Body"), "text/plain", "en"));
    EXPECT_EQ(a->calcFingerprint(), b->calcFingerprint());

    auto c = fullItem();
    c->deleteContents();
    c->addContent(std::make_unique<ItemContent>(std::string("<p>Bodz</p>"), "text/html", "en"));
    EXPECT_NE(a->calcFingerprint(), c->calcFingerprint());
}

TEST(ItemTest, CloneCopiesDataIntoAnIndependentItemWithEmptyCaches) {
    auto item = fullItem();
    item->setFingerprint(item->calcFingerprint());
    // Reading the title and the links fills the caches of the original. The size comparison below
    // depends on this, because the copy starts without them.
    EXPECT_EQ(item->getTitle(true).text(), "Title");
    ASSERT_EQ(item->getLinks(false).size(), 2u);

    testing_support::LogCapture log("FeedItemLifeCycle");
    std::unique_ptr<Item> copy = item->clone();
    EXPECT_NE(log.text().find("Cloning item: "), std::string::npos);
    EXPECT_EQ(copy->getItemId(), 7u);
    EXPECT_EQ(copy->getExternalItemId(), "guid-1");
    EXPECT_EQ(copy->getUrl(), "http://example.org/1");
    EXPECT_EQ(copy->getTimeCreated(), 1700000000);
    EXPECT_EQ(copy->getFingerprint(), item->getFingerprint());
    ASSERT_EQ(copy->getContentCount(), 1u);
    EXPECT_NE(&copy->getContentAt(0), &item->getContentAt(0));
    EXPECT_EQ(copy->getSummaryAt(0).summary, "Body");
    EXPECT_NE(&copy->getMetadata(), &item->getMetadata());
    EXPECT_LT(copy->getMemorySize(), item->getMemorySize()) << "the copy has no cached title or links yet";

    // The original goes before the copy is read again, so metadata shared between the two would
    // show here. The links are then built from the copy's own tree.
    item.reset();
    EXPECT_EQ(copy->getMetadata().getValueOrEmpty(10).text(), "Title");
    EXPECT_EQ(copy->getLinks(true).size(), 2u);
}

TEST(ItemTest, LifeCycleLogAndLiveCount) {
    testing_support::LogCapture log("FeedItemLifeCycle");
    // The count covers all items in the process, so only the difference from this start value
    // means something.
    const int32_t before = Item::liveCount();
    {
        Item item;
        EXPECT_EQ(Item::liveCount(), before + 1);
    }
    EXPECT_EQ(Item::liveCount(), before);
    const std::string t = log.text();
    // The creation line gives the count with the new item included, and the destruction line the
    // count once it is gone.
    EXPECT_NE(t.find("Item created (#=" + std::to_string(before + 1) + "): 0x"), std::string::npos);
    EXPECT_NE(t.find("Item destroyed: 0x"), std::string::npos);
    EXPECT_NE(t.find(" (#=" + std::to_string(before) + ")"), std::string::npos);
}

TEST(ItemTest, MemorySizeCountsLengthsCachesAndParts) {
    Item item;
    // 472 is the figure for an item with nothing in it; each sum below builds on it, so a change
    // to the base moves them all.
    EXPECT_EQ(item.getMemorySize(), 472);
    item.setExternalItemId("12345");
    item.setUrl("http://x/");
    EXPECT_EQ(item.getMemorySize(), 472 + 5 + 9);
    item.getMetadata().addValue(10, text("abc"));
    // Called for its side effect: the title enters the cache and adds 64 plus its 3 characters.
    // The metadata tree itself adds nothing to the size.
    item.getTitle(false);
    EXPECT_EQ(item.getMemorySize(), 472 + 5 + 9 + 64 + 3);
    std::string body = "0123456789";
    item.addContent(std::make_unique<ItemContent>(body, "text/plain", ""));
    const int32_t withContent = item.getMemorySize();
    // A content adds its structure, the 10 characters of the body and the 10 of "text/plain"; the
    // empty language adds nothing.
    EXPECT_EQ(withContent, 472 + 5 + 9 + 64 + 3 + static_cast<int32_t>(sizeof(ItemContent) + 10 + 10));
    item.clearCachedTexts();
    EXPECT_EQ(item.getMemorySize(), withContent - 64 - 3);
}

TEST(ItemTest, SetMetadataReplacesTreeAndForgetsOnlyTheDate) {
    Item item;
    item.getMetadata().addValue(22, text("100"));
    item.getMetadata().addValue(10, text("Old"));
    std::string dateText;
    int32_t id = 0;
    // Fills the date cache from the old tree. The new tree has its date under another id, so a
    // cached date that survived setMetadata would show as 100 instead of 200.
    ASSERT_TRUE(item.getDateText(dateText, id));
    EXPECT_EQ(dateText, "100");
    EXPECT_EQ(item.getTitle(false).text(), "Old");

    auto fresh = std::make_unique<MetadataGroup>(0);
    fresh->addValue(20, text("200"));
    fresh->addValue(10, text("New"));
    item.setMetadata(std::move(fresh));
    ASSERT_TRUE(item.getDateText(dateText, id));
    EXPECT_EQ(dateText, "200");
    EXPECT_EQ(id, 13216);
    EXPECT_EQ(item.getTitle(false).text(), "Old") << "the title cache stays until cleared";
    item.clearCachedTexts();
    EXPECT_EQ(item.getTitle(false).text(), "New");

    // Null is allowed and leaves an empty root with id 0, so getMetadata still has a tree to
    // return.
    item.setMetadata(nullptr);
    EXPECT_TRUE(item.getMetadata().empty());
    EXPECT_EQ(item.getMetadata().getId(), 0);
}

TEST(ItemTest, DumpLines) {
    auto item = fullItem();
    item->setFingerprint("f");
    std::ostringstream out;
    item->dump(out, 1, "| ");
    const std::string d = out.str();
    for (const char* line : {"| Item ID:           7\n", "| External item ID:  'guid-1'\n",
                             "| Secondary item ID: 'guid-1'\n", "| Item URL:          <http://example.org/1>\n",
                             "| Item fingerprint:  'f'\n", "| --- ITEM METADATA ---\n", "|   Name = 'Title' [text]\n",
                             "|   Link:\n", "|     URL = 'http://example.org/1' [text]\n",
                             "| --- ITEM SUMMARY 1 ---\n", "|   Summary:      'Body'\n", "| --- ITEM CONTENT 1 ---\n",
                             "|   Content:      '<p>Body</p>'\n"}) {
        EXPECT_NE(d.find(line), std::string::npos) << line;
    }
    // fullItem adds the content first, so the dump's order is its own: summaries, then contents.
    EXPECT_LT(d.find("SUMMARY 1"), d.find("CONTENT 1"));

    Item empty;
    std::ostringstream none;
    // A null prefix is accepted and prints as none. Sections without entries get a heading without
    // a number, followed by "None.".
    empty.dump(none, 0, nullptr);
    EXPECT_NE(none.str().find("--- ITEM METADATA ---\n  None.\n--- ITEM SUMMARIES ---\n  None.\n"
                              "--- ITEM CONTENT ---\n  None.\n"),
              std::string::npos);
    EXPECT_NE(none.str().find("Time created:      "), std::string::npos);
}

TEST(ItemListTest, SortByIdList) {
    struct Case {
        const char* name;
        std::vector<uint32_t> ids;
        bool result;
        std::vector<uint32_t> order;
    };
    // The sort succeeds only if every item of the list is named, and otherwise leaves the order as
    // it was. For {9, 2, 3, 8, 1} the unknown 9 and 8 drop out, leaving 2, 3, 1. For {3, 3, 1}
    // there are as many ids as items, yet item 2 is missing, so comparing the numbers would not be
    // enough.
    const Case cases[] = {
        {"full reorder", {3, 1, 2}, true, {3, 1, 2}},
        {"extra ids are ignored", {9, 2, 3, 8, 1}, true, {2, 3, 1}},
        {"one missing", {3, 1}, false, {1, 2, 3}},
        {"duplicate id does not stand in for a missing one", {3, 3, 1}, false, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        ItemList list(true);
        for (uint32_t id : {1u, 2u, 3u}) list.add(numberedItem(id));
        EXPECT_EQ(list.sortByIdList(c.ids), c.result) << c.name;
        std::vector<uint32_t> order;
        for (Item* item : list.items()) order.push_back(item->getItemId());
        EXPECT_EQ(order, c.order) << c.name;
    }
}

TEST(ItemListTest, OwnershipDecidesDeletion) {
    const int32_t before = Item::liveCount();
    auto kept = numberedItem(1);
    {
        ItemList borrowed(false);
        borrowed.add(kept.get());
        // On a list that does not own its items this only empties the list; the item stays alive
        // with kept.
        borrowed.deleteItems();
        EXPECT_TRUE(borrowed.empty());
    }
    EXPECT_EQ(Item::liveCount(), before + 1);
    {
        ItemList owning(true);
        // Ownership passes to the list here, so kept is empty from now on and the end of the block
        // destroys both items.
        owning.add(std::move(kept));
        owning.add(numberedItem(2));
    }
    EXPECT_EQ(Item::liveCount(), before);
}

TEST(FeedTest, HomeUrlRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;
        std::string expected;
    };
    // An alternate link wins wherever it stands and in any case of letters; without one the first
    // link is taken, whatever its relation.
    const Case cases[] = {
        {"no links", {}, ""},
        {"one link of any relation", {{"http://self/", "self"}}, "http://self/"},
        {"no alternate: the first", {{"http://self/", "self"}, {"http://rel/", "related"}}, "http://self/"},
        {"alternate in capitals", {{"http://self/", "self"}, {"http://alt/", "ALTERNATE"}}, "http://alt/"},
        {"repeated links count once", {{"http://self/", "self"}, {"http://self/", "self"}}, "http://self/"},
    };
    for (const Case& c : cases) {
        Feed feed;
        for (const auto& [uri, rel] : c.links) addLink(feed.getMetadata(), uri, rel);
        EXPECT_EQ(feed.getHomeUrl(), c.expected) << c.name;
    }
    Feed feed;
    // The same address and relation twice: the tree holds two groups, but the list of links shows
    // one.
    addLink(feed.getMetadata(), "http://a/", "self");
    addLink(feed.getMetadata(), "http://a/", "self");
    EXPECT_EQ(feed.getLinks().size(), 1u);
}

TEST(FeedTest, DisplayNameFallsBackToHomeUrl) {
    Feed titled;
    titled.getMetadata().addValue(10, text("My feed"));
    addLink(titled.getMetadata(), "http://home/", "");
    EXPECT_EQ(titled.getDisplayName().text(), "My feed");

    Feed untitled;
    addLink(untitled.getMetadata(), "http://home/", "");
    // The whole value is compared, not just its text, so the fallback must also be marked as plain
    // text.
    EXPECT_EQ(untitled.getDisplayName(), TextVal("http://home/", tools::textValText));

    Feed empty;
    EXPECT_EQ(empty.getDisplayName().text(), "");
}

TEST(FeedTest, IdsTimesAndItems) {
    Feed feed;
    EXPECT_EQ(feed.getFeedId(), 0u);
    feed.setFeedId(5);
    feed.setParentId(6);
    feed.setExternalFeedId("urn:x");
    feed.getItems().add(numberedItem(11));
    feed.getItems().add(numberedItem(12));
    // Set after the items were added, because the feed hands its time on to the items it holds at
    // that moment.
    feed.setTimeCreated(1234);
    EXPECT_EQ(feed.getFeedId(), 5u);
    EXPECT_EQ(feed.getParentId(), 6u);
    EXPECT_EQ(feed.getExternalFeedId(), "urn:x");
    EXPECT_EQ(feed.getTimeCreated(), 1234);
    for (Item* item : feed.getItems().items()) EXPECT_EQ(item->getTimeCreated(), 1234);
    ASSERT_TRUE(feed.findItem(12));
    EXPECT_EQ(feed.findItem(12)->getItemId(), 12u);
    EXPECT_FALSE(feed.findItem(13));
}

TEST(FeedTest, DumpLines) {
    Feed feed;
    feed.setFeedId(5);
    feed.setParentId(6);
    // A control character is printed as its hex code in angle brackets, so the dump shows <7F>.
    feed.setExternalFeedId("id\x7F");
    std::ostringstream empty;
    feed.dump(empty, true, 0, "");
    const std::string e = empty.str();
    // No creation time was set, so its line has no value to compare with. The text before it and
    // the text after it are checked separately, and exactly.
    EXPECT_EQ(e.substr(0, e.find("Time created:     ")),
              "Feed ID:          5\nParent ID:        6\nExternal feed ID: 'id<7F>'\n");
    EXPECT_EQ(e.substr(e.find('\n', e.find("Time created:")) + 1),
              "--- FEED METADATA ---\n  None.\n--- FEED ITEMS ---\n  None.\n");

    feed.getMetadata().addValue(10, text("T"));
    feed.getItems().add(numberedItem(11));
    feed.getItems().add(numberedItem(12));
    std::ostringstream ids;
    // With false the items are listed by id on one line; with true, as further down, each is
    // dumped in full under a heading counted from 1.
    feed.dump(ids, false, 0, "> ");
    EXPECT_NE(ids.str().find("> --- FEED METADATA ---\n>   Name = 'T' [text]\n"), std::string::npos);
    EXPECT_NE(ids.str().find("> --- FEED ITEMS ---\n>   11 ; 12\n"), std::string::npos);

    std::ostringstream items;
    feed.dump(items, true, 0, "");
    EXPECT_NE(items.str().find("--- FEED ITEM 1 ---\n  Item ID:           11\n"), std::string::npos);
    EXPECT_NE(items.str().find("--- FEED ITEM 2 ---\n  Item ID:           12\n"), std::string::npos);
}

TEST(IdListTest, JoinIds) {
    EXPECT_EQ(archive::joinIds({}), "");
    EXPECT_EQ(archive::joinIds({42}), "42");
    // The ids are sorted as signed numbers, so -2 comes first and 4 before 30.
    EXPECT_EQ(archive::joinIds({30, -2, 4}), "-2,4,30");
    archive::DeletedIdSet& deleted = archive::deletedFeedIds();
    {
        // The guard lasts only for this block, so joinDeletedFeedIds is called with the lock free.
        CThreadSafetyExLock guard(&deleted.lock);
        deleted.ids = {9, 3};
    }
    EXPECT_EQ(archive::joinDeletedFeedIds(), "3,9");
    CThreadSafetyExLock guard(&deleted.lock);
    // The set is shared by the process, so it is emptied for the tests that follow.
    deleted.ids.clear();
}

TEST(FeedTest, ConcurrentReadersFillTheCachesOnce) {
    for (int round = 0; round < 20; ++round) {
        // A fresh feed in each round starts with empty caches, so the first reads of all eight
        // threads can meet while the caches are being filled. Later reads only find them ready.
        Feed feed;
        addLink(feed.getMetadata(), "http://self/", "self");
        addLink(feed.getMetadata(), "http://alt/", "alternate");
        std::vector<std::thread> readers;
        // The threads share this counter, so it has to be atomic. It is checked once, after they
        // have ended.
        std::atomic<int> wrong{0};
        for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    // The feed has no title, so the display name needs the home URL, which in turn
                    // comes from the links; the other getter reads the links directly.
                    if (feed.getDisplayName().text() != "http://alt/") ++wrong;
                    if (feed.getLinks().size() != 2) ++wrong;
                }
            });
        }
        // The threads hold references to the feed and the counter, so they must end before the
        // count is read and before the round's locals are destroyed.
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}
