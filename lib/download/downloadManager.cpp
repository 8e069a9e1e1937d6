// The download manager: its tables, configuration, life cycle and the
// operations callers use on any thread.

#include "download/downloadManager.h"

#include "archive/archiveSupport.h"
#include "config/store.h"
#include "download/downloadManagerInternal.h"
#include "download/exception.h"
#include "download/istring.h"
#include "misc/stringHelpers.h"
#include "net/internetConn.h"
#include "platform/clock.h"
#include "shared/autoDownloadOptions.h"
#include "tools/dateTime.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/dbConnCache.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>

namespace download {

using internal::downloadManagerGroup;
using internal::downloadManagerRequestsGroup;

namespace internal {

// Wall-clock time in whole seconds. Queue rows store these values, and expiry times are worked out
// from them by adding seconds.
int64_t now() { return platform::wallClock().seconds; }
std::string timeText(int64_t time) { return tools::formatTimestamp(time); }

// The look-up runs once and its result is kept for the process, a null one included, so callers
// test the pointer before using it.
const MessageGroup* operationsGroup() {
    static const MessageGroup* group = MessageGroup::findByName("Operations");
    return group;
}

}  // namespace internal

namespace {

// Besides the two tables of the archive's format: indexes that keep the
// look-ups by URL and the search for the next due request off full scans,
// and the list of temporary files the manager has made, so that only its
// own leftovers are ever deleted from a download folder, and the files
// that took their final name before their record was written.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS download_queue ( start_time DATETIME , expiry_time DATETIME , time_created "
    "DATETIME , url TEXT , parent_id INTEGER , item_id INTEGER )",
    "CREATE TABLE IF NOT EXISTS downloaded ( download_time DATETIME , url TEXT , save_filename TEXT , parent_id "
    "INTEGER , item_id INTEGER , delete_time DATETIME )",
    "CREATE INDEX IF NOT EXISTS download_queue_url ON download_queue ( url )",
    "CREATE INDEX IF NOT EXISTS download_queue_start ON download_queue ( start_time , time_created )",
    "CREATE INDEX IF NOT EXISTS download_queue_item ON download_queue ( item_id )",
    "CREATE INDEX IF NOT EXISTS download_queue_expiry ON download_queue ( expiry_time )",
    "CREATE INDEX IF NOT EXISTS downloaded_url ON downloaded ( url )",
    "CREATE INDEX IF NOT EXISTS downloaded_parent ON downloaded ( parent_id )",
    "CREATE INDEX IF NOT EXISTS downloaded_item ON downloaded ( item_id )",
    "CREATE TABLE IF NOT EXISTS download_temp_files ( path TEXT )",
    "CREATE TABLE IF NOT EXISTS download_renamed_files ( queue_row INTEGER , url TEXT , path TEXT , parent_id "
    "INTEGER , item_id INTEGER , delete_time DATETIME )",
};

// Databases made before the indexes existed get them once per process.
std::mutex schemaMutex;
// Paths of the databases whose tables and indexes this process has already seen to. Read and
// written under schemaMutex only.
std::set<std::string> schemaChecked;

// Runs on every connection() call, so the usual case has to be cheap: one set look-up. The mutex
// is held while the statements run, so a second thread opening the same database waits until the
// tables exist instead of finding the path noted and going ahead too early.
void ensureSchema(xsqlite::DatabaseConn& conn) {
    std::lock_guard<std::mutex> guard(schemaMutex);
    if (!schemaChecked.insert(conn.getPath().str()).second) return;
    try {
        for (const char* sql : kSchema) conn.exec(sql);
    } catch (...) {
        // The path was noted before the work was done. Taking it out again lets the next
        // connection retry; otherwise a single failure would leave the schema unchecked until the
        // process ends.
        schemaChecked.erase(conn.getPath().str());
        throw;
    }
}

using Transaction = xsqlite::ScopedTransaction;

// A plain function, because the archive is handed a function pointer and has no manager object to
// call on.
void noteDeletedItemHook(uint32_t itemId) { DownloadManager::getInstance().noteDeletedItem(itemId); }

}  // namespace

// Handed to the archive by getInstance. The path is noted only after every statement has
// succeeded, so if one throws, ensureSchema still does the work later. Running both is harmless,
// as each statement says IF NOT EXISTS.
void createDownloadTables(xsqlite::DatabaseConn& conn) {
    for (const char* sql : kSchema) conn.exec(sql);
    std::lock_guard<std::mutex> guard(schemaMutex);
    schemaChecked.insert(conn.getPath().str());
}

