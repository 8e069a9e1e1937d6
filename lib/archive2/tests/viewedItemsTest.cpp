// Viewed and new items of the per-user archive, and the viewed item cache
// that mirrors what they read and write.

#include "archiveTestSupport.h"

#include "archive/exception.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

using archive2::ItemIdSet;
using archive2::TextSet;
using archive2_test::ArchiveTest;

class ViewedItems : public ArchiveTest {};

// Uses the cache by itself, without an archive, to pin down its three answers: viewed, unviewed
// and not known.
TEST(ViewedItemCacheAlone, KnowsOnlyWhatItWasTold) {
    archive2::ViewedItemCache cache;
    // Starts as true, so that the false expected after the lookup further down must have been
    // written by the cache.
    bool viewed = true;
    EXPECT_FALSE(cache.getViewedState(7, viewed));
    ItemIdSet v, u;
    cache.checkViewedItems({1, 7, 9}, v, u);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(u, (ItemIdSet{1, 7, 9}));

    cache.setViewedState(7, false);
    cache.setViewedStates({1, 3}, true);
    // An empty set is accepted and changes none of the states set before.
    cache.setViewedStates({}, false);
    EXPECT_TRUE(cache.getViewedState(7, viewed));
    EXPECT_FALSE(viewed);
    v.clear();
    u.clear();
    // Item 7 lands in neither set: it is known, so it is not among the unknown ones, and it is
    // unviewed. Items 2 and 9 were never mentioned to the cache and are the ones a caller would
    // have to look up.
    cache.checkViewedItems({1, 2, 3, 7, 9}, v, u);
    EXPECT_EQ(v, (ItemIdSet{1, 3}));
    EXPECT_EQ(u, (ItemIdSet{2, 9}));
    cache.clear();
    EXPECT_FALSE(cache.getViewedState(1, viewed));
}

TEST_F(ViewedItems, MarkingSingleItemsAndSets) {
    const uint32_t a = addItem(1, "a", "http://a/");
    const uint32_t b = addItem(1, "b", "http://b/");
    const uint32_t c = addItem(1, "c", "http://c/");
    EXPECT_FALSE(db->isViewedItem(a));
    db->markItemAsViewed(a);
    // Marking an item a second time is no error and adds no second row.
    db->markItemAsViewed(a);
    EXPECT_EQ(count("SELECT count(*) FROM viewed_items"), 1u);
    EXPECT_TRUE(db->isViewedItem(a));
    expectCacheAgrees({a, b, c});

    db->markItemsAsViewed({b, c});
    ItemIdSet viewed;
    // The id 999 belongs to no item. It is simply left out of the viewed set, and the cache check
    // that follows includes it, so whatever the cache holds on it must match the table.
    db->checkForViewedItems(archive2::ItemIdList{c, a, 999}, viewed);
    EXPECT_EQ(viewed, (ItemIdSet{a, c}));
    expectCacheAgrees({a, b, c, 999});

    db->markItemAsUnviewed(a);
    EXPECT_FALSE(db->isViewedItem(a));
    db->markItemsAsUnviewed({b, 999});
    viewed.clear();
    db->checkForViewedItems(ItemIdSet{a, b, c}, viewed);
    EXPECT_EQ(viewed, ItemIdSet{c});
    expectCacheAgrees({a, b, c, 999});

    EXPECT_THROW(db->markItemAsViewed(0), archive::Exception);
    // One 0 in a set refuses the whole set: item a was unviewed before the call and must have no
    // row after it.
    EXPECT_THROW(db->markItemsAsViewed({0, a}), archive::Exception);
    EXPECT_FALSE(hasViewedRow(a));
}

TEST_F(ViewedItems, AnswersFromTheCacheWithoutTheDatabase) {
    const uint32_t a = addItem(1, "a", "u");
    const uint32_t b = addItem(1, "b", "u2");
    ItemIdSet viewed;
    db->markItemAsViewed(a);
    // This check teaches the cache that b is unviewed; a is known from being marked. Without it,
    // the question about b further down would go to the table and find the row put in by hand.
    db->checkForViewedItems(ItemIdSet{a, b}, viewed);
    // Rows changed behind the archive's back stay unseen while the cache
    // knows the ids: the answers come from memory.
    db->getUserConn().exec("DELETE FROM viewed_items");
    db->getUserConn().exec(std::string("INSERT INTO viewed_items VALUES (") + std::to_string(b) + ")");
    EXPECT_TRUE(db->isViewedItem(a));
    EXPECT_FALSE(db->isViewedItem(b));
    viewed.clear();
    db->checkForViewedItems(ItemIdSet{a, b}, viewed);
    EXPECT_EQ(viewed, ItemIdSet{a});
    // Results are added to the caller's set, so asking about no items leaves the 42 in it alone.
    viewed = {42};
    db->checkForViewedItems(ItemIdSet{}, viewed);
    EXPECT_EQ(viewed, ItemIdSet{42});
}

TEST_F(ViewedItems, ExternalIdsMarkEveryRevision) {
    const uint32_t r1 = addItem(5, "ext'1", "u1", "same");
    const uint32_t r2 = addItem(5, "ext'1", "u1b", "same");
    // The same external id under another channel: the update names channel 5, so this item must
    // stay unviewed.
    const uint32_t other = addItem(6, "ext'1", "u1", "o");
    // The length is given, so the text holds x, a zero byte and y. Item x is there to be matched
    // by mistake if the text were cut at the zero byte; the whole text has to come back as not
    // found.
    const std::string withNul("x\0y", 3);
    addItem(5, "x", "ux");
    ItemIdSet found;
    // The text put in beforehand is gone afterwards: this output set is replaced, not added to.
    TextSet notFound{"stale"};
    db->updateViewedItemsStateByExternalId(5, {"ext'1", "missing", withNul}, true, &found, &notFound);
    EXPECT_EQ(found, (ItemIdSet{r1, r2}));
    EXPECT_EQ(notFound, (TextSet{"missing", withNul}));
    EXPECT_TRUE(hasViewedRow(r1) && hasViewedRow(r2));
    EXPECT_FALSE(hasViewedRow(other));
    // Both output pointers may be null when the caller does not need the results.
    db->updateViewedItemsStateByExternalId(5, {"ext'1"}, false, nullptr, nullptr);
    EXPECT_FALSE(hasViewedRow(r1) || hasViewedRow(r2));
    expectCacheAgrees({r1, r2, other});
}

