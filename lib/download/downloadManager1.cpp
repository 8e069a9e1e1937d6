// The download manager's worker: the passes over the queue, one download,
// and the clean-up of downloaded files, temporary files and the rows of
// deleted archive items.

#include "download/downloadManager.h"

#include "download/downloadManagerInternal.h"
#include "download/exception.h"
#include "download/istring.h"
#include "misc/stringHelpers.h"
#include "net/connectivity.h"
#include "net/internetConn.h"
#include "platform/clock.h"
#include "tools/fileSystem.h"
#include "tools/folderListing.h"
#include "tools/stat.h"
#include "tools/textUtils.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <atomic>
#include <filesystem>
#include <sstream>

namespace download {

using internal::downloadManagerGroup;
using internal::downloadManagerHouseKeepingGroup;
using internal::downloadManagerRequestsGroup;

namespace {

// Does the worker's share: onIdleTimeout calls processQueue until no request is due or a stop is
// asked for, then runs the housekeeping if enough time has passed. A request goes from its queue
// row to a temporary file, gets a note in download_renamed_files, takes its final name and ends as
// a row of downloaded. The note is committed before the rename, and the next pass turns notes left
// behind into records before it looks at any request. A failed download keeps its row and gets a
// later start_time. The housekeeping time, the file remover and the record hook are shared by the
// whole process and therefore atomic.
std::atomic<int64_t> lastHouseKeepingTime{0};

bool removeFile(const std::string& path, int& errorCode) {
    std::error_code error;
    // remove returns false without setting an error when there was no such file, so that case is
    // reported as ENOENT; otherwise the caller would log a failure with code 0.
    if (std::filesystem::remove(path, error)) return true;
    errorCode = error ? error.value() : ENOENT;
    return false;
}
// Atomic because a test may replace it while the worker runs. It holds a function at all times, so
// the callers use it without a test for null.
std::atomic<DownloadManager::FileRemover> fileRemover{&removeFile};
std::atomic<DownloadManager::RecordHook> recordHook{nullptr};

// The pointer is loaded once, so the one tested is the one called even if setRecordHook changes it
// in between. What the hook throws passes to the caller, just as an error of the write itself
// would.
void beforeWrite(const char* step) {
    if (DownloadManager::RecordHook hook = recordHook.load()) hook(step);
}

// A final name that no download took: the empty file that reserved it.
void removeReservedName(const tools::FilePath& path) {
    // Only an empty regular file is removed, so a finished download under this name is left alone.
    // If the size cannot be read, file_size returns the largest value, which is not 0, and the
    // file stays.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path.str(), ignored) && std::filesystem::file_size(path.str(), ignored) == 0)
        std::filesystem::remove(path.str(), ignored);
}

using Transaction = xsqlite::ScopedTransaction;

// Ids read from the tables: a damaged value is cut to 32 bits instead of
// stopping the queue at that row for ever.
uint32_t idColumn(xsqlite::Statement& statement, const char* name) {
    return static_cast<uint32_t>(statement.getColumnTimeDataByName(name));
}

// The external event is optional and may be null; the worker's own stop event is present in any
// case.
bool stopRequested(DownloadManager& manager) {
    platform::Event* external = manager.externalStopEvent();
    return manager.stopEvent().isSet() || (external && external->isSet());
}

// The transfer's cancel test: the worker is being stopped.
void cancelCheck(const CProgress*, const void*, void* context, bool* cancel) {
    // Sets the flag but does not clear it, so a cancel decided elsewhere stays in force. The
    // context must be the manager, which downloadUrl passes as this.
    if (stopRequested(*static_cast<DownloadManager*>(context))) *cancel = true;
}

// Uses the monotonic clock, so a change of the system time during a transfer does not distort the
// figure. A difference of 1500000000 nanoseconds gives 1.5.
double secondsSince(int64_t startNanos) {
    return static_cast<double>(platform::monotonicNanos() - startNanos) / 1e9;
}

// Both limits count bytes, not characters, and the extension's limit includes its dot.
constexpr size_t kMaxFileNameBytes = 200;
constexpr size_t kMaxExtensionBytes = 16;

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void cutUtf8(std::string& text, size_t max) {
    if (text.size() <= max) return;
    // UTF-8 continuation bytes have 10 as their top bits, so the cut moves back to the start of a
    // sequence. For the three bytes 61 C3 A9 and a limit of 2, index 2 holds A9, end drops to 1
    // where C3 starts the character, and one byte is left. Reading text[end] is in range because
    // the text is longer than max.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

tools::FilePath inFolder(const tools::DirPath& folder, const std::string& name) {
    const std::string& text = folder.str();
    // A folder written with or without its closing slash gives the same path: "/a/" and "/a" both
    // become "/a/x".
    return tools::FilePath(!text.empty() && text.back() == '/' ? text + name : text + "/" + name);
}

}  // namespace

int64_t DownloadManager::getLastHouseKeepingTime() { return lastHouseKeepingTime; }
void DownloadManager::setLastHouseKeepingTime(int64_t time) { lastHouseKeepingTime = time; }
// Null brings back the built-in remover, which keeps the rule that the pointer can be called
// without a test.
void DownloadManager::setFileRemover(FileRemover remover) { fileRemover = remover ? remover : &removeFile; }
void DownloadManager::setRecordHook(RecordHook hook) { recordHook = hook; }

std::string DownloadManager::makeSaveFileName(const std::string& urlText) {
    // Cut before anything else, because a query can contain slashes that would be taken for path
    // separators. Without "?" or "#" the search gives npos and the whole text is kept.
    std::string text = urlText.substr(0, urlText.find_first_of("?#"));
    // Only the path names the file: a URL without one (just a host) is
    // nameless, like one that ends in "/".
    std::string name;
    const size_t scheme = text.find("://");
    const size_t pathStart = text.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (pathStart != std::string::npos) name = text.substr(text.rfind('/') + 1);
    // Decoding comes after the split, so an encoded slash, %2F, does not act as a separator, and
    // before sanitiseFileName, so that function sees the characters the file name would really
    // have.
    name = tools::urlDecode(name);
    tools::sanitiseFileName(nullptr, name);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    // No hidden files, no "." or "..", nothing the desktop would trim.
    size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.size() > kMaxFileNameBytes) {
        // A short extension survives the cut. A name of 300 bytes ending in ".mp3" has a stem of
        // 296, which is cut to 196, so stem and extension make 200. If the last dot is further
        // than 16 bytes from the end, or there is none, the whole name is treated as stem.
        const size_t dot = name.rfind('.');
        std::string ext = dot != std::string::npos && name.size() - dot <= kMaxExtensionBytes ? name.substr(dot) : "";
        std::string stem = name.substr(0, name.size() - ext.size());
        cutUtf8(stem, kMaxFileNameBytes - ext.size());
        name = stem + ext;
    }
    // Reached with nothing left when the URL had no path, ended in a slash, or had a name made of
    // dots and spaces.
    return name.empty() ? "download.html" : name;
}

// ---- Worker hooks ------------------------------------------------------------

void DownloadManager::onThreadStart() {
    // Delays the first pass by 180 seconds unless configured otherwise. The wait is on the stop
    // events and not a plain sleep, so a stop during this time ends it at once; the seconds are
    // widened to 64 bits before they become milliseconds.
    const int32_t initSleep = debugInt("DownloadManagerInitSleep", 180);
    platform::Event* external = externalStopEvent();
    int result = external ? platform::waitAny({&stopEvent(), external}, static_cast<int64_t>(initSleep) * 1000)
                          : platform::waitAny({&stopEvent()}, static_cast<int64_t>(initSleep) * 1000);
    // Any result other than a timeout means the wait did not run its full time, and the thread
    // starts no work.
    if (result != platform::kWaitTimeout) return;
    // The announcement has a handler of its own so that a failed count does not keep the first
    // pass from running.
    try {
        announceQueueSize();
    } catch (const std::exception& e) {
        logLine(&downloadManagerGroup, true, std::string("An error occurred while processing the download queue: ") + e.what());
    }
    // The first pass follows directly, without waiting for an idle timeout as well.
    onIdleTimeout();
}

// The ids of deleted items are kept in memory only, so those noted since the last pass are dealt
// with now; they would be lost with the process.
void DownloadManager::onThreadStop() { processDeletedItemsSafe(); }

void DownloadManager::onIdleTimeout() {
    // The loop ends because a handled request does not stay due: recordDownload deletes its row,
    // or handleDownloadFailure moves its start_time into the future. An exception that leaves
    // processQueue ends this pass, and the next idle timeout starts a new one.
    try {
        // A stop ends the pass: the requests after the one it cancelled
        // stay due, instead of each failing at once and waiting a retry
        // interval, and the pass asks nothing more of the channel manager,
        // which the program frees once the worker is told to stop.
        int processed = 0;
        while (!stopRequested(*this) && processQueue()) ++processed;
        // Failed requests count as processed too, so listeners may hear the same number again.
        if (processed > 0) announceQueueSize();
    } catch (const std::exception& e) {
        logLine(&downloadManagerGroup, true,
                std::string("An error occurred while processing the download queue: ") + e.what());
        fireEvent(ErrorEvent(internal::now(), internal::istring(12503), e.what(), false));
    } catch (...) {
        logLine(&downloadManagerGroup, true, "An unknown error occurred while procesing the download queue.");
        fireEvent(ErrorEvent(internal::now(), internal::istring(12503), internal::istring(12501), false));
    }
    // A separate try block, so trouble with the queue does not keep the housekeeping from running.
    try {
        const int64_t now = internal::now();
        const int64_t interval = debugInt("DownloadManagerHouseKeepingCheckInterval", 60);
        // The interval is given in minutes: 60 means more than 3600 seconds since the last time.
        // The stored time is 0 when the process starts, so the first pass does the housekeeping
        // straight away.
        if (now - lastHouseKeepingTime > interval * 60) {
            autoDeleteFiles();
            deleteAbandonedTempFiles();
            // Set after both steps have finished. If one throws, the old time stays and the next
            // idle timeout tries again.
            lastHouseKeepingTime = now;
        }
    } catch (const std::exception& e) {
        logLine(&downloadManagerHouseKeepingGroup, true,
                std::string("An error occurred while doing download housekeeping: ") + e.what());
        fireEvent(ErrorEvent(internal::now(), internal::istring(12509), e.what(), false));
    } catch (...) {
        logLine(&downloadManagerHouseKeepingGroup, true, "An unknown error occurred while doing download housekeeping.");
        fireEvent(ErrorEvent(internal::now(), internal::istring(12509), internal::istring(12501), false));
    }
}

// ---- The queue -----------------------------------------------------------------

bool DownloadManager::processQueue() {
    // Before any request is looked at: a request whose file is already
    // here must not be fetched a second time.
    recordRenamedFiles();
    // The return value steers the loop in onIdleTimeout: false ends the pass, true asks for
    // another turn. Without a connection no request is touched, so none loses time to a retry
    // interval.
    if (!net::isConnected(true)) {
        logLine(&downloadManagerGroup, false, "Skipping download queue processing - not connected.");
        return false;
    }
    bool inWindow;
    {
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        // Asked under the lock because configure may replace the intervals from another thread.
        inWindow = downloadWindow_.isActiveNow();
    }
    if (!inWindow) {
        logLine(&downloadManagerGroup, false, "Skipping download queue processing - downloads are blacked-out.");
        return false;
    }
    // Done before a request is chosen, so that one whose archive item has been deleted is dropped
    // and not downloaded.
    processDeletedItemsSafe();

    xsqlite::DatabaseConn& conn = connection();
    {
        Transaction transaction(conn);
        const int64_t now = internal::now();
        logLine(&downloadManagerGroup, false,
                "Checking the download queue for expired requests: expiryTime=" + internal::timeText(now));
        dumpQueueToLog();
        int removed;
        {
            // This also carries out the removals asked for by callers, who set expiry_time to 0.
            // The queue is dumped before and after, so the log shows what went.
            xsqlite::PooledStatement expire(conn, "DELETE FROM download_queue WHERE expiry_time < ?1");
            expire->bindTime(1, now);
            removed = expire->exec();
        }
        if (removed > 0)
            logLine(&downloadManagerGroup, false,
                    "Removed " + std::to_string(removed) + " expired request(s) from the download queue.");
        // Committed before the download starts, so no transaction of this method stays open on the
        // archive during a transfer that may take long.
        transaction.commit();
    }
    logLine(&downloadManagerGroup, false, "Checking the download queue for requests.");
    dumpQueueToLog();

    // The row is copied into these variables so that the statement is finished at the end of the
    // block, before downloadUrl changes the same table.
    int32_t rowId;
    net::Url url;
    uint32_t parentId, itemId;
    {
        // New requests have start_time 0 and come first, oldest first; after them come retries
        // whose time has been reached, the longest due in front.
        xsqlite::PooledStatement next(conn,
                                      "SELECT _rowid_,* from download_queue WHERE start_time <= ?1 ORDER BY "
                                      "start_time , time_created LIMIT 1");
        next->bindTime(1, internal::now());
        if (!next->fetch()) return false;
        rowId = static_cast<int32_t>(next->getColumnTimeData(0));
        url = net::Url(std::string(misc::trimmedRef(next->getColumnStringDataByName("url"))));
        parentId = idColumn(*next, "parent_id");
        itemId = idColumn(*next, "item_id");
    }
    try {
        downloadUrl(rowId, url, parentId, itemId);
    } catch (const std::exception& e) {
        handleDownloadFailure(rowId, url, e.what());
    }
    // True after a failure as well, so one bad URL does not hold up the requests behind it.
    return true;
}

void DownloadManager::handleDownloadFailure(int32_t rowId, const net::Url& url, const std::string& error) {
    logLine(&downloadManagerGroup, true, "An error occurred while processing the download request: " + error);
    fireEvent(ErrorEvent(internal::now(), internal::istring(12504).format("<" + url.toString() + ">"), error, false));
    int32_t retryInterval;
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        currentConnection_ = nullptr;
        // Read in the same locked block in which the connection pointer is cleared, since
        // configure may change the interval at any time.
        retryInterval = retryInterval_;
    }
    // With the default of 3600 seconds the request is due again one hour after the failure. If its
    // expiry time comes earlier, the expiry step deletes it before the retry.
    const int64_t retryTime = internal::now() + retryInterval;
    logLine(&downloadManagerGroup, true, "Rescheduling the download: retryTime=" + internal::timeText(retryTime));
    xsqlite::DatabaseConn& conn = connection();
    Transaction transaction(conn);
    {
        // Changes nothing if the row has gone in the meantime. If the update itself throws, the
        // exception ends the pass and the row stays due for the next one.
        xsqlite::PooledStatement update(conn, "UPDATE download_queue SET start_time = ?1 WHERE _rowid_ = ?2");
        update->bindTime(1, retryTime);
        update->bindInt(2, rowId);
        update->exec();
    }
    transaction.commit();
}

