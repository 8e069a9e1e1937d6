// Clean-up of a channel's archive content: all of it or what is older
// than a cut-off, the older revisions of revised items, old item history,
// and the offline copies of deleted items. The delete triggers collect the
// ids of deleted items and feeds; the callers pass them on to the stores
// that refer to them.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/databaseOps.h"
#include "tools/dateTime.h"
#include "tools/stat.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace archive {

namespace {

// Removes rows from the main archive in one transaction, commits, and then removes the matching
// offline copies in a second transaction on offlineConn_. Both deleteContentForParent variants
// share doDeleteContentForParent, while deleteOldItemRevisions picks its own victims; the two ways
// meet in retireItemIds, called before the commit, and in cleanUpAfterDeletedItems, called after
// it. Ids of deleted rows travel from the triggers through a shared DeletedIdSet, which may be
// used only under its lock. deleteOldItemHistory stands apart and touches nothing but
// item_history.
template <class Ids>
std::string joinWithCommas(const Ids& ids) {
    std::ostringstream out;
    bool first = true;
    for (auto id : ids) {
        if (!first) out << ',';
        out << id;
        first = false;
    }
    return out.str();
}

// Runs one DELETE while holding the set that its trigger fills, and hands
// the ids that the trigger collected to the caller.
ItemIdSet deleteCollecting(DeletedIdSet& deleted, xsqlite::Statement& statement) {
    // Held from the first clear to the last, so that the ids of another delete cannot get in
    // between the statement and the copying of its result.
    CThreadSafetyExLock guard(&deleted.lock);
    // Drops what an earlier statement may have left behind, for example one that threw before its
    // ids were taken out.
    deleted.ids.clear();
    statement.exec();
    ItemIdSet ids;
    // The set filled by the trigger holds signed values. The cast brings ids above 2147483647
    // back: -1 becomes 4294967295.
    for (int32_t id : deleted.ids) ids.insert(static_cast<uint32_t>(id));
    deleted.ids.clear();
    return ids;
}

// Whether the channel has an item or a feed at or before the time. The
// items' time index answers for all channels at once in the usual case,
// where the archive's oldest item is newer: a walk of the channel's items
// by their parent read every one of their rows. The channel's feeds are few.
bool hasRowsAtOrBefore(xsqlite::DatabaseConn& conn, uint32_t parentId, int64_t time) {
    {
        xsqlite::PooledStatement oldest(conn, "SELECT 1 FROM item WHERE time_created <= ?1 LIMIT 1");
        oldest->bindTime(1, time);
        if (oldest->fetch()) {
            xsqlite::PooledStatement channels(conn,
                                              "SELECT 1 FROM item WHERE parent_id = ?1 AND time_created <= ?2 LIMIT 1");
            channels->bindULong(1, parentId);
            channels->bindTime(2, time);
            if (channels->fetch()) return true;
        }
    }
    xsqlite::PooledStatement feeds(conn, "SELECT 1 FROM feed WHERE parent_id = ?1 AND time_created <= ?2 LIMIT 1");
    feeds->bindULong(1, parentId);
    feeds->bindTime(2, time);
    return feeds->fetch();
}

}  // namespace

