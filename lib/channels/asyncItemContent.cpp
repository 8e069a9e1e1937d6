/*
 * Renders item contents on a background thread and lets readers fetch each one by request id and
 * item id. Creating a request only assigns its id; starting it enters it in the table, tells the
 * started hook and launches the worker. The worker stores one result after another in the
 * request's state and wakes the waiting readers, who look the request up again on each pass. A
 * request leaves the table when it is freed, when its cancelled worker ends, or when the zombie
 * check finds it old enough. Shared pointers keep it alive for whoever still uses it after that.
 */
#include "channels/asyncItemContent.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "archive/item.h"
#include "channels/channel.h"
#include "channels/registries.h"
#include "config/store.h"
#include "misc/runtimeError.h"
#include "tools/fileCache.h"
#include "xlog/messageLog.h"

namespace channels {

namespace {

using internal::AsyncItemContentRequest;
using internal::AsyncItemContentRequestPtr;

// The lock covers the three fields below. Users copy what they need and release it before calling
// out, so a hook or renderer runs without it.
struct Hooks {
    std::mutex lock;
    AsyncItemContentRenderer renderer;
    AsyncItemContentStartedHook started;
    config::Store* debugStore = nullptr;
};

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

// The store is read after the lock is released, so whoever installs it must keep it alive while
// lookups, workers or zombie checks may still run.
int32_t debugInt(const char* key, int32_t defaultValue) {
    config::Store* store;
    {
        std::lock_guard<std::mutex> guard(hooks().lock);
        store = hooks().debugStore;
    }
    return store ? store->getInt("Debug", key, defaultValue) : defaultValue;
}

// The lock guards all the fields: lookups take it shared, changes to the table take it
// exclusively. A request's state lock may be taken while this one is held, but not the other way
// round.
struct Table {
    std::shared_mutex lock;
    std::map<int32_t, AsyncItemContentRequestPtr> requests;
    // The requests that left the table at their worker's end after a
    // cancel, with that time: their creator may still free them, once. The
    // zombie check forgets them with the zombies.
    std::map<int32_t, int64_t> cancelledAndGone;
    int32_t lastId = 0;
    // 0 means that no check has run yet, which lets the first one through whatever the interval.
    int64_t lastZombieCheck = 0;
};

Table& table() {
    static Table instance;
    return instance;
}

// Passed to the file cache as the step that prepares a template's text: "abc" becomes "{%REPEAT%
// FeedItems}abc{%/REPEAT%}".
void wrapInItemBlock(std::string& text) {
    text.insert(0, "{%REPEAT% FeedItems}");
    text += "{%/REPEAT%}";
}

tools::FileCache& templateCache() {
    static tools::FileCache cache("async item content include file", "template");
    return cache;
}

// Local time for the log. localtime_r fills the caller's struct, so threads don't share a result
// buffer.
std::string timeText(int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    struct tm parts {};
    localtime_r(&when, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string ids(int32_t requestId, uint32_t itemId) {
    return std::to_string(requestId) + "/" + std::to_string(itemId);
}

}  // namespace

// A worker copies the renderer when it begins, so a replacement reaches the requests whose workers
// begin later, not those already rendering.
void setAsyncItemContentRenderer(AsyncItemContentRenderer renderer) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().renderer = std::move(renderer);
}

void setAsyncItemContentStartedHook(AsyncItemContentStartedHook hook) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().started = std::move(hook);
}

void setAsyncItemContentDebugStore(config::Store* store) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().debugStore = store;
}