TEST_F(ViewedItems, AUrlOfSeveralItemsIsAmbiguous) {
    const uint32_t shared1 = addItem(5, "a", "http://dup/");
    const uint32_t shared2 = addItem(5, "b", "http://dup/");
    const uint32_t single = addItem(5, "c", "http://one/");
    ItemIdSet found;
    TextSet notFound;
    // A URL marks an item when exactly one item of the channel has it. The one shared by two items
    // marks neither and is reported as not found, just like the URL that no item has.
    db->updateViewedItemsStateByUrl(5, {"http://dup/", "http://one/", "http://none/"}, true, &found, &notFound);
    EXPECT_EQ(found, ItemIdSet{single});
    EXPECT_EQ(notFound, (TextSet{"http://dup/", "http://none/"}));
    EXPECT_TRUE(hasViewedRow(single));
    EXPECT_FALSE(hasViewedRow(shared1) || hasViewedRow(shared2));
}

TEST_F(ViewedItems, LargeSetsOfTextsAreBoundInSlices) {
    TextSet ids;
    std::set<uint32_t> items;
    for (int i = 0; i < 1200; ++i) {
        const std::string id = std::string("id-") + std::to_string(i);
        // Numbers 0, 3, 6 up to 1197 get an item, which makes 400. The other 800 texts must be
        // reported as not found, with none lost or repeated where one slice ends and the next
        // begins.
        if (i % 3 == 0) items.insert(addItem(9, id, archive2_test::numbered("u", i)));
        ids.insert(id);
    }
    ItemIdSet found;
    TextSet notFound;
    db->updateViewedItemsStateByExternalId(9, ids, true, &found, &notFound);
    EXPECT_EQ(found, items);
    EXPECT_EQ(notFound.size(), 800u);
}

// States for many channels at once end as the step by step calls leave
// them: the same viewed rows, deferred rows and cached states.
TEST_F(ViewedItems, SyncedStatesOfManyChannelsEndAsTheSingleCallsLeaveThem) {
    // The per-user file lies beside its archive, so the second archive needs a folder of its own
    // to have separate viewed and deferred rows.
    std::filesystem::create_directories(dir.file("other"));
    auto other = archive2::createArchiveDb(tools::FilePath(dir.file("other/archive.db")));
    std::set<uint32_t> all;
    // The same item in both archives (a null external id when ext is null).
    auto add = [&](uint32_t parent, const char* ext, const std::string& url) {
        uint32_t id = 0;
        for (archive2::ArchiveDb* archive : {db.get(), other.get()}) {
            xsqlite::Statement insert(
                "INSERT INTO item ( external_item_id , secondary_item_id , parent_id , item_url ) VALUES ( ?1 , ?2 , "
                "?3 , ?4 )",
                &archive->getMainConn());
            // A null pointer leaves the column NULL, while an empty text is stored as such. The
            // items below have both kinds, and the second step asks for the empty external id by
            // name.
            if (ext) insert.bindString(1, ext);
            insert.bindString(2, url);
            insert.bindULong(3, parent);
            insert.bindString(4, url);
            insert.exec();
            id = archive->getMainConn().getLastInsertRowId();
        }
        all.insert(id);
    };
    add(5, "e1", "http://a/");
    add(5, "e1", "http://a2/");  // a revision: the same external id
    add(5, nullptr, "http://u/");
    add(5, nullptr, " http://pad/ ");
    add(5, nullptr, "http://dup/");
    add(5, nullptr, "http://dup/");
    add(5, "e3", "http://x/");
    add(5, "", "http://empty/");
    add(6, "e1", "http://a/");
    add(6, "e9", "http://b/");

    using States = archive2::SyncedViewedStates;
    // An entry reads channel, viewed ids, unviewed ids, viewed URLs, unviewed URLs. Texts such as
    // gone, and all those of channel 7, which has no items, match nothing and have to end as
    // deferred rows.
    const std::vector<std::vector<States>> steps = {
        {{5, {"e1", "gone"}, {"e3"}, {"http://u/", " http://pad/ ", "http://pad/", "http://dup/", "http://none/"}, {}},
         {6, {"e9"}, {}, {}, {}},
         {7, {"later"}, {"later-u"}, {"http://later/"}, {}}},
        // A text in both sets of a kind ends as the unviewed step leaves it.
        {{5, {"e3", ""}, {"e3"}, {"http://u/"}, {"http://u/"}}, {6, {}, {}, {}, {}}},
        {{6, {}, {"e1", "e9"}, {}, {}}, {5, {}, {"e1"}, {}, {"http://pad/", "http://dup/"}}},
    };
    auto rows = [](archive2::ArchiveDb& archive, const char* sql) {
        std::vector<std::string> out;
        xsqlite::Statement select(sql, &archive.getUserConn());
        while (select.fetch()) out.push_back(select.getColumnStringData(0));
        return out;
    };
    for (size_t step = 0; step < steps.size(); ++step) {
        // One archive takes the whole step in a single call, while the other goes through it
        // channel by channel below. The results are compared after each step, so a difference
        // shows in the step that caused it.
        db->applySyncedViewedStates(steps[step]);
        for (const States& s : steps[step]) {
            TextSet missing[4];
            // The order of these calls is the rule the single call has to reproduce: viewed before
            // unviewed for each kind. In the second step e3 is in both sets, so it is marked here
            // and unmarked by the next call. Texts without a match are collected per kind and then
            // deferred.
            other->updateViewedItemsStateByExternalId(s.parentId, s.viewedIds, true, nullptr, &missing[0]);
            other->updateViewedItemsStateByExternalId(s.parentId, s.unviewedIds, false, nullptr, &missing[1]);
            other->updateViewedItemsStateByUrl(s.parentId, s.viewedUrls, true, nullptr, &missing[2]);
            other->updateViewedItemsStateByUrl(s.parentId, s.unviewedUrls, false, nullptr, &missing[3]);
            other->saveDeferredViewedItemInfo(s.parentId, missing[0], missing[1], missing[2], missing[3]);
        }
        // Deferred rows are read by rowid, so the two ways must agree on the order of writing as
        // well as on the content.
        for (const char* sql : {"SELECT item_id FROM viewed_items ORDER BY item_id",
                                "SELECT parent_id || ' ' || type || ' ' || val FROM deferred_viewed_items ORDER BY "
                                "rowid"})
            EXPECT_EQ(rows(*db, sql), rows(*other, sql)) << "step " << step << ": " << sql;
        expectCacheAgrees(all);
    }
    // Two empty tables would compare as equal too, so this makes sure that the steps left viewed
    // rows behind.
    EXPECT_FALSE(rows(*db, "SELECT item_id FROM viewed_items").empty());
}

