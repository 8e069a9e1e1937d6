/*
 * Tests a channel's desktop settings: which items are new or unviewed, and how the settings are
 * read, copied and saved. The tracking tests use a real archive database in a temporary folder,
 * while callbacks in a services object take the place of the surrounding program and carry out
 * marks at once. Settings objects find that services object through a global setter, so it is set
 * before they are used and reset afterwards. Several objects over one owner and store tell apart
 * what is persisted and what one object merely caches. The remaining tests need no archive: they
 * compare the id set with a plain set and run settings through in-memory stores.
 */
#include "shared/channelDesktopSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive2/archiveDb.h"
#include "config/store.h"
#include "testing/tempDir.h"

namespace shared {
namespace {

// Answers for channel 1, the parent id the fixture gives its feed; with another id the settings
// would look for items where there are none. The other answers are fixed, apart from the two
// public fields.
class FakeOwner : public ChannelDesktopOwner {
public:
    uint32_t getLocalChannelId() const override { return 1; }
    std::string getLogName() const override { return "\"Fake\""; }
    config::Store* getOwnerStore() const override { return store; }
    bool showRevisedItemsSeparately() const override { return true; }
    int32_t getShowFeedItemsMode() const override { return mode; }
    int32_t getShowFeedItemsWindow() const override { return 0; }
    bool getShowCompactChannelSummary() const override { return false; }
    std::set<std::string> getChannelFolderIds() const override { return {}; }
    // Not owned: the fixture points it at its own store, which stands for the channel file.
    config::Store* store = nullptr;
    // Tests change this while settings objects exist, and clear the cached count so that the new
    // mode is used.
    int32_t mode = 0;
};

// A per-user archive with channel 1 holding `count` items, and services
// that record what would go to the archive worker.
class DesktopTrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        archive::DatabaseConn::registerSqlFunctions();
        db = archive2::createArchiveDb(tools::FilePath(dir.file("archive.db")));
        auto feed = std::make_unique<archive::Feed>();
        feed->setParentId(1);
        feed->setTimeCreated(1700000000);
        // Six items that differ in URL, secondary id and body, so that they are stored as six. The
        // secondary id, s0 to s5, is what a later revision shares with its original.
        for (int i = 0; i < 6; ++i) {
            auto item = std::make_unique<archive::Item>();
            item->setUrl("http://example.com/" + std::to_string(i));
            item->setSecondaryItemId("s" + std::to_string(i));
            item->addContent(std::make_unique<archive::ItemContent>("body " + std::to_string(i), "text/html", "en"));
            item->setFingerprint(item->calcFingerprint());
            feed->getItems().add(std::move(item));
        }
        archive::ItemRefList saved;
        // The save gives back the stored items with their archive ids. Only the ids are copied
        // out, as the feed goes away at the end of SetUp.
        db->saveFeed(*feed, &saved, nullptr, nullptr, true);
        for (archive::Item* item : saved) ids.push_back(item->getItemId());
        // Later code indexes ids by item number without a check, so a short list has to stop the
        // test here.
        ASSERT_EQ(ids.size(), 6u);
        // The lambdas capture the fixture and read its fields when called, so a test can flip
        // pending or debug after SetUp. It also means that they must not outlive the fixture,
        // which TearDown sees to.
        ChannelDesktopServices services;
        services.archive = [this] { return db.get(); };
        // Counts the request, then applies it straight to the database, so that a count made right
        // after it sees the marks. A request to unmark is counted but not carried out.
        services.markItemsViewed = [this](ChannelDesktopSettings&, const FeedItemIdSet& set, bool viewed) {
            ++markRequests;
            if (viewed) db->markItemsAsViewed(set);
        };
        services.markItemViewed = [this](ChannelDesktopSettings&, uint32_t id, bool viewed, bool) {
            ++markRequests;
            if (viewed) db->markItemAsViewed(id);
        };
        services.isCountUnviewedPending = [this](const ChannelDesktopSettings&) { return pending; };
        services.debugBool = [this](const std::string& key) { return debug.count(key) != 0; };
        setChannelDesktopServices(services);
        owner.store = &store;
    }
    void TearDown() override { setChannelDesktopServices(ChannelDesktopServices()); }