namespace internal {

// Results and the worker's progress. Readers wait on the condition rather
// than on one process-wide event, so every waiting reader wakes when a
// result is stored or the worker ends.
struct AsyncItemContentRequest::State {
    // Guards results, running, completionTime and the thread handle's start. It is mutable because
    // the const readers lock it too.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<uint32_t, std::string> results;
    // Atomic, so that a cancel needs no lock and the worker can look at it between items.
    std::atomic<bool> cancelled{false};
    bool running = false;
    // Stays 0 until finish() sets it; the zombie check takes 0 for "not finished".
    int64_t completionTime = 0;
    std::thread thread;
};

// A null item list or template map is replaced by an empty one, so the worker and itemTemplates()
// can dereference them unchecked. Null extra values stay null and reach the renderer that way. The
// channel is a bare pointer that the request does not own.
AsyncItemContentRequest::AsyncItemContentRequest(int32_t id, Channel* channel, std::string channelName,
                                                 int32_t itemsMode, int32_t descriptionFormat, int32_t itemsWindow,
                                                 std::unique_ptr<archive::ItemList> items, int32_t itemCountValue,
                                                 std::unique_ptr<AsyncTemplateValues> extraValues,
                                                 std::unique_ptr<AsyncItemTemplates> itemTemplates)
    : id_(id),
      channel_(channel),
      channelName_(std::move(channelName)),
      itemsMode_(itemsMode),
      descriptionFormat_(descriptionFormat),
      itemsWindow_(itemsWindow),
      items_(items ? std::move(items) : std::make_unique<archive::ItemList>(true)),
      itemCountValue_(itemCountValue),
      extraValues_(std::move(extraValues)),
      itemTemplates_(itemTemplates ? std::move(itemTemplates) : std::make_unique<AsyncItemTemplates>()),
      state_(std::make_unique<State>()) {}

AsyncItemContentRequest::~AsyncItemContentRequest() {
    XLOG(asyncItemContentGroup) << "Destroying an async item content request: " << describe() << std::endl;
    // The last owner may be the worker itself, leaving its loop; any other
    // owner comes after the worker let go, so the join is short.
    if (state_->thread.joinable()) {
        // A thread cannot join itself, and destroying a handle that is still joinable ends the
        // process, so the worker detaches its own handle.
        if (state_->thread.get_id() == std::this_thread::get_id())
            state_->thread.detach();
        else
            state_->thread.join();
    }
}

// Just sets the flag. An item being rendered is still finished and stored, since renderAll() looks
// at the flag before each item. When the worker has already ended, the request stays in the table
// until it is freed or cleaned up as a zombie.
void AsyncItemContentRequest::cancel() { state_->cancelled.store(true); }

bool AsyncItemContentRequest::isCancelled() const { return state_->cancelled.load(); }

// Copies the text under the lock, because the worker may be adding results meanwhile. On false,
// content is left as it was.
bool AsyncItemContentRequest::getContent(uint32_t itemId, std::string& content) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto found = state_->results.find(itemId);
    if (found == state_->results.end()) return false;
    content = found->second;
    return true;
}

// False before the worker starts as well as after it ends.
bool AsyncItemContentRequest::isRunning() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->running;
}

int64_t AsyncItemContentRequest::getCompletionTime() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->completionTime;
}

// Request 7 of channel "news" with items mode 1, description format 2 and window 3 shows as
// [7:news:1/2/3]; without a channel the name is empty.
void AsyncItemContentRequest::describe(std::ostream& out) const {
    out << '[' << id_ << ':' << channelName_ << ':' << itemsMode_ << '/' << descriptionFormat_ << '/' << itemsWindow_
        << ']';
}

std::string AsyncItemContentRequest::describe() const {
    std::ostringstream out;
    describe(out);
    return out.str();
}

// The request must already be owned by a shared_ptr, or shared_from_this() throws. The lock is
// held until the thread handle is stored, so even a worker with nothing to do waits in finish()
// and cannot mark the end too early.
void AsyncItemContentRequest::startWorker() {
    XLOG(asyncItemContentGroup) << "Starting async item content worker thread: req" << describe() << std::endl;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->running = true;
    state_->completionTime = 0;
    try {
        // The captured pointer keeps the request alive while the worker runs, even after it has
        // left the table. If it is the last one, the destructor runs on the worker's own thread.
        state_->thread = std::thread([self = shared_from_this()] { self->run(); });
    } catch (const std::system_error& e) {
        // Without a worker nothing would reset this, and readers would wait for results that
        // cannot come.
        state_->running = false;
        throw RuntimeError("Can't start async item content worker thread: rc=" + std::to_string(e.code().value()));
    }
}