TEST_F(ViewedItems, SyncedStatesAreWrittenWholeOrNotAtAll) {
    const uint32_t item = addItem(6, "e6", "http://six/");
    // Id 0 names no item; one that holds it anyway is refused.
    db->getMainConn().exec("INSERT INTO item ( item_id , external_item_id , parent_id ) VALUES ( 0 , 'zero' , 8 )");
    // The first entry can be applied and the second is refused. The order matters: by the time the
    // error comes up, channel 6 may already have been handled, and its viewed row and deferred URL
    // must not remain.
    const std::vector<archive2::SyncedViewedStates> states = {{6, {"e6"}, {}, {}, {"http://later/"}},
                                                              {8, {"zero"}, {}, {}, {}}};
    EXPECT_THROW(db->applySyncedViewedStates(states), archive::Exception);
    EXPECT_FALSE(hasViewedRow(item));
    EXPECT_EQ(count("SELECT count(*) FROM deferred_viewed_items"), 0u);
    // The same entry on its own goes through, which shows that the refusal came from channel 8 and
    // that nothing of the failed call stands in the way.
    db->applySyncedViewedStates({states[0]});
    EXPECT_TRUE(hasViewedRow(item));
    EXPECT_EQ(count("SELECT count(*) FROM deferred_viewed_items"), 1u);
}

