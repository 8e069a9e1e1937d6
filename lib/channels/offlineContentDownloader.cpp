// The offline content downloader's queue, passes and downloads.

#include "channels/offlineContentDownloader.h"

#include "archive/databaseConn.h"
#include "channels/channel.h"
#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "channels/channelServices.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "config/store.h"
#include "download/mht.h"
#include "net/connectivity.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "net/url.h"
#include "platform/clock.h"
#include "tools/stat.h"
#include "tools/textUtils.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/dbConnCache.h"
#include "xsqlite/statement.h"

#include <atomic>
#include <cctype>
#include <sstream>

namespace channels {

namespace {


// Both hooks are atomics because they are set on one thread and read on the worker's. Null means
// the hook is not installed, and downloadImage then skips that step.
std::atomic<ImageBlacklistCheck> imageBlacklistCheck{nullptr};
std::atomic<LocalApiUrlResolver> localApiUrlResolver{nullptr};
// These are defaults, in hours. initialize may replace them from the debug settings, and
// rescheduleOrAbandon reads them on the worker's thread.
std::atomic<int32_t> rescheduleHours{3};
std::atomic<int32_t> abandonHours{72};

// Channel updates count as busy from this many queued or updating channels.
constexpr size_t kBusyChannelCount = 5;

using Transaction = xsqlite::ScopedTransaction;

// The casts matter because isspace is undefined for a negative char, as bytes above 127 can be.
// For "  a b " b stops at 2 and e at 5, giving "a b"; a text of blanks only ends with b equal to e
// and gives an empty string.
std::string trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Adds the time since startNanos in seconds, so 1,500,000,000 ns becomes a sample of 1.5. Nothing
// is recorded when the statistic does not exist or is not an elapsed-time one.
void addTime(const char* name, int64_t startNanos) {
    if (tools::Stat* stat = tools::Stat::findByPath(std::string("/channelStats/") + name))
        if (auto* elapsed = dynamic_cast<tools::ElapsedTimeStat*>(stat))
            elapsed->addSample(static_cast<float>(platform::monotonicNanos() - startNanos) / 1e9f);
}

// Leaves out a kind whose count is zero: 2 pages and 1 image give both parts joined by ", ", 2
// pages and 0 images just the first part, and two zeros an empty text.
std::string progressText(int32_t pages, int32_t images) {
    std::string text;
    if (pages > 0) text = internal::istring(11692, pages).format(pages);
    if (images > 0) text += (text.empty() ? "" : ", ") + internal::istring(11693, images).format(images);
    return text;
}

// Only the haystack is lowered, so the needle must be given in lower case or it cannot match a
// letter.
bool containsNoCase(const std::string& haystack, const char* needle) {
    std::string lowered = haystack;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered.find(needle) != std::string::npos;
}

// The worker's view of the channel manager. It works with channel ids and looks the channel up
// again in each call, since a queued request can outlive its channel: a missing one gives an empty
// name, and events about it are dropped.
class ChannelManagerHost : public IOfflineContentHost {
public:
    ChannelManagerHost(ChannelManager& manager, tools::FilePath archivePath)
        : manager_(manager), archivePath_(std::move(archivePath)) {}
    bool hasChannel(uint32_t id) override { return manager_.findChannelByLocalChannelId(id) != nullptr; }
    std::string getChannelDisplayName(uint32_t id) override {
        Channel* channel = manager_.findChannelByLocalChannelId(id);
        return channel ? channel->getDisplayName(0, false, 0).asText() : std::string();
    }
    size_t getQueuedChannelCount() override { return manager_.getQueuedChannelCount(); }
    tools::FilePath getArchiveDatabasePath() override { return archivePath_; }
    config::Store* getDebugStore() override { return manager_.getDebugStore(); }
    void raiseInfoMsg(const std::string& message) override {
        manager_.raiseEvent(InfoMsgEvent(now(), message, ""));
    }
    void raiseEndDownloadOfflineFeedItem(uint32_t id, const std::string& title) override {
        if (Channel* channel = manager_.findChannelByLocalChannelId(id))
            manager_.raiseEvent(EndDownloadOfflineFeedItemEvent(now(), channel, title));
    }
    void raiseChannelWarning(uint32_t id, const std::string& message, const std::string& info) override {
        if (Channel* channel = manager_.findChannelByLocalChannelId(id))
            manager_.raiseEvent(ChannelWarningEvent(now(), channel, message, info));
    }

private:
    ChannelManager& manager_;
    tools::FilePath archivePath_;
};

}  // namespace

std::unique_ptr<IOfflineContentHost> makeChannelManagerHost(ChannelManager& manager,
                                                            const tools::FilePath& archivePath) {
    return std::make_unique<ChannelManagerHost>(manager, archivePath);
}

namespace {

class OfflineContentDownloaderService : public IOfflineContentDownloader {
public:
    void start(ChannelManager& manager, int32_t idleWakeUpIntervalSeconds) override {
        auto& worker = internal::DownloadOfflineContentWorkerThread::getInstance();
        // The host and the database paths must be set before the thread starts, because its
        // start-up and its passes use them. initialized_ is set last, so queueChannelImage does
        // nothing until the paths are known.
        worker.initialize(makeChannelManagerHost(manager, manager.getArchiveDatabasePath()));
        worker.setIdleTimeout(idleWakeUpIntervalSeconds);
        worker.start(getShutdownEvent(), tools::kThreadPriorityBelowNormal, false);
        initialized_ = true;
    }
    void queueChannelImage(uint32_t localChannelId, const std::string& url) override {
        // Before a manager has started the worker it knows no offline
        // database to queue into.
        if (!initialized_ || localChannelId == 0 || url.empty()) return;
        auto& worker = internal::DownloadOfflineContentWorkerThread::getInstance();
        worker.queueChannelImage(localChannelId, url);
        // queueImage only stores the row; this wakes the worker so that the image need not wait
        // for the idle timeout.
        worker.wakeUp();
    }
    void requestStop() override { internal::DownloadOfflineContentWorkerThread::getInstance().requestStop(); }
    bool waitForStop(double timeoutSeconds) override {
        return internal::DownloadOfflineContentWorkerThread::getInstance().waitForStop(timeoutSeconds);
    }

private:
    std::atomic<bool> initialized_{false};
};

}  // namespace

void installOfflineContentDownloader() {
    // A function static, so the registered pointer stays valid after this function returns, and
    // calling it again registers the same object.
    static OfflineContentDownloaderService service;
    setOfflineContentDownloader(&service);
}

void setImageBlacklistCheck(ImageBlacklistCheck check) { imageBlacklistCheck = check; }
void setLocalApiUrlResolver(LocalApiUrlResolver resolver) { localApiUrlResolver = resolver; }

namespace internal {

// The group belongs to the module's registries; it is looked up when first
// used (never during static initialisation), so that this file works
// whether or not they declare it.
MessageGroup& offlineContentLogGroup() {
    static MessageGroup* found = MessageGroup::findByName("DownloadOfflineContent");
    // Made only when the lookup found no group. Both statics are set once, so the choice between
    // the registered group and this one holds for the rest of the run.
    static std::unique_ptr<MessageGroup> own =
        found ? nullptr : std::make_unique<MessageGroup>("DownloadOfflineContent", "");
    return found ? *found : *own;
}

DownloadOfflineContentWorkerThread& DownloadOfflineContentWorkerThread::getInstance() {
    // Made on first use and never deleted, so no static destructor runs while the thread or a late
    // caller may still use it.
    static DownloadOfflineContentWorkerThread* instance = new DownloadOfflineContentWorkerThread();
    return *instance;
}

DownloadOfflineContentWorkerThread::DownloadOfflineContentWorkerThread()
    : tools::WorkerThread("DownloadOfflineContentWorkerThread") {}

// Inside the destructor this reaches this class's own stop, which closes the connection before the
// base class waits for the thread.
DownloadOfflineContentWorkerThread::~DownloadOfflineContentWorkerThread() { stop(-1, false); }

int32_t DownloadOfflineContentWorkerThread::getRescheduleIntervalHours() { return rescheduleHours; }
int32_t DownloadOfflineContentWorkerThread::getAbandonIntervalHours() { return abandonHours; }

// Must run before anything is queued or the thread is started: offlinePath_, which the queuing
// methods open, is derived here from the archive's path.
void DownloadOfflineContentWorkerThread::initialize(std::unique_ptr<IOfflineContentHost> host) {
    host_ = std::move(host);
    archivePath_ = host_->getArchiveDatabasePath();
    offlinePath_ = archive::getOfflineDbPath(archivePath_);
    if (config::Store* store = host_->getDebugStore()) {
        // The present value is passed as the default, so a missing setting leaves the interval as
        // it was.
        rescheduleHours = store->getInt("Debug", "RescheduleDownloadOfflineFeedItemRequestInterval", rescheduleHours);
        abandonHours = store->getInt("Debug", "AbandonDownloadOfflineFeedItemRequestInterval", abandonHours);
    }
}

void DownloadOfflineContentWorkerThread::closeConnection() {
    std::shared_ptr<net::InternetConn> conn;
    {
        // The mutex covers only the copy of the pointer. The close runs outside it, so it does not
        // hold up internetConn or onThreadStop, and the copy keeps the connection alive if the
        // worker drops its own meanwhile.
        std::lock_guard<std::mutex> guard(connMutex_);
        conn = internetConn_;
    }
    if (conn) conn->close(true);
}

void DownloadOfflineContentWorkerThread::requestStop() {
    // Closing first breaks off an image transfer under way, so the worker gets to its stop check
    // sooner. The stop itself is asked with a zero wait; waitForStop does the waiting.
    closeConnection();
    tools::WorkerThread::stop(0, false);
}

bool DownloadOfflineContentWorkerThread::waitForStop(double timeoutSeconds) {
    return tools::WorkerThread::stop(static_cast<float>(timeoutSeconds), false);
}

bool DownloadOfflineContentWorkerThread::stop(float timeoutSeconds, bool terminate) {
    closeConnection();
    return tools::WorkerThread::stop(timeoutSeconds, terminate);
}

// ---- Queuing, on the caller's thread -------------------------------------------

void DownloadOfflineContentWorkerThread::queueItem(const Channel& channel, uint32_t itemId, const std::string& url,
                                                   const std::string& title, uint32_t downloadFlags,
                                                   bool downloadNow) {
    queueItem(channel.getLocalChannelId(), itemId, url, title, downloadFlags, downloadNow);
}

// Runs on the caller's thread and uses that thread's own database connection, so the worker's is
// not shared. The queue table is the only link between the two: the worker finds the row in its
// next pass.
void DownloadOfflineContentWorkerThread::queueItem(uint32_t localChannelId, uint32_t itemId, const std::string& url,
                                                   const std::string& title, uint32_t downloadFlags,
                                                   bool downloadNow) {
    xsqlite::DatabaseConn& conn = *xsqlite::getDatabaseConnForThread(offlinePath_);
    Transaction transaction(conn);
    {
        xsqlite::PooledStatement insert(
            conn,
            "INSERT INTO offline_content_download_queue ( time_created , start_time , offline_content_type , item_id "
            ", parent_id , url , title , download_flags ) VALUES( ?1 , ?2 , ?3 , ?4 , ?5 , ?6 , ?7 , ?8 )");
        const int64_t time = now();
        insert->bindTime(1, time);
        // A start time of 0 is always due and sorts before the others in the worker's ORDER BY
        // start_time. An ordinary item gets the present time, so it is due too but waits its turn.
        insert->bindTime(2, downloadNow ? 0 : time);
        insert->bindInt(3, kOfflineFeedItem);
        insert->bindULong(4, itemId);
        insert->bindULong(5, localChannelId);
        insert->bindString(6, url);
        insert->bindString(7, title);
        insert->bindULong(8, downloadFlags);
        insert->exec();
    }
    transaction.commit();
    // After the commit, since a worker woken earlier could run its pass without seeing the new
    // row.
    if (downloadNow) wakeUp();
}

void DownloadOfflineContentWorkerThread::queueItemImage(uint32_t localChannelId, uint32_t itemId,
                                                        const std::string& url) {
    queueImage(localChannelId, itemId, url);
}

void DownloadOfflineContentWorkerThread::queueChannelImage(uint32_t localChannelId, const std::string& url) {
    if (url.empty()) return;
    queueImage(localChannelId, std::nullopt, url);
}

void DownloadOfflineContentWorkerThread::queueImage(uint32_t localChannelId, std::optional<uint32_t> itemId,
                                                    const std::string& url) {
    // A "data:" URL carries the image in itself, so there is nothing to fetch. Only the first five
    // characters are looked at, in any case: "DATA:image/png" is dropped, while an address with
    // "data:" further on is queued.
    if (url.size() >= 5 && containsNoCase(url.substr(0, 5), "data:")) return;
    xsqlite::DatabaseConn& conn = *xsqlite::getDatabaseConnForThread(offlinePath_);
    Transaction transaction(conn);
    // A channel has one image, so a new request replaces the one still waiting. The delete and the
    // insert share a transaction, so that the old request is not lost without the new one taking
    // its place. Item images are simply added.
    if (!itemId) {
        xsqlite::PooledStatement remove(conn,
                                        "DELETE FROM offline_content_download_queue WHERE parent_id = ?1 AND item_id "
                                        "IS NULL AND offline_content_type = ?2");
        remove->bindULong(1, localChannelId);
        remove->bindInt(2, kOfflineImage);
        remove->exec();
    }
    {
        xsqlite::PooledStatement insert(conn,
                                        "INSERT INTO offline_content_download_queue ( time_created , start_time , "
                                        "offline_content_type , item_id , parent_id , url ) VALUES( ?1 , ?2 , ?3 , ?4 "
                                        ", ?5 , ?6 )");
        const int64_t time = now();
        insert->bindTime(1, time);
        insert->bindTime(2, time);
        insert->bindInt(3, kOfflineImage);
        // A null item id marks a channel's own image. The delete above finds such rows by it, and
        // downloadImage tells the two kinds apart by an item id of 0.
        if (itemId)
            insert->bindULong(4, *itemId);
        else
            insert->bindNull(4);
        insert->bindULong(5, localChannelId);
        insert->bindString(6, url);
        insert->exec();
    }
    transaction.commit();
}

void DownloadOfflineContentWorkerThread::wakeUp() {
    // The request carries no work of its own: processRequest runs a download pass for whatever
    // request arrives, so an empty one is enough.
    queueRequest(std::make_unique<tools::NullWorkerThreadRequest>());
}

OfflineDownloadStatus DownloadOfflineContentWorkerThread::getStatus() const {
    CThreadSafetyExSharedLock guard(&statusLock_, __FILE__, __LINE__);
    return status_;
}

// Replaces all three values under the exclusive lock, so getStatus cannot return the counts of one
// moment with the running flag of another.
void DownloadOfflineContentWorkerThread::setStatus(int32_t pages, int32_t images, bool running) {
    CThreadSafetyExLock guard(&statusLock_, __FILE__, __LINE__);
    status_ = OfflineDownloadStatus{pages, images, running};
}

// ---- The worker ------------------------------------------------------------------

void DownloadOfflineContentWorkerThread::processRequest(tools::WorkerThreadRequest& request) {
    // The pass comes before the base class handles the request, so anything that class does to
    // finish it happens after the downloads.
    downloadDueItems();
    tools::WorkerThread::processRequest(request);
}

void DownloadOfflineContentWorkerThread::onIdleTimeout() { downloadDueItems(); }

void DownloadOfflineContentWorkerThread::onThreadStart() {
    // Read at each start of the thread, before its first download, so a changed setting takes
    // effect with the next start.
    if (config::Store* store = host_ ? host_->getDebugStore() : nullptr) {
        net::setUseHttp10ForMhtDownloads(store->getBool("Debug", "UseHttp10ForMhtDownloads", false));
        net::setMhtDownloadsDisabled(store->getBool("Debug", "DisableMhtDownloads", false));
    }
    // A failure here is met again, and reported, by the first download.
    try {
        internetConn();
        archiveConn();
    } catch (const std::exception& e) {
        XLOG(internal::offlineContentLogGroup()) << "Can't open the offline content connections: " << e.what()
                                                 << std::endl;
    }
}

void DownloadOfflineContentWorkerThread::onThreadStop() {
    // The archive connection is used on the worker's thread alone and needs no lock. The internet
    // connection is also read by closeConnection on other threads, so it is dropped under
    // connMutex_.
    archiveConn_.reset();
    std::lock_guard<std::mutex> guard(connMutex_);
    internetConn_.reset();
}

net::InternetConn& DownloadOfflineContentWorkerThread::internetConn() {
    std::lock_guard<std::mutex> guard(connMutex_);
    if (!internetConn_) internetConn_ = std::make_shared<net::InternetConn>();
    // Opened on each use and not just when made, because closeConnection closes the object but
    // leaves it in place.
    internetConn_->open(false);
    return *internetConn_;
}

archive::DatabaseConn& DownloadOfflineContentWorkerThread::archiveConn() {
    // Made on first use and then kept. If opening throws, the pointer stays null and the next call
    // tries again.
    if (!archiveConn_) archiveConn_ = std::make_unique<archive::DatabaseConn>(archivePath_);
    return *archiveConn_;
}

// Two events can end the work: the thread's own, set through stop, and the one handed to start,
// which may be null. downloadDueItems asks between requests.
bool DownloadOfflineContentWorkerThread::isStopRequested() {
    platform::Event* external = externalStopEvent();
    return stopEvent().isSet() || (external && external->isSet());
}

// Reached at 5 channels: with 4 queued the downloads go on, with 5 they give way to the updates.
bool DownloadOfflineContentWorkerThread::isBusy() { return host_->getQueuedChannelCount() >= kBusyChannelCount; }

void DownloadOfflineContentWorkerThread::deleteRequest(int64_t rowId) {
    xsqlite::DatabaseConn& conn = *xsqlite::getDatabaseConnForThread(offlinePath_);
    Transaction transaction(conn);
    {
        xsqlite::PooledStatement remove(conn, "DELETE FROM offline_content_download_queue WHERE _rowid_ = ?1");
        // The row id is a 64-bit number, so it is bound with bindTime although it is no time.
        remove->bindTime(1, rowId);
        remove->exec();
    }
    transaction.commit();
}

// Called after a failed download. With the defaults, a request made at time T and failing up to T
// + 259200 s (72 hours) is put off by 10800 s (3 hours); one failing later is deleted. The age
// counts from time_created, which is not changed here, so retries do not extend a request's life.
void DownloadOfflineContentWorkerThread::rescheduleOrAbandon(const OfflineDownloadRequest& request) {
    const int64_t time = now();
    if (time > request.timeCreated + static_cast<int64_t>(abandonHours) * 3600) {
        deleteRequest(request.rowId);
        return;
    }
    xsqlite::DatabaseConn& conn = *xsqlite::getDatabaseConnForThread(offlinePath_);
    Transaction transaction(conn);
    {
        xsqlite::PooledStatement update(conn,
                                        "UPDATE offline_content_download_queue SET start_time = ?1 WHERE _rowid_ = ?2");
        update->bindTime(1, time + static_cast<int64_t>(rescheduleHours) * 3600);
        update->bindTime(2, request.rowId);
        update->exec();
    }
    transaction.commit();
}

// One pass over the queue, on the worker's thread. It returns without touching a row when there is
// no host, no connection or too many channels are updating; the rows stay due and the next pass
// takes them.
void DownloadOfflineContentWorkerThread::downloadDueItems() {
    if (!host_ || !net::isConnected(true)) return;
    if (isBusy()) return;
    std::vector<OfflineDownloadRequest> requests;
    int32_t pages = 0, images = 0;
    xsqlite::DatabaseConn& conn = *xsqlite::getDatabaseConnForThread(offlinePath_);
    {
        // All due rows are read into memory before the first download, so the query is finished
        // when rows are deleted or put off below. Requests queued during the pass are left for the
        // next one.
        xsqlite::PooledStatement query(conn,
                                       "SELECT _rowid_,* FROM offline_content_download_queue WHERE start_time <= ?1 "
                                       "ORDER BY start_time ASC");
        query->bindTime(1, now());
        while (query->fetch()) {
            OfflineDownloadRequest r;
            r.rowId = query->getColumnTimeData(0);
            r.timeCreated = query->getColumnTimeDataByName("time_created");
            r.startTime = query->getColumnTimeDataByName("start_time");
            r.offlineContentType = query->getColumnIntDataByName("offline_content_type");
            r.itemId = static_cast<uint32_t>(query->getColumnTimeDataByName("item_id"));
            r.parentId = static_cast<uint32_t>(query->getColumnTimeDataByName("parent_id"));
            r.url = trimmed(query->getColumnStringDataByName("url"));
            r.title = query->getColumnStringDataByName("title");
            r.downloadFlags = static_cast<uint32_t>(query->getColumnTimeDataByName("download_flags"));
            (r.offlineContentType == kOfflineFeedItem ? pages : images) += 1;
            requests.push_back(std::move(r));
        }
    }
    if (requests.empty()) return;
    setStatus(pages, images, true);
    host_->raiseInfoMsg(istring(11691).format(progressText(pages, images)));

    for (const OfflineDownloadRequest& request : requests) {
        // Checked before each request. Leaving the loop keeps the remaining rows with their start
        // times, so they are still due in the next pass.
        if (!net::isConnected(true) || isStopRequested()) break;
        if (isBusy()) {
            XLOG(internal::offlineContentLogGroup()) << "Channels have started updating - abandoning offline content download."
                                              << std::endl;
            break;
        }
        const bool page = request.offlineContentType == kOfflineFeedItem;
        // The channel may have been deleted since the request was queued. There is nothing left to
        // save the content under, so the request goes without a retry.
        if (!host_->hasChannel(request.parentId)) {
            XLOG(internal::offlineContentLogGroup()) << "Deleting orphaned offline content download request: " << request.url
                                              << std::endl;
            deleteRequest(request.rowId);
        } else {
            try {
                downloadItem(request);
                // Reached when downloadItem returns without throwing, which includes images it
                // chose to skip. The row is deleted only now, so a request cut short by the end of
                // the program is still queued at the next start.
                deleteRequest(request.rowId);
                if (page) host_->raiseEndDownloadOfflineFeedItem(request.parentId, request.title);
            } catch (const std::exception& e) {
                XLOG(internal::offlineContentLogGroup()) << "- Download failed: " << e.what() << std::endl;
                // Only a failed page is reported to the user as a warning; a failed image is just
                // logged. Both are put off or given up in the same way.
                if (page)
                    host_->raiseChannelWarning(
                        request.parentId,
                        istring(11688).format(tools::quoteString(request.title),
                                              host_->getChannelDisplayName(request.parentId)),
                        e.what());
                rescheduleOrAbandon(request);
            } catch (...) {
                XLOG(internal::offlineContentLogGroup()) << "- Download failed: unknown error." << std::endl;
                if (page)
                    host_->raiseChannelWarning(
                        request.parentId,
                        istring(11688).format(tools::quoteString(request.title),
                                              host_->getChannelDisplayName(request.parentId)),
                        "");
                rescheduleOrAbandon(request);
            }
        }
        // Counts a request as done whether it was saved, failed or orphaned. With 3 pages and 2
        // images waiting, the end of one page leaves 2 and 2.
        OfflineDownloadStatus status = getStatus();
        (page ? status.pages : status.images) -= 1;
        setStatus(status.pages, status.images, true);
    }

    // Counted afresh from the table, because the running status does not include requests that
    // were put off or were queued during the pass. The closing message therefore reports all that
    // is still waiting, due or not.
    auto count = [&](int type) {
        xsqlite::Statement query(
            "SELECT count(*) FROM offline_content_download_queue WHERE offline_content_type = " + std::to_string(type),
            &conn);
        return query.fetch() ? query.getColumnIntData(0) : 0;
    };
    const int32_t leftPages = count(kOfflineFeedItem);
    const int32_t leftImages = count(kOfflineImage);
    setStatus(leftPages, leftImages, false);
    if (leftPages == 0 && leftImages == 0)
        host_->raiseInfoMsg(istring(11694));
    else
        host_->raiseInfoMsg(istring(11695).format(progressText(leftPages, leftImages)));
}

void DownloadOfflineContentWorkerThread::downloadItem(const OfflineDownloadRequest& request) {
    if (request.offlineContentType == kOfflineImage)
        downloadImage(request);
    else
        downloadPage(request);
}

// Returning normally tells downloadDueItems that the request is finished, and its row is deleted;
// throwing has it put off. So a refused image is dropped for good, while a network error or a bad
// status is tried again.
void DownloadOfflineContentWorkerThread::downloadImage(const OfflineDownloadRequest& request) {
    const int64_t started = platform::monotonicNanos();
    // Asked with the URL as it was queued, before the resolver below changes it.
    if (ImageBlacklistCheck check = imageBlacklistCheck.load())
        if (check(request.url)) return;
    std::string urlText = request.url;
    if (LocalApiUrlResolver resolve = localApiUrlResolver.load()) urlText = resolve(urlText);
    const net::Url url = net::Url::makeTrimmed(urlText);
    // An image URL comes from a feed: it may not lead to a local file or to
    // the program's own interface, whatever a placeholder resolved to.
    if (!download::isFetchableResourceUrl(url)) {
        XLOG(internal::offlineContentLogGroup()) << istring(11796).format("<" + url.toString() + ">") << std::endl;
        return;
    }
    if (request.itemId == 0) {
        XLOG(internal::offlineContentLogGroup()) << "Downloading offline channel image: " << url.toString() << std::endl;
    } else {
        XLOG(internal::offlineContentLogGroup()) << "Downloading offline feed item image: itemId=" << request.itemId << " "
                                          << url.toString() << std::endl;
    }
    std::unique_ptr<net::HttpResponse> response;
    try {
        net::HttpGetRequest get(url.toString());
        get.addResponseHeaderQuery(net::kQueryContentType, "Content-Type");
        response = internetConn().sendHttpRequest(get);
        // Only 200 counts as success: a 404, and even a 204, throws, so that no empty or error
        // body is saved as the image.
        if (response->statusCode() != 200)
            throw Exception(istring(11689).format(std::to_string(response->statusCode()), response->statusText(),
                                                  url.toString()));
    } catch (...) {
        addTime("failedDownloadOfflineImage", started);
        throw;
    }
    // Measures the transfer alone. A save that fails below still leaves this sample among the
    // successful ones, though the request is then put off.
    addTime("successfulDownloadOfflineImage", started);
    std::string contentType;
    response->getHeader("Content-Type", contentType);
    const std::vector<uint8_t> body(response->data().begin(), response->data().end());
    XLOG(internal::offlineContentLogGroup()) << "- Downloaded OK: #bytes=" << body.size() << std::endl;
    config::Store* store = host_->getDebugStore();
    // This check only writes to the log; the image is saved whatever it finds.
    if (store && store->getBool("Debug", "CheckOfflineImagesForWebBugs", false)) checkForWebBug(url.toString(), body);
    // Asked again because the channel may have been deleted during the transfer; saving then would
    // leave content without an owner.
    if (!host_->hasChannel(request.parentId)) return;
    if (request.itemId == 0)
        archiveConn().saveOfflineChannelImage(request.parentId, url.toString(), contentType, body);
    else
        archiveConn().saveOfflineFeedItemImage(request.parentId, request.itemId, url.toString(), contentType, body);
}

// Follows the same contract as downloadImage: an exception has the request put off, a normal
// return has it deleted. The page is built whole in memory and saved as one multipart/related
// document under the trimmed request URL.
void DownloadOfflineContentWorkerThread::downloadPage(const OfflineDownloadRequest& request) {
    const int64_t started = platform::monotonicNanos();
    std::vector<uint8_t> mht;
    try {
        // The channel's flags name the parts to leave out of the archive.
        net::saveUrlAsMht(trimmed(request.url), static_cast<int>(request.downloadFlags & net::kMhtSuppressAll), mht);
    } catch (...) {
        addTime("failedDownloadOfflineFeedItem", started);
        throw;
    }
    addTime("successfulDownloadOfflineFeedItem", started);
    if (!host_->hasChannel(request.parentId)) return;
    archiveConn().saveOfflineFeedItem(request.parentId, request.itemId, trimmed(request.url), "multipart/related",
                                      mht);
}

void DownloadOfflineContentWorkerThread::checkForWebBug(const std::string& url, const std::vector<uint8_t>& body) {
    try {
        int32_t width = 0, height = 0;
        getImageSize(body, width, height);
        // A size of 0 x 0 means the format was not recognised. If the first 1024 bytes look like
        // HTML, the server sent a page in place of the image, which is no web bug.
        if (width == 0 && height == 0) {
            const std::string head(body.begin(), body.begin() + static_cast<long>(std::min<size_t>(body.size(), 1024)));
            if (containsNoCase(head, "<!doctype") || containsNoCase(head, "<html") || containsNoCase(head, "<body") ||
                containsNoCase(head, "<p>"))
                return;
        }
        // One side below 2 is enough, so both a 1x1 and a 1x600 image are logged.
        if (width < 2 || height < 2) {
            XLOG(internal::offlineContentLogGroup()) << "Downloaded a web bug (" << width << "x" << height << "): <" << url
                                              << ">" << std::endl;
        }
    } catch (const std::exception& e) {
        XLOG(internal::offlineContentLogGroup()) << "Can't check for web bug: " << url << "\n" << e.what() << std::endl;
    }
}

// Reads the size from the header bytes without decoding the image. The format is chosen by its
// signature, and each length test covers the last byte its branch reads, such as 24 for a PNG
// whose height fills bytes 20 to 23. Both results stay 0 when nothing matches.
void getImageSize(const std::vector<uint8_t>& b, int32_t& width, int32_t& height) {
    width = height = 0;
    // The same number in the two byte orders: be16 reads 01 2C as 300, le16 reads 2C 01 as 300.
    // The 32-bit forms shift as unsigned, since shifting a high half into the sign bit of a signed
    // value is a trap.
    auto be16 = [&](size_t i) { return static_cast<int32_t>(b[i] << 8 | b[i + 1]); };
    auto le16 = [&](size_t i) { return static_cast<int32_t>(b[i] | b[i + 1] << 8); };
    auto be32 = [&](size_t i) { return static_cast<int32_t>(static_cast<uint32_t>(be16(i)) << 16 | be16(i + 2)); };
    auto le32 = [&](size_t i) { return static_cast<int32_t>(static_cast<uint32_t>(le16(i + 2)) << 16 | le16(i)); };
    const size_t n = b.size();
    if (n >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') {
        width = le16(6);
        height = le16(8);
    } else if (n >= 24 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
        width = be32(16);
        height = be32(20);
    } else if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        width = le32(18);
        // A BMP stores a negative height when its rows run from top to bottom, so -200 means 200
        // rows.
        height = std::abs(le32(22));
    } else if (n >= 30 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F' && b[8] == 'W' && b[9] == 'E') {
        if (b[12] == 'V' && b[13] == 'P' && b[14] == '8' && b[15] == ' ') {
            // In lossy WebP the low 14 bits hold the size and the top two a scaling hint, which
            // the mask removes: 0x4140 becomes 0x0140, that is 320.
            width = le16(26) & 0x3fff;
            height = le16(28) & 0x3fff;
        } else if (b[15] == 'L' && n >= 25) {
            // Lossless WebP packs both sizes less one into 14 bits each. For 100x50 the value is
            // 49 * 16384 + 99 = 802915: the low 14 bits give 99 + 1 and the next 14 give 49 + 1.
            const uint32_t bits = static_cast<uint32_t>(le32(21));
            width = static_cast<int32_t>((bits & 0x3fff) + 1);
            height = static_cast<int32_t>(((bits >> 14) & 0x3fff) + 1);
        }
    } else if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        size_t i = 2;
        // Walks the JPEG segments from just after the two-byte start marker. The furthest byte
        // read in a round is i + 8, which this bound keeps inside the data; a file cut off before
        // its frame header leaves 0 x 0.
        while (i + 9 < n) {
            if (b[i] != 0xFF) return;
            const uint8_t marker = b[i + 1];
            // C0 to CF are frame headers, which carry the size, except C4 (Huffman tables), C8
            // (reserved) and CC (arithmetic coding).
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                // After the marker come two bytes of length and one of precision, so the height
                // starts at i + 5 and the width, stored second, at i + 7.
                height = be16(i + 5);
                width = be16(i + 7);
                return;
            }
            // The stored length counts its own two bytes but not the marker's. A segment at 2 with
            // length 16 is followed by the next one at 2 + 2 + 16 = 20.
            i += 2 + static_cast<size_t>(be16(i + 2));
        }
    }
}

}  // namespace internal

}  // namespace channels