// Returns at once when no worker runs. Otherwise a larger number of results or the worker's end
// stops the wait early; the predicate filters out spurious wake-ups. Which item arrived is not
// told, so the caller has to look again.
void AsyncItemContentRequest::waitForChange(int32_t maxWaitMs) const {
    std::unique_lock<std::mutex> guard(state_->lock);
    if (!state_->running) return;
    const size_t resultsBefore = state_->results.size();
    state_->changed.wait_for(guard, std::chrono::milliseconds(maxWaitMs),
                             [&] { return !state_->running || state_->results.size() != resultsBefore; });
}

// An exception that left the thread function would end the process, so all are caught and logged
// here. finish() then runs after success, cancel and error alike, which releases the readers and
// sets the completion time.
void AsyncItemContentRequest::run() {
    try {
        XLOG(asyncItemContentGroup) << "Async item content worker thread started: req=" << describe() << std::endl;
        renderAll();
    } catch (const std::exception& e) {
        XLOG(asyncItemContentGroup) << "Async item content worker thread error: " << e.what() << std::endl;
    } catch (...) {
        XLOG(asyncItemContentGroup) << "Async item content worker thread error." << std::endl;
    }
    finish();
}

// Walks the items in list order. An exception from a template or the renderer ends the whole run:
// results stored so far stay available, the remaining items get none.
void AsyncItemContentRequest::renderAll() {
    const int32_t delay = debugInt("AsyncItemContentDelay", 0);
    const int32_t throttle = debugInt("AsyncItemContentThrottle", 10);
    AsyncItemContentRenderer renderer;
    {
        std::lock_guard<std::mutex> guard(hooks().lock);
        renderer = hooks().renderer;
    }
    for (size_t i = 0; i < items_->size(); ++i) {
        if (isCancelled()) {
            XLOG(asyncItemContentGroup) << "Async item content worker thread has been canceled." << std::endl;
            return;
        }
        const archive::Item* item = items_->at(i);
        const uint32_t itemId = item->getItemId();
        XLOG(asyncItemContentGroup) << "Generating async item content: itemId=" << itemId << std::endl;
        if (delay > 0) {
            XLOG(asyncItemContentGroup) << "- delay = " << delay << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        // With the default of 10, the first ten items (0 to 9) run at normal priority and the
        // switch comes at index 10. Items without a template count too. The equality makes it
        // happen once; 0 or less turns it off.
        if (throttle > 0 && i == static_cast<size_t>(throttle)) {
            XLOG(asyncItemContentGroup) << "Throttling async item content worker thread." << std::endl;
            // On Linux a thread id given here changes that thread alone, so the rest of the
            // process keeps its priority. 19 is the lowest priority.
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
        }
        auto found = itemTemplates_->find(itemId);
        // An item without a template gets no result; asking for it fails once the worker has
        // ended.
        if (found == itemTemplates_->end()) continue;
        // Checked only when an item needs rendering, so a request without matching templates ends
        // without an error.
        if (!renderer) throw RuntimeError("No item content renderer is installed.");
        // Held in a local until the renderer returns, because the job carries a bare pointer to
        // the text.
        tools::FileCache::Content text = templateCache().loadFile(found->second, wrapInItemBlock);
        AsyncItemContentJob job;
        job.channel = channel_;
        job.item = item;
        job.itemCountValue = itemCountValue_;
        job.descriptionFormat = descriptionFormat_;
        job.extraValues = extraValues_.get();
        job.templateText = text.get();
        std::string content = renderer(job);
        XLOG(asyncItemContentGroup) << "Saving generated item content: itemId=" << itemId << std::endl;
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            state_->results[itemId] = std::move(content);
        }
        // Readers may be waiting for different items, so all are woken to look for their own.
        state_->changed.notify_all();
    }
}

void AsyncItemContentRequest::finish() {
    XLOG(asyncItemContentGroup) << "Async item content worker thread ending." << std::endl;
    // A cancelled request leaves the table before it shows as ended, so a
    // reader that saw the end never finds it again.
    if (isCancelled()) {
        XLOG(asyncItemContentGroup) << "- Request was canceled - auto-deleting it." << std::endl;
        // Released before the state lock is taken below. Holding the state lock while asking for
        // this one would reverse the zombie check's order and could deadlock.
        std::unique_lock<std::shared_mutex> guard(table().lock);
        // Not when the creator freed it already: there is nothing left to
        // free then.
        auto found = table().requests.find(id_);
        if (found != table().requests.end() && found->second.get() == this) {
            // Drops the table's reference only; the one held by the worker's thread keeps this
            // object valid for the rest of the method.
            table().requests.erase(found);
            table().cancelledAndGone[id_] = nowSeconds();
        }
    }
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        // Changed together with the completion time under one lock, so nobody can see an ended
        // worker without its time.
        state_->running = false;
        state_->completionTime = nowSeconds();
    }
    state_->changed.notify_all();
}