namespace {

// Keeps the manager's record of a temporary file for as long as the file
// may exist, so that the clean-up deletes exactly the manager's own files.
class TempFileRecord {
public:
    // If the insert fails the constructor throws, and the download ends before anything is
    // fetched.
    TempFileRecord(xsqlite::DatabaseConn& conn, const tools::FilePath& path) : conn_(conn), path_(path) {
        xsqlite::PooledStatement insert(conn_, "INSERT INTO download_temp_files ( path ) VALUES ( ?1 )");
        insert->bindString(1, path_.str());
        insert->exec();
    }
    ~TempFileRecord() {
        // The destructor also runs while an exception from a failed transfer is passing through,
        // and one that escaped from here would end the program.
        try {
            xsqlite::PooledStatement remove(conn_, "DELETE FROM download_temp_files WHERE path = ?1");
            remove->bindString(1, path_.str());
            remove->exec();
        } catch (...) {
            // Left for the clean-up, which finds the file gone.
        }
    }
    // Not copyable: the end of a copy would delete the record while the file still exists.
    TempFileRecord(const TempFileRecord&) = delete;
    TempFileRecord& operator=(const TempFileRecord&) = delete;

private:
    // Just a reference, so the object must stay on the thread whose connection it was given and
    // must not outlive it.
    xsqlite::DatabaseConn& conn_;
    tools::FilePath path_;
};

}  // namespace