TEST_F(ViewedItems, DeferredChangesAreKeptOnceAndConsumed) {
    db->saveDeferredViewedItemInfo(3, {"e0"}, {"e1"}, {"http://u2/"}, {"http://u3/"});
    db->saveDeferredViewedItemInfo(3, {"e0"}, {}, {}, {});
    db->saveDeferredViewedItemInfo(4, {"other"}, {}, {}, {});
    // Type 9 is none of the four kinds. Reading must put the row in no set, and consuming must
    // still delete it with the rest of the channel's rows.
    db->getUserConn().exec("INSERT INTO deferred_viewed_items VALUES ( 3 , 9 , 'odd' )");
    EXPECT_EQ(count("SELECT count(*) FROM deferred_viewed_items WHERE parent_id = 3"), 6u);

    TextSet e0, e1, u2, u3;
    // With false as the last argument the states are read and their rows stay.
    db->getDeferredViewedItemInfo(3, e0, e1, u2, u3, false);
    EXPECT_EQ(e0, TextSet{"e0"});
    EXPECT_EQ(e1, TextSet{"e1"});
    EXPECT_EQ(u2, TextSet{"http://u2/"});
    EXPECT_EQ(u3, TextSet{"http://u3/"});
    EXPECT_EQ(count("SELECT count(*) FROM deferred_viewed_items WHERE parent_id = 3"), 6u);

    e0.clear();
    // With true the rows of channel 3 are deleted as they are read. The row of channel 4 is the
    // one left at the end.
    db->getDeferredViewedItemInfo(3, e0, e1, u2, u3, true);
    EXPECT_EQ(e0, TextSet{"e0"});
    EXPECT_EQ(count("SELECT count(*) FROM deferred_viewed_items WHERE parent_id = 3"), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM deferred_viewed_items"), 1u);
}

// Nearly every channel update asks for deferred states and finds none;
// whichever connection of the process keeps states later, the next ask for
// their channel still finds them, once.
TEST_F(ViewedItems, DeferredStatesAreFoundOnceWhicheverConnectionKeptThem) {
    // The ways a state can come to be kept: through db itself, through a second object on another
    // thread by either of the two saving calls, or as a row that was in the file before this
    // process started.
    enum class Keep { here, otherThread, otherThreadSync, earlierRun };
    struct Step {
        Keep how;
        uint32_t parentId;
        const char* text;
    };
    struct Case {
        const char* what;
        std::vector<Step> kept;  // after the channels were asked once and had none
        std::map<uint32_t, TextSet> found;  // asking each channel then, consuming
    };
    const std::vector<Case> cases = {
        {"none deferred", {}, {{3, {}}, {4, {}}}},
        {"kept on another thread's object", {{Keep::otherThread, 3, "t"}}, {{3, {"t"}}, {4, {}}}},
        {"kept by a sync load on another thread", {{Keep::otherThreadSync, 3, "s"}}, {{3, {"s"}}, {4, {}}}},
        {"kept for another channel", {{Keep::otherThread, 4, "o"}}, {{3, {}}, {4, {"o"}}}},
        {"kept here and elsewhere",
         {{Keep::here, 3, "h"}, {Keep::otherThread, 3, "t"}, {Keep::otherThreadSync, 4, "s"}},
         {{3, {"h", "t"}}, {4, {"s"}}}},
        {"kept by an earlier run", {{Keep::earlierRun, 3, "e"}}, {{3, {"e"}}, {4, {}}}},
    };
    // Returns the viewed external ids alone. The steps keep states of that kind and no other, so
    // the remaining three sets are expected to be empty.
    auto ask = [](archive2::ArchiveDb& archive, uint32_t parentId, bool consume) {
        TextSet viewed, unviewed, viewedUrls, unviewedUrls;
        archive.getDeferredViewedItemInfo(parentId, viewed, unviewed, viewedUrls, unviewedUrls, consume);
        EXPECT_TRUE(unviewed.empty() && viewedUrls.empty() && unviewedUrls.empty());
        return viewed;
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.what);
        // Each case has its own folder and so its own per-user file, which lets the count at the
        // end of the round cover the whole table.
        const std::string folder = dir.file(archive2_test::numbered("case", n));
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/archive.db";
        db = archive2::createArchiveDb(tools::FilePath(path));
        // Asking first is what each case builds on: from here on the channels are known to have
        // nothing deferred, and a state kept later has to overcome that.
        for (uint32_t parentId : {3u, 4u}) EXPECT_EQ(ask(*db, parentId, true), TextSet{});
        for (const Step& step : c.kept) {
            const TextSet texts{step.text};
            switch (step.how) {
                case Keep::here:
                    db->saveDeferredViewedItemInfo(step.parentId, texts, {}, {}, {});
                    break;
                case Keep::otherThread:
                case Keep::otherThreadSync:
                    // The thread is joined at once, so the steps run one after another and the
                    // variables captured by reference outlive it.
                    std::thread([&] {
                        auto other = archive2::ArchiveDb::create(tools::FilePath(path));
                        if (step.how == Keep::otherThread)
                            other->saveDeferredViewedItemInfo(step.parentId, texts, {}, {}, {});
                        else  // no such item yet: the state waits for it
                            other->applySyncedViewedStates({{step.parentId, texts, {}, {}, {}}});
                    }).join();
                    break;
                case Keep::earlierRun:
                    // Written by a run before this process: only a new start
                    // reads the file's rows again.
                    archive2::internal::resetViewedItemCacheClaim();
                    // Type 0 is the kind that ask gets back as viewed external ids.
                    db->getUserConn().exec("INSERT INTO deferred_viewed_items VALUES ( " +
                                           std::to_string(step.parentId) + " , 0 , '" + step.text + "' )");
                    break;
            }
        }
        for (const auto& [parentId, texts] : c.found) {
            // Read without consuming, then consumed, then asked again: the first two must give the
            // same texts and the third none.
            EXPECT_EQ(ask(*db, parentId, false), texts) << "channel " << parentId;
            EXPECT_EQ(ask(*db, parentId, true), texts) << "channel " << parentId;
            EXPECT_EQ(ask(*db, parentId, true), TextSet{}) << "channel " << parentId << ", asked again";
        }
        EXPECT_EQ(count("SELECT count(*) FROM deferred_viewed_items"), 0u);
        // Consumed, then kept again: found again.
        db->saveDeferredViewedItemInfo(3, {"again"}, {}, {}, {});
        // The channel was just asked and had nothing left, which must not hide a state that is
        // kept after that.
        EXPECT_EQ(ask(*db, 3, true), TextSet{"again"});
    }
}

// A channel that had none is not read again: a row put in behind the
// archive's back stays unseen until the process starts again.
TEST_F(ViewedItems, AChannelWithoutDeferredStatesIsNotReadAgain) {
    // Does not consume, so the row put in by hand is still in the file for the last question.
    auto ask = [&] {
        TextSet viewed, unviewed, viewedUrls, unviewedUrls;
        db->getDeferredViewedItemInfo(3, viewed, unviewed, viewedUrls, unviewedUrls, false);
        return viewed;
    };
    EXPECT_EQ(ask(), TextSet{});
    db->getUserConn().exec("INSERT INTO deferred_viewed_items VALUES ( 3 , 0 , 'behind' )");
    // A row no channel id can name is passed over when the rows are read.
    db->getUserConn().exec("INSERT INTO deferred_viewed_items VALUES ( -1 , 0 , 'odd' )");
    EXPECT_EQ(ask(), TextSet{});
    // Dropping the claim stands for a new start of the process: the same db object then reads the
    // file's rows again and finds the one it had not seen.
    archive2::internal::resetViewedItemCacheClaim();
    EXPECT_EQ(ask(), TextSet{"behind"});
}

