#pragma once
// The archive writes of the channel side, each an object that the channel
// manager's archive update thread executes while its creator waits
// (ChannelManager::queueArchiveUpdateRequest). Every execute runs on the
// connection of the thread that executes it.

#include "archive/databaseConn.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace archive {
class Feed;
}
namespace platform {
class Event;
}
namespace search {
class Index;
}

namespace channels {

class Channel;

namespace internal {

// The calling thread's connection to the same archive as the given one.
archive::DatabaseConn* getArchiveDbForThread(archive::DatabaseConn* archive);

class ArchiveUpdateRequest {
public:
    virtual ~ArchiveUpdateRequest() = default;
    virtual void execute() = 0;
    virtual std::string describe() const = 0;

    // Called again and again while the creator waits, with the events that
    // end the wait (it must not consume them) and should return soon after
    // one is set: an update agent lets its other transfers move on.
    std::function<void(platform::Event* const* events, int count)> whileWaiting;
};

inline std::ostream& operator<<(std::ostream& out, const ArchiveUpdateRequest& request) {
    return out << request.describe();
}

class SaveFeedArchiveUpdateRequest : public ArchiveUpdateRequest {
public:
    SaveFeedArchiveUpdateRequest(archive::DatabaseConn* archive, archive::Feed& feed, bool forceImageDownload)
        : archive_(archive), feed_(feed), forceImageDownload_(forceImageDownload) {}
    void execute() override;
    std::string describe() const override { return "SaveFeedArchiveUpdateRequest"; }

    archive::ItemRefList indexItems;
    archive::ItemRefList newItems;
    archive::ItemRefList revisedItems;

private:
    archive::DatabaseConn* archive_;
    archive::Feed& feed_;
    bool forceImageDownload_;
};

// Several fetched feeds saved in one archive transaction (each a savepoint
// of it once one of them has failed): one commit makes them durable
// together, and their new items are announced only after it. A feed whose
// own save fails has its error; a failed commit fails the whole request.
class SaveFeedsArchiveUpdateRequest : public ArchiveUpdateRequest {
public:
    struct Entry {
        archive::Feed* feed = nullptr;  // null: nothing to save
        bool forceImageDownload = false;
        archive::ItemRefList indexItems;
        archive::ItemRefList newItems;
        archive::ItemRefList revisedItems;
        std::string error;
    };
    explicit SaveFeedsArchiveUpdateRequest(archive::DatabaseConn* archive) : archive_(archive) {}
    void execute() override;
    std::string describe() const override;

    std::vector<Entry> entries;

private:
    // True when every feed saved and the batch committed; false (nothing of
    // it stored, the feeds' ids as they were) when a feed failed.
    bool saveWithoutSavepoints(archive::DatabaseConn& db);

    archive::DatabaseConn* archive_;
};

class DeleteOldContentForChannelArchiveUpdateRequest : public ArchiveUpdateRequest {
public:
    DeleteOldContentForChannelArchiveUpdateRequest(Channel* channel, archive::DatabaseConn* archive,
                                                   search::Index* searchIndex, int64_t cutoffTime, bool logIt)
        : channel_(channel), archive_(archive), searchIndex_(searchIndex), cutoffTime_(cutoffTime), logIt_(logIt) {}
    void execute() override;
    std::string describe() const override;

private:
    Channel* channel_;
    archive::DatabaseConn* archive_;
    search::Index* searchIndex_;
    int64_t cutoffTime_;
    bool logIt_;
};

class DeleteOldItemRevisionsArchiveUpdateRequest : public ArchiveUpdateRequest {
public:
    DeleteOldItemRevisionsArchiveUpdateRequest(Channel* channel, archive::DatabaseConn* archive,
                                               search::Index* searchIndex, bool logIt)
        : channel_(channel), archive_(archive), searchIndex_(searchIndex), logIt_(logIt) {}
    void execute() override;
    std::string describe() const override;

private:
    Channel* channel_;
    archive::DatabaseConn* archive_;
    search::Index* searchIndex_;
    bool logIt_;
};

class DeleteOldItemHistoryArchiveUpdateRequest : public ArchiveUpdateRequest {
public:
    DeleteOldItemHistoryArchiveUpdateRequest(Channel* channel, archive::DatabaseConn* archive, int64_t cutoffTime,
                                             bool logIt)
        : channel_(channel), archive_(archive), cutoffTime_(cutoffTime), logIt_(logIt) {}
    void execute() override;
    std::string describe() const override;

private:
    Channel* channel_;
    archive::DatabaseConn* archive_;
    int64_t cutoffTime_;
    bool logIt_;
};

class DeleteOfflineContentArchiveUpdateRequest : public ArchiveUpdateRequest {
public:
    DeleteOfflineContentArchiveUpdateRequest(Channel* channel, archive::DatabaseConn* archive,
                                             int64_t feedItemCutoffTime, int64_t feedItemImageCutoffTime, bool logIt)
        : channel_(channel), archive_(archive), feedItemCutoffTime_(feedItemCutoffTime),
          feedItemImageCutoffTime_(feedItemImageCutoffTime), logIt_(logIt) {}
    void execute() override;
    std::string describe() const override;

private:
    Channel* channel_;
    archive::DatabaseConn* archive_;
    int64_t feedItemCutoffTime_;
    int64_t feedItemImageCutoffTime_;
    bool logIt_;
};

// Several requests in one hand-off, in their order; the first that fails
// ends it, as its own hand-off would have stopped its creator. The
// house-keeping of a channel is four requests, each of which mostly finds
// nothing to do: the hand-offs cost as much as the work.
class ArchiveUpdateRequestSequence : public ArchiveUpdateRequest {
public:
    void add(std::unique_ptr<ArchiveUpdateRequest> part) { parts_.push_back(std::move(part)); }
    bool empty() const { return parts_.empty(); }
    void execute() override;
    std::string describe() const override;

private:
    std::vector<std::unique_ptr<ArchiveUpdateRequest>> parts_;
};

}  // namespace internal
}  // namespace channels