    // Builds bare items that carry just the two ids, as if they had arrived for the stored items
    // at those indexes. The fixture keeps them in owned, so the raw pointers stay good until the
    // test ends.
    std::vector<const archive::Item*> itemsWithIds(std::initializer_list<size_t> indexes) {
        std::vector<const archive::Item*> out;
        for (size_t i : indexes) {
            auto item = std::make_unique<archive::Item>();
            item->setItemId(ids[i]);
            item->setSecondaryItemId("s" + std::to_string(i));
            out.push_back(item.get());
            owned.push_back(std::move(item));
        }
        return out;
    }

    testing_support::TempDir dir;
    std::unique_ptr<archive2::ArchiveDb> db;
    // The archive id of item i stands at index i; tests speak of items by that index.
    std::vector<uint32_t> ids;
    std::vector<std::unique_ptr<archive::Item>> owned;
    config::MemoryStore store;
    FakeOwner owner;
    // Counts calls to the two mark services, not the items in them.
    int markRequests = 0;
    bool pending = false;
    // The names of the debug switches that are on.
    std::set<std::string> debug;
};

// Follows one set of new items through arrival, reload, marking, deletion and clearing. One object
// makes the changes and others, loaded from the store, show what was persisted.
TEST_F(DesktopTrackingTest, NewItemsSurviveALoadAndCountAfterMarks) {
    ChannelDesktopSettings settings(&owner);
    settings.addNewFeedItems(itemsWithIds({0, 1}), 1234);
    // Item 1 comes a second time: the set grows by item 2 alone, while the time moves on to the
    // later arrival.
    settings.addNewFeedItems(itemsWithIds({1, 2}), 1300);
    EXPECT_EQ(settings.getNewFeedItems(), (FeedItemIdSet{ids[0], ids[1], ids[2]})) << "an id arrives once";
    EXPECT_EQ(settings.getLastNewItemTime(), 1300);
    EXPECT_TRUE(settings.hasNewContent());

    // No save was called, so what this object finds was written when the items were added.
    ChannelDesktopSettings reloaded(&owner);
    reloaded.load(store);
    EXPECT_EQ(reloaded.getNewFeedItems().size(), 3u) << "kept in the per-user archive";
    EXPECT_EQ(reloaded.getLastNewItemTime(), 1300);

    // In mode 0 the count covers the whole channel, new or not, hence 6 and not 3.
    EXPECT_EQ(reloaded.getUnviewedFeedItemCount(false), 6);
    settings.markFeedItemsAsViewed({ids[0], ids[1]}, true);
    // The marks went through the other object, and this one still answers from its own cache. Once
    // cleared it counts again: 6 less the 2 marked gives 4.
    EXPECT_EQ(reloaded.getUnviewedFeedItemCount(false), 6) << "cached until cleared";
    reloaded.clearCachedUnviewedCount();
    EXPECT_EQ(reloaded.getUnviewedFeedItemCount(false), 4);
    EXPECT_TRUE(reloaded.hasUnviewedNewItems()) << "item 2 is new and unviewed";
    settings.markFeedItemAsViewed(ids[2], true, false, false);
    EXPECT_FALSE(reloaded.hasUnviewedNewItems()) << "every new item is viewed, though the set is not empty";

    owner.mode = 2;  // new unviewed only: every new item is viewed
    // The cached 4 was counted in mode 0 and has to go. In mode 2 items 3 to 5 are unviewed but
    // not new, and items 0 to 2 new but viewed, so nothing is left to count.
    reloaded.clearCachedUnviewedCount();
    EXPECT_EQ(reloaded.getUnviewedFeedItemCount(false), 0);
    owner.mode = 0;

    // Deleted items leave the counts and the new-item rows.
    db->deleteContentForParent(1);
    reloaded.clearCachedUnviewedCount();
    EXPECT_EQ(reloaded.getUnviewedFeedItemCount(false), 0);
    // A new object reads the stored rows, not what an earlier object has in memory.
    ChannelDesktopSettings afterDelete(&owner);
    afterDelete.load(store);
    EXPECT_TRUE(afterDelete.getNewFeedItems().empty());
    EXPECT_FALSE(afterDelete.hasNewContent());

    // Clearing is persisted as well: the object loaded next finds no new items.
    reloaded.clearNewFeedItems(false);
    EXPECT_FALSE(reloaded.hasNewContent());
    ChannelDesktopSettings again(&owner);
    again.load(store);
    EXPECT_TRUE(again.getNewFeedItems().empty());
}