namespace internal {

// The statements in retireItemIds spell out both table names again, so a change of these constants
// must be made there as well.
const char kRetiredItemIdsTable[] = "retired_item_ids";
const char kDeletedItemJournalTable[] = "deleted_item_journal";

// Records deleted ids in two ways: the highest one ever deleted, in a table of one row, and every
// id in a journal. It opens no transaction of its own; the callers run it inside the one that
// deletes the items, so that both take effect together or not at all.
void retireItemIds(xsqlite::DatabaseConn& conn, const ItemIdSet& ids) {
    if (ids.empty()) return;
    conn.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kRetiredItemIdsTable + "(   max_item_id INTEGER)");
    // The set is ordered, so its last element is the highest: {4, 6, 9} gives 9. The check for an
    // empty set above is what makes this access valid.
    const uint32_t highest = *ids.rbegin();
    {
        // The value only ever goes up. With 12 stored, a highest id of 9 changes nothing; 15
        // replaces it.
        xsqlite::PooledStatement raise(conn, "UPDATE retired_item_ids SET max_item_id = ?1 WHERE max_item_id < ?1");
        raise->bindULong(1, highest);
        raise->exec();
    }
    // Fills the table on first use. On an empty table the UPDATE above matched nothing and this
    // adds the row; later the NOT EXISTS keeps a second row out.
    xsqlite::PooledStatement first(conn,
                                   "INSERT INTO retired_item_ids ( max_item_id ) SELECT ?1 WHERE NOT EXISTS ( SELECT "
                                   "1 FROM retired_item_ids )");
    first->bindULong(1, highest);
    first->exec();
    // What still has to go from the per-user file; the per-user archive
    // takes the ids out once it has removed their rows.
    conn.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kDeletedItemJournalTable + "(   item_id INTEGER PRIMARY KEY)");
    // An id that is already in the journal is passed over instead of failing on the primary key.
    xsqlite::PooledStatement journal(
        conn, "INSERT OR IGNORE INTO deleted_item_journal ( item_id ) SELECT value FROM json_each( ?1 )");
    journal->bindString(1, jsonIdArray(ids));
    journal->exec();
}

}  // namespace internal

// The ids go to a local set first, because the offline clean-up needs them even when the caller
// passes null. The swap comes last and replaces what the caller's set held.
void DatabaseConn::deleteContentForParent(uint32_t parentId, ItemIdSet* deletedItemIds, ItemIdSet* deletedFeedIds) {
    ItemIdSet itemIds;
    doDeleteContentForParent(parentId, 0, &itemIds, deletedFeedIds);
    cleanUpAfterDeletedItems(itemIds);
    if (deletedItemIds) deletedItemIds->swap(itemIds);
}

// A cut-off of 0 does not mean "nothing is old enough" here: it reaches doDeleteContentForParent
// as the request to delete everything.
void DatabaseConn::deleteContentForParentWithLimits(uint32_t parentId, int64_t cutoffTime, ItemIdSet* deletedItemIds,
                                                    ItemIdSet* deletedFeedIds) {
    ItemIdSet itemIds;
    doDeleteContentForParent(parentId, cutoffTime, &itemIds, deletedFeedIds);
    cleanUpAfterDeletedItems(itemIds);
    if (deletedItemIds) deletedItemIds->swap(itemIds);
}

