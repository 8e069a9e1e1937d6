#pragma once
// A set of transfers that one thread waits on together, with events of its
// own (stop and wake-up). When a transfer ends, wait decides what comes
// next: a retryable failure is started again on the same object up to the
// transfer's retry limit, a redirect is followed on the same object (at most
// 5 times), and anything else is handed to the caller.
//
// Transfers on an asynchronously opened connection run inside wait, all at
// once, over one libcurl multi handle; a slow or silent server holds up only
// its own transfer.

#include "net/asyncHttp.h"
#include "platform/event.h"

#include <memory>
#include <vector>

namespace net {

class AsyncHttpPool {
public:
    enum WaitResult {
        NothingToWaitFor = 0,
        TransferFinished = 1,
        HandleSignalled = 2,
        TimedOut = 3,
        NoTransferCompleted = 4,
    };

    AsyncHttpPool();
    // Empties the set; the transfers stay their owners' (a transfer still
    // running ends with "The download was cancelled.").
    virtual ~AsyncHttpPool();
    AsyncHttpPool(const AsyncHttpPool&) = delete;
    AsyncHttpPool& operator=(const AsyncHttpPool&) = delete;

    void add(AsyncHttp* transfer);
    void addAndStart(AsyncHttp* transfer);
    // Seconds: negative waits without limit, 0 only polls. With result 1 the
    // finished transfer is out of the pool and the caller's to delete.
    // Extra events come first: when one is set, result 2 names it (an
    // auto-reset event is consumed).
    int wait(platform::Event** signalled, int count, platform::Event* const* handles, AsyncHttp** finished,
             double timeoutSeconds);
    size_t size() const { return transfers_.size(); }
    // Lets the transfers move on for up to waitMs while their owner waits
    // for one of the events (none is consumed), returning soon after one is
    // set. What ends meanwhile is handed over by the next wait.
    void progress(int count, platform::Event* const* handles, int waitMs);
    // Cancels, then deletes every transfer.
    void clear();

private:
    friend class AsyncHttp;
    friend class InternetConn;
    // A pool on the multi handle a connection keeps between requests (and
    // with it the connections to servers).
    explicit AsyncHttpPool(std::shared_ptr<internal::HandleCache> cache);
    void attachEasy(AsyncHttp* transfer);
    void detachEasy(AsyncHttp* transfer);
    void forget(AsyncHttp* transfer);
    void wake();
    // One round of libcurl's work; waits up to waitMs for activity.
    void drive(int count, platform::Event* const* handles, int waitMs);
    // Ends transfers that were cancelled or that the shutdown event stops.
    void endStoppedTransfers();

    // A pool holds a handful of transfers: lists, each transfer at most once,
    // cost no allocation per transfer.
    std::vector<AsyncHttp*> transfers_;
    std::vector<AsyncHttp*> attached_;  // every transfer that points at this pool
    void* multi_;
    std::shared_ptr<internal::HandleCache> cache_;
};

}  // namespace net
