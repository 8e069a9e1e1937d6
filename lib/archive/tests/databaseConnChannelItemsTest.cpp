// A channel's newest items by count or age, one per secondary item id,
// filtered, stopped, and served again from the feed item cache.

#include "archive/exception.h"
#include "archive/feedItemCache.h"
#include "archiveOpsFixture.h"
#include "platform/event.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

namespace archive_ops_test {
namespace {

constexpr int64_t kDay = 86400;

// Fixture for the tests on channel 5. A test calls addTenDays() to fill the archive and then
// compares results with slices of ids, so the expected newest n items are simply the first n
// entries.
class ChannelItemsTest : public OpsArchive {
protected:
    // The feed item cache is driven by free functions, not through db, so a test that enables it
    // would otherwise leak its state into the next one. It is disabled and emptied here before the
    // base class takes the archive down.
    void TearDown() override {
        archive::setFeedItemCacheEnabled(false);
        archive::clearFeedItemCache(0);
        OpsArchive::TearDown();
    }

    // Ten items of channel 5, item k received k days (less an hour) ago,
    // so ids[0] is the newest.
    void addTenDays() {
        // Counts down so that the newest item is added last; inserting at the front of ids then
        // leaves the list newest first, with ids[k] belonging to item k.
        for (int k = 9; k >= 0; --k) {
            // Item k is k * 24 - 1 hours old: item 4 is 95 hours old and lies inside a window of
            // four days, item 5 with 119 hours does not. The spare hour keeps an item from sitting
            // exactly on the edge of its window. The blanks around the URL are deliberate, as
            // later tests expect to read it back without them.
            const uint32_t id = addItem(5, "s" + std::to_string(k), "f" + std::to_string(k), now() - k * kDay + 3600,
                                        " http://x/" + std::to_string(k) + " ");
            // The number in the text matches the index in ids, which lets a loading test tell
            // whose content it received.
            addPart("item_content", id, 0, "content " + std::to_string(k));
            ids.insert(ids.begin(), id);
        }
    }

    // Walks channel 5 without filter, context or stop event, into a fresh list, so results of
    // successive calls cannot mix.
    archive::ItemIdList idsFor(int32_t age, bool allRevisions = false) {
        archive::ItemIdList out;
        db->getFeedItemIdsForParent(5, age, allRevisions, nullptr, nullptr, nullptr, out, false);
        return out;
    }