void DatabaseConn::doDeleteContentForParent(uint32_t parentId, int64_t cutoffTime, ItemIdSet* deletedItemsOut,
                                            ItemIdSet* deletedFeedsOut) {
    checkTestSwitch("ThrowDeleteContentForParentException", "deleteContentForParent");
    PerformanceLogger logger("Delete content for parent");
    tools::ElapsedTimeStatTimer timer(&internal::deleteContentForParentStat, &internal::archiveStatsGroup);
    if (cutoffTime != 0) {
        XLOG(internal::deleteContentForParentGroup) << "Deleting content for parentId=" << parentId << " older than "
                                                    << tools::formatTimestamp(cutoffTime) << std::endl;
    } else {
        XLOG(internal::deleteContentForParentGroup) << "Deleting all content for parentId=" << parentId << std::endl;
    }

    // The limit is decided by the cut-off the caller gave, not by the
    // adjusted one: a channel whose newest feed carries a time of 0 or 1
    // must not lose everything because the adjusted cut-off fell to 0.
    const bool limited = cutoffTime > 0;
    const bool everything = cutoffTime == 0;
    // The house-keeping asks this of every channel, and most have nothing
    // that old: a look that takes no write lock tells so (the adjusted
    // cut-off below is never later than the given one).
    if (limited) {
        DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::doDeleteContentForParent");
        if (!hasRowsAtOrBefore(*mainConn_, parentId, cutoffTime)) {
            if (deletedItemsOut) deletedItemsOut->clear();
            if (deletedFeedsOut) deletedFeedsOut->clear();
            return;
        }
    }

    DbWriteAccessLock writer(getDbAccessControl(), "archive::DatabaseConn::doDeleteContentForParent");
    internal::ScopedTransaction transaction(*mainConn_);
    if (limited) {
        // The channel's most recent feed stays, with the items received
        // since, even when it is older than the cut-off.
        xsqlite::PooledStatement newer(*mainConn_,
                                       "SELECT count(*) FROM feed WHERE parent_id = ?1 AND time_created > ?2");
        newer->bindULong(1, parentId);
        newer->bindTime(2, cutoffTime);
        if (newer->fetch() && newer->getColumnUnsignedLongData(0) == 0) {
            xsqlite::PooledStatement last(*mainConn_,
                                          "SELECT time_created FROM feed WHERE parent_id = ?1 ORDER BY feed_id DESC");
            last->bindULong(1, parentId);
            if (last->fetch()) cutoffTime = internal::columnInt64(*last, 0) - 1;
        }
    }

    {
        XLOG(internal::deleteContentForParentGroup)
            << "Deleting items: parentId=" << parentId << " ; cutoffTime=" << tools::formatTimestamp(cutoffTime)
            << std::endl;
        xsqlite::PooledStatement remove(*mainConn_, limited
                                                        ? "DELETE FROM item WHERE parent_id = ?1 AND time_created <= ?2"
                                                        : "DELETE FROM item WHERE parent_id = ?1");
        remove->bindULong(1, parentId);
        if (limited) remove->bindTime(2, cutoffTime);
        ItemIdSet ids = deleteCollecting(archive::deletedItemIds(), *remove);
        XLOG(internal::deleteContentForParentGroup) << "- Deleted item ID's:" << joinWithCommas(ids) << std::endl;
        internal::retireItemIds(*mainConn_, ids);
        if (deletedItemsOut) deletedItemsOut->swap(ids);
    }
    {
        XLOG(internal::deleteContentForParentGroup)
            << "Deleting feeds: parentId=" << parentId << " ; cutoffTime=" << tools::formatTimestamp(cutoffTime)
            << std::endl;
        xsqlite::PooledStatement remove(*mainConn_, limited
                                                        ? "DELETE FROM feed WHERE parent_id = ?1 AND time_created <= ?2"
                                                        : "DELETE FROM feed WHERE parent_id = ?1");
        remove->bindULong(1, parentId);
        if (limited) remove->bindTime(2, cutoffTime);
        ItemIdSet ids = deleteCollecting(archive::deletedFeedIds(), *remove);
        XLOG(internal::deleteContentForParentGroup) << "- Deleted feed ID's:" << joinWithCommas(ids) << std::endl;
        if (deletedFeedsOut) deletedFeedsOut->swap(ids);
    }
    if (everything) {
        XLOG(internal::deleteOldItemHistoryGroup)
            << "Deleting all item_history rows for parent_id=" << parentId << std::endl;
        xsqlite::PooledStatement remove(*mainConn_, "DELETE FROM item_history WHERE parent_id = ?");
        remove->bindULong(1, parentId);
        const int rows = remove->exec();
        XLOG(internal::deleteContentForParentGroup) << "Rows deleted from item_history: " << rows << std::endl;
    }
    transaction.commit();
}

// Takes the write lock itself, and deleteOldItemRevisions calls it while still holding its own, so
// the lock has to let the same thread in again. Both offline tables are cleaned in one
// transaction.
void DatabaseConn::cleanUpAfterDeletedItems(const ItemIdSet& deletedItemIds) {
    if (deletedItemIds.empty()) return;
    DbWriteAccessLock writer(getDbAccessControl(), "archive::DatabaseConn::cleanUpAfterDeletedItems");
    internal::ScopedTransaction transaction(*offlineConn_);
    // The ids travel as one bound JSON text, so the statements stay the same however many items
    // there are.
    const std::string ids = jsonIdArray(deletedItemIds);
    {
        xsqlite::PooledStatement remove(
            *offlineConn_, "DELETE FROM offline_content WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )");
        remove->bindString(1, ids);
        remove->exec();
    }
    {
        xsqlite::PooledStatement remove(
            *offlineConn_,
            "DELETE FROM offline_content_download_queue WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )");
        remove->bindString(1, ids);
        remove->exec();
    }
    transaction.commit();
}