DownloadedFileInfo DownloadedFileInfo::fromDownloadEndEvent(const DownloadEndEvent& event) {
    DownloadedFileInfo info;
    info.rowId = event.getRowId();
    info.savedFile = event.getSaveFilename();
    info.url = event.getUrl();
    info.downloadTime = event.getTime();
    info.parentId = event.getParentId();
    info.itemId = event.getItemId();
    return info;
}

DownloadManager& DownloadManager::getInstance() {
    // Built on first use, once even if several threads arrive together, and the archive hooks are
    // set in that same step. The object is not deleted, so its destructor does not run at exit and
    // a late call through a hook still finds it.
    static DownloadManager* instance = [] {
        auto* manager = new DownloadManager();
        archive::setDownloadTablesCreator(&createDownloadTables);
        archive::setDeletedItemNotifier(&noteDeletedItemHook);
        return manager;
    }();
    return *instance;
}

DownloadManager::DownloadManager() : TEventSource<Event>("DownloadManager"), tools::WorkerThread("DownloadManager") {
    // Event handling gets a lock of its own, apart from lock_, which guards the settings and the
    // current connection.
    setLock(&eventLock_);
}

// The worker calls this object's hooks: it must end before the members go.
DownloadManager::~DownloadManager() { tools::WorkerThread::stop(-1, false); }

// ---- Configuration and logging ----------------------------------------------

void DownloadManager::configure(const tools::FilePath& databasePath, const shared::AutoDownloadOptions& options,
                                const tools::TimeIntervals& blackoutTimes) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // A zero or negative interval leaves the previous retry interval in force. The auto-delete
    // interval below is taken as it comes.
    if (options.getFailedAutoDownloadRetryInterval() > 0) retryInterval_ = options.getFailedAutoDownloadRetryInterval();
    autoDeleteInterval_ = options.getDefaultAutoDeleteAutoDownloadedFilesInterval();
    autoDownloadFileTypes_.clear();
    std::string word;
    // The comma added at the end flushes the last word, so no extra step is needed after the loop.
    // Separators in a row add nothing, since empty words are skipped: "mp3, ogg;audio/mpeg" gives
    // the three words mp3, ogg and audio/mpeg.
    for (char c : options.getDefaultAutoDownloadFileTypes() + ",") {
        if (c == ',' || c == ';' || c == ' ') {
            if (!word.empty()) autoDownloadFileTypes_.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    databasePath_ = databasePath;
    // The blackoutTimes argument matters only for type 2 and the intervals inside the options only
    // for type 3. A value outside 1 to 3 gets the Empty form, which is built differently from the
    // default one of type 1.
    switch (options.getAutoDownloadWindowType()) {
        case 1: downloadWindow_ = tools::TimeIntervals(); break;
        case 2: downloadWindow_ = blackoutTimes; break;
        case 3: downloadWindow_ = options.getAutoDownloadTimeIntervals(); break;
        default: downloadWindow_ = tools::TimeIntervals(tools::TimeIntervals::Empty{}); break;
    }
}

void DownloadManager::setConfigStore(config::Store* store) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Only the pointer is kept. debugInt uses it after letting go of lock_, so the store has to
    // outlive such calls, and setting another one here does not wait for them.
    configStore_ = store;
}

int32_t DownloadManager::getAutoDeleteInterval() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return autoDeleteInterval_;
}

int32_t DownloadManager::debugInt(const char* key, int32_t defaultValue) {
    config::Store* store;
    {
        // The lock covers just the copying of the pointer, so the store's own work is not done
        // while lock_ is held.
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        store = configStore_;
    }
    return store ? store->getInt("Debug", key, defaultValue) : defaultValue;
}

// Writes to the master log whenever one is open, whatever the groups say. After that the line goes
// to its own group if enabled, or else, when orOperations is set, to the operations group, but not
// to both. Takes masterMutex_ and not lock_, so it can be called with lock_ held, as start does.
void DownloadManager::logLine(const MessageGroup* group, bool orOperations, const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(masterMutex_);
        if (masterLog_) {
            *masterLog_ << text << std::endl;
        }
    }
    if (group && group->enabled()) {
        xlog::Statement(group, __FILE__, __LINE__).stream() << text << std::endl;
    } else if (orOperations) {
        const MessageGroup* operations = internal::operationsGroup();
        if (operations && operations->enabled())
            xlog::Statement(operations, __FILE__, __LINE__).stream() << text << std::endl;
    }
}