void DownloadManager::downloadUrl(int32_t rowId, const net::Url& url, uint32_t parentId, uint32_t itemId) {
    {
        std::ostringstream text;
        text << "Processing download request: url=" << url << " ; parentId=" << parentId << " ; itemId=" << itemId;
        logLine(&downloadManagerRequestsGroup, true, text.str());
    }
    fireEvent(DownloadBeginEvent(internal::now(), url));
    tools::DirPath saveFolder;
    // Stays 0 unless the callback sets a time; autoDeleteFiles skips rows with 0, so such a file
    // is kept.
    int64_t deleteTime = 0;
    TargetCallback callback;
    {
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        // Copied under the lock and called without it, so the callback may itself use methods of
        // the manager that take lock_.
        callback = targetCallback_;
    }
    // A parent that is no longer known is treated like any failed download: the request is tried
    // again later until it expires.
    if (!callback || !callback(parentId, &saveFolder, &deleteTime))
        throw Exception(internal::istring(12505).format(std::to_string(parentId), std::to_string(itemId)));
    {
        std::ostringstream text;
        text << "- saveDir=" << saveFolder;
        logLine(&downloadManagerRequestsGroup, false, text.str());
    }
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        // Remembered so that deleteAbandonedTempFiles also searches folders that were not in the
        // set given to start.
        downloadFolders_.insert(saveFolder);
    }

    tools::createDirectories(saveFolder);
    xsqlite::DatabaseConn& conn = connection();
    const tools::FilePath tempPath = tools::getUniqueFilePath(inFolder(saveFolder, "download.tmp"));
    // Declared before the guard below, and so destroyed after it: the file is deleted first and
    // its record second. If the process ends in between or earlier, the record is still there and
    // the clean-up can find the file.
    TempFileRecord record(conn, tempPath);
    // Deletes the temporary file on each way out of this method until it is disarmed after the
    // rename.
    tools::DeleteFileGuard removeTemp(tempPath);
    std::unique_ptr<std::ofstream> out =
        tools::newOutputFileStream(tempPath, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    if (!out || !*out) {
        std::ostringstream text;
        text << tempPath;
        throw Exception(internal::istring(12506).format(text.str()));
    }
    {
        std::ostringstream text;
        text << "Downloading URL: " << url << " (saving to " << tempPath << ").";
        logLine(&downloadManagerGroup, false, text.str());
    }
    // A local object that stop() reaches through currentConnection_. The pointer must be cleared
    // under lock_ before the object goes out of scope, and both the failing and the successful
    // path below do so.
    net::InternetConn internetConn;
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        currentConnection_ = &internetConn;
    }
    const int64_t started = platform::monotonicNanos();
    try {
        // A stop that came before the connection was known is honoured here.
        bool cancel = false;
        // The stop may have been asked for while currentConnection_ was still null, when there was
        // nothing to close. Calling the transfer's own test once covers that gap.
        cancelCheck(nullptr, nullptr, this, &cancel);
        if (cancel) throw Exception(internal::istring(12515));
        internetConn.open(false);
        internetConn.downloadToStream(url.toString(), *out, &cancelCheck, this);
        // Flushing and closing push the buffered bytes out, so a write error shows up in the test
        // below and not after the file has been accepted.
        out->flush();
        out->close();
        // A full disk or a size limit shows only in the stream's state.
        if (out->fail()) {
            std::ostringstream text;
            text << tempPath;
            throw Exception(internal::istring(12514).format(text.str()));
        }
        internal::successfulDownloadStat().addSample(static_cast<float>(secondsSince(started)));
    } catch (...) {
        // Failed and cancelled transfers are timed in a statistic of their own. The exception goes
        // on to processQueue, which reschedules the request.
        internal::failedDownloadStat().addSample(static_cast<float>(secondsSince(started)));
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        currentConnection_ = nullptr;
        throw;
    }
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        currentConnection_ = nullptr;
    }
    logLine(&downloadManagerGroup, false, "Download completed OK.");

    // Chosen after the transfer, and unique in the folder, so an earlier download of the same name
    // is not overwritten. The name is held by an empty file until the rename replaces it.
    const tools::FilePath finalPath =
        tools::getUniqueFilePath(inFolder(saveFolder, makeSaveFileName(url.toString())));
    {
        std::ostringstream text;
        text << "Renaming the download temp file: " << tempPath << " => " << finalPath;
        logLine(&downloadManagerGroup, false, text.str());
    }
    // The final name is on record before the file takes it: when the
    // record of the download then fails (the archive locked), the next pass,
    // in this run or after a restart, records the file by it instead of
    // fetching it again under a second name. When the note itself fails the
    // download is a failed one: the temporary file goes and the request is
    // tried again later.
    try {
        noteRenamedFile(rowId, url, finalPath, parentId, itemId, deleteTime);
    } catch (...) {
        removeReservedName(finalPath);
        throw;
    }
    std::error_code error;
    // Both names lie in the same folder, so this is a plain rename with no copying, and the final
    // name goes from the empty file to the complete one in a single step.
    std::filesystem::rename(tempPath.str(), finalPath.str(), error);
    if (error) {
        // The reserved file goes first, then the note. If the note cannot be deleted, the next
        // pass finds no file under that path and drops it then.
        removeReservedName(finalPath);
        forgetRenamedFile(finalPath);
        throw Exception(internal::istring(12507).format(error.value()));
    }
    // Nothing is left under the temporary name, so the guard has no more work.
    removeTemp.disarm();
    // If this throws, the request is rescheduled like a failed one, but the file and its note
    // remain. recordRenamedFiles then completes the record on the next pass, before the retry
    // could fetch the URL again.
    recordDownload(rowId, url, finalPath, parentId, itemId, deleteTime);
}

