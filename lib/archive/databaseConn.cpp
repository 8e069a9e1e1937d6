// The archive object: its two files, the schema and the SQL functions that
// the delete triggers call.

#include "archive/databaseConn.h"

#include "archive/archiveSupport.h"
#include "archive/exception.h"
#include "archive/feedItemCache.h"
#include "archive/istring.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/exception.h"

#include <sqlite3.h>

namespace archive {

namespace internal {
void noteDeletedItem(uint32_t itemId);
}  // namespace internal

namespace {

std::string contentTable(const std::string& table, const std::string& column) {
    return "CREATE TABLE " + table + "(" + "   item_id         INTEGER ," + "   seq_no          SHORT ," +
           "   media_type      TEXT ," + "   language_tag    TEXT ," + "   " + column + " BLOB" + ")";
}

std::string contentIndex(const std::string& table) {
    return "CREATE INDEX " + table + "_index ON " + table + "( item_id )";
}

// Called by delete_item_trigger once per deleted row, on the thread that
// runs the DELETE. The set's lock is taken here as well: an operation that
// collects the ids already holds it (the lock is re-entrant), and any other
// DELETE can no longer race on the set.
void onDeleteItem(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc >= 1) {
        const sqlite3_int64 id = sqlite3_value_int64(argv[0]);
        DeletedIdSet& set = deletedItemIds();
        {
            CThreadSafetyExLock guard(&set.lock);
            set.ids.insert(static_cast<int32_t>(id));
        }
        internal::noteDeletedItem(static_cast<uint32_t>(id));
    }
    sqlite3_result_int(context, 0);
}

void onDeleteFeed(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc >= 1) {
        const sqlite3_int64 id = sqlite3_value_int64(argv[0]);
        DeletedIdSet& set = deletedFeedIds();
        CThreadSafetyExLock guard(&set.lock);
        set.ids.insert(static_cast<int32_t>(id));
    }
    sqlite3_result_int(context, 0);
}