xsqlite::DatabaseConn& DownloadManager::connection() {
    // The path is copied so that lock_ is free again before the database is opened and its schema
    // checked, either of which can take a while.
    tools::FilePath path;
    {
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        path = databasePath_;
    }
    xsqlite::DatabaseConn* conn = xsqlite::getDatabaseConnForThread(path);
    ensureSchema(*conn);
    // The queue lives in the archive's file: at SQLite's 1000 pages each
    // queued enclosure's commit copied the archive's latest saves into the
    // file and synced it, a checkpoint for nearly every podcast of a round.
    sqlite3_wal_autocheckpoint(conn->getSqliteHandle(), archive::kArchiveCheckpointPages);
    return *conn;
}

// ---- Life cycle --------------------------------------------------------------

void DownloadManager::start(TargetCallback targetCallback, const std::set<tools::Path>& downloadFolders,
                            platform::Event* externalStopEvent, int priority) {
    // Held to the end of the function, so a worker call that needs lock_, such as connection(),
    // waits until all the settings below are in place.
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // A path setting: the folder macros are expanded.
    std::string logFile =
        configStore_ ? configStore_->getPath("Debug", "DownloadManagerMasterLog_LogFile", tools::Path()).str()
                     : std::string();
    if (!logFile.empty()) {
        std::lock_guard<std::mutex> master(masterMutex_);
        // A restart opens the file afresh.
        masterLog_.reset();
        // The log writing into this stream was dropped just before, so nothing can write to it
        // once it is closed. masterMutex_ keeps logLine out during the exchange.
        if (masterFile_.is_open()) masterFile_.close();
        masterFile_.clear();
        masterFile_.open(logFile, std::ios_base::out | std::ios_base::app);
        // If the file cannot be opened, masterLog_ stays null and logLine passes over it. The
        // manager starts all the same.
        if (masterFile_) {
            masterFile_ << "\n--- SESSION STARTED ---\n" << std::endl;
            masterLog_ = std::make_unique<CMessageLog>(masterFile_);
            masterLog_->setShowDate(true);
            masterLog_->setShowTime(true, false);
            masterLog_->setShowThreadId(true);
            // configStore_ needs no test here: logFile can only be non-empty if it was read from
            // the store.
            dumpDownloadQueue_ = configStore_->getBool("Debug", "DownloadManagerMasterLog_DumpDownloadQueue", false);
            dumpDownloadedFiles_ =
                configStore_->getBool("Debug", "DownloadManagerMasterLog_DumpDownloadedFiles", false);
        }
    }
    targetCallback_ = std::move(targetCallback);
    downloadFolders_ = downloadFolders;
    setIdleTimeout(configStore_ ? configStore_->getInt("Debug", "DownloadManagerIdleWakeUpInterval", 60) : 60);
    // stop closes whatever this points to, so a pointer from an earlier run must not survive into
    // the new one.
    currentConnection_ = nullptr;
    // Comes after the callback, folders and idle timeout are set, because the worker may use them
    // as soon as it runs.
    tools::WorkerThread::start(externalStopEvent, priority, false);
    logLine(&downloadManagerGroup, false, "DownloadManager started OK.");
}

bool DownloadManager::stop(float timeoutSeconds, bool terminate) {
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        // Aborts the transfer in progress; the worker then reschedules it.
        if (currentConnection_) currentConnection_->close(true);
    }
    // Waits with lock_ released. The worker may need that lock to finish its current step, and
    // waiting while holding it could block both threads.
    bool stopped = tools::WorkerThread::stop(timeoutSeconds, terminate);
    logLine(&downloadManagerGroup, false, "DownloadManager stopped OK.");
    return stopped;
}

// ---- Queue operations ----------------------------------------------------------

bool DownloadManager::requestDownload(const net::Url& url, uint32_t parentId, uint32_t itemId, int32_t timeToLive) {
    // With a single request an error is not caught in requestDownloads, so it reaches this caller.
    // False therefore means that the request was ignored as already downloaded or queued.
    return requestDownloads({DownloadRequest{url, parentId, itemId, timeToLive}}) == 1;
}