void DownloadManager::noteRenamedFile(int32_t rowId, const net::Url& url, const tools::FilePath& finalPath,
                                      uint32_t parentId, uint32_t itemId, int64_t deleteTime) {
    // Called before the transaction opens, so a hook that throws leaves nothing to roll back.
    beforeWrite("rename");
    xsqlite::DatabaseConn& conn = connection();
    Transaction transaction(conn);
    {
        xsqlite::PooledStatement insert(conn,
                                        "INSERT INTO download_renamed_files ( queue_row , url , path , parent_id , "
                                        "item_id , delete_time ) VALUES ( ?1 , ?2 , ?3 , ?4 , ?5 , ?6 )");
        insert->bindInt(1, rowId);
        insert->bindString(2, url.toString());
        insert->bindString(3, finalPath.str());
        insert->bindULong(4, parentId);
        insert->bindULong(5, itemId);
        insert->bindTime(6, deleteTime);
        insert->exec();
    }
    // Must be complete before the caller renames the file; a note that was not yet committed would
    // be lost in a crash, and the finished file with it.
    transaction.commit();
}

void DownloadManager::forgetRenamedFile(const tools::FilePath& finalPath) {
    // Errors are logged and not passed on, because the callers have to go on: downloadUrl is about
    // to report the failed rename, and recordRenamedFiles still has other entries.
    try {
        xsqlite::DatabaseConn& conn = connection();
        xsqlite::PooledStatement remove(conn, "DELETE FROM download_renamed_files WHERE path = ?1");
        remove->bindString(1, finalPath.str());
        remove->exec();
    } catch (const std::exception& e) {
        // The next pass finds no file of that name and forgets it then.
        logLine(&downloadManagerGroup, true, std::string("Can't forget a renamed download: ") + e.what());
    }
}

