#pragma once
// The process-wide background downloader of automatically downloaded files
// (chiefly enclosures). Requests are rows of the archive database's table
// download_queue; the worker thread downloads due rows one at a time into
// the folder the target callback names, records each file in the table
// downloaded, deletes files whose keep time has passed and forgets the
// rows of deleted archive items. Everything it does is told to listeners as
// download events.

#include "download/downloadEvents.h"
#include "misc/threadSafety.h"
#include "net/url.h"
#include "tools/path.h"
#include "tools/timeIntervals.h"
#include "tools/workerThread.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CMessageLog;
class MessageGroup;

namespace config {
class Store;
}
namespace net {
class InternetConn;
}
namespace shared {
class AutoDownloadOptions;
}
namespace xsqlite {
class DatabaseConn;
}

namespace download {

struct DownloadRequestInfo {
    uint32_t parentId = 0;
    net::Url url;
    uint32_t itemId = 0;
    int64_t startTime = 0;
    int64_t expiryTime = 0;
    int64_t timeCreated = 0;
};

// A file to fetch for an item of a channel (parentId: the channel's local
// id); timeToLive in days, 0 or less for the default.
struct DownloadRequest {
    net::Url url;
    uint32_t parentId = 0;
    uint32_t itemId = 0;
    int32_t timeToLive = 0;
};

struct DownloadedFileInfo {
    uint32_t rowId = 0;
    tools::FilePath savedFile;
    net::Url url;
    int64_t downloadTime = 0;
    uint32_t parentId = 0;
    uint32_t itemId = 0;
    static DownloadedFileInfo fromDownloadEndEvent(const DownloadEndEvent& event);
};

// For a parent id (a channel's local id): false when no channel has it;
// otherwise fills an empty save folder and sets a given delete time.
using TargetCallback = std::function<bool(uint32_t parentId, tools::DirPath* saveFolder, int64_t* deleteTime)>;

// Creates the two tables (and their indexes) in a new archive database.
void createDownloadTables(xsqlite::DatabaseConn& conn);

class DownloadManager : public TEventSource<Event>, public tools::WorkerThread {
public:
    static DownloadManager& getInstance();

    DownloadManager();
    ~DownloadManager() override;

    void configure(const tools::FilePath& databasePath, const shared::AutoDownloadOptions& options,
                   const tools::TimeIntervals& blackoutTimes);
    void setConfigStore(config::Store* store);
    int32_t getAutoDeleteInterval() const;
    void fireEvent(const Event& event) { raiseEvent(event); }

    virtual void start(TargetCallback targetCallback, const std::set<tools::Path>& downloadFolders,
                       platform::Event* externalStopEvent, int priority);
    bool stop(float timeoutSeconds, bool terminate) override;

    virtual bool requestDownload(const net::Url& url, uint32_t parentId, uint32_t itemId, int32_t timeToLive);
    // Queues those not downloaded or queued yet, in one transaction; how
    // many it queued.
    virtual int requestDownloads(const std::vector<DownloadRequest>& requests);
    virtual void removeRequests(const DownloadRequestInfo& request);
    virtual void removeRequestsForParent(uint32_t parentId);
    virtual void removeAllRequests();
    virtual bool isQueued(const net::Url& url);
    virtual bool findDownloadedFile(const net::Url& url, tools::FilePath* savedPath, uint32_t* rowId);
    virtual void getDownloadedFile(uint32_t rowId, net::Url& url, tools::FilePath& savedPath);
    virtual bool isAutoDownloadFileType(const std::string& extension, const std::string& mimeType) const;
    // The name the channel side knows the same test by.
    bool isCurrentDownload(const std::string& extension, const std::string& mimeType) const {
        return isAutoDownloadFileType(extension, mimeType);
    }
    virtual void getDownloadParents(std::set<uint32_t>& parents);
    virtual void getDownloadedFiles(uint32_t parentId, std::vector<DownloadedFileInfo>& files);
    virtual void getQueuedRequests(std::map<uint32_t, std::vector<DownloadRequestInfo>>& requests);
    virtual int getQueueSize();
    virtual void noteDeletedItem(uint32_t itemId);
    virtual void dumpQueue(std::ostream& out, const char* prefix);
    virtual void dumpDownloaded(std::ostream& out, const char* prefix);

    // The worker's work, public so that its parts can be driven one by one.
    virtual bool processQueue();
    virtual void downloadUrl(int32_t rowId, const net::Url& url, uint32_t parentId, uint32_t itemId);
    virtual void autoDeleteFiles();
    virtual void deleteAbandonedTempFiles();
    virtual void processDeletedItemsSafe();
    virtual void processDeletedItems();
    // Records the files that took their final name in a pass whose record
    // then failed (this run's or an earlier one's); forgets those whose
    // file has gone. Every pass starts with it.
    virtual void recordRenamedFiles();
    void onIdleTimeout() override;

    // The file name a download of the URL is saved under: one plain name,
    // never a path, never empty.
    static std::string makeSaveFileName(const std::string& urlText);

    // The time the last housekeeping completed (process-wide; 0 at start).
    static int64_t getLastHouseKeepingTime();
    static void setLastHouseKeepingTime(int64_t time);

    // Removes a file; false with the system's error code when it cannot.
    // Replaceable so that tests can make a deletion fail.
    using FileRemover = bool (*)(const std::string& path, int& errorCode);
    static void setFileRemover(FileRemover remover);
    // Called before each of the two archive writes that end a download:
    // "rename" (the final name, before the file takes it) and "record" (the
    // downloaded file's row). Tests make one throw as a locked archive would.
    using RecordHook = void (*)(const std::string& step);
    static void setRecordHook(RecordHook hook);

protected:
    void processRequest(tools::WorkerThreadRequest&) override {}
    void onThreadStart() override;
    void onThreadStop() override;

private:
    xsqlite::DatabaseConn& connection();
    // The request's row, on the caller's open transaction; false when the
    // file was downloaded or queued before.
    bool queueRequest(xsqlite::DatabaseConn& conn, const DownloadRequest& request);
    void announceQueueSize();
    void dumpQueueToLog();
    void logLine(const MessageGroup* group, bool orOperations, const std::string& text);
    void handleDownloadFailure(int32_t rowId, const net::Url& url, const std::string& error);
    void recordDownload(int32_t rowId, const net::Url& url, const tools::FilePath& finalPath, uint32_t parentId,
                        uint32_t itemId, int64_t deleteTime);
    void noteRenamedFile(int32_t rowId, const net::Url& url, const tools::FilePath& finalPath, uint32_t parentId,
                         uint32_t itemId, int64_t deleteTime);
    void forgetRenamedFile(const tools::FilePath& finalPath);
    int32_t debugInt(const char* key, int32_t defaultValue);
    bool currentDownloadDone(const net::Url& url, uint32_t* rowId);

    mutable CThreadSafetyEx lock_;
    CThreadSafetyEx eventLock_;
    TargetCallback targetCallback_;
    tools::FilePath databasePath_;
    std::set<tools::Path> downloadFolders_;
    tools::TimeIntervals downloadWindow_;
    int32_t retryInterval_ = 3600;
    std::vector<std::string> autoDownloadFileTypes_;
    int32_t autoDeleteInterval_ = -1;
    std::set<uint32_t> deletedItems_;
    net::InternetConn* currentConnection_ = nullptr;
    config::Store* configStore_ = nullptr;
    bool dumpDownloadQueue_ = false;
    bool dumpDownloadedFiles_ = false;

    std::mutex masterMutex_;
    std::ofstream masterFile_;
    std::unique_ptr<CMessageLog> masterLog_;
};

}  // namespace download