void DatabaseConn::deleteOldItemRevisions(uint32_t parentId, ItemIdSet* deletedItemIds, bool report) {
    PerformanceLogger logger("Delete old item revisions");
    tools::ElapsedTimeStatTimer timer(&internal::deleteOldItemRevisionsStat, &internal::archiveStatsGroup);
    MessageGroup& group = internal::deleteOldItemRevisionsGroup;
    XLOG(group) << "Deleting old item revisions for parentId=" << parentId << std::endl;

    // Most channels have no revised item: the look for them takes no write
    // lock; the items of each revised id are read under it.
    std::set<std::string> revised;
    {
        DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::deleteOldItemRevisions");
        xsqlite::PooledStatement select(*mainConn_,
                                        "SELECT secondary_item_id FROM(  SELECT secondary_item_id , count(*) AS "
                                        "nRevisions FROM item\tWHERE parent_id = ?1\tGROUP BY secondary_item_id)WHERE "
                                        "nRevisions > 1");
        select->bindULong(1, parentId);
        while (select->fetch()) revised.insert(select->getColumnStringData(0));
    }
    if (group.enabled()) {
        std::ostringstream lines;
        for (const std::string& id : revised) lines << std::endl << "- " << id;
        XLOG(group) << "Found items with multiple revisions for parentId=" << parentId << ":"
                    << (revised.empty() ? std::string(" none") : lines.str()) << std::endl;
    }
    if (revised.empty()) {
        if (deletedItemIds) deletedItemIds->clear();
        return;
    }

    DbWriteAccessLock writer(getDbAccessControl(), "archive::DatabaseConn::deleteOldItemRevisions");
    internal::ScopedTransaction transaction(*mainConn_);

    // Highest item id first within each secondary id: the first is the
    // newest revision.
    std::map<std::string, std::vector<uint32_t>> revisions;
    {
        xsqlite::PooledStatement select(*mainConn_,
                                        "SELECT item_id , secondary_item_id FROM item WHERE parent_id = ?1"
                                        " AND secondary_item_id IN ( SELECT value FROM json_each( ?2 ) )"
                                        " ORDER BY item_id DESC");
        select->bindULong(1, parentId);
        select->bindString(2, jsonTextArray(revised));
        while (select->fetch()) {
            const uint32_t itemId = select->getColumnUnsignedLongData(0);
            revisions[select->getColumnStringData(1)].push_back(itemId);
        }
    }
    if (group.enabled()) {
        std::ostringstream lines;
        for (const auto& [secondaryId, ids] : revisions) {
            lines << std::endl << "- " << secondaryId << " ->";
            for (uint32_t id : ids) lines << " " << id;
        }
        XLOG(group) << "Revised items table for parentId=" << parentId << ":"
                    << (revisions.empty() ? std::string(" none") : lines.str()) << std::endl;
    }

    // What the channel's newest feed lists is current, not an old revision:
    // a feed may give two different items one secondary id (no guid and no
    // link of their own, both falling back to the home page), and deleting
    // one would drop an item the feed still shows and leave the feed's row
    // naming an item that is gone.
    std::set<uint32_t> current;
    if (!revisions.empty()) {
        xsqlite::PooledStatement select(*mainConn_,
                                        "SELECT feed_items FROM feed WHERE parent_id = ?1 ORDER BY feed_id DESC LIMIT 1");
        select->bindULong(1, parentId);
        if (select->fetch()) {
            int length = 0;
            const void* data = nullptr;
            select->getColumnBlobData(0, length, data);
            std::vector<uint32_t> ids;
            if (data != nullptr && length > 0) unpackFeedItemIds(data, static_cast<size_t>(length), ids);
            current.insert(ids.begin(), ids.end());
        }
    }
    ItemIdSet selected;
    for (const auto& entry : revisions) {
        for (size_t i = 1; i < entry.second.size(); ++i)
            if (!current.count(entry.second[i])) selected.insert(entry.second[i]);
    }
    if (group.enabled()) {
        std::ostringstream ids;
        for (uint32_t id : selected) ids << " " << id;
        XLOG(group) << "Deleting old revised items for parentId=" << parentId << ":"
                    << (selected.empty() ? std::string(" none") : ids.str()) << std::endl;
    }

    int deletedRows = 0;
    {
        xsqlite::PooledStatement remove(*mainConn_,
                                        "DELETE FROM item WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )");
        remove->bindString(1, jsonIdArray(selected));
        DeletedIdSet& deleted = archive::deletedItemIds();
        CThreadSafetyExLock guard(&deleted.lock);
        deleted.ids.clear();
        deletedRows = remove->exec();
        deleted.ids.clear();
    }
    if (deletedRows > 0) internal::retireItemIds(*mainConn_, selected);
    if (report && deletedRows > 0) {
        XLOG_ALWAYS() << "Deleted old item revisions for parent ID " << parentId << ": #items=" << deletedRows
                      << std::endl;
    }
    transaction.commit();
    cleanUpAfterDeletedItems(selected);
    if (deletedItemIds) deletedItemIds->swap(selected);
}

