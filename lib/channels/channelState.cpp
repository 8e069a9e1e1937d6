/*
 * Keeps what is known of one channel's updates in memory, loads and saves most of it in the
 * channel's store, and writes the channel's error log. Members are read and changed under lock(),
 * a mutex picked from a shared table by the object's address. The two HTTP validators and the
 * serialized feed header lie back to back in one block, which is replaced whole when a part
 * changes. An update sets its success time first and settles it with endUpdate(), which restores
 * the earlier time if the save failed. Calls to the channel services are made without the state's
 * lock.
 */
#include "channels/channelState.h"

#include "archive/feed.h"
#include "archive/metadataNode.h"
#include "channels/channelConfig.h"
#include "channels/channelSettings.h"
#include "channels/generalOptionsSource.h"
#include "config/store.h"
#include "misc/threadSafety.h"
#include "shared/basicOptions.h"
#include "tools/dateTime.h"
#include "tools/fileSystem.h"
#include "tools/textVal.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>

namespace channels {

namespace {

// A mutex a cache line, so that states of different slots do not share one.
struct alignas(64) StateLockSlot {
    std::shared_mutex mutex;
};
// Tied to the shift by 56 in lock(): the top 8 bits of a 64-bit product give an index from 0 to
// 255, so the two must change together.
constexpr size_t kStateLockSlots = 256;

StateLockSlot* stateLockSlots() {
    // Never destroyed: states of channels freed at the process's exit may
    // still take theirs.
    static StateLockSlot* const slots = new StateLockSlot[kStateLockSlots];
    return slots;
}

}  // namespace

// Two states may get the same slot, so a thread that holds one state's lock must not take
// another's: it could wait for itself.
std::shared_mutex& ChannelState::lock() const {
    // The address's low bits are the allocator's alignment; the multiply
    // spreads the rest over the slots.
    const uint64_t address = reinterpret_cast<uintptr_t>(this);
    // The multiplication binds tighter than the second shift and wraps at 64 bits, so the index is
    // the top byte of the product.
    return stateLockSlots()[(address >> 4) * 0x9E3779B97F4A7C15ull >> 56].mutex;
}

ChannelState::ChannelState(Channel* channel) : channel_(channel) {}

ChannelState::~ChannelState() {
    std::unique_lock guard(lock());
    held_.reset();
}

void ChannelState::load(config::Store& store) {
    config::ReadLockedStoreSection locked(store, kSection);
    const config::StoreSection* s = locked.get();
    // The store's section is locked before the state, as in save(); one order in both keeps a load
    // and a save from waiting for each other.
    std::unique_lock guard(lock());
    lastFetchTime_ = config::getInt64Or(s, "LastFetchTime", 0);
    // The default 0 stands for a missing key and for a stored 0 alike; the hasKey() test below
    // tells them apart. With a fetch time of 5000, a missing key gives 5000, while a stored 0
    // stays 0.
    lastSuccessfulUpdateTime_ = config::getInt64Or(s, "LastSuccessfulUpdateTime", 0);
    lastUpdateWasUserRequested_ = config::getIntOr(s, "LastUpdateWasUserRequested", 0) != 0;
    // Only the validators are replaced here; feed info already held is carried over, since the
    // section has no key for it.
    setHttpValidatorsLocked(config::getStringOr(s, "HttpLastModified", false, std::string()),
                            config::getStringOr(s, "HttpETag", false, std::string()));
    lastHouseKeepingTime_ = config::getInt64Or(s, "LastHouseKeepingTime", 0);
    // Files from before the key existed take the fetch time. A stored 0 is
    // a channel that never once succeeded: every save writes the key, and
    // reading the last failed fetch in for it reported a success after
    // each restart.
    if (lastSuccessfulUpdateTime_ == 0 && !(s && s->hasKey("LastSuccessfulUpdateTime")))
        lastSuccessfulUpdateTime_ = lastFetchTime_;
    creationTime_ = config::getInt64Or(s, "CreationTime", 0);
    // A channel without a stored creation time counts as created now, and the next save() makes
    // that permanent.
    if (creationTime_ == 0) creationTime_ = static_cast<int64_t>(std::time(nullptr));
    totalChannelsUpdates_ = config::getIntOr(s, "TotalChannelsUpdates", 0);
    totalFeedItemsReceived_ = config::getIntOr(s, "TotalFeedItemsReceived", 0);
    nConsecutiveUpdateErrors_ = config::getIntOr(s, "NConsecutiveUpdateErrors", 0);
}

void ChannelState::save(config::Store& store) const {
    config::WriteLockedStoreSection locked(store, kSection);
    config::StoreSection* s = locked.get();
    // A shared lock is enough, as the members are only read; it also makes the saved values belong
    // to one moment.
    std::shared_lock guard(lock());
    s->setInt64("LastFetchTime", lastFetchTime_);
    s->setInt64("LastSuccessfulUpdateTime", lastSuccessfulUpdateTime_);
    s->setBool("LastUpdateWasUserRequested", lastUpdateWasUserRequested_);
    s->setVal("HttpLastModified", lastModifiedLocked());
    s->setVal("HttpETag", etagLocked());
    s->setInt64("LastHouseKeepingTime", lastHouseKeepingTime_);
    s->setInt64("CreationTime", creationTime_);
    s->setInt("TotalChannelsUpdates", totalChannelsUpdates_);
    s->setInt("TotalFeedItemsReceived", totalFeedItemsReceived_);
    s->setInt("NConsecutiveUpdateErrors", nConsecutiveUpdateErrors_);
}

void ChannelState::setLastFeedInfo(std::unique_ptr<archive::MetadataGroup> info) {
    // What the file and the configuration get is taken from a copy, so that
    // the state's lock is not held while they lock themselves.
    std::unique_ptr<archive::MetadataGroup> copy = std::move(info);
    std::vector<uint8_t> packed;
    // A null group leaves packed empty, which clears the held feed info below.
    if (copy) packed = copy->serializeTree();
    {
        std::unique_lock guard(lock());
        // The same header as the last fetch's, as most are, keeps its block:
        // a new one at each update would lie among the update's passing
        // blocks. A changed one is made at its size, not left at the
        // serializer's grown capacity.
        const std::string_view bytes(reinterpret_cast<const char*>(packed.data()), packed.size());
        // The validators passed on are views into the block about to be replaced;
        // replaceHeldLocked() copies them before it frees that block.
        if (bytes != feedInfoLocked())
            replaceHeldLocked(heldPart(0, lastModifiedSize_), heldPart(lastModifiedSize_, etagSize_), bytes);
    }
    IChannelServices* services = getChannelServices();
    if (channel_ == nullptr || services == nullptr) return;
    // The display name is written only for a group that exists, so a null one leaves the stored
    // name alone, while the configuration below is told of the null too.
    if (copy && services->isValidChannel(*channel_)) {
        if (config::Store* store = services->getStore(*channel_))
            copy->getValueOrEmpty(archive::kMetadataName).save(*store, kSection, "LastFeed_DisplayName");
    }
    if (ChannelConfig* config = services->getConfig(*channel_)) config->setFeedDisplayInfo(copy.get());
}

void ChannelState::recordFetch(int64_t time) {
    std::unique_lock guard(lock());
    ++totalChannelsUpdates_;
    lastFetchTime_ = time;
}

void ChannelState::setLastSuccessfulUpdateTime(int64_t time) {
    std::unique_lock guard(lock());
    // Only the first call of an update remembers the earlier time. With 100 held, calls with 200
    // and then 300 keep 100 as the time to return to.
    if (!successPending_) pendingPreviousSuccess_ = lastSuccessfulUpdateTime_;
    successPending_ = true;
    lastSuccessfulUpdateTime_ = time;
}

void ChannelState::endUpdate(bool saved) {
    std::unique_lock guard(lock());
    // Without a pending time a failed update changes nothing here. Clearing the flag afterwards
    // lets the next update remember its own earlier time.
    if (successPending_ && !saved) lastSuccessfulUpdateTime_ = pendingPreviousSuccess_;
    successPending_ = false;
}

void ChannelState::setHttpCacheHeaders(const std::string& lastModified, const std::string& etag) {
    std::unique_lock guard(lock());
    setHttpValidatorsLocked(lastModified, etag);
}

void ChannelState::setHttpValidatorsLocked(const std::string& lastModified, const std::string& etag) {
    // Kept when the pair did not change, as after most fetches.
    if (heldPart(0, lastModifiedSize_) == lastModified && heldPart(lastModifiedSize_, etagSize_) == etag) return;
    // The feed info goes in as a view of the present block and comes out as a copy in the new one.
    replaceHeldLocked(lastModified, etag, feedInfoLocked());
}

void ChannelState::replaceHeldLocked(std::string_view lastModified, std::string_view etag, std::string_view feedInfo) {
    // A part too long for its count is dropped rather than cut: no server
    // sends a validator of gigabytes, and half a feed group would not read.
    auto fits = [](std::string_view part) { return part.size() <= UINT32_MAX / 4 ? part : std::string_view(); };
    lastModified = fits(lastModified);
    etag = fits(etag);
    feedInfo = fits(feedInfo);
    const size_t total = lastModified.size() + etag.size() + feedInfo.size();
    // The new block is filled before any member changes: the parts may point into the old one, and
    // a failed allocation leaves the state as it was.
    std::unique_ptr<char[]> block;
    if (total != 0) {
        block.reset(new char[total]);
        char* at = block.get();
        // This order fixes the offsets the readers use. Sizes of 29, 10 and 500 put the ETag at 29
        // and the feed info at 39, in a block of 539 bytes.
        for (std::string_view part : {lastModified, etag, feedInfo}) {
            if (!part.empty()) std::memcpy(at, part.data(), part.size());
            at += part.size();
        }
    }
    // This frees the old block, so from here on only the sizes of the views may be used, not their
    // text.
    held_ = std::move(block);
    lastModifiedSize_ = static_cast<uint32_t>(lastModified.size());
    etagSize_ = static_cast<uint32_t>(etag.size());
    feedInfoSize_ = static_cast<uint32_t>(feedInfo.size());
}

std::string ChannelState::lastModifiedLocked() const { return std::string(heldPart(0, lastModifiedSize_)); }
std::string ChannelState::etagLocked() const { return std::string(heldPart(lastModifiedSize_, etagSize_)); }

// Settings and debug store are asked before the state's lock is taken. Either can switch error
// mode off; otherwise the count decides: with the threshold 3, two errors in a row give false and
// the third gives true.
bool ChannelState::isInErrorMode() const {
    int32_t threshold = 3;
    IChannelServices* services = getChannelServices();
    if (channel_ != nullptr && services != nullptr) {
        ChannelSettings* settings = services->getSettings(*channel_);
        if (settings != nullptr && settings->isErrorModeDisabled()) return false;
        if (config::Store* debug = services->getDebugStore(*channel_)) {
            if (debug->getBool("Debug", "DisableChannelErrorMode", false)) return false;
            threshold = debug->getInt("Debug", "ErrorModeThreshold", 3);
        }
    }
    std::shared_lock guard(lock());
    return nConsecutiveUpdateErrors_ >= threshold;
}

// The empty path is the sign on which the log methods return without touching a file.
tools::FilePath ChannelState::getErrorFilename() const {
    IChannelServices* services = getChannelServices();
    if (channel_ == nullptr || services == nullptr) return tools::FilePath();
    const tools::FilePath channelFile = services->getChannelFilename(*channel_);
    if (channelFile.isEmpty()) return tools::FilePath();
    return tools::FilePath(services->getLogsFolder(*channel_), channelFile.fileNameOnly() + ".error");
}

void ChannelState::logError(int64_t time, const std::string& message) {
    const tools::FilePath path = getErrorFilename();
    if (path.isEmpty()) return;
    // A formatted date is 16 characters long, so 16 blanks keep the messages aligned.
    std::string line = time == 0 ? std::string(16, ' ') : tools::formatShortDate(time);
    if (line.empty()) line.assign(16, ' ');  // a time the C library cannot convert
    line += ' ';
    for (char c : message) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += '\n';
    // Held through the write, so that lines of several threads do not mix and the kept lines are
    // written by one of them only.
    std::unique_lock guard(lock());
    // Lines kept from earlier failures go first, which preserves the order of the entries.
    const std::string text = unwrittenErrors_ ? *unwrittenErrors_ + line : line;
    std::ofstream out(path.str(), std::ios::out | std::ios::app | std::ios::binary);
    if (out) out << text;
    // The stream buffers, so a full disk may show only at the flush; the kept lines are dropped
    // after it has succeeded.
    if (out) out.flush();
    if (out) {
        unwrittenErrors_.reset();
        return;
    }
    // The error must still be seen where the channel's errors are shown;
    // a disk that stays full must not make the memory grow without end.
    constexpr size_t kMaxUnwritten = 64 * 1024;
    // The cut falls after a line break, so the rest starts with a whole line: for 70000 bytes the
    // search starts at 4464. It finds one, since text ends with a line break.
    unwrittenErrors_ = std::make_unique<std::string>(
        text.size() > kMaxUnwritten ? text.substr(text.find('\n', text.size() - kMaxUnwritten) + 1) : text);
}

std::string ChannelState::getErrorLog() const {
    const tools::FilePath path = getErrorFilename();
    if (path.isEmpty()) return std::string();
    // File and kept lines are read under one lock; otherwise logError() could move lines to the
    // file in between, and they would be missing here.
    std::shared_lock guard(lock());
    std::string text;
    try {
        tools::readFile(text, path, "channel error log");
    } catch (...) {
        // An unreadable file counts as empty, so that the lines kept in memory are still returned.
        text.clear();
    }
    return unwrittenErrors_ ? text + *unwrittenErrors_ : text;
}

void ChannelState::truncateErrorLog(bool trace) {
    const shared::BasicOptions* options = getGeneralOptions();
    const int32_t maxKb = options != nullptr ? options->getChannelErrorLogMaxSize() : 0;
    if (maxKb < 0) return;
    // The limit is in bytes: 0, or no options at all, gives 10 * 1024 = 10240.
    const uint64_t maxBytes = static_cast<uint64_t>(maxKb == 0 ? 10 : maxKb) * 1024u;
    const tools::FilePath path = getErrorFilename();
    if (path.isEmpty()) return;
    // Exclusive, so that logError() does not append while the file is being cut.
    std::unique_lock guard(lock());
    tools::truncateLogFile(path, maxBytes, trace);
}

// The member may be an expression, such as etagLocked(); it is evaluated under the lock, and the
// caller gets a value that outlives it.
#define CHANNELS_GET(type, name, member) \
    type ChannelState::name() const {    \
        std::shared_lock guard(lock());  \
        return member;                   \
    }
#define CHANNELS_SET(type, name, member)  \
    void ChannelState::name(type value) { \
        std::unique_lock guard(lock());   \
        member = value;                   \
    }

CHANNELS_GET(int64_t, getLastFetchTime, lastFetchTime_)
CHANNELS_GET(int64_t, getLastSuccessfulUpdateTime, lastSuccessfulUpdateTime_)
CHANNELS_GET(bool, wasLastUpdateUserRequested, lastUpdateWasUserRequested_)
CHANNELS_GET(std::string, getHttpLastModified, lastModifiedLocked())
CHANNELS_GET(std::string, getHttpETag, etagLocked())
CHANNELS_GET(int64_t, getLastHouseKeepingTime, lastHouseKeepingTime_)
CHANNELS_GET(int64_t, getCreationTime, creationTime_)
CHANNELS_GET(int32_t, getTotalChannelsUpdates, totalChannelsUpdates_)
CHANNELS_GET(int32_t, getTotalFeedItemsReceived, totalFeedItemsReceived_)
CHANNELS_GET(int32_t, getNConsecutiveUpdateErrors, nConsecutiveUpdateErrors_)
CHANNELS_GET(bool, hasLastFeedInfo, feedInfoSize_ != 0)
CHANNELS_SET(bool, setLastUpdateWasUserRequested, lastUpdateWasUserRequested_)
CHANNELS_SET(int64_t, setCreationTime, creationTime_)
CHANNELS_SET(int32_t, setNConsecutiveUpdateErrors, nConsecutiveUpdateErrors_)
CHANNELS_SET(int64_t, setLastHouseKeepingTime, lastHouseKeepingTime_)
CHANNELS_SET(int64_t, setLastFetchTime, lastFetchTime_)

#undef CHANNELS_GET
#undef CHANNELS_SET

void ChannelState::getHttpCacheHeaders(std::string& lastModified, std::string& etag) const {
    // One lock for both, so that the pair cannot come from two different responses.
    std::shared_lock guard(lock());
    lastModified = lastModifiedLocked();
    etag = etagLocked();
}

// The bytes are copied under the lock and parsed after it is released. Null means that none are
// held or that they do not load as a group.
std::unique_ptr<archive::MetadataGroup> ChannelState::getLastFeedInfo() const {
    std::vector<uint8_t> packed;
    {
        std::shared_lock guard(lock());
        const std::string_view bytes = feedInfoLocked();
        packed.assign(bytes.begin(), bytes.end());
    }
    if (packed.empty()) return nullptr;
    std::unique_ptr<archive::MetadataNode> node = archive::loadMetadataBlob(packed.data(), packed.size());
    // Ownership moves only after the cast succeeded; a node of another type stays with its pointer
    // and is freed.
    if (auto* group = dynamic_cast<archive::MetadataGroup*>(node.get())) {
        node.release();
        return std::unique_ptr<archive::MetadataGroup>(group);
    }
    return nullptr;
}

void recordSuccessfulFeed(const archive::Feed& feed, ChannelState& state, int64_t time) {
    std::unique_ptr<archive::MetadataGroup> header;
    {
        // The header is cloned because the state takes it over; the feed's lock is gone before the
        // state, store or configuration take theirs.
        CThreadSafetyExSharedLock guard(&feed.lock());
        header = feed.getMetadata().cloneGroup();
    }
    // This leaves the time pending, so endUpdate() has to follow once the outcome of the save is
    // known.
    state.setLastSuccessfulUpdateTime(time);
    state.setLastFeedInfo(std::move(header));
}

}  // namespace channels