// Installed on every open of an archive connection (the first one and
// every re-open after a vacuum), whether or not registerSqlFunctions ran:
// a connection that lacks them fails every DELETE on item and feed.
void installSqlFunctions(xsqlite::DatabaseConn& conn, sqlite3* handle) {
    struct Entry {
        const char* name;
        void (*function)(sqlite3_context*, int, sqlite3_value**);
    };
    static const Entry entries[] = {{"on_delete_item", onDeleteItem}, {"on_delete_feed", onDeleteFeed}};
    for (const Entry& entry : entries) {
        const int rc =
            sqlite3_create_function(handle, entry.name, 1, SQLITE_UTF8, nullptr, entry.function, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            throw xsqlite::Exception(rc, std::string("Can't create SQL function ") + entry.name + " for " +
                                             conn.getPath().str() + ": " + sqlite3_errmsg(handle));
        }
    }
    // Channel lists and feed analysis read the same index pages over and
    // over: a page cache of 8 MB and reads through a memory map keep them
    // out of the system calls that SQLite's small default cache costs on
    // an archive of some 100 MB. A ".pragma" file beside the archive can
    // still change either.
    sqlite3_exec(handle, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    sqlite3_exec(handle, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
    // A feed's save dirties index pages all over item and item_history; a
    // checkpoint every 1000 pages wrote the same pages to the file and
    // synced it again and again. Letting the log grow to some 32 MB first
    // writes each page once for many saves and syncs far less often.
    sqlite3_wal_autocheckpoint(handle, kArchiveCheckpointPages);
}

// What the archive's schema transaction creates besides the schema
// statements: the download manager's tables and the archive's identity.
void createArchiveExtras(xsqlite::DatabaseConn& conn) {
    if (DownloadTablesCreator download = getDownloadTablesCreator()) download(conn);
    writeNewArchiveIdentity(conn);
}

// A file that is not an archive (damaged, or something else under that
// name, or one that lacks some of its tables) fails here with its name in
// the text; nothing is written to it. One left without any table by a
// creation that died gets its schema.
std::unique_ptr<xsqlite::DatabaseConn> openArchiveFile(const tools::FilePath& path,
                                                       const std::vector<std::string>& schema,
                                                       DownloadTablesCreator extra) {
    try {
        auto conn = std::make_unique<xsqlite::DatabaseConn>(path, installSqlFunctions);
        ensureSchema(*conn, schema, extra);
        return conn;
    } catch (const xsqlite::Exception& e) {
        throw xsqlite::Exception(e.getErrorCode(), internal::istring(13292).format(path.str(), e.getMessage()));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Schema

const std::vector<std::string>& archiveSchemaStatements() {
    static const std::vector<std::string> statements = {
        "CREATE TABLE item(   item_id             INTEGER PRIMARY KEY ,   external_item_id    TEXT ,   "
        "secondary_item_id   TEXT ,   parent_id           INTEGER ,   item_url            TEXT ,   time_created    "
        "    DATETIME ,   item_fingerprint    TEXT ,   metadata            BLOB)",
        "CREATE INDEX item_index ON item(   parent_id)",
        "CREATE INDEX item_index2 ON item(    item_fingerprint , parent_id)",
        "CREATE INDEX item_index3 ON item(   secondary_item_id , parent_id)",
        "CREATE INDEX item_index4 ON item(   time_created)",
        contentTable("item_content", "content"),
        contentIndex("item_content"),
        contentTable("item_summary", "summary"),
        contentIndex("item_summary"),
        "CREATE TABLE item_history(   parent_id           INTEGER ,   secondary_item_id   TEXT ,   item_fingerprint "
        "   TEXT,    time_created        DATETIME)",
        "CREATE INDEX item_history_index ON item_history(   parent_id , secondary_item_id , item_fingerprint)",
        "CREATE INDEX item_history_index2 ON item_history(   parent_id , time_created)",
        "CREATE TRIGGER delete_item_trigger AFTER DELETE ON item FOR EACH ROW BEGIN     SELECT on_delete_item( "
        "OLD.item_id ) ;     DELETE FROM item_content WHERE item_content.item_id = OLD.item_id ;     DELETE FROM "
        "item_summary WHERE item_summary.item_id = OLD.item_id ; END",
        "CREATE TABLE user_metadata_node(   metadata_node_id    INTEGER PRIMARY KEY ,   metadata_node_name  TEXT)",
        "CREATE TABLE feed(   feed_id             INTEGER PRIMARY KEY ,   parent_id           INTEGER ,   "
        "external_feed_id    TEXT ,   time_created        DATETIME ,   feed_items          BLOB ,   metadata       "
        "     BLOB)",
        "CREATE INDEX feed_index ON feed(   parent_id)",
        "CREATE TRIGGER delete_feed_trigger AFTER DELETE ON feed FOR EACH ROW BEGIN     SELECT on_delete_feed( "
        "OLD.feed_id ) ;END",
    };
    return statements;
}

const std::vector<std::string>& offlineSchemaStatements() {
    static const std::vector<std::string> statements = {
        "PRAGMA auto_vacuum = 1",
        "CREATE TABLE offline_content(   offline_content_type    SHORT ,   item_id                 INTEGER ,   "
        "parent_id               INTEGER ,   url                     TEXT ,   time_created            DATETIME ,   "
        "content_media_type      TEXT ,   content                 BLOB)",
        "CREATE INDEX offlinecontent_url_index ON offline_content(   url)",
        "CREATE INDEX offlinecontent_itemid_index ON offline_content(   item_id , offline_content_type)",
        "CREATE TABLE offline_content_download_queue(   time_created            DATETIME ,   start_time          "
        "    DATETIME ,   offline_content_type    SHORT ,   item_id                 INTEGER ,   parent_id          "
        "     INTEGER ,   url                     TEXT ,   title                   TEXT ,   download_flags        "
        "  INTEGER)",
        "CREATE INDEX offline_content_download_queue_index ON offline_content_download_queue(   start_time)",
    };
    return statements;
}

tools::FilePath getOfflineDbPath(const tools::FilePath& archivePath) {
    return archivePath.fileInSameDir(archivePath.fname() + "-offline" + archivePath.ext());
}

std::unique_ptr<xsqlite::DatabaseConn> createOfflineDatabase(const tools::FilePath& offlinePath) {
    if (tools::fileExists(offlinePath)) tools::deleteFile(offlinePath, true);
    // The old file's journal must not be replayed into the new one.
    tools::deleteFile(tools::FilePath(offlinePath.str() + "-wal"), false);
    tools::deleteFile(tools::FilePath(offlinePath.str() + "-shm"), false);
    std::unique_ptr<xsqlite::DatabaseConn> conn = xsqlite::DatabaseConn::createDatabase(offlinePath);
    createSchema(*conn, offlineSchemaStatements());
    return conn;
}

std::unique_ptr<DatabaseConn> createArchiveDatabase(const tools::FilePath& archivePath) {
    std::unique_ptr<xsqlite::DatabaseConn> offline;
    if (!tools::fileExists(archivePath)) offline = createOfflineDatabase(getOfflineDbPath(archivePath));
    // An existing archive fails here and is left alone.
    std::unique_ptr<xsqlite::DatabaseConn> conn =
        xsqlite::DatabaseConn::createDatabase(archivePath, installSqlFunctions);
    if (!offline) offline = createOfflineDatabase(getOfflineDbPath(archivePath));
    createSchema(*conn, archiveSchemaStatements(), createArchiveExtras);
    return std::make_unique<DatabaseConn>(std::move(conn), std::move(offline));
}

// ---------------------------------------------------------------------------
// The object

DatabaseConn::DatabaseConn() = default;

DatabaseConn::DatabaseConn(const tools::FilePath& archivePath) {
    std::unique_ptr<xsqlite::DatabaseConn> mainConn =
        openArchiveFile(archivePath, archiveSchemaStatements(), createArchiveExtras);
    if (readArchiveIdentity(*mainConn).identity.empty()) {
        try {
            adoptArchiveIdentity(*mainConn);
        } catch (const xsqlite::Exception& e) {
            // Without one the per-user file keeps its rows as they are;
            // the next open tries again.
            XLOG_ALWAYS() << "Can't give the archive " << archivePath << " its identity: " << e.what() << std::endl;
        }
    }
    const tools::FilePath offlinePath = getOfflineDbPath(mainConn->getPath());
    std::unique_ptr<xsqlite::DatabaseConn> offlineConn;
    if (tools::fileExists(offlinePath) && !tools::dirExists(offlinePath)) {
        offlineConn = openArchiveFile(offlinePath, offlineSchemaStatements(), nullptr);
    } else {
        offlineConn = createOfflineDatabase(offlinePath);
    }
    adoptConnections(std::move(mainConn), std::move(offlineConn));
}

DatabaseConn::DatabaseConn(std::unique_ptr<xsqlite::DatabaseConn> mainConn,
                           std::unique_ptr<xsqlite::DatabaseConn> offlineConn) {
    adoptConnections(std::move(mainConn), std::move(offlineConn));
}

void DatabaseConn::adoptConnections(std::unique_ptr<xsqlite::DatabaseConn> mainConn,
                                    std::unique_ptr<xsqlite::DatabaseConn> offlineConn) {
    mainConn_ = std::move(mainConn);
    offlineConn_ = std::move(offlineConn);
    // Connections opened elsewhere get the trigger functions too.
    mainConn_->setOpenHook(installSqlFunctions);
    offlineConn_->setOpenHook(installSqlFunctions);
    mainConn_->attachDatabase(offlineConn_->getPath(), "offline");
}

DatabaseConn::~DatabaseConn() {
    mainConn_.reset();
    offlineConn_.reset();
}

const tools::FilePath& DatabaseConn::getDatabasePath() const { return mainConn_->getPath(); }

void DatabaseConn::setOwnerThread(uint32_t threadId) {
    if (mainConn_) mainConn_->setOwnerThreadId(threadId);
    if (offlineConn_) offlineConn_->setOwnerThreadId(threadId);
}

void DatabaseConn::releaseReadMemory() {
    if (mainConn_) mainConn_->releaseReadMemory();
    if (offlineConn_) offlineConn_->releaseReadMemory();
}

void DatabaseConn::registerSqlFunctions() {
    xsqlite::registerSqlFunction("on_delete_item", onDeleteItem);
    xsqlite::registerSqlFunction("on_delete_feed", onDeleteFeed);
}

// ---------------------------------------------------------------------------
// Synced item keys

namespace {

struct SyncedKeys {
    CThreadSafetyEx lock;
    SyncedItemKeySet keys;
};

SyncedKeys& syncedKeys() {
    static SyncedKeys keys;
    return keys;
}

}  // namespace

void addSyncedItemKeys(const SyncedItemKeySet& keys) {
    SyncedKeys& synced = syncedKeys();
    CThreadSafetyExLock guard(&synced.lock);
    synced.keys.insert(keys.begin(), keys.end());
}

void clearSyncedItemKeys() {
    SyncedKeys& synced = syncedKeys();
    CThreadSafetyExLock guard(&synced.lock);
    synced.keys.clear();
}

bool isSyncedItemKey(const SyncedItemKey& key) {
    SyncedKeys& synced = syncedKeys();
    CThreadSafetyExSharedLock guard(&synced.lock);
    return synced.keys.count(key) != 0;
}

}  // namespace archive