// Returns true if a row was added and false if the URL is already known; database errors are
// thrown. The caller owns the transaction. The look-ups fetch the thread's connection again, so
// they also see rows added earlier in the same batch, and a URL listed twice is queued once.
bool DownloadManager::queueRequest(xsqlite::DatabaseConn& conn, const DownloadRequest& request) {
    std::ostringstream details;
    details << request.url << "\n- parentId=" << request.parentId << " ; itemId=" << request.itemId
            << "; requestTtl=" << request.timeToLive;
    logLine(&downloadManagerRequestsGroup, false, "Received a download request: " + details.str());
    // Both outputs are null because only the existence of a record matters here.
    if (findDownloadedFile(request.url, nullptr, nullptr)) {
        logLine(&downloadManagerRequestsGroup, false, "- The URL has already been downloaded - ignoring the request.");
        return false;
    }
    if (isQueued(request.url)) {
        logLine(&downloadManagerRequestsGroup, false, "- The URL has already been queued - ignoring the request.");
        return false;
    }
    logLine(&downloadManagerRequestsGroup, true, "Queuing a download request: " + details.str());
    const int64_t now = internal::now();
    // The time to live is in days, and zero or less means 7. With now at 1000000, 2 days give
    // 1172800 and 0 gives 1604800. The cast comes before the multiplication because 30000 days are
    // 2592000000 seconds, more than a 32-bit int holds.
    const int64_t expiry = now + static_cast<int64_t>(request.timeToLive > 0 ? request.timeToLive : 7) * 86400;
    logLine(&downloadManagerRequestsGroup, false,
            "Adding the request into the download queue: expiryTime=" + internal::timeText(expiry));
    // start_time is a literal 0, so a new request sorts ahead of those given a real start time,
    // and new ones sort among themselves by time_created.
    xsqlite::PooledStatement insert(conn,
                                    "INSERT INTO download_queue ( start_time , expiry_time , time_created , url , "
                                    "parent_id , item_id ) VALUES ( 0 , ?1 , ?2 , ?3 , ?4 , ?5 )");
    insert->bindTime(1, expiry);
    insert->bindTime(2, now);
    // The look-ups compare this column with toString() of the URL asked for, so the text has to be
    // written in the same form or duplicates would go unnoticed.
    insert->bindString(3, request.url.toString());
    insert->bindULong(4, request.parentId);
    insert->bindULong(5, request.itemId);
    insert->exec();
    return true;
}

// Returns how many requests were really added. Of three, with one already downloaded and one
// failing, the result is 1.
int DownloadManager::requestDownloads(const std::vector<DownloadRequest>& requests) {
    if (requests.empty()) return 0;
    // One commit for all of them: a podcast's update asks for each of its
    // new episodes, and a commit each was a sync of the archive each.
    xsqlite::DatabaseConn& conn = connection();
    Transaction transaction(conn);
    int queued = 0;
    for (const DownloadRequest& request : requests) {
        // A lone request stays outside the try block, so its failure goes to the caller. In a
        // batch a failure is logged and the rest carry on.
        if (requests.size() == 1) {
            if (queueRequest(conn, request)) ++queued;
            continue;
        }
        // One request the queue cannot take costs none of the others: its
        // statement alone is taken back.
        try {
            if (queueRequest(conn, request)) ++queued;
        } catch (const std::exception& e) {
            logLine(&downloadManagerGroup, true,
                    "Can't queue <" + request.url.toString() + "> for download: " + std::string(e.what()));
        }
    }
    // No row was added, so there is nothing to commit, and the success line and the queue dump are
    // skipped too.
    if (queued == 0) {
        transaction.rollback();
        return 0;
    }
    // Success is logged and the queue dumped only after the commit has gone through, so neither
    // reports rows that were not kept.
    transaction.commit();
    logLine(&downloadManagerGroup, false,
            queued == 1 ? std::string("Download request was queued OK.")
                        : std::to_string(queued) + " download requests were queued OK.");
    dumpQueueToLog();
    return queued;
}

void DownloadManager::dumpQueueToLog() {
    bool dump;
    {
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        // The flag is copied and the lock let go first, because dumpQueue reads the database
        // through connection(), which takes lock_ itself.
        dump = dumpDownloadQueue_;
    }
    if (!dump) return;
    std::ostringstream text;
    text << "  --- BEGIN DOWNLOAD QUEUE ---\n";
    dumpQueue(text, "  ");
    text << "  --- END DOWNLOAD QUEUE ---";
    logLine(&downloadManagerGroup, false, text.str());
}

