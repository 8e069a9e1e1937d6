#pragma once
// Item contents rendered after their page: a channel's summary page is
// served at once, and the items that have an item template of their own are
// handed to a request whose worker thread renders them one after another.
// The page then fetches each content by request id and item id, waiting for
// it when it is not ready yet.
//
// A request is owned by its creator until it is started, then by the
// process-wide request table, and it stays alive while its worker or a
// waiting reader still uses it, so cancel, free and the worker's end may
// come in any order. A waiting reader holds no table lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "tools/path.h"
#include "tools/textVal.h"

namespace archive {
class Item;
class ItemList;
}  // namespace archive

namespace config {
class Store;
}

namespace channels {

class Channel;

using AsyncItemTemplates = std::map<uint32_t, tools::FilePath>;
using AsyncTemplateValues = std::map<std::string, tools::TextVal>;

// What the worker hands to the page renderer for one item: the template's
// text already wraps the item in its "FeedItems" repeat block.
struct AsyncItemContentJob {
    Channel* channel = nullptr;
    const archive::Item* item = nullptr;
    int32_t itemCountValue = 0;
    int32_t descriptionFormat = 0;
    const AsyncTemplateValues* extraValues = nullptr;  // may be null
    const std::string* templateText = nullptr;
};

// The channel summary page generator renders the items; the feed engine
// installs it (and may leave it unset in headless use: items then get no
// content, and their lookups fail as for a template that cannot be read).
using AsyncItemContentRenderer = std::function<std::string(const AsyncItemContentJob&)>;
void setAsyncItemContentRenderer(AsyncItemContentRenderer renderer);

// Told the request id of a channel when its request starts, so the
// channel's window can cancel it later.
using AsyncItemContentStartedHook = std::function<void(Channel*, int32_t requestId)>;
void setAsyncItemContentStartedHook(AsyncItemContentStartedHook hook);

// The store whose "Debug" section holds the time-outs and the worker's
// delay and throttle; the defaults apply while none is set.
void setAsyncItemContentDebugStore(config::Store* store);

namespace internal {

class AsyncItemContentRequest : public std::enable_shared_from_this<AsyncItemContentRequest> {
public:
    AsyncItemContentRequest(int32_t id, Channel* channel, std::string channelName, int32_t itemsMode,
                            int32_t descriptionFormat, int32_t itemsWindow, std::unique_ptr<archive::ItemList> items,
                            int32_t itemCountValue, std::unique_ptr<AsyncTemplateValues> extraValues,
                            std::unique_ptr<AsyncItemTemplates> itemTemplates);
    ~AsyncItemContentRequest();
    AsyncItemContentRequest(const AsyncItemContentRequest&) = delete;
    AsyncItemContentRequest& operator=(const AsyncItemContentRequest&) = delete;

    int32_t getId() const { return id_; }
    Channel* getChannel() const { return channel_; }
    void cancel();
    bool isCancelled() const;
    // False when there is no content for the item yet.
    bool getContent(uint32_t itemId, std::string& content) const;
    bool isRunning() const;
    int64_t getCompletionTime() const;
    void describe(std::ostream& out) const;
    std::string describe() const;

    // Until the page renderer has run, the page still adds item templates.
    AsyncItemTemplates& itemTemplates() { return *itemTemplates_; }

    // Starts the worker; throws RuntimeError when the thread cannot start.
    void startWorker();
    // Waits for the worker or for a result, at most maxWaitMs.
    void waitForChange(int32_t maxWaitMs) const;

private:
    void run();
    void renderAll();
    void finish();

    const int32_t id_;
    Channel* const channel_;
    const std::string channelName_;
    const int32_t itemsMode_;
    const int32_t descriptionFormat_;
    const int32_t itemsWindow_;
    std::unique_ptr<archive::ItemList> items_;
    const int32_t itemCountValue_;
    std::unique_ptr<AsyncTemplateValues> extraValues_;
    std::unique_ptr<AsyncItemTemplates> itemTemplates_;

    struct State;
    std::unique_ptr<State> state_;
};

using AsyncItemContentRequestPtr = std::shared_ptr<AsyncItemContentRequest>;

// The request under its id, or null.
AsyncItemContentRequestPtr findAsyncItemContentRequest(int32_t requestId);
size_t asyncItemContentRequestCount();

}  // namespace internal

// The request takes the item list and both maps over. The channel's short
// name is taken now for the log lines.
internal::AsyncItemContentRequestPtr createAsyncItemContentRequest(
    Channel* channel, int32_t itemsMode, int32_t descriptionFormat, int32_t itemsWindow,
    std::unique_ptr<archive::ItemList> items, int32_t itemCountValue, std::unique_ptr<AsyncTemplateValues> extraValues,
    std::unique_ptr<AsyncItemTemplates> itemTemplates);
void startAsyncItemContentRequest(const internal::AsyncItemContentRequestPtr& request);
// Waits for the content up to the "GetAsyncItemContentTimeout" (ms, 10000;
// negative: no limit). Throws RuntimeError "Unknown request: reqId=%1",
// "Can't find item content: %1/%2" or "Timed out getting async item
// content: %1/%2".
std::string getAsyncItemContent(int32_t requestId, uint32_t itemId);
// An unknown id is ignored.
void cancelAsyncItemContentRequest(int32_t requestId);
// Throws RuntimeError "Unknown request: reqId=%1" for an unknown id. A
// cancelled request leaves the table by itself when its worker ends; its
// creator may still free it (once) without an error, whichever came first.
void freeAsyncItemContentRequest(int32_t requestId);
// Frees the requests that finished at least "AsyncItemContentTTL" minutes
// (10) ago, at most once per "AsyncItemContentZombieRequestCheckInterval"
// minutes (5). now: seconds since 1970, 0 for the clock's time.
void cleanUpZombieAsyncItemContentRequests(int64_t now = 0);

}  // namespace channels