// The pointer is copied under the lock, so the request survives for the caller even if another
// thread removes it from the table right afterwards.
AsyncItemContentRequestPtr findAsyncItemContentRequest(int32_t requestId) {
    std::shared_lock<std::shared_mutex> guard(table().lock);
    auto found = table().requests.find(requestId);
    return found == table().requests.end() ? nullptr : found->second;
}

// Counts started requests, running or finished, that have not left the table; created but
// unstarted ones are not included.
size_t asyncItemContentRequestCount() {
    std::shared_lock<std::shared_mutex> guard(table().lock);
    return table().requests.size();
}

}  // namespace internal

// The new request is not in the table yet, so lookups by its id fail until it is started. Dropping
// it before that simply destroys it.
AsyncItemContentRequestPtr createAsyncItemContentRequest(Channel* channel, int32_t itemsMode,
                                                         int32_t descriptionFormat, int32_t itemsWindow,
                                                         std::unique_ptr<archive::ItemList> items,
                                                         int32_t itemCountValue,
                                                         std::unique_ptr<AsyncTemplateValues> extraValues,
                                                         std::unique_ptr<AsyncItemTemplates> itemTemplates) {
    int32_t id;
    {
        std::unique_lock<std::shared_mutex> guard(table().lock);
        // Incremented before use, so the first id is 1. The lock covers just the counter; the
        // request is built outside it.
        id = ++table().lastId;
    }
    auto request = std::make_shared<AsyncItemContentRequest>(
        id, channel, channel ? shortChannelName(channel, false) : std::string(), itemsMode, descriptionFormat,
        itemsWindow, std::move(items), itemCountValue, std::move(extraValues), std::move(itemTemplates));
    XLOG(asyncItemContentGroup) << "Allocated a new async item content request: " << request->describe()
                                << std::endl;
    return request;
}

// The order matters: the request is in the table before the hook learns its id, so a cancel by
// that id already works, and one made inside the hook is seen before the first item. The item
// templates must be complete by now, as the worker reads them without a lock.
void startAsyncItemContentRequest(const AsyncItemContentRequestPtr& request) {
    {
        std::unique_lock<std::shared_mutex> guard(table().lock);
        table().requests[request->getId()] = request;
    }
    AsyncItemContentStartedHook started;
    {
        std::lock_guard<std::mutex> guard(hooks().lock);
        started = hooks().started;
    }
    if (started) started(request->getChannel(), request->getId());
    request->startWorker();
}

// Each pass looks the request up afresh, so one that is freed while a reader waits ends that wait
// with "Unknown request". Content is looked for before the deadline is checked, so a result that
// arrives during the last wait is still returned.
std::string getAsyncItemContent(int32_t requestId, uint32_t itemId) {
    const int32_t timeout = debugInt("GetAsyncItemContentTimeout", 10000);
    // The steady clock keeps the time-out right when the system time is changed. With 0 there is
    // one lookup and then the time-out; a negative value leaves this deadline unused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    for (;;) {
        XLOG(asyncItemContentGroup) << "Looking for async item content: " << ids(requestId, itemId) << std::endl;
        AsyncItemContentRequestPtr request = internal::findAsyncItemContentRequest(requestId);
        if (!request) throw RuntimeError("Unknown request: reqId=" + std::to_string(requestId));
        // Whether the worker ran is read before the content, so a result
        // stored just before its end is still found.
        const bool running = request->isRunning();
        std::string content;
        if (request->getContent(itemId, content)) {
            XLOG(asyncItemContentGroup) << "- Found async item content: #bytes=" << content.size() << std::endl;
            return content;
        }
        if (!running) throw RuntimeError("Can't find item content: " + ids(requestId, itemId));
        // Waits are cut into slices of at most a second, so a result stored between the lookup
        // above and the wait is found after one slice at the latest.
        int32_t waitMs = 1000;
        if (timeout >= 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) throw RuntimeError("Timed out getting async item content: " + ids(requestId, itemId));
            // The cast rounds down, so 0.4 ms left would become a wait of 0 and a busy loop;
            // adding 1 prevents that. With 2500 ms left the sum is 2501 and the slice stays at
            // 1000.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            if (left < waitMs) waitMs = static_cast<int32_t>(left);
        }
        request->waitForChange(waitMs);
    }
}

