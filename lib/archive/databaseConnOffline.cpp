// Offline copies of item pages and images (and each channel's own image)
// in the offline companion file: saved, found by URL key or item id, read
// and aged out per channel.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archive/istring.h"
#include "misc/stringHelpers.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <algorithm>
#include <ctime>

namespace archive {

namespace {

// These two values are stored in offline_content_type, so changing one would orphan the rows
// already saved. The two presence queries that take a set of items spell them out as 1 and 2 in
// their SQL and must be changed along with them.
constexpr int32_t kOfflineFeedItem = 1;
constexpr int32_t kOfflineImage = 2;

// The time of saving, in whole seconds, goes into time_created. Ageing in deleteOfflineContent
// therefore counts from the last download: saving a page or image again starts its age anew.
int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Takes its argument by value so that the in-place trim works on a copy and the call can be used
// inside an expression.
std::string trimmed(std::string text) {
    misc::trim(text);
    return text;
}

// For images, which are stored as they came. The bytes are copied out because SQLite's column
// memory lasts only until the statement moves on or is reset.
void readBytes(const xsqlite::Statement& row, int column, std::vector<uint8_t>& bytes) {
    int length = 0;
    const void* data = nullptr;
    row.getColumnBlobData(column, length, data);
    const auto* begin = static_cast<const uint8_t*>(data);
    // A NULL or zero-length column gives an empty vector, and whatever the caller's vector held
    // before is dropped in both branches.
    if (begin && length > 0) {
        bytes.assign(begin, begin + length);
    } else {
        bytes.clear();
    }
}

// Counterpart of readBytes for pages, which saveOfflineFeedItem stores compressed. The name only
// serves the error text: the URL in angle brackets or the item id, depending on which overload of
// getOfflineFeedItem asks.
void readPage(const xsqlite::Statement& row, int column, std::vector<uint8_t>& page, const std::string& name) {
    int length = 0;
    const void* data = nullptr;
    row.getColumnBlobData(column, length, data);
    // Cleared before the early return, so a row without content yields an empty page rather than
    // the caller's old bytes. Only data that is there but fails to unpack raises an exception.
    page.clear();
    if (!data || length <= 0) return;
    if (!decompressBlob(data, static_cast<size_t>(length), page))
        throw Exception(internal::istring(13281).format(name));
}

}  // namespace

// Builds the key under which a page or image is stored and looked up. The save methods and the
// lookups by URL must all go through it, since the SQL compares keys for plain equality; a changed
// rule here would no longer match rows saved under the old one.
std::string normalizeOfflineUrl(const std::string& url) {
    std::string key = url;
    if (!key.empty() && (key.back() == '/' || key.back() == '\\')) key.pop_back();
    const size_t hash = key.find('#');
    if (hash != std::string::npos) key.erase(hash);
    std::replace(key.begin(), key.end(), '\\', '/');
    misc::trim(key);
    return key;
}

// Stores the page compressed, with at most one page row left for a non-zero item id. The
// compression and the key are done before the write lock is taken, so other users of the archive
// don't wait for them.
void DatabaseConn::saveOfflineFeedItem(uint32_t parentId, uint32_t itemId, const std::string& url,
                                       const std::string& mediaType, const std::vector<uint8_t>& page) {
    XLOG(internal::blobDataEncodingGroup) << "Saving offline feed item: " << itemId << " <" << url << ">" << std::endl;
    std::vector<uint8_t> blob;
    compressBlob(page.data(), page.size(), blob, 0);
    const std::string key = normalizeOfflineUrl(url);

    DbWriteAccessLock writer(getDbAccessControl(), "archive::DatabaseConn::saveOfflineFeedItem");
    // The removal of the old copy and the insert of the new one belong to one transaction and are
    // committed together at the end.
    internal::ScopedTransaction transaction(*offlineConn_);
    {
        // A refreshed page replaces the item's old copy; rows of item 0 are
        // told apart by their URL key.
        xsqlite::PooledStatement remove(*offlineConn_,
                                        "DELETE FROM offline_content WHERE offline_content_type = ?1 AND item_id = ?2"
                                        " AND ( ?2 != 0 OR url = ?3 )");
        remove->bindInt(1, kOfflineFeedItem);
        // With item 7 the test ?2 != 0 holds, so each page row of item 7 goes, even one saved
        // under another URL. With item 0 it fails, and just the rows whose url equals the key go;
        // without that second test, each page saved for item 0 would wipe out the others.
        remove->bindULong(2, itemId);
        remove->bindString(3, key);
        remove->exec();
    }
    xsqlite::PooledStatement insert(*offlineConn_,
                                    "INSERT INTO offline_content ( offline_content_type , item_id , parent_id , url , "
                                    "time_created , content_media_type , content ) VALUES( ?1 , ?2 , ?3 , ?4 , ?5 , "
                                    "?6 , ?7 )");
    insert->bindInt(1, kOfflineFeedItem);
    insert->bindULong(2, itemId);
    insert->bindULong(3, parentId);
    insert->bindString(4, key);
    insert->bindTime(5, now());
    insert->bindString(6, mediaType);
    insert->bindBlob(7, blob);
    insert->exec();
    transaction.commit();
}

void DatabaseConn::saveOfflineFeedItemImage(uint32_t parentId, uint32_t itemId, const std::string& url,
                                            const std::string& mediaType, const std::vector<uint8_t>& image) {
    XLOG(internal::blobDataEncodingGroup)
        << "Saving offline feed item image: " << itemId << " <" << url << ">" << std::endl;
    // The id becomes a filled optional even when it is 0, so an image saved here never passes for
    // a channel image, which is marked by the missing id.
    doSaveOfflineImage(parentId, itemId, url, mediaType, image);
}

void DatabaseConn::saveOfflineChannelImage(uint32_t parentId, const std::string& url, const std::string& mediaType,
                                           const std::vector<uint8_t>& image) {
    XLOG(internal::blobDataEncodingGroup) << "Saving offline channel image: <" << url << ">" << std::endl;
    // No item id is what tells doSaveOfflineImage to treat this as the channel's own image and
    // store NULL for the item.
    doSaveOfflineImage(parentId, std::nullopt, url, mediaType, image);
}

// Shared by item and channel images, which have the same content type and differ only in whether
// item_id is NULL. The old copy is deleted before the new row goes in, so that the delete can't
// hit the new row.
void DatabaseConn::doSaveOfflineImage(uint32_t parentId, std::optional<uint32_t> itemId, const std::string& url,
                                      const std::string& mediaType, const std::vector<uint8_t>& image) {
    const std::string key = normalizeOfflineUrl(url);
    DbWriteAccessLock writer(getDbAccessControl(), "archive::DatabaseConn::doSaveOfflineImage");
    internal::ScopedTransaction transaction(*offlineConn_);
    // The channel case ignores the URL, so an image from a new address still replaces the previous
    // one. It needs IS NULL because in SQL an equals comparison with NULL is never true.
    if (!itemId) {
        // A channel keeps one image.
        xsqlite::PooledStatement remove(
            *offlineConn_,
            "DELETE FROM offline_content WHERE parent_id = ?1 AND item_id IS NULL AND offline_content_type = ?2");
        remove->bindULong(1, parentId);
        remove->bindInt(2, kOfflineImage);
        remove->exec();
    } else {
        // The same image of the same item downloaded again replaces its
        // copy instead of piling up rows.
        xsqlite::PooledStatement remove(
            *offlineConn_, "DELETE FROM offline_content WHERE item_id = ?1 AND offline_content_type = ?2 AND url = ?3");
        remove->bindULong(1, *itemId);
        remove->bindInt(2, kOfflineImage);
        remove->bindString(3, key);
        remove->exec();
    }
    xsqlite::PooledStatement insert(*offlineConn_,
                                    "INSERT INTO offline_content ( offline_content_type , item_id , parent_id , url , "
                                    "time_created , content_media_type , content ) VALUES( ?1 , ?2 , ?3 , ?4 , ?5 , "
                                    "?6 , ?7 )");
    insert->bindInt(1, kOfflineImage);
    if (itemId) {
        insert->bindULong(2, *itemId);
    } else {
        // This NULL is what getOfflineChannelImage searches for and what keeps the row out of the
        // ageing in deleteOfflineContent. A 0 here would break both.
        insert->bindNull(2);
    }
    insert->bindULong(3, parentId);
    insert->bindString(4, key);
    insert->bindTime(5, now());
    insert->bindString(6, mediaType);
    // Images are bound without compression, and the image getters read them back with readBytes.
    // Changing one side means changing the other.
    insert->bindBlob(7, image);
    insert->exec();
    transaction.commit();
}

// Looks a page up by URL across all channels and reports the channel of the copy found. The key is
// handed back even when the lookup throws, as it is set before the query; the other outputs are
// written only once a row is there.
void DatabaseConn::getOfflineFeedItem(const std::string& url, std::string& mediaType, std::vector<uint8_t>& page,
                                      uint32_t& parentId, std::string& urlKey) {
    urlKey = normalizeOfflineUrl(url);
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getOfflineFeedItem");
    // Newest first: an older archive may still hold several copies.
    xsqlite::PooledStatement select(*offlineConn_,
                                    "SELECT content_media_type , content , parent_id FROM offline_content WHERE url = "
                                    "?1 AND offline_content_type = ?2 ORDER BY _rowid_ DESC");
    select->bindString(1, urlKey);
    select->bindInt(2, kOfflineFeedItem);
    const std::string name = std::string("<") + url + ">";
    // Only the first row is read; with the descending row order that is the copy saved last.
    if (!select->fetch()) throw Exception(internal::istring(13209).format(name));
    mediaType = select->getColumnStringData(0);
    readPage(*select, 1, page, name);
    parentId = select->getColumnUnsignedLongData(2);
}

// The same lookup by item id. The url returned is the stored key, not the address as first given,
// so it lacks the fragment and the trailing slash that normalizeOfflineUrl took off.
void DatabaseConn::getOfflineFeedItem(uint32_t itemId, std::string& mediaType, std::vector<uint8_t>& page,
                                      uint32_t& parentId, std::string& url) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getOfflineFeedItem");
    xsqlite::PooledStatement select(*offlineConn_,
                                    "SELECT content_media_type , content , parent_id , url FROM offline_content WHERE "
                                    "item_id = ?1 AND offline_content_type = ?2 ORDER BY _rowid_ DESC");
    select->bindULong(1, itemId);
    select->bindInt(2, kOfflineFeedItem);
    const std::string name = std::to_string(itemId);
    if (!select->fetch()) throw Exception(internal::istring(13209).format(name));
    mediaType = select->getColumnStringData(0);
    readPage(*select, 1, page, name);
    parentId = select->getColumnUnsignedLongData(2);
    url = trimmed(select->getColumnStringData(3));
}