void DatabaseConn::deleteOldItemHistory(uint32_t parentId, int64_t cutoffTime, bool report) {
    PerformanceLogger logger("Delete old item history");
    tools::ElapsedTimeStatTimer timer(&internal::deleteOldItemHistoryStat, &internal::archiveStatsGroup);
    MessageGroup& group = internal::deleteOldItemHistoryGroup;
    if (group.enabled()) {
        DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::deleteOldItemHistory");
        XLOG(group) << "Deleting old item history: parentId=" << parentId
                    << " ; cutoffTime=" << tools::formatTimestamp(cutoffTime) << std::endl;
        xsqlite::PooledStatement select(*mainConn_,
                                        "SELECT * from item_history WHERE parent_id = ? AND time_created <= ?");
        select->bindULong(1, parentId);
        select->bindTime(2, cutoffTime);
        while (select->fetch()) {
            XLOG(group) << "- " << select->getColumnStringDataByName("parent_id") << " ; "
                        << select->getColumnStringDataByName("secondary_item_id") << " ; "
                        << select->getColumnStringDataByName("item_fingerprint") << " ; "
                        << tools::formatTimestamp(
                               internal::columnInt64(*select, select->getColumnIndex("time_created")))
                        << std::endl;
        }
    }

    // Most channels have no history that old: the index on the channel and
    // the time tells so without the write lock.
    {
        DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::deleteOldItemHistory");
        xsqlite::PooledStatement any(*mainConn_,
                                     "SELECT 1 FROM item_history WHERE parent_id = ?1 AND time_created <= ?2 LIMIT 1");
        any->bindULong(1, parentId);
        any->bindTime(2, cutoffTime);
        if (!any->fetch()) return;
    }

    DbWriteAccessLock writer(getDbAccessControl(), "archive::DatabaseConn::deleteOldItemHistory");
    internal::ScopedTransaction transaction(*mainConn_);
    xsqlite::PooledStatement remove(*mainConn_, "DELETE from item_history WHERE parent_id = ? AND time_created <= ?");
    remove->bindULong(1, parentId);
    remove->bindTime(2, cutoffTime);
    const int rows = remove->exec();
    if (report && rows > 0) {
        XLOG_ALWAYS() << "Deleted old item history for parent ID " << parentId << ": #items=" << rows << std::endl;
    }
    transaction.commit();
}

}  // namespace archive