// Threads keep states while the update thread consumes them: each state
// is applied exactly once, none is lost to a consume that ran meanwhile.
TEST_F(ViewedItems, DeferredStatesKeptWhileConsumedAreAppliedOnce) {
    // The writers wait for each other's transactions, as the program's do.
    struct BusyTimeout {
        // The timeout is a default for the whole process. The member takes the old value before
        // the constructor's body changes it, and the destructor restores it however the test ends.
        float before = xsqlite::getDefaultBusyTimeout();
        BusyTimeout() { xsqlite::setDefaultBusyTimeout(120); }
        ~BusyTimeout() { xsqlite::setDefaultBusyTimeout(before); }
    } busyTimeout;
    // Opened again to take the timeout.
    db = archive2::ArchiveDb::create(tools::FilePath(archivePath()));
    constexpr int kThreads = 3;
    constexpr int kEach = 40;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto other = archive2::ArchiveDb::create(tools::FilePath(archivePath()));
            for (int i = 0; i < kEach; ++i) {
                // Each text occurs once over all threads: a0 to a39, b0 to b39 and c0 to c39. That
                // lets a lost or doubled state be told by its name.
                const TextSet texts{archive2_test::numbered(t == 0 ? "a" : t == 1 ? "b" : "c", i)};
                // Odd numbers are deferred directly and even ones come through the sync call. The
                // archive has no items, so those find no match and are deferred as well. The
                // channels go round 3, 4, 5.
                if (i % 2)
                    other->saveDeferredViewedItemInfo(3 + i % 3, texts, {}, {}, {});
                else
                    other->applySyncedViewedStates({{static_cast<uint32_t>(3 + i % 3), texts, {}, {}, {}}});
            }
            // Counted down after the thread's last write, so the consuming loop goes on while
            // states may still be added.
            --running;
        });
    }
    // A multiset, so that a state handed out twice is in it twice and breaks the comparison; a
    // plain set would hide it.
    std::multiset<std::string> applied;
    auto consume = [&] {
        for (uint32_t parentId : {3u, 4u, 5u}) {
            TextSet viewed, unviewed, viewedUrls, unviewedUrls;
            db->getDeferredViewedItemInfo(parentId, viewed, unviewed, viewedUrls, unviewedUrls, true);
            applied.insert(viewed.begin(), viewed.end());
        }
    };
    while (running > 0) consume();
    for (std::thread& t : threads) t.join();
    // Picks up what the threads kept after the last pass of the loop had already asked their
    // channel.
    consume();
    std::multiset<std::string> kept;
    for (const char* prefix : {"a", "b", "c"})
        for (int i = 0; i < kEach; ++i) kept.insert(archive2_test::numbered(prefix, i));
    // All 3 * 40 = 120 texts have to be there exactly once.
    EXPECT_EQ(applied, kept);
    EXPECT_EQ(count("SELECT count(*) FROM deferred_viewed_items"), 0u);
}

TEST_F(ViewedItems, UnviewedCountsFollowWindowRestrictionAndRevisions) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::set<uint32_t> all;
    // The first 10 of the 80 items are 30 days old, the rest are from now. They get the secondary
    // ids s1 to s80 in order of creation.
    for (int i = 0; i < 80; ++i) all.insert(addItem(2, "", "u", "", i < 10 ? now - 30 * 86400 : now));
    const uint32_t old = *all.begin();
    // A newer revision of the third item (whose secondary id is "s3").
    addItem(2, "", "u", "s3");
    struct Case {
        const char* what;
        int32_t window;
        bool latest;
        uint32_t expected;
    };
    // The window has three meanings: 0 counts all unviewed items, a negative number caps the
    // count, and a positive one is an age in days. There are 81 items with the extra revision; 7
    // days leave out the 10 old ones, which gives 71, and a cap of 500 changes nothing.
    const Case cases[] = {
        {"all", 0, false, 81},
        {"capped", -50, false, 50},
        {"cap above count", -500, false, 81},
        {"last 7 days", 7, false, 71},
    };
    for (const Case& c : cases) EXPECT_EQ(db->countUnviewedItems(2, c.window, c.latest, nullptr), c.expected) << c.what;
    // Marks the first two items, so 81 - 2 = 79 remain. Neither of them is the third item, whose
    // two revisions are still unviewed for the next count.
    db->markItemsAsViewed({old, *std::next(all.begin())});
    EXPECT_EQ(db->countUnviewedItems(2, 0, false, nullptr), 79u);
    // Only the newest revision of the third item counts.
    EXPECT_EQ(db->countUnviewedItems(2, 0, true, nullptr), 78u);
    // Of these two ids the first is viewed and the last is not, so one is counted.
    const ItemIdSet restrict {old, *std::prev(all.end())};
    EXPECT_EQ(db->countUnviewedItems(2, 0, false, & restrict), 1u);
    // An empty restriction allows no item and gives 0, whereas a null pointer means no
    // restriction.
    const ItemIdSet none;
    EXPECT_EQ(db->countUnviewedItems(2, 0, false, &none), 0u);
}

TEST_F(ViewedItems, ViewedItemsOfTheLastFeed) {
    const uint32_t a = addItem(8, "a", "u");
    const uint32_t b = addItem(8, "b", "u");
    const uint32_t c = addItem(8, "c", "u");
    addFeed(8, {a});
    addFeed(8, {b, c});
    // Item a is viewed but belongs to the earlier feed, and b is in the last feed but not viewed.
    // Just c meets both conditions.
    db->markItemsAsViewed({a, c});
    ItemIdSet viewed;
    db->getViewedItemsInLastFeed(8, viewed);
    EXPECT_EQ(viewed, ItemIdSet{c});
    ItemIdSet none;
    // A channel without a feed gives no items and no error.
    db->getViewedItemsInLastFeed(99, none);
    EXPECT_TRUE(none.empty());
}

class NewItems : public ArchiveTest {
protected:
    // Reads the table itself rather than calling getNewItems, so the result shows what was really
    // written.
    ItemIdSet rowsOf(uint32_t parentId) {
        ItemIdSet ids;
        xsqlite::Statement s(std::string("SELECT item_id FROM new_items WHERE parent_id = ") + std::to_string(parentId),
                             &db->getUserConn());
        while (s.fetch()) ids.insert(s.getColumnUnsignedLongData(0));
        return ids;
    }
};

