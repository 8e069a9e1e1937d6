#pragma once
// The worker thread that carries out channel updates: it takes requests
// from the channel manager's update request queue, keeps up to
// `concurrency` feed transfers in flight in one transfer pool, has every
// fetched feed parsed and saved through the archive update thread, raises
// the update events and puts the channel back into the channel queue.

#include "misc/threadSafety.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace archive {
class Item;
}
namespace archive2 {
class ArchiveDb;
}
namespace net {
class AsyncHttp;
class AsyncHttpPool;
class InternetConn;
}  // namespace net

namespace channels {

class Channel;
class ChannelManager;
class ChannelUpdateReq;
class ManagedThread;

class ChannelUpdateAgent {
public:
    ChannelUpdateAgent(ChannelManager* manager, int concurrency, bool reserved);
    virtual ~ChannelUpdateAgent();
    ChannelUpdateAgent(const ChannelUpdateAgent&) = delete;
    ChannelUpdateAgent& operator=(const ChannelUpdateAgent&) = delete;

    // Throws 11651 when the thread cannot be made.
    virtual void start();
    // Closes the connection (aborting transfers) and waits for the thread.
    virtual void stop(double seconds);

    bool isIdle() const { return idle_.load(); }
    int getConcurrency() const { return concurrency_; }
    bool isReserved() const { return reserved_; }
    // Transfers in flight now.
    size_t getPendingCount() const { return pendingCount_.load(); }

protected:
    virtual int threadMain();
    virtual int takeRequest();
    virtual void runUpdate(Channel* channel, uint32_t flags);
    virtual void updateChannel(Channel* channel, uint32_t flags);
    virtual void processAndSave(ChannelUpdateReq* request, Channel* channel, uint32_t flags);
    virtual void processNewFeed(ChannelUpdateReq* request, Channel* channel, uint32_t flags,
                                std::set<uint32_t>& newItemIds);
    // error: the update's failure text, or null when it went well.
    virtual void saveChannel(Channel* channel, uint32_t flags, const std::set<uint32_t>* newItemIds,
                             const std::string* error);
    virtual void onUpdateComplete(Channel* channel);
    void abandonPendingUpdates(bool silent);
    void queueEnclosureDownloads(Channel* channel, archive::Item* item, int32_t& remaining);

private:
    struct PendingUpdate {
        std::unique_ptr<ChannelUpdateReq> request;
        Channel* channel;
        uint32_t flags;
        int64_t startedMonotonicMs;
        bool timedOut = false;
    };
    void onTransferFinished(net::AsyncHttp* transfer);
    // False when the queue was empty.
    bool takeQueuedRequest();
    // Starts queued requests while the pool has room.
    void fillPool();
    // Abandons transfers that ran past the longest update time.
    void cancelOverdueTransfers(int64_t limitMs);

    mutable CThreadSafetyEx lock_;
    ChannelManager* const manager_;
    const int concurrency_;
    const bool reserved_;
    std::unique_ptr<ManagedThread> thread_;
    std::unique_ptr<net::InternetConn> connection_;
    std::unique_ptr<net::AsyncHttpPool> pool_;
    std::map<net::AsyncHttp*, PendingUpdate> pendingUpdates_;
    std::atomic<size_t> pendingCount_{0};
    archive2::ArchiveDb* archiveDb_ = nullptr;
    std::atomic<bool> idle_{true};
    int maxAutoRetries_ = -1;
};

}  // namespace channels