void DownloadManager::recordRenamedFiles() {
    struct Renamed {
        int32_t queueRow;
        net::Url url;
        tools::FilePath path;
        uint32_t parentId;
        uint32_t itemId;
        int64_t deleteTime;
    };
    // All notes are read into memory first, because the loop below deletes rows from the table the
    // query reads.
    std::vector<Renamed> renamed;
    xsqlite::DatabaseConn& conn = connection();
    {
        xsqlite::PooledStatement query(conn,
                                       "SELECT queue_row , url , path , parent_id , item_id , delete_time FROM "
                                       "download_renamed_files");
        while (query->fetch())
            renamed.push_back({static_cast<int32_t>(query->getColumnTimeData(0)),
                               net::Url(std::string(misc::trimmedRef(query->getColumnStringData(1)))),
                               tools::FilePath(query->getColumnStringData(2)), idColumn(*query, "parent_id"),
                               idColumn(*query, "item_id"), query->getColumnTimeData(5)});
    }
    // If recording an entry throws, its note stays and the exception leaves processQueue as well,
    // so that pass fetches nothing and the next one starts here again.
    for (const Renamed& entry : renamed) {
        std::ostringstream pathText;
        pathText << entry.path;
        std::error_code error;
        // An empty file is the reserved name of a pass that ended before
        // its rename: the request downloads again.
        if (entry.path.isEmpty() || !std::filesystem::is_regular_file(entry.path.str(), error) ||
            std::filesystem::file_size(entry.path.str(), error) == 0) {
            logLine(&downloadManagerGroup, false, "Forgetting a download that never took its name: " + pathText.str());
            // Acts only on an empty file, so it does no harm where the path names a directory or
            // nothing at all.
            removeReservedName(entry.path);
            forgetRenamedFile(entry.path);
            continue;
        }
        // The queue row is this download's only while it still names the URL
        // (a row of a later request may have taken the number).
        int32_t queueRow = 0;
        {
            xsqlite::PooledStatement row(conn, "SELECT url FROM download_queue WHERE _rowid_ = ?1");
            row->bindInt(1, entry.queueRow);
            // Both URLs are compared in the form toString gives. Without a match queueRow stays 0,
            // a number SQLite does not assign to a new row by itself, so recordDownload deletes no
            // request.
            if (row->fetch() &&
                net::Url(std::string(misc::trimmedRef(row->getColumnStringData(0)))).toString() == entry.url.toString())
                queueRow = entry.queueRow;
        }
        logLine(&downloadManagerGroup, true,
                "Recording a download that took its name before its record: " + entry.url.toString() + " => " +
                    pathText.str());
        // Everything comes from the note, so the file is recorded even when its request has
        // expired or been removed in the meantime.
        recordDownload(queueRow, entry.url, entry.path, entry.parentId, entry.itemId, entry.deleteTime);
    }
}