// Channel 0 means any channel. The check only asks whether a row exists and never unpacks the
// page, so a true result does not promise that getOfflineFeedItem can read it.
bool DatabaseConn::isOfflineFeedItemPresent(uint32_t parentId, const std::string& url) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::isOfflineFeedItemPresent");
    xsqlite::PooledStatement select(
        *offlineConn_, parentId ? "SELECT item_id FROM offline_content WHERE url = ?1 AND offline_content_type = ?2"
                                  " AND parent_id = ?3"
                                : "SELECT item_id FROM offline_content WHERE url = ?1 AND offline_content_type = ?2");
    select->bindString(1, normalizeOfflineUrl(url));
    select->bindInt(2, kOfflineFeedItem);
    // The third parameter exists only in the statement chosen for a non-zero channel, so the
    // binding must follow the same test as the SQL above.
    if (parentId) select->bindULong(3, parentId);
    return select->fetch();
}

bool DatabaseConn::isOfflineFeedItemPresent(uint32_t itemId) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::isOfflineFeedItemPresent");
    xsqlite::PooledStatement select(
        *offlineConn_, "SELECT item_id FROM offline_content WHERE item_id = ?1 AND offline_content_type = ?2");
    select->bindULong(1, itemId);
    select->bindInt(2, kOfflineFeedItem);
    return select->fetch();
}

