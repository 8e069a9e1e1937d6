// The per-user archive: its files and schema, the link to the viewed item
// cache, the user-defined metadata node names and maintenance.

#include "archive2/archiveDb.h"

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive2/archiveDbInternal.h"
#include "archive2/istring.h"
#include "archive2/viewedItemCache.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/exception.h"
#include "xsqlite/statement.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace archive2 {

namespace {

std::atomic<bool> viewedItemCacheEnabled{false};
std::atomic<bool> serviceMode{false};

struct CacheClaim {
    CThreadSafetyEx lock;
    tools::FilePath archivePath;
};

CacheClaim& cacheClaim() {
    static CacheClaim* claim = new CacheClaim;
    return *claim;
}

// The archives whose per-user rows this process has checked against their
// items. Rows of items that are gone without a journal entry are left by
// an earlier run only: within a run every delete journals its items in
// its own transaction, and each connection works the journal off at its
// open and after its deletes. The check reads every per-user row, so it
// runs at the first open of each archive, not at every thread's.
struct OrphanCheck {
    std::mutex lock;
    std::set<std::string> archives;
};

OrphanCheck& orphanCheck() {
    static OrphanCheck* check = new OrphanCheck;
    return *check;
}

bool orphansChecked(const tools::FilePath& archivePath) {
    OrphanCheck& check = orphanCheck();
    std::lock_guard<std::mutex> guard(check.lock);
    return check.archives.count(archivePath.str()) != 0;
}

void setOrphansChecked(const tools::FilePath& archivePath, bool checked) {
    OrphanCheck& check = orphanCheck();
    std::lock_guard<std::mutex> guard(check.lock);
    if (checked)
        check.archives.insert(archivePath.str());
    else
        check.archives.erase(archivePath.str());
}

std::optional<uint64_t> fileSize(const tools::Path& path) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path.str(), ec);
    if (ec) return std::nullopt;
    return size;
}

}  // namespace

const std::vector<std::string>& archive2SchemaStatements() {
    static const std::vector<std::string> statements = {
        "CREATE TABLE viewed_items(    item_id    INTEGER ,    PRIMARY KEY ( item_id ))",
        "CREATE TABLE deferred_viewed_items(    parent_id  INTEGER ,    type       INTEGER ,    val        TEXT)",
        "CREATE INDEX deferred_viewed_items_index ON deferred_viewed_items(    parent_id)",
        "CREATE TABLE new_items(    parent_id  INTEGER ,    item_id    INTEGER ,    UNIQUE ( parent_id , item_id ) )",
        "CREATE INDEX new_items_index ON new_items(    parent_id)",
        "CREATE TABLE workpad_items(    workpad_guid           TEXT ,    seq_no                 INTEGER ,    url      "
        "              TEXT ,    title                  TEXT ,    description            TEXT ,    notes          "
        "        TEXT ,    parent_channel_guid    TEXT ,    secondary_item_id      TEXT ,    custom_fields          "
        "TEXT ,    PRIMARY KEY ( workpad_guid , seq_no ))",
    };
    return statements;
}

tools::FilePath getArchive2DbPath(const tools::Path& archivePath) {
    return tools::FilePath(archivePath.drive(), archivePath.dir(), archivePath.fname() + "2", archivePath.ext());
}

void createArchive2Tables(const tools::FilePath& userPath) {
    std::unique_ptr<xsqlite::DatabaseConn> conn = xsqlite::DatabaseConn::createDatabase(userPath);
    archive::createSchema(*conn, archive2SchemaStatements());
}

std::unique_ptr<ArchiveDb> createArchiveDb(const tools::Path& archivePath) {
    const tools::FilePath userPath = getArchive2DbPath(archivePath);
    if (tools::fileExists(userPath)) tools::deleteFile(userPath, true);
    // An old journal must not be replayed into the new file.
    tools::deleteFile(tools::FilePath(userPath.str() + "-wal"), false);
    tools::deleteFile(tools::FilePath(userPath.str() + "-shm"), false);
    internal::forgetDeferredViewedChannels(&userPath);
    archive::createArchiveDatabase(tools::FilePath(archivePath)).reset();
    setOrphansChecked(tools::FilePath(archivePath), false);
    return std::make_unique<ArchiveDb>(archivePath);
}

