#include "channels/channelUpdateAgent.h"

#include "channels/channelHook.h"

#include "archive/feed.h"
#include "archive/link.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/archiveUpdateRequest.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "channels/scriptEnvironment.h"
#include "channels/searchChannel.h"
#include "channels/smartSubscribe.h"
#include "channels/updateLogGroups.h"
#include "misc/stringHelpers.h"
#include "net/asyncHttp.h"
#include "net/asyncHttpPool.h"
#include "net/internetConn.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "search/index.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

namespace channels {

using internal::istring;

namespace {

int64_t monotonicMs() { return platform::monotonicNanos() / 1000000; }

// Views too: an item's link texts are read where its metadata holds them.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && misc::startsWithNoCaseRef(a, b);
}

}  // namespace

ChannelUpdateAgent::ChannelUpdateAgent(ChannelManager* manager, int concurrency, bool reserved)
    : manager_(manager),
      concurrency_(concurrency < 1 || concurrency > 10 ? 10 : concurrency),
      reserved_(reserved),
      connection_(std::make_unique<net::InternetConn>()),
      pool_(std::make_unique<net::AsyncHttpPool>()),
      indexQueue_(std::make_unique<internal::SearchIndexQueue>(manager, 2 * kDefaultMaxSaveBatch)) {}

ChannelUpdateAgent::~ChannelUpdateAgent() {
    // A thread left running would still use the pool and the connection.
    if (thread_ && thread_->isRunning()) thread_->abandon();
    pendingUpdates_.clear();
    // The feeds of a batch an abandoned thread had announced go with it.
    indexBatch_.clear();
}

void ChannelUpdateAgent::start() {
    try {
        thread_ = std::make_unique<ManagedThread>();
        thread_->start([this] {
            XLOG(channelUpdateAgentGroup) << "ChannelUpdateAgent thread started." << std::endl;
            // One channel's hook that hangs must not hold the others' updates.
            setHookEventsDeliveredLater(true);
            const int rc = threadMain();
            XLOG(channelUpdateAgentGroup) << "ChannelUpdateAgent thread ending: rc=" << rc << std::endl;
            return rc;
        }, "channelUpdate");
    } catch (const std::exception&) {
        thread_.reset();
        throw Exception(istring(11651));
    }
}

bool ChannelUpdateAgent::stop(double seconds) {
    if (!thread_) return true;
    connection_->close(true);
    const bool ended = thread_->wait(seconds);
    if (!ended) {
        XLOG_ALWAYS() << "ChannelUpdateAgent thread didn't finish cleanly." << std::endl;
        thread_->abandon();
    }
    thread_.reset();
    return ended;
}

int ChannelUpdateAgent::threadMain() {
    try {
        return takeRequest();
    } catch (const std::exception& e) {
        ErrorEvent error(now(), istring(11652), e.what());
        manager_->raiseEvent(error);
        return -1;
    }
}

