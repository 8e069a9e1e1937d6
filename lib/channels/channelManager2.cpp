// The archive update thread: every archive write of the channel side (feed
// saves, deletions of old content) runs on it one at a time, handed over
// through a single slot while the caller waits.

#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/archiveUpdateRequest.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/scriptEnvironment.h"
#include "channels/updateLogGroups.h"
#include "platform/event.h"
#include "tools/stopWatch.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"

#include <sqlite3.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

namespace channels {

using internal::istring;

namespace internal {

archive::DatabaseConn* getArchiveDbForThread(archive::DatabaseConn* archive) {
    if (archive == nullptr) return nullptr;
    // The cache hands each thread its own connection to the file; it is the
    // given one when that already belongs to the calling thread.
    return archive2::getArchiveDb(archive->getDatabasePath());
}

namespace {

// The archive update thread's connection reads the archive's pages into its
// bounded cache instead of through the memory map: each page a save looked
// up (item fingerprints fall all over their index) stayed in the process's
// resident size through the map, which grew with the archive (110 MB of
// the peak of a round of 4,000 real-shaped feeds) and was never given
// back. The channels' house-keeping deletes, on the same thread, walk the
// items of every channel; in a round that saved nothing (every answer a
// 304) they were the first to use the connection and mapped 45 MB of an
// archive of 4,000 feeds. The readers' connections keep the map.
archive::DatabaseConn* unmappedForArchiveUpdates(archive::DatabaseConn* db) {
    thread_local const archive::DatabaseConn* unmapped = nullptr;
    if (db != nullptr && db != unmapped) {
        try {
            db->getMainConn().exec("PRAGMA mmap_size = 0", true);
        } catch (const std::exception&) {
            // Left mapped: the save goes on all the same.
        }
        unmapped = db;
    }
    return db;
}

}  // namespace

void SaveFeedArchiveUpdateRequest::execute() {
    archive::DatabaseConn* db = unmappedForArchiveUpdates(getArchiveDbForThread(archive_));
    if (db == nullptr) return;
    db->saveFeed(feed_, &indexItems, &newItems, &revisedItems, forceImageDownload_);
}

namespace {

// The ids a feed and its items had before a save, given back when the
// save is undone: a later save of the same objects must not take an id
// that a rolled-back row had.
struct SavedIds {
    uint32_t feedId = 0;
    std::vector<uint32_t> itemIds;
};

SavedIds idsOf(const archive::Feed& feed) {
    SavedIds ids;
    ids.feedId = feed.getFeedId();
    ids.itemIds.reserve(feed.getItems().size());
    for (const archive::Item* item : feed.getItems().items()) ids.itemIds.push_back(item->getItemId());
    return ids;
}

void giveBack(archive::Feed& feed, const SavedIds& ids) {
    feed.setFeedId(ids.feedId);
    const std::vector<archive::Item*>& items = feed.getItems().items();
    for (size_t n = 0; n < items.size() && n < ids.itemIds.size(); ++n) items[n]->setItemId(ids.itemIds[n]);
}

}  // namespace

void SaveFeedsArchiveUpdateRequest::execute() {
    archive::DatabaseConn* db = unmappedForArchiveUpdates(getArchiveDbForThread(archive_));
    if (db == nullptr) return;
    // Feeds seldom fail, so the batch is first saved without a savepoint
    // per feed: each kept a copy of every page its feed changed (some
    // hundreds of index pages for 50 items), a tenth of the thread's work.
    // When one fails, that attempt is undone whole and every feed is saved
    // again as its own savepoint, which keeps the ones that save.
    if (saveWithoutSavepoints(*db)) return;
    archive::FeedSaveBatch batch(*db);
    for (Entry& entry : entries) {
        if (entry.feed == nullptr) continue;
        try {
            db->saveFeed(*entry.feed, &entry.indexItems, &entry.newItems, &entry.revisedItems,
                         entry.forceImageDownload);
            continue;
        } catch (const std::exception& e) {
            entry.error = e.what();
        } catch (...) {
            entry.error = istring(11647);
        }
        if (entry.error.empty()) entry.error = istring(11647);
        XLOG(archiveUpdateRequestsGroup) << "Saving a feed of the batch failed: " << entry.error << std::endl;
        batch.throwIfRolledBack();
    }
    batch.commit();
}

bool SaveFeedsArchiveUpdateRequest::saveWithoutSavepoints(archive::DatabaseConn& db) {
    std::vector<SavedIds> before(entries.size());
    for (size_t n = 0; n < entries.size(); ++n)
        if (entries[n].feed != nullptr) before[n] = idsOf(*entries[n].feed);
    {
        archive::FeedSaveBatch batch(db, false);
        bool failed = false;
        for (Entry& entry : entries) {
            if (entry.feed == nullptr) continue;
            try {
                db.saveFeed(*entry.feed, &entry.indexItems, &entry.newItems, &entry.revisedItems,
                            entry.forceImageDownload);
            } catch (...) {
                failed = true;
                break;
            }
        }
        if (!failed) {
            // A failed commit fails the request, as it does with savepoints.
            batch.commit();
            return true;
        }
    }
    XLOG(archiveUpdateRequestsGroup) << "A feed of the batch failed; the batch is saved again a feed at a time."
                                     << std::endl;
    for (size_t n = 0; n < entries.size(); ++n) {
        Entry& entry = entries[n];
        if (entry.feed == nullptr) continue;
        giveBack(*entry.feed, before[n]);
        entry.indexItems.clear();
        entry.newItems.clear();
        entry.revisedItems.clear();
    }
    return false;
}

std::string SaveFeedsArchiveUpdateRequest::describe() const {
    return "SaveFeedsArchiveUpdateRequest:" + std::to_string(entries.size());
}

void DeleteOldContentForChannelArchiveUpdateRequest::execute() {
    ChannelManager* manager = channel_->getChannelManager();
    if (manager != nullptr)
        manager->deleteOldContent(channel_, getArchiveDbForThread(archive_), searchIndex_, cutoffTime_, logIt_);
}

std::string DeleteOldContentForChannelArchiveUpdateRequest::describe() const {
    std::ostringstream out;
    out << "DeleteOldContentForChannelArchiveUpdateRequest:[" << channel_->getLocalChannelId() << "]:" << cutoffTime_;
    return out.str();
}

void DeleteOldItemRevisionsArchiveUpdateRequest::execute() {
    archive::DatabaseConn* db = getArchiveDbForThread(archive_);
    if (db == nullptr || channel_->getLocalChannelId() == 0) return;
    archive::ItemIdSet deleted;
    db->deleteOldItemRevisions(channel_->getLocalChannelId(), &deleted, logIt_);
    ChannelManager* manager = channel_->getChannelManager();
    if (searchIndex_ != nullptr && !deleted.empty() && manager != nullptr)
        manager->deleteSearchItems(searchIndex_, std::set<uint32_t>(deleted.begin(), deleted.end()));
}

std::string DeleteOldItemRevisionsArchiveUpdateRequest::describe() const {
    std::ostringstream out;
    out << "DeleteOldItemRevisionsArchiveUpdateRequest:[" << channel_->getLocalChannelId() << "]";
    return out.str();
}

void DeleteOldItemHistoryArchiveUpdateRequest::execute() {
    archive::DatabaseConn* db = getArchiveDbForThread(archive_);
    if (db == nullptr || channel_->getLocalChannelId() == 0) return;
    db->deleteOldItemHistory(channel_->getLocalChannelId(), cutoffTime_, logIt_);
}

std::string DeleteOldItemHistoryArchiveUpdateRequest::describe() const {
    std::ostringstream out;
    out << "DeleteOldItemHistoryArchiveUpdateRequest:[" << channel_->getLocalChannelId() << "]/" << cutoffTime_;
    return out.str();
}

void DeleteOfflineContentArchiveUpdateRequest::execute() {
    archive::DatabaseConn* db = getArchiveDbForThread(archive_);
    if (db == nullptr || channel_->getLocalChannelId() == 0) return;
    db->deleteOfflineContent(channel_->getLocalChannelId(), feedItemCutoffTime_, feedItemImageCutoffTime_, logIt_);
}

std::string DeleteOfflineContentArchiveUpdateRequest::describe() const {
    std::ostringstream out;
    out << "DeleteOfflineContentArchiveUpdateRequest:[" << channel_->getLocalChannelId() << "]:"
        << feedItemCutoffTime_ << ":" << feedItemImageCutoffTime_;
    return out.str();
}

void ArchiveUpdateRequestSequence::execute() {
    for (const std::unique_ptr<ArchiveUpdateRequest>& part : parts_) part->execute();
}

std::string ArchiveUpdateRequestSequence::describe() const {
    std::string text;
    for (const std::unique_ptr<ArchiveUpdateRequest>& part : parts_) {
        if (!text.empty()) text += " + ";
        text += part->describe();
    }
    return text;
}

}  // namespace internal

namespace {

// The archive's log grows to some 32 MB between checkpoints; what a round
// left in it was copied into the file (and synced) by the last close, at
// the stop. Once the saves have paused this long, the thread copies it
// instead, while nothing waits for it.
constexpr int64_t kIdleCheckpointMs = 2000;

void checkpointArchiveLog(const tools::FilePath& path) {
    if (path.isEmpty()) return;
    try {
        archive::DatabaseConn* db = archive2::getArchiveDb(path);
        if (db == nullptr) return;
        // Passive: a reader or writer of another thread is never kept
        // waiting; what it holds is copied at the next checkpoint. Every
        // attached file too (the offline copies).
        sqlite3_wal_checkpoint_v2(db->getMainConn().getSqliteHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
    } catch (const std::exception& e) {
        XLOG(archiveUpdateRequestsGroup) << "The archive's log was not checkpointed: " << e.what() << std::endl;
    }
}

}  // namespace

int ChannelManager::archiveUpdateThreadMain() {
    XLOG(archiveUpdateRequestsGroup) << "Archive update worker thread started." << std::endl;
    platform::Event* shutdown = getShutdownEvent();
    int result = 0;
    bool checkpointOwed = false;
    for (;;) {
        try {
            platform::Event* stop = stopEvent_.get();
            platform::Event* request = archiveUpdateRequestEvent_.get();
            const int64_t timeout = checkpointOwed ? kIdleCheckpointMs : -1;
            const int which = shutdown ? platform::waitAny({stop, shutdown, request}, timeout)
                                       : platform::waitAny({stop, request}, timeout);
            if (which == platform::kWaitTimeout && checkpointOwed) {
                checkpointOwed = false;
                checkpointArchiveLog(getArchiveDatabasePath());
                continue;
            }
            const bool isRequest = shutdown ? which == 2 : which == 1;
            if (which == 0 || (shutdown && which == 1)) break;
            if (!isRequest) throw RuntimeError(std::to_string(which));
            request->reset();
            checkpointOwed = true;
            processArchiveUpdateRequest();
        } catch (const std::exception& e) {
            ErrorEvent error(now(), istring(11637).format(e.what()), std::string());
            raiseEvent(error);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    XLOG(archiveUpdateRequestsGroup) << "Archive update worker thread ending: rc=" << result << std::endl;
    return result;
}

void ChannelManager::processArchiveUpdateRequest() {
    internal::ArchiveUpdateRequest* request = currentArchiveUpdateRequest_;
    if (request != nullptr) {
        XLOG(archiveUpdateRequestsGroup) << "Processing archive update request: " << *request << std::endl;
        if (const tools::FilePath path = getArchiveDatabasePath(); !path.isEmpty()) {
            try {
                internal::unmappedForArchiveUpdates(archive2::getArchiveDb(path));
            } catch (const std::exception&) {
                // No archive to open: the request meets the same and says so.
            }
        }
        archiveUpdateRequestFailed_ = false;
        archiveUpdateRequestError_.clear();
        try {
            request->execute();
        } catch (const std::exception& e) {
            XLOG(archiveUpdateRequestsGroup) << "Archive update request exception: " << e.what() << std::endl;
            archiveUpdateRequestFailed_ = true;
            archiveUpdateRequestError_ = e.what();
        } catch (...) {
            XLOG(archiveUpdateRequestsGroup) << "Archive update request exception: unknown exception." << std::endl;
            archiveUpdateRequestFailed_ = true;
            archiveUpdateRequestError_ = istring(11647);
        }
    }
    currentArchiveUpdateRequest_ = nullptr;
    archiveUpdateRequestCompleteEvent_->set();
    const int32_t delay = getArchiveUpdateRequestDelay();
    if (delay >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

void ChannelManager::queueArchiveUpdateRequest(internal::ArchiveUpdateRequest& request) {
    if (getDebugBool("DisableArchiveUpdateRequestQueue", false)) {
        XLOG(archiveUpdateRequestsGroup) << "Executing archive update request immediately: " << request << std::endl;
        request.execute();
        return;
    }
    CThreadSafetyLock guard(&archiveUpdateRequestsLock_);
    XLOG(archiveUpdateRequestsGroup) << "Queuing archive update request: " << request << std::endl;
    platform::Event* requestEvent = archiveUpdateRequestEvent_.get();
    platform::Event* completeEvent = archiveUpdateRequestCompleteEvent_.get();
    platform::Event* threadEnded = archiveUpdateThread_ ? archiveUpdateThread_->endedEvent() : nullptr;
    if (requestEvent == nullptr || completeEvent == nullptr || threadEnded == nullptr)
        throw Exception(istring(11638).format("no archive update thread"));

    CStopWatch handOff;
    handOff.start();
    currentArchiveUpdateRequest_ = &request;
    archiveUpdateRequestFailed_ = false;
    archiveUpdateRequestError_.clear();
    completeEvent->reset();
    requestEvent->set();
    XLOG(archiveUpdateRequestsGroup) << "Waiting for archive update request to be processed..." << std::endl;
    int which;
    if (request.whileWaiting) {
        platform::Event* const ends[] = {completeEvent, threadEnded};
        while (!completeEvent->isSet() && !threadEnded->isSet()) request.whileWaiting(ends, 2);
        which = completeEvent->isSet() ? 0 : 1;
    } else {
        which = platform::waitAny({completeEvent, threadEnded}, -1);
    }
    archiveUpdateRequestQueueStat.addSample(handOff.stop());
    if (which == 1 && !completeEvent->isSet()) {
        // The thread ended (the manager stops) before it ran the request: the
        // caller must not take the write as done.
        currentArchiveUpdateRequest_ = nullptr;
        requestEvent->reset();
        throw Exception(istring(11781));
    }
    if (which != 0 && which != 1) {
        currentArchiveUpdateRequest_ = nullptr;
        throw Exception(istring(11638).format(which));
    }
    currentArchiveUpdateRequest_ = nullptr;
    if (archiveUpdateRequestFailed_) {
        std::string text = std::move(archiveUpdateRequestError_);
        archiveUpdateRequestError_.clear();
        archiveUpdateRequestFailed_ = false;
        XLOG(archiveUpdateRequestsGroup) << "Archive update request failed: " << text << std::endl;
        throw std::runtime_error(text);
    }
    XLOG(archiveUpdateRequestsGroup) << "Archive update request was processed successfully." << std::endl;
}

}  // namespace channels
