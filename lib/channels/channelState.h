#pragma once
// What the program has learnt about one channel while running: fetch and
// update times, the HTTP validators, housekeeping, counters, the metadata
// of the last feed; section "State" of the channel file. Each channel also
// has an error log of its own, the ".error" file in the logs folder.

#include "channels/channelServices.h"
#include "tools/path.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace archive {
class Feed;
class MetadataGroup;
}  // namespace archive
namespace config {
class Store;
}

namespace channels {

class Channel;

class ChannelState {
public:
    static constexpr const char* kSection = "State";

    explicit ChannelState(Channel* channel);
    virtual ~ChannelState();
    ChannelState(const ChannelState&) = delete;
    ChannelState& operator=(const ChannelState&) = delete;

    // Every value is read afresh (0 or empty where missing or unreadable).
    virtual void load(config::Store& store);
    virtual void save(config::Store& store) const;
    // Takes the group over (may be null); its title goes to
    // "LastFeed_DisplayName" of the channel's file while the manager still
    // holds the channel, and the channel configuration takes its display
    // values.
    virtual void setLastFeedInfo(std::unique_ptr<archive::MetadataGroup> info);

    // One more update, fetched at the time.
    void recordFetch(int64_t time);
    void setLastSuccessfulUpdateTime(int64_t time);
    // An update whose feed was taken (the time set above) but whose save
    // then failed did not succeed: the time it set goes back to the one
    // before. Ending an update either way settles the pending time.
    void endUpdate(bool saved);
    void setHttpCacheHeaders(const std::string& lastModified, const std::string& etag);
    bool isInErrorMode() const;

    // A line "ddMMMyy HH:mm:ss message" (16 blanks for time 0); line breaks
    // inside the message become blanks, so one entry stays one line.
    void logError(int64_t time, const std::string& message);
    // The whole log. Lines that could not be written (a full disk, a file
    // that cannot be opened) are kept in memory and come after the file's
    // text; the next line written takes them to the file first.
    std::string getErrorLog() const;
    // Keeps the tail allowed by the option ChannelErrorLogMaxSize (KB; 0
    // means 10, negative leaves the file alone).
    void truncateErrorLog(bool trace);
    // Empty without an owning channel.
    tools::FilePath getErrorFilename() const;

    Channel* getChannel() const { return channel_; }

    int64_t getLastFetchTime() const;
    int64_t getLastSuccessfulUpdateTime() const;
    bool wasLastUpdateUserRequested() const;
    std::string getHttpLastModified() const;
    std::string getHttpETag() const;
    // Both validators of one response: a request sends them together.
    void getHttpCacheHeaders(std::string& lastModified, std::string& etag) const;
    int64_t getLastHouseKeepingTime() const;
    // A copy: the agent may replace the held group at any time.
    std::unique_ptr<archive::MetadataGroup> getLastFeedInfo() const;
    bool hasLastFeedInfo() const;
    int64_t getCreationTime() const;
    int32_t getTotalChannelsUpdates() const;
    int32_t getTotalFeedItemsReceived() const;
    int32_t getNConsecutiveUpdateErrors() const;

    void setLastUpdateWasUserRequested(bool on);
    void setCreationTime(int64_t time);
    void setNConsecutiveUpdateErrors(int32_t count);
    void setLastHouseKeepingTime(int64_t time);
    void setLastFetchTime(int64_t time);

private:
    // Callers hold lock().
    void setHttpValidatorsLocked(const std::string& lastModified, const std::string& etag);
    std::string lastModifiedLocked() const;
    std::string etagLocked() const;
    std::string_view heldPart(size_t from, size_t size) const {
        return size == 0 ? std::string_view() : std::string_view(held_.get() + from, size);
    }
    std::string_view feedInfoLocked() const { return heldPart(lastModifiedSize_ + etagSize_, feedInfoSize_); }
    // A new block of exactly the three parts; any of them may lie in the
    // block it replaces.
    void replaceHeldLocked(std::string_view lastModified, std::string_view etag, std::string_view feedInfo);

    // Nothing else is locked while it is held and no thread takes it twice,
    // so a plain shared mutex serves, and one of a fixed table of them
    // picked by the state's address serves as well: states that share one
    // wait only for each other's few copies of numbers and validators (an
    // error log's write is the longest, and rare), where a mutex of its
    // own cost each of thousands of channels 56 bytes.
    std::shared_mutex& lock() const;
    Channel* const channel_;
    int64_t lastFetchTime_ = 0;
    int64_t lastSuccessfulUpdateTime_ = 0;
    int64_t pendingPreviousSuccess_ = 0;
    // Null while every line reached the file, as nearly always.
    std::unique_ptr<std::string> unwrittenErrors_;
    // Last-Modified, ETag and the last feed's group in binary form (the
    // archive's own, which every start reads back; smaller than the tree of
    // nodes, and every reader takes a copy anyway), one after the other in
    // one block of their size: they change together at an update, and a
    // string and a vector of their own cost two blocks and 56 bytes more in
    // each of thousands of channels. Null while all three are empty.
    std::unique_ptr<char[]> held_;
    int64_t lastHouseKeepingTime_ = 0;
    int64_t creationTime_ = 0;
    int32_t totalChannelsUpdates_ = 0;
    int32_t totalFeedItemsReceived_ = 0;
    int32_t nConsecutiveUpdateErrors_ = 0;
    uint32_t lastModifiedSize_ = 0;
    uint32_t etagSize_ = 0;
    uint32_t feedInfoSize_ = 0;
    // The flags after the numbers: no padding after each of them in each of
    // thousands of channels.
    bool successPending_ = false;
    bool lastUpdateWasUserRequested_ = false;
};

// A copy of the feed's header becomes the state's last feed info, and the
// time its last successful update.
void recordSuccessfulFeed(const archive::Feed& feed, ChannelState& state, int64_t time);

}  // namespace channels