void DownloadManager::recordDownload(int32_t rowId, const net::Url& url, const tools::FilePath& finalPath,
                                     uint32_t parentId, uint32_t itemId, int64_t deleteTime) {
    beforeWrite("record");
    xsqlite::DatabaseConn& conn = connection();
    uint32_t newRowId;
    {
        // The request and the note disappear and the downloaded row appears in one transaction.
        // After a failure all are as before, so the file can neither be forgotten nor be listed
        // while its request is still waiting.
        Transaction transaction(conn);
        {
            xsqlite::PooledStatement remove(conn, "DELETE FROM download_queue WHERE _rowid_ = ?");
            remove->bindInt(1, rowId);
            remove->exec();
        }
        {
            xsqlite::PooledStatement renamed(conn, "DELETE FROM download_renamed_files WHERE path = ?1");
            renamed->bindString(1, finalPath.str());
            renamed->exec();
        }
        {
            xsqlite::PooledStatement insert(conn,
                                            "INSERT INTO downloaded ( download_time , url , save_filename , parent_id "
                                            ", item_id , delete_time ) VALUES ( ?1 , ?2 , ?3 , ?4 , ?5 , ?6 )");
            insert->bindTime(1, internal::now());
            insert->bindString(2, url.toString());
            insert->bindString(3, finalPath.str());
            insert->bindULong(4, parentId);
            insert->bindULong(5, itemId);
            insert->bindTime(6, deleteTime);
            insert->exec();
        }
        // SQLite keeps this number per connection, so inserts by other threads do not change it,
        // but it has to be read before this connection inserts again.
        newRowId = conn.getLastInsertRowId();
        transaction.commit();
    }
    logLine(&downloadManagerGroup, false, "File was downloaded and recorded OK.");
    bool dump;
    {
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        dump = dumpDownloadedFiles_;
    }
    if (dump) {
        std::ostringstream text;
        text << "  --- BEGIN DOWNLOADED FILES ---\n";
        dumpDownloaded(text, "  ");
        text << "  --- END DOWNLOADED FILES ---";
        logLine(&downloadManagerGroup, false, text.str());
    }
    // Fired after the commit and with lock_ released, so a listener that looks up the new row id
    // finds the row and may call the manager.
    fireEvent(DownloadEndEvent(internal::now(), url, finalPath, parentId, itemId, newRowId));
}

