#pragma once
// The offline content downloader: one background worker that keeps copies
// of item pages (as MHT archives) and of channel and item images in the
// offline archive, for reading without a connection. Requests are rows of
// the offline database's queue table, so they survive a restart; the worker
// works off the due rows when woken and after each idle interval, yields to
// channel updates, and retries failures for a limited time.
//
// The worker reaches the channel manager through IOfflineContentHost. The
// channel manager's start calls initialize(makeChannelManagerHost(*this))
// and starts the thread with the idle interval
// "DownloadOfflineFeedItemsIdleWakeUpInterval" (section "Debug", default
// 300) and the engine's shutdown event; its stop calls closeConnection()
// and then stops the thread. Channel configuration and update agents call
// queueChannelImage/queueImage and then wakeUp; requestOfflineDownload
// calls queueItem.

#include "misc/threadSafety.h"
#include "tools/path.h"
#include "tools/workerThread.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class MessageGroup;

namespace archive {
class DatabaseConn;
}
namespace config {
class Store;
}
namespace net {
class InternetConn;
}

namespace channels {

class Channel;
class ChannelManager;

// What the worker needs of the channel side, by local channel id.
class IOfflineContentHost {
public:
    virtual ~IOfflineContentHost() = default;
    virtual bool hasChannel(uint32_t localChannelId) = 0;
    // The channel's display name as plain text.
    virtual std::string getChannelDisplayName(uint32_t localChannelId) = 0;
    // Channels queued for update or updating.
    virtual size_t getQueuedChannelCount() = 0;
    virtual tools::FilePath getArchiveDatabasePath() = 0;
    // The store of the "Debug" settings; may be null (every default).
    virtual config::Store* getDebugStore() = 0;
    // The events go out through the channel manager.
    virtual void raiseInfoMsg(const std::string& message) = 0;
    virtual void raiseEndDownloadOfflineFeedItem(uint32_t localChannelId, const std::string& title) = 0;
    virtual void raiseChannelWarning(uint32_t localChannelId, const std::string& message,
                                     const std::string& additionalInfo) = 0;
};

// The host over a channel manager (findChannelByLocalChannelId,
// getQueuedChannelCount, its debug store and its event source) and the
// user's archive database.
std::unique_ptr<IOfflineContentHost> makeChannelManagerHost(ChannelManager& manager,
                                                            const tools::FilePath& archivePath);

// Makes the process-wide worker the channel manager's offline content
// downloader (channels::setOfflineContentDownloader); the feed engine calls
// it once at start-up. The manager's start then initialises the worker with
// itself and its archive and starts it with the idle interval and the
// engine's shutdown event; its stop asks the worker to stop and waits.
void installOfflineContentDownloader();

// The engine's image blacklist (the check logs a skip itself) and the
// resolution of local-interface placeholders in URLs; unset, nothing is
// blacklisted and URLs stay as they are.
using ImageBlacklistCheck = bool (*)(const std::string& url);
using LocalApiUrlResolver = std::string (*)(const std::string& url);
void setImageBlacklistCheck(ImageBlacklistCheck check);
void setLocalApiUrlResolver(LocalApiUrlResolver resolver);

namespace internal {

// The message group "DownloadOfflineContent".
MessageGroup& offlineContentLogGroup();

enum OfflineContentType : int32_t { kOfflineFeedItem = 1, kOfflineImage = 2 };

struct OfflineDownloadRequest {
    int64_t rowId = 0;
    int64_t timeCreated = 0;
    int64_t startTime = 0;
    int32_t offlineContentType = 0;
    uint32_t itemId = 0;  // 0 for a channel image
    uint32_t parentId = 0;
    std::string url;
    std::string title;
    uint32_t downloadFlags = 0;
};

struct OfflineDownloadStatus {
    int32_t pages = 0;
    int32_t images = 0;
    bool running = false;
};

class DownloadOfflineContentWorkerThread : public tools::WorkerThread {
public:
    static DownloadOfflineContentWorkerThread& getInstance();

    DownloadOfflineContentWorkerThread();
    ~DownloadOfflineContentWorkerThread() override;

    // Before the thread starts; the worker owns the host.
    void initialize(std::unique_ptr<IOfflineContentHost> host);
    bool stop(float timeoutSeconds, bool terminate) override;
    // Makes a download in progress fail at once.
    void closeConnection();
    // The two halves of stop for a manager that waits for several threads
    // together: the first aborts the transfer and signals without waiting,
    // the second waits (true when the thread has ended).
    void requestStop();
    bool waitForStop(double timeoutSeconds);

    void queueItem(uint32_t localChannelId, uint32_t itemId, const std::string& url, const std::string& title,
                   uint32_t downloadFlags, bool downloadNow);
    void queueItem(const Channel& channel, uint32_t itemId, const std::string& url, const std::string& title,
                   uint32_t downloadFlags, bool downloadNow);
    void queueItemImage(uint32_t localChannelId, uint32_t itemId, const std::string& url);
    void queueChannelImage(uint32_t localChannelId, const std::string& url);
    void queueImage(uint32_t localChannelId, std::optional<uint32_t> itemId, const std::string& url);
    void wakeUp();

    // One pass over the due requests (worker thread; public for tests).
    void downloadDueItems();
    OfflineDownloadStatus getStatus() const;

    static int32_t getRescheduleIntervalHours();
    static int32_t getAbandonIntervalHours();

protected:
    void processRequest(tools::WorkerThreadRequest& request) override;
    void onThreadStart() override;
    void onThreadStop() override;
    void onIdleTimeout() override;
    virtual void downloadItem(const OfflineDownloadRequest& request);

private:
    void setStatus(int32_t pages, int32_t images, bool running);
    void deleteRequest(int64_t rowId);
    void rescheduleOrAbandon(const OfflineDownloadRequest& request);
    void downloadImage(const OfflineDownloadRequest& request);
    void downloadPage(const OfflineDownloadRequest& request);
    void checkForWebBug(const std::string& url, const std::vector<uint8_t>& body);
    bool isStopRequested();
    bool isBusy();
    archive::DatabaseConn& archiveConn();
    net::InternetConn& internetConn();

    std::unique_ptr<IOfflineContentHost> host_;
    tools::FilePath archivePath_;
    tools::FilePath offlinePath_;
    std::unique_ptr<archive::DatabaseConn> archiveConn_;
    std::mutex connMutex_;  // guards the Internet connection's replacement
    std::shared_ptr<net::InternetConn> internetConn_;
    mutable CThreadSafetyEx statusLock_;
    OfflineDownloadStatus status_;
};

// The width and height of a GIF, PNG, JPEG, BMP or WebP image; 0 x 0 when
// the bytes are none of these.
void getImageSize(const std::vector<uint8_t>& body, int32_t& width, int32_t& height);

}  // namespace internal

}  // namespace channels