void internal::resetViewedItemCacheClaim() {
    CacheClaim& claim = cacheClaim();
    CThreadSafetyExLock guard(&claim.lock, __FILE__, __LINE__);
    claim.archivePath = tools::FilePath();
    ViewedItemCache::instance().clear();
    OrphanCheck& check = orphanCheck();
    std::lock_guard<std::mutex> checkGuard(check.lock);
    check.archives.clear();
    internal::forgetDeferredViewedChannels(nullptr);
}

void setViewedItemCacheEnabled(bool enabled) { viewedItemCacheEnabled = enabled; }
void setServiceMode(bool service) { serviceMode = service; }
bool isServiceMode() { return serviceMode.load(); }

ArchiveDb::ArchiveDb(const tools::Path& archivePath) : archive::DatabaseConn(tools::FilePath(archivePath)) {
    const tools::FilePath userPath = getArchive2DbPath(archivePath);
    try {
        if (!tools::fileExists(userPath)) createArchive2Tables(userPath);
        // Checked before the joined connection attaches it, so that a
        // damaged or half-made file is reported as itself.
        userConn_ = std::make_unique<xsqlite::DatabaseConn>(userPath);
        archive::ensureSchema(*userConn_, archive2SchemaStatements());
    } catch (const xsqlite::Exception& e) {
        throw xsqlite::Exception(e.getErrorCode(), internal::istring(12154).format(userPath.str(), e.getMessage()));
    }
    joinedConn_ = std::make_unique<xsqlite::DatabaseConn>(getDatabasePath());
    joinedConn_->attachDatabase(userPath, "archive2");

    {
        CacheClaim& claim = cacheClaim();
        CThreadSafetyExLock guard(&claim.lock, __FILE__, __LINE__);
        const tools::FilePath path(archivePath);
        if (viewedItemCacheEnabled &&
            (claim.archivePath.isEmpty() || tools::comparePaths(claim.archivePath, path) == 0)) {
            claim.archivePath = path;
            viewedItemCache_ = &ViewedItemCache::instance();
        }
    }
    matchArchiveIdentity();
    try {
        // Rows that a clean-up after a delete could not remove (the file
        // was locked, the process died) go before anything reads them, and
        // so do rows of items that are gone without a journal entry.
        archive::DbWriteAccessLock writer(archive::getDbAccessControl(), "archive2::ArchiveDb::ArchiveDb");
        const tools::FilePath path(archivePath);
        const bool checkOrphans = !orphansChecked(path);
        archive::ItemIdSet orphans;
        if (checkOrphans) orphans = orphanedItemIds();
        applyDeletedItemJournal(&orphans);
        if (checkOrphans) setOrphansChecked(path, true);
    } catch (const std::exception& e) {
        // Harmless meanwhile (no item takes a deleted id); the next delete
        // or the next connection's open tries again.
        XLOG_ALWAYS() << "Can't remove the per-user rows of deleted items: " << e.what() << std::endl;
    }
}

void ArchiveDb::matchArchiveIdentity() {
    // Nearly every open only reads and finds the two files agree; the
    // write lock is taken, and the files read again under it, only when
    // something has to be written.
    for (bool locked : {false, true}) {
        std::optional<archive::DbWriteAccessLock> writer;
        if (locked) writer.emplace(archive::getDbAccessControl(), "archive2::ArchiveDb::matchArchiveIdentity");
        const archive::ArchiveIdentity archive = archive::readArchiveIdentity(*joinedConn_);
        if (archive.identity.empty()) return;  // none could be given yet: nothing to compare with
        std::string recorded;
        const bool hasRecord = archive::readRecordedArchiveIdentity(*userConn_, recorded);
        if (hasRecord && recorded == archive.identity) return;
        if (!locked) continue;
        if (!hasRecord && archive.adopted) {
            // Both files predate identities: the archive is the one whose
            // ids the per-user file holds.
            archive::recordArchiveIdentity(*userConn_, archive.identity);
        } else {
            dropItemRowsOfAnotherArchive(archive.identity);
        }
    }
}