TEST_F(NewItems, SavedSetsReplaceTheChannelsRows) {
    db->saveNewItems(101, {1, 2, 3});
    EXPECT_EQ(rowsOf(101), (ItemIdSet{1, 2, 3}));
    db->saveNewItems(101, {2, 4});
    EXPECT_EQ(rowsOf(101), (ItemIdSet{2, 4}));
    // A set answered from the database is added to what the caller passes in, so the 77 stays.
    ItemIdSet newItems{77};
    db->getNewItems(101, newItems);
    EXPECT_EQ(newItems, (ItemIdSet{2, 4, 77}));
    // Saving an empty set removes the channel's rows. Channel 0 is no channel, and a set saved for
    // it is dropped without an error.
    db->saveNewItems(101, {});
    EXPECT_TRUE(rowsOf(101).empty());
    db->saveNewItems(0, {5});
    EXPECT_TRUE(rowsOf(0).empty());
}

// Added rows are written several to a statement: every count of them (on
// either side of the statements' sizes, among rows the channel holds
// already) gives each id once, written in ascending order.
TEST_F(NewItems, EveryCountOfAddedRowsIsWrittenWholeInOrder) {
    // The second argument is how many ids there are, not the last id: range(5, 20) runs from 5 to
    // 24.
    const auto range = [](uint32_t from, uint32_t count) {
        ItemIdSet ids;
        for (uint32_t n = 0; n < count; ++n) ids.insert(from + n);
        return ids;
    };
    struct Case {
        ItemIdSet present;
        ItemIdSet saved;
    } cases[] = {
        {{}, range(1, 1)},          {{}, range(1, 3)},         {{}, range(1, 4)},          {{}, range(1, 5)},
        {{}, range(1, 15)},         {{}, range(1, 16)},        {{}, range(1, 17)},         {{}, range(1, 20)},
        {{}, range(1, 21)},         {{}, range(1, 25)},        {{}, range(1, 37)},         {{}, range(1, 100)},
        {range(1, 10), range(1, 30)}, {{2, 7, 19}, range(1, 25)}, {range(5, 20), range(1, 50)},
    };
    uint32_t parent = 200;
    for (const Case& c : cases) {
        ++parent;
        // Rows saved beforehand make the second save add to a channel that already holds some of
        // the ids.
        if (!c.present.empty()) db->saveNewItems(parent, c.present);
        db->saveNewItems(parent, c.saved);
        EXPECT_EQ(rowsOf(parent), c.saved) << "channel " << parent << ", " << c.saved.size() << " ids";
        std::vector<uint32_t> added;
        xsqlite::Statement s("SELECT item_id FROM new_items WHERE parent_id = " + std::to_string(parent) +
                                 " ORDER BY rowid",
                             &db->getUserConn());
        while (s.fetch()) added.push_back(s.getColumnUnsignedLongData(0));
        // Rows that were there keep their place and the missing ids follow in ascending order.
        // With 2, 7, 19 present and 1 to 25 saved, the order is 2, 7, 19, 1, 3, 4 and so on.
        // Rewriting the whole set would give 1, 2, 3 instead.
        std::vector<uint32_t> expected(c.present.begin(), c.present.end());
        for (uint32_t id : c.saved)
            if (c.present.count(id) == 0) expected.push_back(id);
        EXPECT_EQ(added, expected) << "channel " << parent;
    }
}

TEST_F(NewItems, ASavedSetReplacesRowsOthersChangedMeanwhile) {
    db->saveNewItems(104, {1, 2, 3});
    db->saveNewItems(105, {1, 9});
    // Rows the last save did not write, and rows it wrote gone.
    db->getUserConn().exec("DELETE FROM new_items WHERE parent_id = 104 AND item_id = 2");
    // The table now holds 1, 3, 8 while the last save wrote 1, 2, 3. The next save has to bring 2
    // back and remove 8, so it cannot work out its changes from the last written set alone.
    db->getUserConn().exec("INSERT INTO new_items VALUES ( 104 , 8 )");
    struct Case {
        ItemIdSet saved;
    } cases[] = {{{1, 2, 3, 4}}, {{3, 4, 5}}, {{5}}, {{}}, {{6, 7}}};
    for (const Case& c : cases) {
        db->saveNewItems(104, c.saved);
        EXPECT_EQ(rowsOf(104), c.saved);
        EXPECT_EQ(rowsOf(105), (ItemIdSet{1, 9})) << "another channel's rows stay";
    }
}

TEST_F(NewItems, SetsSavedTogetherAreWrittenOnceAndCountAsSaved) {
    db->saveNewItems(106, {1, 2});
    db->saveNewItems(107, {5});
    // One call with a set that grew, one that is unchanged, one for a channel without rows, and
    // one for channel 0, which is left out.
    db->saveNewItemSets({{106, {1, 2, 3}}, {107, {5}}, {108, {7, 8}}, {0, {9}}});
    EXPECT_EQ(rowsOf(106), (ItemIdSet{1, 2, 3}));
    EXPECT_EQ(rowsOf(107), (ItemIdSet{5}));
    EXPECT_EQ(rowsOf(108), (ItemIdSet{7, 8}));
    EXPECT_TRUE(rowsOf(0).empty());
    // The channels' own saves of the same sets find them written.
    db->getUserConn().exec("DELETE FROM new_items WHERE parent_id IN ( 106 , 108 )");
    db->saveNewItems(106, {1, 2, 3});
    db->saveNewItems(108, {7, 8});
    EXPECT_TRUE(rowsOf(106).empty());
    EXPECT_TRUE(rowsOf(108).empty());
    db->saveNewItems(108, {8});
    EXPECT_EQ(rowsOf(108), (ItemIdSet{8}));

    // Without the record of what was written every save writes its own
    // set, and the sets saved together are left to them.
    archive2::setDisableSaveNewItemsCheck(true);
    db->saveNewItemSets({{109, {1}}});
    EXPECT_TRUE(rowsOf(109).empty());
    db->saveNewItems(109, {1});
    archive2::setDisableSaveNewItemsCheck(false);
    EXPECT_EQ(rowsOf(109), (ItemIdSet{1}));
}

