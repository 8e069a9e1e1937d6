/*
 * Copies what a finished marking request holds into a payload on the calling thread, posts that to
 * the window named by the request's target, and fires the UI event when the bus delivers it.
 * install adds the window and gives its handle to both request classes; uninstall withdraws the
 * handle, then removes the window.
 */
#include "pellard/channelWindow/tests/viewedStateRelay.h"

#include "channels/channelManager.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/feedEngine.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "uiLib/messageBus.h"

#include <atomic>
#include <set>

namespace {

// postCompletion forwards target.message unchanged, so a request must carry one of these two ids
// or onMessage drops it.
constexpr uint32_t kMarkedOne = 33161, kMarkedSeveral = 33162;

struct Marked {
    // Not owned, and only an address until isValidChannel has accepted it.
    channels::Channel* channel = nullptr;
    std::set<uint32_t> itemIds;
    bool viewed = true;
    bool updateSummary = true;
};
using MarkedPayload = uiLib::TPayload<Marked>;

class Relay : public uiLib::IMessageTarget {
public:
    int64_t onMessage(uiLib::MessageId id, int64_t, std::unique_ptr<uiLib::MessagePayload>& payload) override {
        // Gives null for an empty payload or one of another type, which the next check turns away.
        auto* marked = dynamic_cast<MarkedPayload*>(payload.get());
        if ((id != kMarkedOne && id != kMarkedSeveral) || !marked || !UiHandler::hasCurrent()) return 0;
        // The channel may have gone while the request waited.
        channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
        if (!manager || !manager->isValidChannel(marked->value.channel)) return 0;
        UiHandler::getCurrent()->fireEvent(MarkFeedItemsAsViewedUiEvent(
            marked->value.channel, marked->value.itemIds, marked->value.viewed, marked->value.updateSummary));
        return 0;
    }
};

Relay gRelay;
// Zero means not installed.
std::atomic<uiLib::WindowHandle> gWindow{0};

}  // namespace

namespace viewedStateRelay {

void install() {
    // A repeated install keeps the first window.
    if (gWindow.load() != 0) return;
    const uiLib::WindowHandle window = uiLib::MessageBus::instance().addWindow(&gRelay, "viewedStateRelay");
    gWindow.store(window);
    feedEngine::MarkFeedItemAsViewedArchiveDbRequest::setNotifyWindow(static_cast<intptr_t>(window));
    feedEngine::MarkFeedItemsAsViewedArchiveDbRequest::setNotifyWindow(static_cast<intptr_t>(window));
}

void uninstall() {
    // Reads and clears in one step, so a second uninstall finds zero and returns.
    const uiLib::WindowHandle window = gWindow.exchange(0);
    if (window == 0) return;
    // Both classes forget the handle before its window is removed.
    feedEngine::MarkFeedItemAsViewedArchiveDbRequest::setNotifyWindow(0);
    feedEngine::MarkFeedItemsAsViewedArchiveDbRequest::setNotifyWindow(0);
    uiLib::MessageBus::instance().removeWindow(window);
}

bool postCompletion(const feedEngine::CompletionTarget& target,
                    const feedEngine::ArchiveDbWorkerThreadRequest& request) {
    Marked marked;
    if (auto* one = dynamic_cast<const feedEngine::MarkFeedItemAsViewedArchiveDbRequest*>(&request)) {
        marked.channel = one->getChannel();
        // A single id, say 7, becomes the set {7}, so both request kinds share one payload.
        marked.itemIds = {one->getItemId()};
        marked.viewed = one->isViewed();
        marked.updateSummary = one->getCallerFlag();
    } else if (auto* several = dynamic_cast<const feedEngine::MarkFeedItemsAsViewedArchiveDbRequest*>(&request)) {
        marked.channel = several->getChannel();
        marked.itemIds = several->getItemIds();
        // updateSummary keeps its default of true here; only the single-item request sets it.
        marked.viewed = several->isViewed();
    } else {
        return false;
    }
    uiLib::MessageBus::instance().post(static_cast<uiLib::WindowHandle>(target.window), target.message, 0,
                                       std::make_unique<MarkedPayload>(std::move(marked)));
    return true;
}

void installAsPoster() {
    feedEngine::setCompletionPoster(
        [](const feedEngine::CompletionTarget& target, const feedEngine::ArchiveDbWorkerThreadRequest& request) {
            // The result is dropped: other kinds of request simply post nothing.
            postCompletion(target, request);
        });
    // Comes last, so the poster is in place before requests learn of the window.
    install();
}

}  // namespace viewedStateRelay