ArchiveDb::~ArchiveDb() {
    joinedConn_.reset();
    userConn_.reset();
}

std::unique_ptr<ArchiveDb> ArchiveDb::create(const tools::Path& archivePath) {
    return std::make_unique<ArchiveDb>(archivePath);
}

void ArchiveDb::setOwnerThread(uint32_t threadId) {
    archive::DatabaseConn::setOwnerThread(threadId);
    joinedConn_->setOwnerThreadId(threadId);
    userConn_->setOwnerThreadId(threadId);
}

void ArchiveDb::releaseReadMemory() {
    archive::DatabaseConn::releaseReadMemory();
    if (joinedConn_) joinedConn_->releaseReadMemory();
    if (userConn_) userConn_->releaseReadMemory();
}

void ArchiveDb::getUserDefinedMetadataNodes(std::map<int32_t, std::string>& nodes) {
    archive::DbReadAccessLock access(archive::getDbAccessControl(), "archive2::ArchiveDb::getUserDefinedMetadataNodes");
    xsqlite::PooledStatement select(*joinedConn_, "SELECT * FROM user_metadata_node");
    while (select->fetch())
        nodes.emplace(select->getColumnIntDataByName("metadata_node_id"),
                      select->getColumnStringDataByName("metadata_node_name"));
}

void ArchiveDb::saveUserDefinedMetadataNodes(const std::map<int32_t, std::string>& nodes) {
    archive::DbWriteAccessLock access(archive::getDbAccessControl(),
                                      "archive2::ArchiveDb::saveUserDefinedMetadataNodes");
    internal::Transaction transaction(*joinedConn_);
    joinedConn_->exec("DELETE FROM user_metadata_node");
    xsqlite::PooledStatement insert(
        *joinedConn_, "INSERT INTO user_metadata_node ( metadata_node_id , metadata_node_name ) VALUES ( ?1 , ?2 )");
    for (const auto& [id, name] : nodes) {
        insert->reset(true);
        insert->bindInt(1, id);
        insert->bindString(2, name);
        insert->exec();
    }
    transaction.commit();
}

void ArchiveDb::vacuum(VacuumCallback callback, void* callbackData) {
    archive::PerformanceLogger performance("Vacuum database");
    tools::ElapsedTimeStatTimer timer(&archive::internal::vacuumDatabaseStat, &archive::internal::archiveStatsGroup);
    struct Target {
        xsqlite::DatabaseConn* conn;
        int descriptionId;
    };
    const Target targets[] = {{joinedConn_.get(), 12101}, {userConn_.get(), 12102}, {&getOfflineConn(), 12103}};
    bool vacuumed[3] = {false, false, false};
    for (size_t i = 0; i < 3; ++i) {
        xsqlite::DatabaseConn& conn = *targets[i].conn;
        bool go = true;
        if (callback) {
            if (std::optional<uint64_t> size = fileSize(conn.getPath()))
                go = callback(tools::FilePath(conn.getPath().str() + "-wal"), *size, callbackData,
                              internal::istring(targets[i].descriptionId));
        }
        if (!go) break;
        conn.exec("VACUUM");
        vacuumed[i] = true;
    }
    if (!vacuumed[0]) return;
    xsqlite::forceReopenAll();
    for (size_t i = 0; i < 3; ++i)
        if (vacuumed[i]) targets[i].conn->exec("PRAGMA wal_checkpoint( TRUNCATE )");
}

bool ArchiveDb::getDatabaseFileSizes(uint64_t& archiveSize, uint64_t& userSize, uint64_t& offlineSize) {
    const std::optional<uint64_t> a = fileSize(joinedConn_->getPath());
    if (!a) return false;
    const std::optional<uint64_t> u = fileSize(userConn_->getPath());
    if (!u) return false;
    const std::optional<uint64_t> o = fileSize(getOfflineConn().getPath());
    if (!o) return false;
    archiveSize = *a;
    userSize = *u;
    offlineSize = *o;
    return true;
}

}  // namespace archive2