void cancelAsyncItemContentRequest(int32_t requestId) {
    AsyncItemContentRequestPtr request = internal::findAsyncItemContentRequest(requestId);
    if (!request) return;
    XLOG(asyncItemContentGroup) << "Canceling request: req" << request->describe() << std::endl;
    request->cancel();
}

// Freeing does not cancel: a worker still under way renders its remaining items and then drops the
// last reference itself, unless a reader holds one.
void freeAsyncItemContentRequest(int32_t requestId) {
    XLOG(asyncItemContentGroup) << "Free'ing request: reqId=" << requestId << std::endl;
    AsyncItemContentRequestPtr request;
    {
        std::unique_lock<std::shared_mutex> guard(table().lock);
        auto found = table().requests.find(requestId);
        if (found == table().requests.end()) {
            // A cancel makes the request leave by itself at its worker's
            // end, which its creator cannot see coming: freeing it after
            // the cancel is no error.
            auto gone = table().cancelledAndGone.find(requestId);
            if (gone != table().cancelledAndGone.end()) {
                // Forgotten once used, so a second free of the same id throws.
                table().cancelledAndGone.erase(gone);
                XLOG(asyncItemContentGroup) << "- The request had removed itself after its cancel." << std::endl;
                return;
            }
            XLOG(asyncItemContentGroup) << "- ERROR: Unknown request ID: " << requestId << std::endl;
            throw RuntimeError("Unknown request: reqId=" + std::to_string(requestId));
        }
        request = std::move(found->second);
        table().requests.erase(found);
    }
    // Destroyed here unless the worker or a reader still holds it.
}

// Settings are read before the table lock is taken. With an interval of 5 minutes and a last check
// at 1000, a call at 1299 does nothing and one at 1300 checks.
void cleanUpZombieAsyncItemContentRequests(int64_t now) {
    if (now == 0) now = nowSeconds();
    const int64_t interval = static_cast<int64_t>(debugInt("AsyncItemContentZombieRequestCheckInterval", 5)) * 60;
    const int64_t ttl = debugInt("AsyncItemContentTTL", 10);
    std::vector<AsyncItemContentRequestPtr> zombies;
    {
        std::unique_lock<std::shared_mutex> guard(table().lock);
        if (table().lastZombieCheck != 0 && now - table().lastZombieCheck < interval) return;
        table().lastZombieCheck = now;
        // With a ttl of 10 and now at 10000 the cutoff is 9400: a request completed at 9400 goes,
        // one completed at 9401 stays.
        const int64_t cutoff = now - ttl * 60;
        XLOG(zombieAsyncItemContentGroup) << "Checking for zombie async item content requests: ttl=" << ttl
                                          << " ; cutoff=" << timeText(cutoff) << std::endl;
        for (auto it = table().requests.begin(); it != table().requests.end();) {
            const int64_t completed = it->second->getCompletionTime();
            if (completed != 0 && completed <= cutoff) {
                XLOG(zombieAsyncItemContentGroup)
                    << "Cleaning up a zombie async item content request: " << it->second->describe() << std::endl;
                // Moved out before the erase, so the destructor, which logs and may join a thread,
                // does not run under the lock.
                zombies.push_back(std::move(it->second));
                it = table().requests.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = table().cancelledAndGone.begin(); it != table().cancelledAndGone.end();) {
            // After this, a late free of the cancelled request throws as for an unknown id.
            if (it->second <= cutoff) {
                it = table().cancelledAndGone.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroyed outside the table lock.
}

}  // namespace channels