TEST_F(NewItems, ASetIsWrittenWhileAFeedSaveHoldsTheSharedArchive) {
    // The archive update thread's connection, in the middle of a feed save.
    xsqlite::DatabaseConn feedSave{tools::FilePath(archivePath())};
    // The insert below takes SQLite's write lock on the archive, and the transaction holds it
    // until the commit. The save in between goes to the per-user file and must not wait for that
    // lock.
    feedSave.beginTransaction();
    feedSave.exec(
        "INSERT INTO item ( secondary_item_id , parent_id , item_url , time_created ) VALUES ( 's' , 103 , "
        "'http://127.0.0.1/1' , 1 )");
    db->saveNewItems(103, {5, 6});
    EXPECT_EQ(rowsOf(103), (ItemIdSet{5, 6}));
    feedSave.commitTransaction();
}

TEST_F(NewItems, AnUnchangedSetIsNotWrittenAgainButAFailedWriteIs) {
    db->saveNewItems(102, {1, 2});
    // Taking the rows away makes a skipped save visible: had the same set been written again, they
    // would be back.
    db->getUserConn().exec("DELETE FROM new_items WHERE parent_id = 102");
    db->saveNewItems(102, {1, 2});
    EXPECT_TRUE(rowsOf(102).empty()) << "the same set again is skipped";

    // Renaming the table makes the write fail. The set must not be recorded as written by then, or
    // the same save after the table is back would be skipped and lost.
    db->getUserConn().exec("ALTER TABLE new_items RENAME TO gone");
    EXPECT_ANY_THROW(db->saveNewItems(102, {3}));
    db->getUserConn().exec("ALTER TABLE gone RENAME TO new_items");
    db->saveNewItems(102, {3});
    EXPECT_EQ(rowsOf(102), ItemIdSet{3}) << "a failed write is not remembered as done";
}