namespace {
// Shared by the three removal calls: runs one UPDATE in a transaction of its own. bind and log are
// called before it returns, which is why callers may capture their locals by reference.
void runRemove(xsqlite::DatabaseConn& conn, const std::string& sql, const std::function<void(xsqlite::Statement&)>& bind,
               const std::function<void(const std::string&)>& log) {
    Transaction transaction(conn);
    int changed;
    {
        // The inner block gives the pooled statement back before the commit.
        xsqlite::PooledStatement statement(conn, sql);
        bind(*statement);
        changed = statement->exec();
    }
    transaction.commit();
    log("- # affected rows = " + std::to_string(changed));
}
}  // namespace

// Marks rows instead of deleting them: expiry_time becomes 0, and getQueuedRequests and
// getQueueSize leave such rows out. Parent, item and URL must all match; if no row does, the call
// logs 0 affected rows and raises no error.
void DownloadManager::removeRequests(const DownloadRequestInfo& request) {
    std::ostringstream text;
    text << "Removing files from the download queue:" << " parentId=" << request.parentId
         << " ; itemId=" << request.itemId << " ; url=" << request.url;
    logLine(&downloadManagerGroup, false, text.str());
    runRemove(
        connection(), "UPDATE download_queue SET expiry_time = 0 WHERE parent_id = ?1 AND item_id = ?2 AND url = ?3",
        [&](xsqlite::Statement& s) {
            s.bindULong(1, request.parentId);
            s.bindULong(2, request.itemId);
            s.bindString(3, request.url.toString());
        },
        [&](const std::string& line) { logLine(&downloadManagerGroup, false, line); });
}

void DownloadManager::removeRequestsForParent(uint32_t parentId) {
    logLine(&downloadManagerGroup, false,
            "Removing files from the download queue: parentId=" + std::to_string(parentId));
    runRemove(
        connection(), "UPDATE download_queue SET expiry_time = 0 WHERE parent_id = ?1",
        [&](xsqlite::Statement& s) { s.bindULong(1, parentId); },
        [&](const std::string& line) { logLine(&downloadManagerGroup, false, line); });
}

void DownloadManager::removeAllRequests() {
    logLine(&downloadManagerGroup, false, "Removing all files from the download queue.");
    runRemove(
        connection(), "UPDATE download_queue SET expiry_time = 0", [](xsqlite::Statement&) {},
        [&](const std::string& line) { logLine(&downloadManagerGroup, false, line); });
}

// Counts every row with this URL, also those marked as removed by expiry_time 0. This differs from
// getQueueSize, so a URL can be queued here and yet missing from that count.
bool DownloadManager::isQueued(const net::Url& url) {
    xsqlite::PooledStatement query(connection(), "SELECT count(*) FROM download_queue WHERE url = ?1");
    query->bindString(1, url.toString());
    return query->fetch() && query->getColumnIntData(0) > 0;
}

// Either output may be null, and both are left untouched when the URL is not found. If several
// records share the URL, the first row fetched is used, and the query sets no order among them.
bool DownloadManager::findDownloadedFile(const net::Url& url, tools::FilePath* savedPath, uint32_t* rowId) {
    xsqlite::PooledStatement query(connection(), "SELECT _rowid_ , save_filename FROM downloaded WHERE url = ?1");
    query->bindString(1, url.toString());
    if (!query->fetch()) return false;
    if (rowId) *rowId = static_cast<uint32_t>(query->getColumnTimeData(0));
    if (savedPath) *savedPath = tools::FilePath(query->getColumnStringData(1));
    return true;
}

void DownloadManager::getDownloadedFile(uint32_t rowId, net::Url& url, tools::FilePath& savedPath) {
    xsqlite::PooledStatement query(connection(), "SELECT url , save_filename FROM downloaded WHERE _rowid_ = ?1");
    query->bindULong(1, rowId);
    // A caller here already holds a row id, so a missing record is an error and not an answer as
    // in findDownloadedFile. It is thrown before either output is changed.
    if (!query->fetch()) throw Exception(internal::istring(12511).format(rowId));
    url = net::Url(std::string(misc::trimmedRef(query->getColumnStringData(0))));
    savedPath = tools::FilePath(query->getColumnStringData(1));
}

bool DownloadManager::isAutoDownloadFileType(const std::string& extension, const std::string& mimeType) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    auto same = [](const std::string& a, const std::string& b) {
        // The sizes are compared first because this form of std::equal takes no end for b and
        // would read past a shorter one. The casts to unsigned char are needed as tolower is
        // undefined for negative char values.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    // The list mixes extensions and MIME types, and a match on either is enough. "MP3" matches the
    // word mp3, but ".mp3" does not, as the dot makes it longer. An empty argument matches
    // nothing.
    for (const std::string& type : autoDownloadFileTypes_)
        if ((!mimeType.empty() && same(mimeType, type)) || (!extension.empty() && same(extension, type))) return true;
    return false;
}