    archive::ItemIdList ids;  // newest first
};

TEST_F(ChannelItemsTest, AgeGivesNewestCountOrDaysBack) {
    addTenDays();
    // Shares the secondary id "s0" with an item of channel 5 and is recent, so it would disturb
    // the expected lists if the walk looked beyond its own channel.
    addItem(6, "s0", "g0", now());  // another channel
    struct Case {
        // Negative is a maximum number of items, zero means no limit, positive is a number of days
        // back.
        int32_t age;
        size_t expected;  // the newest n
    };
    // Asking for 20 of ten items just gives the ten. Four days back gives five items, because item
    // 0 counts as well as items 1 to 4; one day back gives items 0 and 1 for the same reason.
    const std::vector<Case> cases = {{-3, 3}, {-1, 1}, {-20, 10}, {0, 10}, {4, 5}, {1, 2}, {30, 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(idsFor(c.age), archive::ItemIdList(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(c.expected)))
            << "age " << c.age;
    }
}

TEST_F(ChannelItemsTest, OneIdPerItemUnlessEveryRevisionIsWanted) {
    // The three revisions are added out of time order, so that insertion order and age order give
    // different answers.
    const uint32_t r1 = addItem(5, "a", "a1", 100);
    const uint32_t r2 = addItem(5, "a", "a2", 300);
    const uint32_t r3 = addItem(5, "a", "a3", 200);
    const uint32_t e1 = addItem(5, "", "e1", 250);  // no secondary id: never merged
    const uint32_t e2 = addItem(5, "", "e2", 50);
    // By time the rows run r2 (300), e1 (250), r3 (200), r1 (100), e2 (50). r2 is met first and
    // stands for "a", so r3 and r1 drop out; e1 and e2 both stay although their secondary ids are
    // equal, because they are empty.
    EXPECT_EQ(idsFor(0), (archive::ItemIdList{r2, e1, e2}));
    EXPECT_EQ(idsFor(0, true), (archive::ItemIdList{r2, e1, r3, r1, e2}));
    // Skipped revisions do not count towards the maximum.
    EXPECT_EQ(idsFor(-2), (archive::ItemIdList{r2, e1}));
}

// Reaches recordingFilter through the untyped context pointer. It is both the script for the
// filter's answers and the record of what the filter was shown.
struct FilterLog {
    std::vector<int32_t> positions;
    std::vector<std::string> urls;
    int32_t result = archive::kFeedItemTake;
    // Positions start at 1, so the default 0 in stopAt and skipAt matches no row.
    int32_t stopAt = 0;  // position that answers stop
    int32_t skipAt = 0;  // position that answers skip
};

// Logs the row before choosing an answer, so skipped rows and the row that stops the walk appear
// in the log too. Stop is tested before skip and wins if both name the same position.
int32_t recordingFilter(archive::DatabaseConn*, int32_t position, uint32_t, const std::string&, const std::string& url,
                        const std::string&, void* context) {
    auto* log = static_cast<FilterLog*>(context);
    log->positions.push_back(position);
    log->urls.push_back(url);
    if (position == log->stopAt) return archive::kFeedItemStop;
    if (position == log->skipAt) return archive::kFeedItemSkip;
    return log->result;
}

TEST_F(ChannelItemsTest, FilterSkipsStopsAndCountsSkippedRows) {
    addTenDays();
    {
        FilterLog log;
        log.result = archive::kFeedItemSkip;
        archive::ItemIdList out;
        db->getFeedItemIdsForParent(5, -3, false, recordingFilter, &log, nullptr, out, false);
        EXPECT_TRUE(out.empty());
        // Ten rows are there and none was taken, yet the filter is asked just three times: a
        // skipped row uses up one place of the maximum.
        EXPECT_EQ(log.positions, (std::vector<int32_t>{1, 2, 3}));
        EXPECT_EQ(log.urls[0], "http://x/0");
    }
    {
        FilterLog log;
        log.skipAt = 2;
        archive::ItemIdList out;
        db->getFeedItemIdsForParent(5, -3, false, recordingFilter, &log, nullptr, out, false);
        // Position 2 is skipped and not made up for by ids[3], so a maximum of 3 yields two ids.
        EXPECT_EQ(out, (archive::ItemIdList{ids[0], ids[2]}));
    }
    {
        // Has to exist before the call, since it is the walk itself that writes the message looked
        // for below.
        testing_support::LogCapture capture("GetFeedItemIdsForParent");
        FilterLog log;
        log.stopAt = 1;
        archive::ItemIdList out;
        db->getFeedItemIdsForParent(5, 0, false, recordingFilter, &log, nullptr, out, false);
        EXPECT_TRUE(out.empty());
        // Stopping ends the walk at once without an exception; the remaining nine rows are not
        // offered to the filter.
        EXPECT_EQ(log.positions.size(), 1u);
        EXPECT_NE(capture.text().find("Aborted feed item loop."), std::string::npos);
    }
}

TEST_F(ChannelItemsTest, StopEventAbandonsTheWalkAndTheLoading) {
    addTenDays();
    // Already signalled when the calls start, and with manual reset it stays so, which lets the
    // same event stop both the walk and the load below.
    platform::Event stop(platform::Event::Reset::Manual, true);
    archive::ItemIdList out;
    EXPECT_THROW(
        {
            try {
                db->getFeedItemIdsForParent(5, 0, false, nullptr, nullptr, &stop, out, false);
            } catch (const RuntimeError& e) {
                // The message is checked here and the exception thrown on, because EXPECT_THROW
                // looks at the type alone.
                EXPECT_STREQ(e.what(), "Shutting down.");
                throw;
            }
        },
        RuntimeError);
    archive::ItemList items(true);
    EXPECT_THROW(db->loadFeedItemsForParent(5, 0, false, nullptr, nullptr, items, nullptr, &stop, false), RuntimeError);
}

TEST_F(ChannelItemsTest, LoadsTheNewestItemsWithTheirContents) {
    addTenDays();
    archive::ItemList items(true);
    db->loadFeedItemsForParent(5, -4, false, nullptr, nullptr, items, nullptr, nullptr, false);
    // Fatal on a mismatch, because the loop below indexes both items and ids by position.
    ASSERT_EQ(items.size(), 4u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items.at(i)->getItemId(), ids[i]);
        ASSERT_EQ(items.at(i)->getContentCount(), 1u);
        EXPECT_EQ(items.at(i)->getContentAt(0).content, "content " + std::to_string(i));
    }
    EXPECT_EQ(items.at(0)->getUrl(), "http://x/0");
}

TEST_F(ChannelItemsTest, CacheAnswersRepeatsWithoutSqlAndHandsOutLocks) {
    addTenDays();
    archive::setFeedItemCacheEnabled(true);
    std::unique_ptr<archive::FeedItemCacheLock> lock;
    archive::ItemList first(true);
    db->loadFeedItemsForParent(5, -3, false, nullptr, nullptr, first, &lock, nullptr, false);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->getParentId(), 5u);
    // Gives the first lock back, so that a lock found after the second load can only come from
    // that load.
    lock.reset();