// The record of the last written set decides whether a save writes: a set
// taken for the recorded one is a save lost, so every set that differs from
// it (by an id at a run's edge, between runs, at the ends of the id range,
// across the record's byte boundaries) is written, and only the same one is
// skipped.
TEST_F(NewItems, OnlyTheSameSetAsTheLastWrittenIsSkipped) {
    // Here the second argument is the last id, included in the set. The counter has 64 bits
    // because a 32-bit one would wrap to 0 after 4294967295 and the loop would not end.
    const auto range = [](uint32_t from, uint32_t to) {
        ItemIdSet ids;
        for (uint64_t id = from; id <= to; ++id) ids.insert(static_cast<uint32_t>(id));
        return ids;
    };
    const auto join = [](ItemIdSet a, const ItemIdSet& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const uint32_t top = 4294967295u;
    // Each case saves written and then next. Some pairs are equal, the others differ by little:
    // joining 1 to 12 with 14 to 25 leaves out just 13. The values 128, 16384 and 2097152 are 2^7,
    // 2^14 and 2^21, where a number stored in groups of 7 bits grows by a byte.
    struct Case {
        ItemIdSet written;
        ItemIdSet next;
    } cases[] = {
        {range(1, 25), range(1, 25)},
        {range(1, 25), range(1, 24)},
        {range(1, 25), range(2, 25)},
        {range(1, 25), range(1, 26)},
        {range(1, 25), join(range(1, 12), range(14, 25))},
        {range(1, 25), range(1001, 1025)},
        {range(1, 25), {}},
        {{}, {}},
        {{}, {1}},
        {{1, 3, 5}, {1, 3, 5}},
        {{1, 3, 5}, {1, 2, 3, 5}},
        {{1, 3, 5}, {1, 3, 4}},
        {{1, 3, 5}, {1, 3, 5, 6}},
        {range(100, 300), range(100, 300)},
        {range(100, 300), range(100, 299)},
        {range(100, 300), range(101, 300)},
        {{127, 128}, {127, 128}},
        {{127, 128}, {127, 129}},
        {{16383, 16384, 2097152}, {16383, 16384, 2097152}},
        {{16383, 16384, 2097152}, {16383, 16384, 2097153}},
        {range(top - 2, top), range(top - 2, top)},
        {range(top - 2, top), range(top - 2, top - 1)},
        {{top}, {top}},
        {{top}, {1, top}},
        {{1, top}, {1, top}},
        {{1, top}, {2, top}},
    };
    uint32_t parent = 400;
    for (const Case& c : cases) {
        ++parent;
        db->saveNewItems(parent, c.written);
        ASSERT_EQ(rowsOf(parent), c.written) << "channel " << parent;
        // Emptying the table behind the archive's back separates the two outcomes: after a skipped
        // save the channel has no rows, after a write it has those of next.
        db->getUserConn().exec("DELETE FROM new_items WHERE parent_id = " + std::to_string(parent));
        db->saveNewItems(parent, c.next);
        EXPECT_EQ(rowsOf(parent), c.written == c.next ? ItemIdSet{} : c.next)
            << "channel " << parent << ": " << c.written.size() << " ids written, " << c.next.size() << " next";
    }
}

// A deleted item drops the record of every set that held it (the same set
// saved again is written), and only of those.
TEST_F(NewItems, ADeletedItemDropsTheRecordsOfTheSetsThatHeldIt) {
    // The value held tells whether deleted shares an id with written. The sets are the runs 10 to
    // 12 and 20 to 21, and the deleted ids lie at their ends, inside, in the gap and outside.
    struct Case {
        ItemIdSet written;
        ItemIdSet deleted;
        bool held;
    } cases[] = {
        {{10, 11, 12, 20, 21}, {10}, true},  {{10, 11, 12, 20, 21}, {12}, true},
        {{10, 11, 12, 20, 21}, {11}, true},  {{10, 11, 12, 20, 21}, {21}, true},
        {{10, 11, 12, 20, 21}, {13}, false}, {{10, 11, 12, 20, 21}, {9}, false},
        {{10, 11, 12, 20, 21}, {22}, false}, {{10, 11, 12, 20, 21}, {5, 15, 30}, false},
        {{10, 11, 12, 20, 21}, {5, 15, 20}, true}, {{}, {1}, false},
    };
    uint32_t parent = 500;
    for (const Case& c : cases) {
        ++parent;
        db->saveNewItems(parent, c.written);
        // The record shows through the save that follows. Deleting 13 hits the gap, so the record
        // stays, the same set is skipped and the emptied table stays empty. Deleting 5, 15 and 20
        // hits 20, so the set is written again.
        db->cleanUpAfterDeletedItems(c.deleted);
        db->getUserConn().exec("DELETE FROM new_items WHERE parent_id = " + std::to_string(parent));
        db->saveNewItems(parent, c.written);
        EXPECT_EQ(rowsOf(parent), c.held ? c.written : ItemIdSet{}) << "channel " << parent;
    }
}

TEST_F(NewItems, PreloadedSetsServeOnceThenTheDatabaseAnswers) {
    addFeed(201, {});
    addFeed(202, {});
    db->saveNewItems(201, {10, 11});
    // Reads the sets into memory. The rows of channel 201 are deleted right after it, so the first
    // answer below can come from nowhere else.
    db->preloadNewItems();
    db->getUserConn().exec("DELETE FROM new_items WHERE parent_id = 201");
    // A preloaded set replaces the caller's: the 99 is gone afterwards. This differs from an
    // answer out of the database, which is added to the set.
    ItemIdSet first{99};
    db->getNewItems(201, first);
    EXPECT_EQ(first, (ItemIdSet{10, 11}));
    ItemIdSet again;
    // The preloaded set was used up by the first call, so this one reads the table, where the rows
    // are gone.
    db->getNewItems(201, again);
    EXPECT_TRUE(again.empty());
    // Channel 202 has no new items, and its first answer still clears the 5 out of the caller's
    // set.
    ItemIdSet empty{5};
    db->getNewItems(202, empty);
    EXPECT_TRUE(empty.empty());
}

TEST_F(NewItems, AServiceNeitherReadsNorWritesThem) {
    archive2::setServiceMode(true);
    db->saveNewItems(301, {1});
    ItemIdSet items;
    // A row put in by hand tests both directions: in service mode it must not be read, and it must
    // be the channel's one row, since the save of item 1 writes nothing.
    db->getUserConn().exec("INSERT INTO new_items VALUES ( 301 , 2 )");
    db->getNewItems(301, items);
    archive2::setServiceMode(false);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(rowsOf(301), ItemIdSet{2});
}

TEST_F(ViewedItems, DeletedItemsLeaveNoViewedOrNewStateBehind) {
    const uint32_t a = addItem(7, "a", "u");
    const uint32_t b = addItem(7, "b", "u");
    db->markItemsAsViewed({a, b});
    db->saveNewItems(7, {a, b});
    // Runs the clean-up alone; the items stay in the archive. It has to remove the viewed row, the
    // new row and the cached state of b, and leave those of a.
    db->cleanUpAfterDeletedItems({b});
    EXPECT_TRUE(hasViewedRow(a));
    EXPECT_FALSE(hasViewedRow(b));
    EXPECT_EQ(count(std::string("SELECT count(*) FROM new_items WHERE item_id = ") + std::to_string(b)), 0u);
    EXPECT_FALSE(db->isViewedItem(b));
    expectCacheAgrees({a, b});
    // The same set saved again is written: the deleted row is back.
    db->saveNewItems(7, {a, b});
    EXPECT_EQ(count("SELECT count(*) FROM new_items WHERE parent_id = 7"), 2u);
}

TEST_F(ViewedItems, DeletingAChannelsContentDropsItsPerUserState) {
    const uint32_t a = addItem(12, "a", "u");
    const uint32_t b = addItem(12, "b", "u");
    const uint32_t kept = addItem(13, "c", "u");
    addFeed(12, {a, b});
    db->markItemsAsViewed({a, b, kept});
    db->saveNewItems(12, {a, b});
    // Here the archive deletes the items and is expected to clean up after them itself, without a
    // separate call. The viewed item of channel 13 shows that other channels are not touched.
    db->deleteContentForParent(12);
    EXPECT_FALSE(hasViewedRow(a) || hasViewedRow(b));
    EXPECT_TRUE(hasViewedRow(kept));
    EXPECT_EQ(count("SELECT count(*) FROM new_items"), 0u);
    EXPECT_FALSE(db->isViewedItem(a));
    // A new item that is given a freed id starts unviewed.
    const uint32_t reused = addItem(12, "new", "u");
    EXPECT_FALSE(db->isViewedItem(reused));
    expectCacheAgrees({a, b, kept, reused});
}

TEST_F(ViewedItems, ViewedInfoForSync) {
    // The spaces around the URL are stored as given and have to be trimmed in the information for
    // the sync.
    const uint32_t a = addItem(11, "ea", "  http://a/ ");
    addItem(11, "", "http://b/");
    db->markItemAsViewed(a);
    std::vector<archive2::ViewedItemInfo> info;
    db->getViewedItemInfo(11, "Channel", 0, false, info);
    // An ASSERT, as the lines below index both entries.
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].url, "http://a/");
    EXPECT_EQ(info[0].externalItemId, "ea");
    EXPECT_TRUE(info[0].isViewed);
    // The second item's external id is NULL in the table and comes back as an empty text.
    EXPECT_EQ(info[1].externalItemId, "");
    EXPECT_FALSE(info[1].isViewed);
}

}  // namespace