// Answers for a whole set with one query, passing the ids as a JSON array in a single parameter.
// The ids found are added to what the caller's set already holds; several copies of one item
// collapse into one entry.
void DatabaseConn::areOfflineFeedItemsPresent(const ItemIdSet& itemIds, ItemIdSet& present) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::areOfflineFeedItemsPresent");
    xsqlite::PooledStatement select(*offlineConn_,
                                    "SELECT item_id FROM offline_content WHERE item_id IN ( SELECT value FROM "
                                    "json_each( ?1 ) ) AND offline_content_type=1");
    select->bindString(1, jsonIdArray(itemIds));
    while (select->fetch()) present.insert(select->getColumnUnsignedLongData(0));
}

// Adds one entry per stored image to the list of its item; items without images get no entry. The
// map is not cleared first, so passing a filled one appends to its lists.
void DatabaseConn::areOfflineFeedItemImagesPresent(const ItemIdSet& itemIds, OfflineImageMap& images) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::areOfflineFeedItemImagesPresent");
    xsqlite::PooledStatement select(*offlineConn_,
                                    "SELECT _rowid_,item_id,url FROM offline_content WHERE item_id IN ( SELECT value "
                                    "FROM json_each( ?1 ) ) AND offline_content_type=2");
    select->bindString(1, jsonIdArray(itemIds));
    while (select->fetch()) {
        OfflineImageEntry entry;
        // The row id is the handle that getOfflineFeedItemImage takes. Saving the image again
        // deletes this row and inserts another, so a handle is best fetched shortly before use.
        entry.rowId = static_cast<uint32_t>(internal::columnInt64(*select, 0) & 0xFFFFFFFF);
        entry.url = trimmed(select->getColumnStringData(2));
        images[select->getColumnUnsignedLongData(1)].push_back(std::move(entry));
    }
}