int ChannelUpdateAgent::takeRequest() {
    maxAutoRetries_ = manager_->getDebugInt("MaxChannelUpdateAutoRetries", -1);
    if (!manager_->getDebugBool("DisableChannelUpdateAgentAsyncHttp", false))
        connection_->open(true);
    else
        connection_->open(false);
    connection_->setSlowConnectionDelay(manager_->getDebugInt("InternetConnDelay", 0));
    const tools::FilePath archivePath = manager_->getArchiveDatabasePath();
    if (!archivePath.isEmpty()) archiveDb_ = archive2::getArchiveDb(archivePath);
    // While other transfers are on the way, the feeds parsed within 500 ms
    // of the first wait to be saved in one transaction (up to a full
    // batch): over 1,000 feeds at ten in flight, batches of some two feeds
    // wrote 300 MB of log and checkpoints a pass, batches of twenty 130 MB.
    // Each commit rewrites every index page its items touched (item
    // fingerprints fall all over their index), so batches of fifty took a
    // tenth off the CPU of a pass of twenty's; they hold some 5 MB more of
    // parsed items at a time. The last transfer's feed never waits.
    saveBatchWindowMs_ = manager_->getDebugInt("ChannelUpdateSaveBatchWindow", 500);
    maxSaveBatch_ = static_cast<size_t>(std::max<int32_t>(
        1, manager_->getDebugInt("ChannelUpdateSaveBatchSize", static_cast<int32_t>(kDefaultMaxSaveBatch))));
    // Two batches may wait for the index: one being added and the next
    // ready, while a third is saved.
    indexQueue_->setMaxFeeds(2 * maxSaveBatch_);

    platform::Event* stop = manager_->stopEvent_.get();
    platform::Event* shutdown = getShutdownEvent();
    platform::Event* cancel = manager_->cancelChannelUpdateAgentsEvent_.get();
    platform::Event* queued = manager_->channelUpdateRequestQueueEvent_.get();
    // A transfer that outlives this is abandoned: a server that holds the
    // connection open without end must not hold its channel (and a place
    // in the pool) for ever.
    const int64_t transferLimitMs =
        static_cast<int64_t>(std::max(1, manager_->getDebugInt("ChannelUpdateTimeout", 120))) * 1000;

    // The last wait found no finished transfer.
    bool noneFinished = false;
    for (;;) {
        // Parsed feeds are saved together once no finished transfer is left
        // to join them (and the window since the first of them has passed),
        // or a batch is full, or no more transfers are on the way. The
        // transfers that end while one batch is saved make the next: the
        // slower the saves, the more feeds share one.
        const bool saving =
            !parsedFeeds_.empty() && (pendingUpdates_.empty() || parsedFeeds_.size() >= maxSaveBatch_ ||
                                      (noneFinished && monotonicMs() - firstParsedMs_ >= saveBatchWindowMs_));
        if (saving) saveParsedFeeds();
        // A committed batch is announced while the next one is saved. The
        // transfers that ended during its save are parsed first (the wait
        // below only looks); once none is left to make the next batch, or
        // none is on the way, or a batch window would hold it, the batch is
        // announced before the agent waits.
        // Parsed feeds that wait for their window leave nothing else to do
        // once no finished transfer is left: the batch is announced then
        // (held back, it made every wait of the window one that returns at
        // once).
        if (!savedFeeds_.empty() &&
            ((parsedFeeds_.empty() &&
              ((!saving && noneFinished) || pendingUpdates_.empty() || saveBatchWindowMs_ > 0)) ||
             (saveBatchWindowMs_ > 0 && noneFinished && !saving)))
            announceSavedFeeds();
        noneFinished = false;
        idle_ = pendingUpdates_.empty() && parsedFeeds_.empty() && savedFeeds_.empty();
        std::vector<platform::Event*> handles{stop};
        if (shutdown) handles.push_back(shutdown);
        handles.push_back(cancel);
        platform::Event* indexFailed = indexQueue_->failureEvent();
        handles.push_back(indexFailed);
        if (pool_->size() < static_cast<size_t>(concurrency_)) handles.push_back(queued);
        platform::Event* signalled = nullptr;
        net::AsyncHttp* finished = nullptr;
        double timeout = pendingUpdates_.empty() ? -1.0 : 1.0;
        if (!parsedFeeds_.empty())
            timeout = std::min(timeout, static_cast<double>(
                                            std::max<int64_t>(0, firstParsedMs_ + saveBatchWindowMs_ - monotonicMs())) /
                                            1000.0);
        if (!savedFeeds_.empty()) timeout = 0;
        const int result =
            pool_->wait(&signalled, static_cast<int>(handles.size()), handles.data(), &finished, timeout);
        if (result == net::AsyncHttpPool::TimedOut) {
            noneFinished = true;
            cancelOverdueTransfers(transferLimitMs);
            continue;
        }
        if (result == net::AsyncHttpPool::HandleSignalled) {
            if (signalled == stop || (shutdown && signalled == shutdown)) break;
            if (signalled == cancel) {
                abandonPendingUpdates(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (signalled == indexFailed) {
                raiseIndexFailures();
                continue;
            }
        } else if (result != net::AsyncHttpPool::TransferFinished) {
            continue;
        }
        if (stop->isSet() || isShuttingDown()) break;
        idle_ = false;
        try {
            if (result == net::AsyncHttpPool::TransferFinished)
                onTransferFinished(finished);
            else
                fillPool();
        } catch (const std::exception& e) {
            // One update's failure outside its own handling must not end the
            // agent.
            XLOG_ALWAYS() << "- ERROR: channel update agent: " << e.what() << std::endl;
        }
        cancelOverdueTransfers(transferLimitMs);
    }
    // What is committed is announced and indexed, stop or not: the index
    // holds a saved batch whole once this returns.
    announceSavedFeeds();
    flushIndexBatch();
    indexQueue_->finish();
    raiseIndexFailures();
    XLOG(channelUpdateAgentGroup) << "The longest wait of a saved batch for the search index: "
                                  << indexQueue_->longestLatencyMs() << " ms; at most "
                                  << indexQueue_->mostQueuedFeeds() << " feeds waited." << std::endl;
    abandonPendingUpdates(true);
    archiveDb_ = nullptr;
    connection_->close(false);
    idle_ = true;
    return 0;
}

void ChannelUpdateAgent::cancelOverdueTransfers(int64_t limitMs) {
    const int64_t nowMs = monotonicMs();
    for (auto& [transfer, pending] : pendingUpdates_) {
        if (pending.timedOut || nowMs - pending.startedMonotonicMs < limitMs) continue;
        pending.timedOut = true;
        transfer->cancel();
    }
}

void ChannelUpdateAgent::fillPool() {
    // Bounded: requests that start no transfer (abandoned ones, local
    // files) leave the pool as it was, and the queue's event brings the
    // loop back for the rest.
    for (int taken = 0; taken < concurrency_ && pool_->size() < static_cast<size_t>(concurrency_); ++taken) {
        if (isShuttingDown() || manager_->stopEvent_->isSet() || !takeQueuedRequest()) return;
    }
}

void ChannelUpdateAgent::onTransferFinished(net::AsyncHttp* transfer) {
    std::unique_ptr<net::AsyncHttp> owned(transfer);
    auto it = pendingUpdates_.find(transfer);
    if (it == pendingUpdates_.end()) return;
    PendingUpdate pending = std::move(it->second);
    pendingUpdates_.erase(it);
    pendingCount_ = pendingUpdates_.size();
    // The next transfers go out before this one is parsed and saved: the
    // place it leaves in the pool would otherwise stay empty for as long as
    // the save takes, and the pool would run below its concurrency.
    try {
        fillPool();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "- ERROR: channel update agent: " << e.what() << std::endl;
    }
    std::string errorText;
    bool retryable = false;
    transfer->checkCompletion(&errorText, &retryable);
    const bool localFile = transfer->url().toString().rfind("file:", 0) == 0;
    stopUpdateTiming(internal::fetchTiming(), pending.channel,
                     localFile ? &updateFileChannelStat : &updateRssChannelStat);
    if (pending.timedOut) {
        const int32_t limit = std::max(1, manager_->getDebugInt("ChannelUpdateTimeout", 120));
        errorText = istring(11780).format(limit);
    }
    if (errorText.empty()) {
        pending.request->setHttpResponse(transfer->takeResponse());
        owned.reset();
        if (saveBatchWindowMs_ >= 0)
            parseForBatch(std::move(pending.request), pending.channel, pending.flags);
        else
            processAndSave(pending.request.get(), pending.channel, pending.flags);
    } else {
        owned.reset();
        saveChannel(pending.channel, pending.flags, nullptr, &errorText);
    }
}

bool ChannelUpdateAgent::takeQueuedRequest() {
    XLOG(channelUpdateAgentGroup) << "Checking the channel update request queue." << std::endl;
    Channel* channel = nullptr;
    uint32_t flags = 0;
    if (!manager_->takeUpdateRequest(channel, flags)) return false;
    stopUpdateTiming(internal::requestQueueTiming(), channel, &channelUpdateRequestQueueStat);
    if (isShuttingDown()) {
        onUpdateComplete(channel);
        return true;
    }
    if (reserved_ && dynamic_cast<PluginChannel*>(channel) != nullptr) {
        channel->getSettings().setPendingUpdateTime(now() + 1);
        onUpdateComplete(channel);
        return true;
    }
    const int32_t state = manager_->getState();
    if ((flags & kUpdateWhileSuspended) ||
        (state != ChannelManager::SUSPENDING && state != ChannelManager::SUSPENDED)) {
        int32_t resume = 0;
        if (!manager_->isInBlackoutPeriod(resume) || (flags & kUpdateDuringBlackout)) {
            runUpdate(channel, flags);
        } else {
            XLOG(channelUpdateAgentGroup)
                << "Channel manager is blacked out - abandoning the channel update." << std::endl;
            onUpdateComplete(channel);
        }
    } else {
        XLOG(channelUpdateAgentGroup) << "Channel manager is suspending/suspended - abandoning the channel update."
                                      << std::endl;
        onUpdateComplete(channel);
    }
    return true;
}

void ChannelUpdateAgent::runUpdate(Channel* channel, uint32_t flags) {
    startUpdateTiming(internal::updateTiming(), channel);
    try {
        updateChannel(channel, flags);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        saveChannel(channel, flags, nullptr, &text);
    }
}

void ChannelUpdateAgent::updateChannel(Channel* channel, uint32_t flags) {
    XLOG(channelUpdateAgentGroup) << "Updating channel: " << shortChannelName(channel) << std::endl;
    XLOG(operationsGroup) << "Updating channel: " << shortChannelName(channel) << std::endl;
    XLOG(channelUpdateAgentDetailGroup) << "Raising the BeginChannelUpdate event." << std::endl;
    BeginChannelUpdateEvent begin(now(), channel, flags);
    manager_->raiseAndForwardEvent(begin, channel);
    channel->getState().setLastUpdateWasUserRequested((flags & kUpdateUserRequested) != 0);
    ChannelSettings& settings = channel->getSettings();
    if (settings.getSpecificUpdateTime() != 0) settings.setSpecificUpdateTime(0);
    settings.setPendingUpdateTime(0);

    std::unique_ptr<ChannelUpdateReq> request = channel->checkAndFetch(connection_.get(), nullptr, nullptr);
    if (request && request->getHttpRequest() != nullptr) {
        auto transfer =
            std::make_unique<net::AsyncHttp>(connection_.get(), request->getHttpRequest(), nullptr, nullptr);
        if (maxAutoRetries_ >= 0) transfer->setMaxAutoRetries(maxAutoRetries_);
        net::AsyncHttp* raw = transfer.get();
        startUpdateTiming(internal::fetchTiming(), channel);
        PendingUpdate pending{std::move(request), channel, flags, monotonicMs()};
        pendingUpdates_.emplace(raw, std::move(pending));
        pendingCount_ = pendingUpdates_.size();
        pool_->addAndStart(transfer.release());
        return;
    }
    // The archive update thread takes one request at a time, and the batch
    // being saved is this thread's.
    if (savingBatch_) {
        deferredUpdates_.push_back(DeferredUpdate{std::move(request), channel, flags});
        return;
    }
    processAndSave(request.get(), channel, flags);
}

void ChannelUpdateAgent::processAndSave(ChannelUpdateReq* request, Channel* channel, uint32_t flags) {
    std::set<uint32_t> newItemIds;
    try {
        processNewFeed(request, channel, flags, newItemIds);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        saveChannel(channel, flags, &newItemIds, &text);
        return;
    }
    saveChannel(channel, flags, &newItemIds, nullptr);
}

void ChannelUpdateAgent::processNewFeed(ChannelUpdateReq* request, Channel* channel, uint32_t flags,
                                        std::set<uint32_t>& newItemIds) {
    bool suppressed = false;
    std::unique_ptr<archive::Feed> feed = parseNewFeed(request, channel, flags, suppressed);
    if (!feed) return;
    internal::SaveFeedArchiveUpdateRequest save(archiveDb_, *feed, (flags & kUpdateForceImageDownload) != 0);
    // While the archive update thread saves the feed, the other transfers go
    // on connecting and reading: a pool left alone for the save would hold
    // every answer that arrives meanwhile, and add the save's time to them.
    save.whileWaiting = [this](platform::Event* const* events, int count) { pool_->progress(count, events, 100); };
    manager_->queueArchiveUpdateRequest(save);
    announceSavedFeed(request, channel, flags, suppressed, save.newItems, save.revisedItems, newItemIds);
    keepForIndex(channel, std::move(feed), std::move(save.indexItems));
    flushIndexBatch();
}

std::unique_ptr<archive::Feed> ChannelUpdateAgent::parseNewFeed(ChannelUpdateReq* request, Channel* channel,
                                                                uint32_t flags, bool& suppressed) {
    std::unique_ptr<archive::Feed> feed = channel->processFetchedFeed(request);
    if (request != nullptr && request->isNotModified()) {
        XLOG(channelUpdateAgentDetailGroup) << "Feed is unchanged." << std::endl;
        return nullptr;
    }
    if (!feed) {
        XLOG(channelUpdateAgentDetailGroup) << "No feed was returned." << std::endl;
        if (request != nullptr) request->commitHttpCacheHeaders();
        return nullptr;
    }
    if (channel->isDeleted()) {
        // Deleted while its feed was on the way: its archive content is
        // gone, and items saved now would belong to no channel.
        XLOG(channelUpdateAgentDetailGroup) << "The channel was deleted - its feed is not saved." << std::endl;
        return nullptr;
    }
    suppressed = false;
    if ((flags & kUpdateWhileSuspended) && !manager_->getDebugBool("AllowNewItemsForSyncNewChannels", false) &&
        archiveDb_ != nullptr) {
        uint32_t feedId = 0;
        suppressed = !archiveDb_->findLastFeedForParent(channel->getLocalChannelId(), feedId);
    }
    return feed;
}

void ChannelUpdateAgent::parseForBatch(std::unique_ptr<ChannelUpdateReq> request, Channel* channel, uint32_t flags) {
    std::set<uint32_t> newItemIds;
    ParsedFeed parsed{std::move(request), channel, flags, nullptr, false};
    try {
        parsed.feed = parseNewFeed(parsed.request.get(), channel, flags, parsed.suppressed);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        saveChannel(channel, flags, &newItemIds, &text);
        return;
    }
    if (!parsed.feed) {
        saveChannel(channel, flags, &newItemIds, nullptr);
        return;
    }
    parsed.request->releaseFeedData();
    if (parsedFeeds_.empty()) firstParsedMs_ = monotonicMs();
    parsedFeeds_.push_back(std::move(parsed));
}

void ChannelUpdateAgent::saveParsedFeeds() {
    std::vector<ParsedFeed> batch;
    if (parsedFeeds_.size() <= maxSaveBatch_) {
        batch.swap(parsedFeeds_);
    } else {
        // Parsed while the last batch was saved: more than one batch holds.
        const auto end = parsedFeeds_.begin() + static_cast<std::ptrdiff_t>(maxSaveBatch_);
        batch.assign(std::make_move_iterator(parsedFeeds_.begin()), std::make_move_iterator(end));
        parsedFeeds_.erase(parsedFeeds_.begin(), end);
    }
    internal::SaveFeedsArchiveUpdateRequest save(archiveDb_);
    save.entries.resize(batch.size());
    bool anyToSave = false;
    for (size_t i = 0; i < batch.size(); ++i) {
        // A channel deleted while its feed waited for the batch: as one
        // deleted while its feed was on the way.
        if (batch[i].channel->isDeleted()) continue;
        save.entries[i].feed = batch[i].feed.get();
        save.entries[i].forceImageDownload = (batch[i].flags & kUpdateForceImageDownload) != 0;
        anyToSave = true;
    }
    // While the archive update thread writes this batch, the one committed
    // before is announced a feed at a time; then the transfers that end are
    // parsed into the next batch and their places in the pool given to new
    // ones (a finished transfer holds its place until it is taken). Nothing
    // may leave here by an exception: the request is in use until the wait
    // ends.
    save.whileWaiting = [this](platform::Event* const* events, int count) {
        try {
            if (announceNextSavedFeed()) return;
            // A whole batch parsed already waits for this save: the
            // transfers go on reading, and what ends stays in the pool
            // until the save is done. Parsed on, a save slower than the
            // transfers held every feed fetched meanwhile, a backlog that
            // grew with the length of the round (some 10 MB at 4,000
            // feeds), while the next saves took no more than a batch each.
            if (parsedFeeds_.size() >= maxSaveBatch_) {
                pool_->progress(count, events, 100);
                return;
            }
            platform::Event* signalled = nullptr;
            net::AsyncHttp* finished = nullptr;
            if (pool_->wait(&signalled, count, events, &finished, 0.1) == net::AsyncHttpPool::TransferFinished)
                onTransferFinished(finished);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "- ERROR: channel update agent: " << e.what() << std::endl;
        } catch (...) {
            XLOG_ALWAYS() << "- ERROR: channel update agent: unknown exception while saving feeds" << std::endl;
        }
    };
    std::string failure;
    if (anyToSave) {
        struct Saving {
            bool& flag;
            explicit Saving(bool& f) : flag(f) { flag = true; }
            ~Saving() { flag = false; }
        } saving(savingBatch_);
        try {
            manager_->queueArchiveUpdateRequest(save);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // The batch before goes first: feeds are announced in the order they
    // were saved. Only committed feeds wait to be announced.
    announceSavedFeeds();
    ++savedBatches_;
    for (size_t i = 0; i < batch.size(); ++i) {
        internal::SaveFeedsArchiveUpdateRequest::Entry& entry = save.entries[i];
        SavedFeed saved{std::move(batch[i]),
                        entry.feed == nullptr,
                        failure.empty() ? entry.error : failure,
                        std::move(entry.indexItems),
                        std::move(entry.newItems),
                        std::move(entry.revisedItems),
                        savedBatches_,
                        {},
                        {}};
        savedFeeds_.push_back(std::move(saved));
    }
    std::vector<DeferredUpdate> deferred;
    deferred.swap(deferredUpdates_);
    for (DeferredUpdate& update : deferred) processAndSave(update.request.get(), update.channel, update.flags);
}

namespace {

// Whether a channel's new items go to the search index.
bool channelItemsGoToIndex(Channel* channel) {
    return dynamic_cast<SearchChannel*>(channel) == nullptr && !channel->getSettings().isExcludedFromSearch();
}

}  // namespace

void ChannelUpdateAgent::keepForIndex(Channel* channel, std::unique_ptr<archive::Feed> feed,
                                      std::vector<archive::Item*> items) {
    if (items.empty() || !channelItemsGoToIndex(channel)) return;
    indexBatch_.push_back(
        internal::SearchIndexQueue::Entry{channel, channel->getLocalChannelId(), std::move(feed), std::move(items)});
}

void ChannelUpdateAgent::flushIndexBatch() {
    if (indexBatch_.empty()) return;
    internal::SearchIndexQueue::Batch batch;
    batch.swap(indexBatch_);
    // While the index is two batches behind, the transfers go on reading.
    indexQueue_->push(std::move(batch), [this] { pool_->progress(0, nullptr, 20); });
}

void ChannelUpdateAgent::raiseIndexFailures() {
    for (const internal::SearchIndexQueue::Failure& failure : indexQueue_->takeFailures()) {
        ChannelErrorEvent error(now(), failure.channel, istring(11655), failure.error);
        manager_->raiseAndForwardEvent(error, failure.channel);
    }
}

void ChannelUpdateAgent::presaveBatchNewItems() {
    // The new-item sets of a batch's channels go to the per-user file in one
    // transaction before the first of them is announced: a transaction for
    // each channel's set was a commit to the file per update. Each
    // announcement then adds its items as before, and its save finds its
    // set written (or writes it, should it have changed meanwhile or the
    // batch have failed). Each feed's ids are made into a set once, here,
    // for the write, the channel's own save and the end event alike.
    const uint64_t batch = savedFeeds_.front().batch;
    std::vector<shared::ChannelDesktopSettings::NewItemsPresave> adds;
    std::vector<SavedFeed*> feeds;
    for (SavedFeed& saved : savedFeeds_) {
        if (saved.batch != batch) break;
        if (saved.skipped || !saved.error.empty() || saved.parsed.suppressed || saved.newItems.empty()) continue;
        for (const archive::Item* item : saved.newItems)
            saved.newItemIds.insert(saved.newItemIds.end(), item->getItemId());
        shared::ChannelDesktopSettings::NewItemsPresave add;
        add.settings = &getChannelDesktopSettings(*saved.parsed.channel);
        add.arrived = &saved.newItemIds;
        adds.push_back(std::move(add));
        feeds.push_back(&saved);
    }
    if (adds.size() < 2) return;
    try {
        shared::ChannelDesktopSettings::presaveNewFeedItems(adds);
    } catch (const std::exception& e) {
        XLOG(channelUpdateAgentDetailGroup)
            << "Saving the new feed items of a batch failed, each channel saves its own: " << e.what() << std::endl;
    }
    for (size_t i = 0; i < adds.size(); ++i) feeds[i]->presavedSet = std::move(adds[i].set);
}

bool ChannelUpdateAgent::announceNextSavedFeed() {
    if (savedFeeds_.empty()) return false;
    // The first feed of its batch to be announced indexes the batch's.
    const bool batchStarts = savedFeeds_.front().batch != announcedBatch_;
    announcedBatch_ = savedFeeds_.front().batch;
    if (batchStarts) presaveBatchNewItems();
    SavedFeed saved = std::move(savedFeeds_.front());
    savedFeeds_.pop_front();
    ParsedFeed& parsed = saved.parsed;
    std::set<uint32_t> newItemIds;
    if (saved.skipped) {
        XLOG(channelUpdateAgentDetailGroup) << "The channel was deleted - its feed is not saved." << std::endl;
        if (savedFeeds_.empty() || savedFeeds_.front().batch != saved.batch) flushIndexBatch();
        saveChannel(parsed.channel, parsed.flags, &newItemIds, nullptr);
        return true;
    }
    std::string error = std::move(saved.error);
    if (error.empty()) {
        try {
            announceSavedFeed(parsed.request.get(), parsed.channel, parsed.flags, parsed.suppressed, saved.newItems,
                              saved.revisedItems, newItemIds, &saved.newItemIds,
                              saved.presavedSet ? &*saved.presavedSet : nullptr);
            keepForIndex(parsed.channel, std::move(parsed.feed), std::move(saved.indexItems));
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    // The batch's last feed announced: its items go to the index in one add.
    if (savedFeeds_.empty() || savedFeeds_.front().batch != saved.batch) flushIndexBatch();
    saveChannel(parsed.channel, parsed.flags, &newItemIds, error.empty() ? nullptr : &error);
    return true;
}

void ChannelUpdateAgent::announceSavedFeed(ChannelUpdateReq* request, Channel* channel, uint32_t flags, bool suppressed,
                                           const std::vector<archive::Item*>& newItems,
                                           const std::vector<archive::Item*>& revisedItems,
                                           std::set<uint32_t>& newItemIds, std::set<uint32_t>* madeIds,
                                           const std::set<uint32_t>* presavedSet) {
    // Only now, with the feed in the archive, may the next fetch be
    // conditional on what this one brought.
    if (request != nullptr) request->commitHttpCacheHeaders();

    const std::vector<archive::Item*> none;
    const std::vector<archive::Item*>& items = suppressed ? none : newItems;
    const bool idsMade = madeIds != nullptr && !madeIds->empty();
    for (archive::Item* item : items) {
        XLOG(newFeedItemsGroup) << "Received new feed item (id=" << item->getItemId()
                                << "): " << item->getTitle(true).asText() << " ; <" << item->getUrl() << ">"
                                << std::endl;
        if (!idsMade) newItemIds.insert(item->getItemId());
    }
    if (idsMade && !items.empty()) newItemIds.swap(*madeIds);
    const int64_t time = now();
    shared::ChannelDesktopSettings& desktop = getChannelDesktopSettings(*channel);
    if (!items.empty()) desktop.addNewFeedItems(items, time, presavedSet);
    // The cached unviewed count no longer holds once the archive has more
    // items (suppressed ones too) or another new-item set; the next reader
    // counts again.
    if (!newItems.empty() || !revisedItems.empty()) desktop.clearCachedUnviewedCount();
    for (size_t i = 0; i < items.size(); ++i) {
        XLOG(channelUpdateAgentDetailGroup)
            << "Raising a NewFeedItem event: feedItemId=" << items[i]->getItemId() << std::endl;
        NewFeedItemEvent event(time, channel, items[i], static_cast<int32_t>(i), flags);
        manager_->raiseAndForwardEvent(event, channel);
    }
    if (!items.empty()) {
        XLOG(channelUpdateAgentDetailGroup) << "Raising a ConsolidatedNewFeedsItem event." << std::endl;
        ConsolidatedNewFeedItemsEvent event(time, channel, items, flags);
        manager_->raiseAndForwardEvent(event, channel);
    }
    if (!revisedItems.empty()) {
        XLOG(channelUpdateAgentDetailGroup) << "Raising a RevisedFeedItems event." << std::endl;
        RevisedFeedItemsEvent event(time, channel, revisedItems);
        manager_->raiseAndForwardEvent(event, channel);
    }
    const net::Url imageUrl = channel->getConfig().getImageUrl();
    if (!imageUrl.isEmpty() && (!items.empty() || (flags & kUpdateForceImageDownload))) {
        XLOG(downloadOfflineContentGroup)
            << "Queuing download request for channel image: <" << imageUrl.toString() << ">" << std::endl;
        if (IChannelServices* services = getChannelServices()) services->queueChannelImage(*channel, imageUrl);
    }
    if (channel->getSettings().isAutoDownloadEnabled()) {
        int32_t remaining = getMaxNewAutoDownloadsPerChannelUpdate();
        std::vector<EnclosureRequest> requests;
        for (archive::Item* item : items) queueEnclosureDownloads(channel, item, remaining, requests);
        if (!requests.empty()) manager_->requestEnclosureDownloads(requests);
    }
}

void ChannelUpdateAgent::queueEnclosureDownloads(Channel* channel, archive::Item* item, int32_t& remaining,
                                                 std::vector<EnclosureRequest>& requests) {
    // The item's links are looked at where its metadata holds them, and
    // only their relation until one is an enclosure: a new item mostly has
    // none, and a view of every link's five texts was made for each.
    // (The debug store is asked for the requests' lifetime only when there
    // is a request to make.)
    for (const archive::MetadataNode* node : item->getMetadata().children()) {
        if (node->getId() != archive::kMetadataLink) continue;
        // A link given as a bare address has no relation.
        const archive::MetadataGroup* linkGroup = node->asGroup();
        if (!linkGroup) continue;
        const std::string* relation = linkGroup->findText(archive::kMetadataRelation);
        if (!relation || !equalsNoCase(*relation, "enclosure")) continue;
        const std::string* address = linkGroup->findText(archive::kMetadataUrl);
        const std::string* type = linkGroup->findText(archive::kMetadataMediaType);
        const std::string uri(address ? misc::trimmedRef(*address) : std::string_view());
        const std::string mediaType(type ? *type : std::string());
        const std::string extension = net::getUrlFileExtension(uri);
        bool taken = false;
        {
            ChannelSettings& settings = channel->getSettings();
            CThreadSafetyExSharedLock guard(&settings.getLock());
            const std::vector<std::string>& types = settings.getAutoDownloadFileTypes();
            if (!types.empty()) {
                for (const std::string& type : types)
                    if (equalsNoCase(type, extension) || equalsNoCase(type, mediaType)) taken = true;
            }
        }
        if (!taken && channel->getSettings().getAutoDownloadFileTypes().empty())
            taken = manager_->isCurrentDownload(extension, mediaType);
        if (!taken) continue;
        if (remaining == 0) continue;
        if (remaining > 0) --remaining;
        const int32_t ttl = manager_->getDebugInt("DownloadManagerRequestTtl", 0);
        requests.push_back({uri, channel->getLocalChannelId(), item->getItemId(), ttl});
    }
}

void ChannelUpdateAgent::saveChannel(Channel* channel, uint32_t flags, std::set<uint32_t>* newItemIds,
                                     const std::string* error) {
    ChannelState& state = channel->getState();
    // A feed that was fetched but not saved is no successful update.
    state.endUpdate(error == nullptr);
    channel->endForcedUpdate(error == nullptr);
    if (error != nullptr) {
        const int32_t failures = state.getNConsecutiveUpdateErrors() + 1;
        state.setNConsecutiveUpdateErrors(failures);
        auto* rss = dynamic_cast<RssChannel*>(channel);
        if (failures > 2 && rss != nullptr && !manager_->getDebugBool("DisableSmartSubscribeAutoCorrectUrls", false)) {
            std::map<std::string, std::string> parameters;
            if (const SmartSubscribeInfo* info = rss->getRssConfig().getSmartSubscribeInfo(&parameters)) {
                const net::Url rebuilt = info->buildUrl(parameters);
                std::string rebuiltDomain, currentDomain;
                if (rebuilt.getBaseDomain(rebuiltDomain) && rss->getFeedUrl().getBaseDomain(currentDomain) &&
                    rebuiltDomain == currentDomain && rebuilt.toString() != rss->getFeedUrl().toString())
                    rss->getRssConfig().setChannelUrl(rebuilt, true);
            }
        }
        XLOG_ALWAYS() << "Exception caught: " << *error << std::endl;
        ChannelErrorEvent event(now(), channel, istring(11653), *error);
        manager_->raiseAndForwardEvent(event, channel);
    } else {
        state.setNConsecutiveUpdateErrors(0);
    }
    {
        ChannelConfig& config = channel->getConfig();
        config.setPreferredInfo(config.getPreferredDisplayInfo());
    }
    stopUpdateTiming(internal::updateTiming(), channel,
                     error != nullptr ? &failedChannelUpdatesStat : &successfulChannelUpdatesStat);
    manager_->getChannelUpdateStats().countChannel(*channel);
    XLOG(channelUpdateAgentDetailGroup) << "Raising the EndChannelUpdate event." << std::endl;
    EndChannelUpdateEvent end(now(), channel, error == nullptr, flags, this,
                              newItemIds ? std::move(*newItemIds) : std::set<uint32_t>());
    manager_->raiseAndForwardEvent(end, channel);
    XLOG(channelUpdateAgentDetailGroup) << "Saving the updated channel." << std::endl;
    try {
        channel->save(false);
    } catch (const std::exception& e) {
        ChannelErrorEvent event(now(), channel, istring(11654), e.what());
        manager_->raiseEvent(event);
    }
    onUpdateComplete(channel);
}

void ChannelUpdateAgent::onUpdateComplete(Channel* channel) {
    manager_->finishChannelUpdate(channel);
    // The time cached before the fetch would put an abandoned update (which
    // saves nothing) straight back at the front of the queue.
    channel->clearCachedNextUpdateTime();
    manager_->addToChannelQueue(channel, true, false);
    XLOG(channelUpdateAgentDetailGroup) << "Channel update complete: " << shortChannelName(channel) << std::endl;
}

void ChannelUpdateAgent::abandonPendingUpdates(bool silent) {
    pool_->clear();
    for (auto& [transfer, pending] : pendingUpdates_) {
        (void)transfer;
        if (!silent) onUpdateComplete(pending.channel);
        stopUpdateTiming(internal::fetchTiming(), pending.channel, &updateRssChannelStat);
        stopUpdateTiming(internal::updateTiming(), pending.channel, &failedChannelUpdatesStat);
    }
    pendingUpdates_.clear();
    pendingCount_ = 0;
    // Parsed feeds waiting for their batch go the same way: the archive
    // update thread ends at the same stop, and nothing of them is stored or
    // announced, nor their validators kept, so the next fetch brings them
    // again.
    if (!silent) return;
    for (ParsedFeed& parsed : parsedFeeds_)
        stopUpdateTiming(internal::updateTiming(), parsed.channel, &failedChannelUpdatesStat);
    parsedFeeds_.clear();
}

}  // namespace channels