// A batch's new-item sets are made and written before each channel adds
// its items; the add then saves the set it was given only while that is
// still what the channel holds. A set cleared in between (a window opened)
// is written as it now stands, not as it was made.
TEST_F(DesktopTrackingTest, APresavedSetIsSavedOnlyWhileItIsTheChannelsSet) {
    struct Case {
        const char* name;
        bool clearedBetween;
        std::initializer_list<size_t> expected;
    };
    const Case cases[] = {{"as made", false, {0, 1, 2}}, {"cleared in between", true, {1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelDesktopSettings settings(&owner);
        // The cases share one archive, so the rows that the case before left are cleared first.
        settings.clearNewFeedItems(false);
        settings.addNewFeedItems(itemsWithIds({0}), 10);
        const std::vector<const archive::Item*> arrived = itemsWithIds({1, 2});
        // The same two items as above, in the form the presave takes. The entry below holds
        // pointers, so the settings object and this set have to live until the presave has run.
        const FeedItemIdSet arrivedIds{ids[1], ids[2]};
        std::vector<ChannelDesktopSettings::NewItemsPresave> adds(1);
        adds[0].settings = &settings;
        adds[0].arrived = &arrivedIds;
        ChannelDesktopSettings::presaveNewFeedItems(adds);
        ASSERT_TRUE(adds[0].set);
        // The presave joins what the channel holds, item 0, with what is arriving, items 1 and 2.
        // The settings object itself does not take in the arrivals until the add.
        EXPECT_EQ(*adds[0].set, (FeedItemIdSet{ids[0], ids[1], ids[2]}));
        if (c.clearedBetween) settings.clearNewFeedItems(false);
        // If the set was cleared in between, the channel holds items 1 and 2 after this call while
        // the presaved set still lists item 0. The two differ, so the channel's own set is what
        // must reach the file.
        settings.addNewFeedItems(arrived, 20, &*adds[0].set);
        FeedItemIdSet expected;
        for (size_t i : c.expected) expected.insert(ids[i]);
        EXPECT_EQ(settings.getNewFeedItems(), expected);
        ChannelDesktopSettings reloaded(&owner);
        // Read back through another object, because the fault this guards against would be in the
        // file and not in memory.
        reloaded.load(store);
        EXPECT_EQ(reloaded.getNewFeedItems(), expected) << "the per-user file holds the channel's set";
    }
    // Not tracked: nothing is made.
    debug.insert("DisableNewFeedItemTracking");
    ChannelDesktopSettings settings(&owner);
    const FeedItemIdSet arrivedIds{ids[3]};
    std::vector<ChannelDesktopSettings::NewItemsPresave> adds(1);
    adds[0].settings = &settings;
    adds[0].arrived = &arrivedIds;
    ChannelDesktopSettings::presaveNewFeedItems(adds);
    // With tracking switched off the optional stays empty, which is how a caller learns that there
    // is nothing to pass on to the add.
    EXPECT_FALSE(adds[0].set);
}

// Covers three cases in which little is to happen: tracking switched off, a count that is still
// pending, and a mark request without items.
TEST_F(DesktopTrackingTest, SwitchesPendingCountsAndEmptyMarks) {
    debug.insert("DisableNewFeedItemTracking");
    ChannelDesktopSettings settings(&owner);
    // With the switch on, the add leaves the set, the time and the store as they were.
    settings.addNewFeedItems(itemsWithIds({0}), 99);
    EXPECT_TRUE(settings.getNewFeedItems().empty());
    EXPECT_EQ(settings.getLastNewItemTime(), 0);
    EXPECT_EQ(store.findSection("Desktop Settings"), nullptr) << "the channel file is untouched";

    pending = true;
    // While a count is pending the answer is 0, but that is no real count and is not cached: the
    // cached value stays at -1, not known. Caching the 0 would hide the 6 found below.
    EXPECT_EQ(settings.getUnviewedFeedItemCount(true), 0);
    EXPECT_EQ(settings.getCachedUnviewedCount(), -1);
    pending = false;
    EXPECT_EQ(settings.getUnviewedFeedItemCount(true), 6);
    EXPECT_EQ(store.getInt("Desktop Settings", "CachedUnviewedFeedItemCount", -1), 6);

    settings.markFeedItemsAsViewed({}, true);
    // An empty set is dropped before it reaches the mark service.
    EXPECT_EQ(markRequests, 0);
}

// A revision arrives under a new item id and is matched with its story by the secondary id. It is
// new if the earlier revision was new, and gets marked as viewed if that one was viewed.
TEST_F(DesktopTrackingTest, RevisedItemsTakeTheStateOfTheirEarlierRevisions) {
    ChannelDesktopSettings settings(&owner);
    settings.addNewFeedItems(itemsWithIds({0}), 1);
    // Marked in the database directly, so that markRequests stays at 0 and later counts just what
    // the revision check asks for.
    db->markItemAsViewed(ids[1]);
    // Revisions 100 and 101 of the stories of items 0 and 1.
    auto revised = itemsWithIds({0, 1});
    // The helper hands out const pointers, but the items were made non-const, so changing them is
    // allowed. The ids change while s0 and s1 stay, which ties them to the stored items.
    const_cast<archive::Item*>(revised[0])->setItemId(100);
    const_cast<archive::Item*>(revised[1])->setItemId(101);
    settings.checkRevisedFeedItems(revised);
    EXPECT_TRUE(settings.isNewFeedItem(100)) << "its earlier revision was new";
    EXPECT_FALSE(settings.isNewFeedItem(101));
    EXPECT_EQ(markRequests, 1) << "the revision of a viewed item is marked viewed";
}

// In these calls the third argument is the show mode, the fifth the most items to load, with 0 for
// no such limit, and the sixth the id of a requested item. The result is the list together with a
// count for the channel, which can be larger than the list.
TEST_F(DesktopTrackingTest, DisplayRuleCapsExaminedItemsAndFindsTheRequestedOne) {
    ChannelDesktopSettings settings(&owner);
    db->markItemAsViewed(ids[0]);
    // Works on a copy of the services in force, so the fixture's callbacks stay in place when the
    // smaller cap is set.
    ChannelDesktopServices services = getChannelDesktopServices();
    services.maxChannelSummaryFeedItems = 3;
    setChannelDesktopServices(services);
    archive::ItemList items(true);
    int32_t count = 0;
    loadFeedItemsForDisplay(settings, *db, 1, 0, 0, 0, nullptr, nullptr, items, count);
    // Items beyond the cap are counted, not loaded: the count is the
    // channel's (it was the cap plus one, "Showing 3 of 4").
    EXPECT_EQ(count, static_cast<int32_t>(ids.size()));
    EXPECT_LE(items.size(), 3u);
    // The same list is used again and holds exactly 2 items afterwards, so a load replaces what
    // the list held and does not add to it.
    loadFeedItemsForDisplay(settings, *db, 0, 0, 2, 0, nullptr, nullptr, items, count);
    EXPECT_EQ(items.size(), 2u) << "maxItems caps what is loaded";
    EXPECT_EQ(count, static_cast<int32_t>(ids.size()));
    const uint32_t outside = ids[5];
    bool listed = false;
    for (const archive::Item* item : items.items()) listed |= item->getItemId() == outside;
    // The order in which items are picked is not fixed here, so item 5 may be among the two. If it
    // is not, requesting it by id must bring that item alone, with a count of 1.
    if (!listed) {
        loadFeedItemsForDisplay(settings, *db, 1, 0, 0, outside, nullptr, nullptr, items, count);
        // Asserted, as the next line reads the first entry.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items.at(0)->getItemId(), outside);
        EXPECT_EQ(count, 1);
    }
    loadFeedItemsForDisplay(settings, *db, 7, 0, 0, 0, nullptr, nullptr, items, count);
    EXPECT_TRUE(items.empty()) << "an unknown mode shows nothing";
}

// The channel's new items are kept as runs of consecutive ids: whatever
// order and repeats the ids come in (a run grown at either end, two runs
// joined by the id between them, ids at the ends of the range, more runs
// than the object holds in place), it answers as a set of them would.
TEST(NewItemIdSet, AnswersAsASetOfTheIdsWhateverTheirOrder) {
    // The largest 32-bit id. Next to it and to 0, looking for the neighbouring id by adding or
    // subtracting one would wrap around, which is why some cases sit at both ends.
    const uint32_t top = 4294967295u;
    // In 1, 3, 5, 7, 2, 6, 4 the 2 joins 1 and 3, the 6 joins 5 and 7, and the 4 makes it one run
    // from 1 to 7. The last case starts with nine runs of a single id and ends as one run from 2
    // to 18.
    const std::vector<std::vector<uint32_t>> cases = {
        {},
        {7},
        {1, 2, 3, 4},           // as a feed's items arrive
        {9, 3, 7, 3, 1, 9, 8},  // a revision of an older item, repeats
        {4000000000u, 0, 5, 4000000000u, 4},
        {8, 7, 6, 5},           // each id before the run
        {1, 3, 5, 7, 2, 6, 4},  // gaps of one filled: four runs become one
        {top, 0, top - 1, 1, top - 2},
        {10, 20, 30, 40, 50, 21, 19, 41, 39, 11, 9},
        {2, 4, 6, 8, 10, 12, 14, 16, 18, 3, 7, 11, 15, 5, 13, 9, 17},
    };
    for (const auto& ids : cases) {
        NewItemIdSet set;
        FeedItemIdSet model;
        // Insert reports whether the id was new, and it is compared after each id, so a repeat
        // that is taken for new shows at the point where it happens.
        for (uint32_t id : ids) EXPECT_EQ(set.insert(id), model.insert(id).second) << id;
        EXPECT_EQ(FeedItemIdSet(set), model);
        EXPECT_EQ(set.size(), model.size());
        EXPECT_EQ(set.empty(), model.empty());
        // The probes fall inside runs, right beside them and in gaps, where a wrong run boundary
        // would give another answer than the plain set.
        for (uint32_t probe : {0u, 1u, 2u, 6u, 7u, 8u, 9u, 12u, 19u, 22u, 4000000000u, top - 3, top - 1, top})
            EXPECT_EQ(set.count(probe), model.count(probe)) << probe;
        NewItemIdSet copy;
        copy = model;
        EXPECT_EQ(FeedItemIdSet(copy), model);
        const NewItemIdSet copied = set;  // as a settings object is copied
        EXPECT_EQ(FeedItemIdSet(copied), model);
        // Compared with a set as it stands: the same ids, not one short,
        // more, or another in a place.
        EXPECT_TRUE(set.equals(model));
        FeedItemIdSet other = model;
        // None of the cases contains top - 4 or top - 5, so each insert of one of them really adds
        // an id.
        other.insert(top - 4);
        EXPECT_FALSE(set.equals(other)) << "one more";
        // An empty set has no last id to take away.
        if (!model.empty()) {
            FeedItemIdSet shorter = model;
            shorter.erase(std::prev(shorter.end()));
            EXPECT_FALSE(set.equals(shorter)) << "one short";
            // One id removed and another put in: the size is the same as before, so comparing
            // sizes alone would not tell the two apart.
            FeedItemIdSet moved = shorter;
            moved.insert(top - 5);
            EXPECT_FALSE(set.equals(moved)) << "another in a place";
        }
        set.clear();
        EXPECT_TRUE(set.empty());
        // Several cases held 7, so this shows that clear drops the runs themselves and not just
        // the size.
        EXPECT_EQ(set.count(7), 0u);
    }
}

// Goes through loading from an empty store, loading with values missing or out of range, saving
// over older keys, and copying. The object with global defaults is passed by pointer and has to
// outlive its use, so the services are reset at the end.
TEST(ChannelDesktopSettingsStore, DefaultsRangesColumnsAndSortColumn) {
    ChannelDesktopSettings defaults(nullptr);
    defaults.setNotifyOnNewItem(true);
    defaults.setChannelWindowLayout(2);
    defaults.setMaxSideBarItems(9);
    ChannelDesktopServices services;
    services.globalDefaults = &defaults;
    setChannelDesktopServices(services);

    config::MemoryStore empty;
    ChannelDesktopSettings fresh(nullptr);
    fresh.load(empty);
    // Keys missing from the store take their value from the global defaults. The cached count and
    // the view width start at -1 instead, and the number of opens at 0.
    EXPECT_TRUE(fresh.getNotifyOnNewItem());
    EXPECT_EQ(fresh.getChannelWindowLayout(), 2);
    EXPECT_EQ(fresh.getMaxSideBarItems(), 9);
    EXPECT_EQ(fresh.getCachedUnviewedCount(), -1);
    EXPECT_EQ(fresh.getChannelItemViewWidth(), -1);
    EXPECT_EQ(fresh.getTotalChannelOpens(), 0);
    // A null list asks just whether there are workpads, without fetching their names.
    EXPECT_FALSE(fresh.getAutoAddNewItemsToWorkpads(nullptr));

    config::MemoryStore store;
    store.setVal("Desktop Settings", "ChannelWindowLayout", "7");
    // The names are separated by blanks, so this is read as two workpads and written back as the
    // same text.
    store.setVal("Desktop Settings", "AutoAddNewItemsToWorkpads", "Work Later");
    store.setVal("Item Pane Columns", "ColumnName-1", "Title");
    store.setVal("Item Pane Columns", "ItemMetadata-1", "title");
    // Column 2 has no ItemMetadata-2, and the columns end there: column 3 is complete but is not
    // loaded either.
    store.setVal("Item Pane Columns", "ColumnName-2", "Date");
    store.setVal("Item Pane Columns", "ColumnName-3", "Author");
    store.setVal("Item Pane Columns", "ItemMetadata-3", "author");
    store.setVal("Item Pane Columns", "IncludeGlobalItemPaneColumns", "-1");
    // The sign gives the direction and the number counts from 1, so -3 reads as index 2,
    // descending. It is accepted although one column was loaded: the number is not held against
    // the column list.
    store.setVal("Item Pane Columns", "SortColumn", "-3");
    ChannelDesktopSettings loaded(nullptr);
    loaded.load(store);
    EXPECT_EQ(loaded.getChannelWindowLayout(), 2) << "7 keeps the default";
    std::vector<std::string> workpads;
    EXPECT_TRUE(loaded.getAutoAddNewItemsToWorkpads(&workpads));
    EXPECT_EQ(workpads, (std::vector<std::string>{"Work", "Later"}));
    ASSERT_EQ(loaded.getItemPaneColumns().size(), 1u) << "column 2 has no metadata name";
    // Stored as -1, read as 1; the 3 further down also reads as 1, so a value other than 0 counts
    // as on.
    EXPECT_EQ(loaded.getIncludeGlobalItemPaneColumns(), 1);
    int32_t index = 0;
    bool ascending = true;
    ASSERT_TRUE(loaded.getSortColumn(index, ascending));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(ascending);
    loaded.save(store);
    // Saving removes the numbered keys beyond the current columns. If they stayed, a later load
    // could pick up columns that are no longer there.
    EXPECT_FALSE(store.hasKey("Item Pane Columns", "ColumnName-3")) << "rewritten with column 1 only";
    EXPECT_EQ(store.getVal("Desktop Settings", "AutoAddNewItemsToWorkpads", false, ""), "Work Later");

    // Column 0 does not exist when counting from 1, x1 has no sign, and the last two have no
    // number. The object held a sort column before, so the load also has to drop the old one.
    for (const char* text : {"+0", "x1", "", "-"}) {
        store.setVal("Item Pane Columns", "SortColumn", text);
        loaded.load(store);
        EXPECT_FALSE(loaded.getSortColumn(index, ascending)) << text;
    }
    // A layout of -1 is kept as it is, unlike the 7 above, which fell back to the default.
    store.setVal("Desktop Settings", "ChannelWindowLayout", "-1");
    store.setVal("Item Pane Columns", "IncludeGlobalItemPaneColumns", "3");
    loaded.load(store);
    EXPECT_EQ(loaded.getChannelWindowLayout(), -1);
    EXPECT_EQ(loaded.getIncludeGlobalItemPaneColumns(), 1);
    loaded.setSortColumn(-1, true);
    EXPECT_FALSE(loaded.getSortColumn(index, ascending));

    ChannelDesktopSettings copy(nullptr);
    copy.setItemPaneColumns({{"A", "a", 5}});
    copy.setLogStream(std::make_unique<std::ostringstream>());
    // With both flags false the target keeps its own columns, here A and not the Title column of
    // the source. The log stream it had is gone afterwards.
    copy.copyFrom(loaded, false, false);
    EXPECT_EQ(copy.getItemPaneColumns().size(), 1u);
    EXPECT_EQ(copy.getItemPaneColumns()[0].columnName, "A") << "columns are kept";
    EXPECT_FALSE(copy.hasLogStream());
    setChannelDesktopServices(ChannelDesktopServices());
}

// Gives the text of a whole saved file, columns included. Comparing complete texts also finds a
// stray key, which reading values one by one would miss.
std::string savedText(const ChannelDesktopSettings& settings) {
    config::MemoryStore store;
    settings.save(store);
    settings.saveItemPaneColumns(store);
    store.save(true);
    return store.savedText();
}

// The values few channels set, each alone: a fresh object holds the
// default, a set value reads back, goes with a copy and (when stored)
// through the file, and set back it leaves the file as a fresh object
// writes it.
TEST(ChannelDesktopSettingsStore, RarelySetValuesReadCopySaveAndLoadAsBefore) {
    using Change = std::function<void(ChannelDesktopSettings&, bool set)>;
    using Get = std::function<std::string(const ChannelDesktopSettings&)>;
    struct Case {
        const char* name;
        // False for a value that lives in the object alone and must leave no trace in the file.
        bool stored;
        Change change;
        Get get;
        std::string value;
    };
    const Case cases[] = {
        {"sound", true,
         [](ChannelDesktopSettings& s, bool set) {
             s.setNewItemSoundFile(tools::FilePath(set ? "/sounds/new.wav" : ""));
         },
         [](const ChannelDesktopSettings& s) { return s.getNewItemSoundFile().str(); }, "/sounds/new.wav"},
        {"workpads", true,
         [](ChannelDesktopSettings& s, bool set) {
             s.setAutoAddNewItemsToWorkpads(set ? std::vector<std::string>{"Work", "Later"}
                                                : std::vector<std::string>());
         },
         [](const ChannelDesktopSettings& s) {
             std::vector<std::string> workpads;
             s.getAutoAddNewItemsToWorkpads(&workpads);
             std::string joined;
             for (const std::string& name : workpads) joined += name + ";";
             return joined;
         },
         "Work;Later;"},
        {"columns", true,
         [](ChannelDesktopSettings& s, bool set) {
             s.setItemPaneColumns(set ? ItemPaneColumns{{"Title", "title", 120}} : ItemPaneColumns());
         },
         [](const ChannelDesktopSettings& s) {
             std::string joined;
             for (const ItemPaneColumn& c : s.getItemPaneColumns())
                 joined += c.columnName + "/" + c.itemMetadataName + "/" + std::to_string(c.width);
             return joined;
         },
         "Title/title/120"},
        {"sort column", true, [](ChannelDesktopSettings& s, bool set) { s.setSortColumn(set ? 2 : -1, false); },
         [](const ChannelDesktopSettings& s) {
             int32_t index = 0;
             bool ascending = true;
             if (!s.getSortColumn(index, ascending)) return std::string();
             return (ascending ? "+" : "-") + std::to_string(index);
         },
         "-2"},
        {"filters", false,
         [](ChannelDesktopSettings& s, bool set) {
             FeedItemFilters filters;
             if (set) {
                 filters.emplace_back();
                 filters.back().setCriteria("title", false, "cats", false);
             }
             s.setFeedItemFilters(filters);
         },
         [](const ChannelDesktopSettings& s) {
             const FeedItemFilters filters = s.getFeedItemFilters();
             return filters.empty() ? std::string() : filters.front().getSearchText();
         },
         "cats"},
    };
    // What an untouched object writes, the measure for the texts below.
    const std::string pristine = savedText(ChannelDesktopSettings(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelDesktopSettings s(nullptr);
        EXPECT_EQ(c.get(s), "");
        c.change(s, true);
        EXPECT_EQ(c.get(s), c.value);
        // A copy has to carry the value with it, the one that is not stored included.
        const ChannelDesktopSettings copy(s);
        EXPECT_EQ(c.get(copy), c.value);

        config::MemoryStore file;
        s.save(file);
        s.saveItemPaneColumns(file);
        ChannelDesktopSettings loaded(nullptr);
        loaded.load(file);
        EXPECT_EQ(c.get(loaded), c.stored ? c.value : "");
        if (!c.stored) {
            // The filter is still set at this point, yet the file is the same as that of a fresh
            // object.
            EXPECT_EQ(savedText(s), pristine);
        }

        // Putting the default back must also take away the key, not leave it behind with an empty
        // value. This is checked on the object that was set and again on the one that got its
        // value from the file.
        c.change(s, false);
        EXPECT_EQ(c.get(s), "");
        EXPECT_EQ(savedText(s), pristine);
        c.change(loaded, false);
        EXPECT_EQ(savedText(loaded), pristine);
    }
}

}  // namespace
}  // namespace shared