// Adds to what the set already holds; it is not cleared first. getDownloadedFiles and
// getQueuedRequests add to their containers in the same way.
void DownloadManager::getDownloadParents(std::set<uint32_t>& parents) {
    xsqlite::PooledStatement query(connection(), "SELECT DISTINCT parent_id FROM downloaded");
    while (query->fetch()) parents.insert(static_cast<uint32_t>(query->getColumnTimeData(0)));
}

void DownloadManager::getDownloadedFiles(uint32_t parentId, std::vector<DownloadedFileInfo>& files) {
    xsqlite::PooledStatement query(
        connection(), "SELECT _rowid_, * FROM downloaded WHERE parent_id = ?1 ORDER BY download_time DESC");
    query->bindULong(1, parentId);
    // Newest downloads come first. The row id is named in the query because * does not include it;
    // it is column 0, while the other columns are read by name and do not depend on the table's
    // column order.
    while (query->fetch()) {
        DownloadedFileInfo info;
        info.rowId = static_cast<uint32_t>(query->getColumnTimeData(0));
        info.downloadTime = query->getColumnTimeDataByName("download_time");
        info.url = net::Url(std::string(misc::trimmedRef(query->getColumnStringDataByName("url"))));
        info.savedFile = tools::FilePath(query->getColumnStringDataByName("save_filename"));
        info.parentId = parentId;
        info.itemId = static_cast<uint32_t>(query->getColumnTimeDataByName("item_id"));
        files.push_back(std::move(info));
    }
}

void DownloadManager::getQueuedRequests(std::map<uint32_t, std::vector<DownloadRequestInfo>>& requests) {
    // Leaves out only the rows marked as removed. The comparison is with 0 and not with the
    // current time, so a request whose time has run out is still listed while its row exists.
    xsqlite::PooledStatement query(connection(), "SELECT _rowid_,* FROM download_queue WHERE expiry_time > 0");
    while (query->fetch()) {
        DownloadRequestInfo info;
        info.parentId = static_cast<uint32_t>(query->getColumnTimeDataByName("parent_id"));
        info.url = net::Url(std::string(misc::trimmedRef(query->getColumnStringDataByName("url"))));
        info.itemId = static_cast<uint32_t>(query->getColumnTimeDataByName("item_id"));
        info.startTime = query->getColumnTimeDataByName("start_time");
        info.expiryTime = query->getColumnTimeDataByName("expiry_time");
        info.timeCreated = query->getColumnTimeDataByName("time_created");
        // The index is read before push_back does the actual move, as std::move itself is only a
        // cast, so parentId is still intact.
        requests[info.parentId].push_back(std::move(info));
    }
}

int DownloadManager::getQueueSize() {
    // The same condition as in getQueuedRequests, so both leave out the same rows.
    xsqlite::PooledStatement query(connection(), "SELECT count(*) FROM download_queue WHERE expiry_time > 0");
    return query->fetch() ? query->getColumnIntData(0) : 0;
}

void DownloadManager::noteDeletedItem(uint32_t itemId) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Only notes the id in memory and touches no database, so the archive's deletion does not have
    // to wait for a query here.
    deletedItems_.insert(itemId);
}

namespace {
void dumpTable(xsqlite::DatabaseConn& conn, const char* sql, std::ostream& out, const char* prefix) {
    // Takes a statement of its own and not a pooled one. A null prefix is turned into an empty
    // text below.
    xsqlite::Statement statement(sql, &conn);
    while (statement.fetch()) statement.dumpColumns(out, "url", nullptr, 256, prefix ? prefix : "");
}
}  // namespace

void DownloadManager::dumpQueue(std::ostream& out, const char* prefix) {
    // Rows marked as removed are shown too, so a dump can list more rows than getQueueSize counts.
    dumpTable(connection(), "SELECT * FROM download_queue ORDER BY start_time , time_created", out, prefix);
}

void DownloadManager::dumpDownloaded(std::ostream& out, const char* prefix) {
    dumpTable(connection(), "SELECT * FROM downloaded", out, prefix);
}

void DownloadManager::announceQueueSize() {
    // Read once and passed both to the look-up of the message and to its formatting, so the two
    // agree even if the queue changes meanwhile.
    const int count = getQueueSize();
    fireEvent(InfoMsgEvent(internal::now(), internal::istring(12508, count).format(count), ""));
}

}  // namespace download