// ---- Clean-up ----------------------------------------------------------------

void DownloadManager::autoDeleteFiles() {
    const int64_t now = internal::now();
    logLine(&downloadManagerHouseKeepingGroup, false, "Checking for files to auto-delete: now=" + internal::timeText(now));
    struct Entry {
        uint32_t rowId;
        net::Url url;
        tools::FilePath path;
        uint32_t parentId;
    };
    std::vector<Entry> entries;
    xsqlite::DatabaseConn& conn = connection();
    {
        // A delete_time of 0 means the file is kept without limit. The other rows are due once
        // their time lies before now.
        xsqlite::PooledStatement query(conn,
                                       "SELECT _rowid_ , url , save_filename , parent_id FROM downloaded WHERE "
                                       "delete_time != 0 AND delete_time < ?1");
        query->bindTime(1, now);
        while (query->fetch()) {
            Entry entry{static_cast<uint32_t>(query->getColumnTimeData(0)),
                        net::Url(std::string(misc::trimmedRef(query->getColumnStringData(1)))),
                        tools::FilePath(query->getColumnStringData(2)),
                        static_cast<uint32_t>(query->getColumnTimeData(3))};
            std::ostringstream text;
            text << "- " << entry.rowId << " | " << entry.path;
            logLine(&downloadManagerHouseKeepingGroup, false, text.str());
            // Collected first and handled after the query has ended, since the loop below fires
            // events whose listeners may use the archive themselves.
            entries.push_back(std::move(entry));
        }
    }
    // Row ids whose record can go, joined for the SQL below: rows 3 and 7 give "3,7".
    std::string rows;
    auto addRow = [&](uint32_t rowId) {
        if (!rows.empty()) rows += ',';
        rows += std::to_string(rowId);
    };
    for (const Entry& entry : entries) {
        std::ostringstream pathText;
        pathText << entry.path;
        std::error_code error;
        if (entry.path.isEmpty() || !std::filesystem::exists(entry.path.str(), error) ||
            std::filesystem::is_directory(entry.path.str(), error)) {
            logLine(&downloadManagerHouseKeepingGroup, false, "WARNING: File was not present: " + pathText.str());
            // With no file to delete, the record alone is dropped. This also tidies up after a run
            // that deleted files but ended before it could remove their rows.
            addRow(entry.rowId);
            continue;
        }
        logLine(&downloadManagerHouseKeepingGroup, true, "Auto-deleting downloaded file: " + pathText.str());
        // Listeners are told while the file is still there.
        fireEvent(DownloadCleanupEvent(internal::now(), entry.url, entry.path, entry.parentId));
        int errorCode = 0;
        if (fileRemover.load()(entry.path.str(), errorCode)) {
            addRow(entry.rowId);
        } else {
            logLine(&downloadManagerHouseKeepingGroup, true,
                    "- WARNING: Couldn't auto-delete file: rc=" + std::to_string(errorCode) + ").");
            // The row is not added to the list, so the file is tried again at the next
            // housekeeping.
            fireEvent(ErrorEvent(internal::now(), internal::istring(12510).format(entry.path.str()), "", false));
        }
    }
    if (rows.empty()) return;
    logLine(&downloadManagerHouseKeepingGroup, false, "Deleting rows from the downloaded table: " + rows);
    Transaction transaction(conn);
    // The ids are numbers turned into text by to_string, so they can be joined into the statement
    // without binding.
    conn.exec("DELETE FROM downloaded WHERE _rowid_ IN (" + rows + ")");
    transaction.commit();
}