    // Rows gone from the archive: only the cache can still answer.
    conn().exec("DELETE FROM item WHERE parent_id = 5");
    archive::ItemList second(true);
    db->loadFeedItemsForParent(5, -3, false, nullptr, nullptr, second, &lock, nullptr, false);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second.at(2)->getItemId(), ids[2]);
    // The caller may keep or change its own items without touching those of another caller; two
    // loads must therefore not return the same pointers.
    EXPECT_NE(second.at(0), first.at(0)) << "callers get clones";
    EXPECT_TRUE(lock);
    lock.reset();

    // Bypassing neither reads nor writes the cache.
    archive::ItemList bypassed(true);
    // The final argument bypasses the cache. With the rows deleted the load finds nothing, and it
    // hands out no lock either.
    db->loadFeedItemsForParent(5, -3, false, nullptr, nullptr, bypassed, &lock, nullptr, true);
    EXPECT_TRUE(bypassed.empty());
    EXPECT_FALSE(lock);

    // With verification on, the cache no longer matches the archive.
    setSwitch("VerifyFeedItemCache", true);
    archive::ItemList verified(true);
    try {
        // The cache still holds three items while the archive has none, so comparing the two sizes
        // fails.
        db->loadFeedItemsForParent(5, -3, false, nullptr, nullptr, verified, nullptr, nullptr, false);
        ADD_FAILURE() << "the verification passed";
    } catch (const archive::Exception& e) {
        EXPECT_STREQ(e.what(), "Cached feed items size error.");
    }
}

TEST_F(ChannelItemsTest, AnotherHoldersLockKeepsFreshListsOutOfTheCache) {
    addTenDays();
    archive::setFeedItemCacheEnabled(true);
    // Held until the end of the test. The load below can still read the archive, but it gets no
    // lock of its own for channel 5 and must not store its list.
    archive::FeedItemCacheLock someoneElse(5);
    std::unique_ptr<archive::FeedItemCacheLock> lock;
    archive::ItemList items(true);
    db->loadFeedItemsForParent(5, -2, false, nullptr, nullptr, items, &lock, nullptr, false);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_FALSE(lock);
    archive::ItemList cached(true);
    {
        // The lookup expects its caller to hold the cache lock, hence the guard and the narrow
        // scope around it.
        CThreadSafetyExSharedLock guard(&archive::feedItemCacheLock());
        EXPECT_FALSE(archive::findCachedFeedItemsLocked({5, -2, 0}, cached));
    }
}

TEST_F(ChannelItemsTest, TestSwitchesThrow) {
    archive::ItemList items(true);
    archive::ItemIdList out;
    setSwitch("ThrowLoadFeedItemsForParentException", true);
    EXPECT_THROW(db->loadFeedItemsForParent(5, 0, false, nullptr, nullptr, items, nullptr, nullptr, false),
                 archive::Exception);
    // The load switch is still on, so this call goes straight to the id walk.
    setSwitch("ThrowGetFeedItemIdsForParentException", true);
    EXPECT_THROW(db->getFeedItemIdsForParent(5, 0, false, nullptr, nullptr, nullptr, out, false), archive::Exception);
}

TEST_F(ChannelItemsTest, ChannelWalkSearchesTheParentIndex) {
    // The walk has two forms, without and with a lower time bound. Both are expected to find the
    // channel by index and not by reading the whole table.
    for (const char* sql : {"SELECT item_id , secondary_item_id , external_item_id , item_fingerprint , item_url  "
                            "FROM item WHERE parent_id = ?1 ORDER BY time_created DESC , item_id",
                            "SELECT item_id , secondary_item_id , external_item_id , item_fingerprint , item_url  "
                            "FROM item WHERE parent_id = ?1 AND time_created >= ?2 ORDER BY time_created DESC , "
                            "item_id"}) {
        const std::string plan = queryPlan(conn(), sql);
        // The opening bracket belongs to the pattern: it ends the index name, so an index whose
        // name merely begins with item_index does not match.
        EXPECT_NE(plan.find("SEARCH item USING INDEX item_index ("), std::string::npos) << plan;
    }
}

}  // namespace
}  // namespace archive_ops_test