// Expects a row id from areOfflineFeedItemImagesPresent. The query tests neither item nor content
// type, so the id alone decides what is returned.
void DatabaseConn::getOfflineFeedItemImage(uint32_t rowId, std::string& mediaType, std::vector<uint8_t>& image) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getOfflineFeedItemImage");
    xsqlite::PooledStatement select(*offlineConn_,
                                    "SELECT content_media_type,content FROM offline_content WHERE _rowid_ = ?1");
    select->bindULong(1, rowId);
    if (!select->fetch()) throw Exception(internal::istring(13210).format(std::to_string(rowId)));
    mediaType = select->getColumnStringData(0);
    readBytes(*select, 1, image);
}

void DatabaseConn::getOfflineChannelImage(uint32_t parentId, std::string& mediaType, std::vector<uint8_t>& image) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getOfflineChannelImage");
    // No content type is tested: the NULL item id suffices, because the page save always binds an
    // id, even if it is 0.
    xsqlite::PooledStatement select(
        *offlineConn_,
        "SELECT content_media_type,content FROM offline_content WHERE parent_id = ?1 AND item_id IS NULL");
    select->bindULong(1, parentId);
    if (!select->fetch()) throw Exception(internal::istring(13211).format(std::to_string(parentId)));
    mediaType = select->getColumnStringData(0);
    readBytes(*select, 1, image);
}

// Ages out pages and item images of one channel by separate limits. A limit of 0 or less switches
// its kind off: with 1000 for pages and 0 for images, only pages are deleted.
void DatabaseConn::deleteOfflineContent(uint32_t parentId, int64_t pageCutoff, int64_t imageCutoff, bool report) {
    if (pageCutoff <= 0 && imageCutoff <= 0) return;
    // The house-keeping asks this of every channel, and the table has no
    // index by channel: a profile without offline copies (the most) is
    // told by its first row, without the write lock or two walks.
    {
        DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::deleteOfflineContent");
        xsqlite::PooledStatement any(*offlineConn_, "SELECT 1 FROM offline_content LIMIT 1");
        if (!any->fetch()) return;
    }
    // The read lock was released with the block above, so the table may have changed by now. That
    // does no harm, as each DELETE tests its own conditions and may simply find nothing.
    DbWriteAccessLock writer(getDbAccessControl(), "archive::DatabaseConn::deleteOfflineContent");
    internal::ScopedTransaction transaction(*offlineConn_);
    if (pageCutoff > 0) {
        xsqlite::PooledStatement remove(*offlineConn_,
                                        "DELETE FROM offline_content WHERE parent_id = ?1 AND offline_content_type = "
                                        "?2 AND time_created < ?3");
        remove->bindULong(1, parentId);
        remove->bindInt(2, kOfflineFeedItem);
        // The comparison is strict: with a cut-off of 1000, a page saved at 999 goes and one saved
        // at 1000 stays.
        remove->bindTime(3, pageCutoff);
        const int rows = remove->exec();
        if (report && rows > 0) {
            XLOG_ALWAYS() << "Deleted old offline content for parent ID " << parentId << ": #items=" << rows
                          << std::endl;
        }
    }
    if (imageCutoff > 0) {
        // Channel images have no item id and never age out.
        xsqlite::PooledStatement remove(*offlineConn_,
                                        "DELETE FROM offline_content WHERE parent_id = ?1 AND offline_content_type = "
                                        "?2 AND time_created < ?3 AND item_id NOT NULL");
        remove->bindULong(1, parentId);
        remove->bindInt(2, kOfflineImage);
        remove->bindTime(3, imageCutoff);
        const int rows = remove->exec();
        if (report && rows > 0) {
            XLOG_ALWAYS() << "Deleted old offline content for parent ID " << parentId << ": #images=" << rows
                          << std::endl;
        }
    }
    // One commit covers both deletes, so pages and images of the channel age out together.
    transaction.commit();
}

}  // namespace archive