void DownloadManager::deleteAbandonedTempFiles() {
    xsqlite::DatabaseConn& conn = connection();
    // The files the manager has on record as its own. onIdleTimeout calls this on the thread that
    // also downloads, after the queue has been worked off, so no transfer is writing to one of
    // them at that moment.
    std::set<std::string> recorded;
    {
        xsqlite::PooledStatement query(conn, "SELECT path FROM download_temp_files");
        while (query->fetch()) recorded.insert(query->getColumnStringData(0));
    }
    std::set<tools::Path> folders;
    {
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        // A copy, so lock_ is not held while folders are listed and files deleted.
        folders = downloadFolders_;
    }
    std::set<std::string> gone;
    for (const tools::Path& folder : folders) {
        std::ostringstream text;
        text << "Deleting abandoned download temp files in " << folder;
        logLine(&downloadManagerHouseKeepingGroup, false, text.str());
        tools::FileListing listing;
        tools::findFiles(tools::DirPath(folder), internal::kTempFilePattern, listing);
        for (const tools::FilePath& file : listing.files()) {
            // Only the manager's own temporary files: another file that
            // happens to have such a name is the user's.
            if (!recorded.count(file.str())) continue;
            std::ostringstream pathText;
            pathText << file;
            int errorCode = 0;
            // A file that cannot be deleted keeps its record, and the next housekeeping tries it
            // again.
            if (fileRemover.load()(file.str(), errorCode)) {
                logLine(&downloadManagerHouseKeepingGroup, false, "- Deleted file: " + pathText.str());
                gone.insert(file.str());
            } else {
                logLine(&downloadManagerHouseKeepingGroup, true, "- WARNING: Can't delete file: " + pathText.str());
            }
        }
    }
    // Also drops records of files that vanished by other means, whatever folder they were in. A
    // file that still exists outside the searched folders keeps its record.
    for (const std::string& path : recorded) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) gone.insert(path);
    }
    if (gone.empty()) return;
    Transaction transaction(conn);
    for (const std::string& path : gone) {
        xsqlite::PooledStatement remove(conn, "DELETE FROM download_temp_files WHERE path = ?1");
        remove->bindString(1, path);
        remove->exec();
    }
    transaction.commit();
}

// Keeps errors from its two callers: a pass still goes on to its requests, and onThreadStop ends
// normally. The error is logged and told to listeners instead.
void DownloadManager::processDeletedItemsSafe() {
    try {
        processDeletedItems();
    } catch (const std::exception& e) {
        logLine(&downloadManagerGroup, true, std::string("An error occurred while processing deleted items: ") + e.what());
        fireEvent(ErrorEvent(internal::now(), internal::istring(12502), e.what(), false));
    } catch (...) {
        logLine(&downloadManagerGroup, true, "An unknown error occurred while processing deleted items.");
        fireEvent(ErrorEvent(internal::now(), internal::istring(12502), internal::istring(12501), false));
    }
}

void DownloadManager::processDeletedItems() {
    std::set<uint32_t> ids;
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        if (deletedItems_.empty()) return;
        // The swap takes all ids in one short step and leaves an empty set, so ids noted while the
        // SQL runs are kept for the next call.
        ids.swap(deletedItems_);
    }
    xsqlite::DatabaseConn& conn = connection();
    Transaction transaction(conn);
    std::string list;
    for (uint32_t id : ids) {
        if (!list.empty()) list += ',';
        list += std::to_string(id);
    }
    logLine(&downloadManagerGroup, false, "Processing deleted items: " + list);
    dumpQueueToLog();
    conn.exec("DELETE FROM download_queue WHERE item_id IN ( " + list + " )");
    // getChanges reports on the latest statement, so it is read before the next delete runs.
    logLine(&downloadManagerGroup, false,
            "Deleted " + std::to_string(conn.getChanges()) + " row(s) from the download queue.");
    // Only rows without a delete time are forgotten, and their files stay on disk. A row with a
    // delete time must remain, because autoDeleteFiles finds the file to delete through it.
    conn.exec("DELETE FROM downloaded WHERE item_id IN (" + list + ") AND delete_time=0");
    logLine(&downloadManagerGroup, false,
            "Deleted " + std::to_string(conn.getChanges()) + " row(s) from the downloaded files table.");
    transaction.commit();
}

}  // namespace download
