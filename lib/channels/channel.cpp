/*
 * Keeps a subscribed channel's identity, file and next due time, and passes its events on to
 * hooks. load fills the channel from its store and save writes it back. An event raised on a
 * channel reaches onEvent through the handler registered in the constructor, then the channel's
 * own hooks, then the process-wide ones. Fields of the channel are guarded by lock_, which must be
 * re-entrant because some methods call others that lock it again. The cached due time lasts until
 * clearCachedNextUpdateTime, which save calls. Process-wide state covers the clock, the id
 * counter, the GUID serial, the global hooks and the installed services.
 */
#include "channels/channel.h"

#include "archive/feed.h"
#include "archive/metadataNode.h"
#include "channels/channelHook.h"
#include "channels/channelManager.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "config/iniFileStore.h"
#include "tools/displayNames.h"
#include "tools/guid.h"
#include "tools/numberText.h"
#include "tools/random.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace channels {

using internal::istring;

// ---- clock

namespace {
std::mutex clockMutex;
// Callers hold clockMutex while they use the returned reference. An empty function means the
// system clock.
std::function<int64_t()>& clockSlot() {
    static std::function<int64_t()> clock;
    return clock;
}
}  // namespace

int64_t now() {
    {
        std::lock_guard<std::mutex> guard(clockMutex);
        // The replacement runs with clockMutex held, and that mutex is not recursive, so a test
        // clock must not call now() or setClockForTesting itself.
        if (clockSlot()) return clockSlot()();
    }
    return static_cast<int64_t>(std::time(nullptr));
}

void setClockForTesting(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> guard(clockMutex);
    clockSlot() = std::move(clock);
}

// ---- local channel ids

namespace {
CThreadSafety localChannelIdLock;
// Counting starts at 1 because 0 stands for a channel without an id.
uint32_t nextLocalChannelId = 1;
}  // namespace

uint32_t LocalChannelId::allocate() {
    CThreadSafetyLock guard(&localChannelIdLock);
    return nextLocalChannelId++;
}

void LocalChannelId::reserve(uint32_t id) {
    CThreadSafetyLock guard(&localChannelIdLock);
    // Moves the counter just past a higher id and never back: with 5 next, reserving 9 makes 10
    // next, while reserving 3 changes nothing. The largest 32-bit value is left out because adding
    // 1 would wrap the counter to 0, the value for no id.
    if (id >= nextLocalChannelId && id != 0xFFFFFFFFu) nextLocalChannelId = id + 1;
}

uint32_t LocalChannelId::peek() {
    CThreadSafetyLock guard(&localChannelIdLock);
    return nextLocalChannelId;
}

// Gives 0 when the file holds no id, which load takes as not yet assigned.
uint32_t LocalChannelId::load(config::Store& store) { return store.getULong("Config", "LocalChannelId", 0); }

void LocalChannelId::save(config::Store& store, uint32_t id) { store.setULong("Config", "LocalChannelId", id); }

// ---- global hooks

CThreadSafetyEx& globalChannelHooksLock() {
    // Created on first use, so code running during static initialization elsewhere can already
    // reach it.
    static CThreadSafetyEx lock;
    return lock;
}
ChannelHookList& globalChannelHooks() {
    static ChannelHookList hooks;
    return hooks;
}
namespace {
// Atomic because each notification reads it without taking a lock.
std::atomic<bool> hookEventsEnabled{true};
}
void setChannelHookEventsEnabled(bool on) { hookEventsEnabled = on; }
bool areChannelHookEventsEnabled() { return hookEventsEnabled; }

// ---- skip times

int64_t applyFeedSkipTimes(int64_t candidate, const std::vector<int>& skipDays, const std::vector<int>& skipHours) {
    auto contains = [](const std::vector<int>& list, int64_t value) {
        for (int v : list)
            if (v == value) return true;
        return false;
    };
    // Division rounding down, where C++ rounds toward zero: -1 / 86400 gives 0, and the correction
    // makes it -1, so a time just before 1970 falls on the day before.
    auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    // 1970-01-01 was a Thursday (4).
    auto weekday = [&](int64_t t) { return ((floorDiv(t, 86400) + 4) % 7 + 7) % 7; };
    if (!skipDays.empty()) {
        const int64_t startDay = weekday(candidate);
        // With days 6 and 0 skipped, Saturday 15:00 moves to Sunday 00:00 and then to Monday
        // 00:00, where the loop ends.
        while (contains(skipDays, weekday(candidate))) {
            candidate = (floorDiv(candidate, 86400) + 1) * 86400;
            // Back at the starting weekday, all seven have been found in the list. Without this
            // test the loop would not end.
            if (weekday(candidate) == startDay) return kNeverTime;
        }
    }
    if (!skipHours.empty()) {
        auto hourOf = [&](int64_t t) {
            // The remainder of a negative number is negative in C++: one hour before 1970 gives
            // -1, which the next line turns into 23.
            const int64_t hour = floorDiv(t, 3600) % 24;
            return hour < 0 ? hour + 24 : hour;
        };
        const int64_t startHour = hourOf(candidate);
        // With hours 22 and 23 skipped, 22:15 moves to 23:00 and then to 00:00 of the next day.
        // Meeting the starting hour again means that all 24 are listed.
        while (contains(skipHours, hourOf(candidate))) {
            candidate = (floorDiv(candidate, 3600) + 1) * 3600;
            if (hourOf(candidate) == startHour) return kNeverTime;
        }
    }
    return candidate;
}

// ---- the services behind configuration, settings and state

namespace {

// The bridge through which configuration, settings and state reach a channel and its manager. It
// holds no data, so one object serves every channel. Questions for the manager have a fallback for
// a channel created without one.
class ChannelServicesImpl : public IChannelServices {
public:
    uint32_t getLocalChannelId(const Channel& channel) override { return channel.getLocalChannelId(); }
    ChannelConfig* getConfig(Channel& channel) override { return &channel.getConfig(); }
    ChannelSettings* getSettings(Channel& channel) override { return &channel.getSettings(); }
    config::Store* getStore(Channel& channel) override { return channel.getStore(); }
    tools::FilePath getChannelFilename(const Channel& channel) override { return channel.getChannelFilename(); }
    tools::DirPath getLogsFolder(const Channel& channel) override {
        ChannelManager* manager = channel.getChannelManager();
        return manager ? manager->getLogsFolder() : tools::DirPath();
    }
    config::Store* getDebugStore(const Channel& channel) override {
        ChannelManager* manager = channel.getChannelManager();
        return manager ? manager->getDebugStore() : nullptr;
    }
    bool isValidChannel(const Channel& channel) override {
        ChannelManager* manager = channel.getChannelManager();
        // Without a manager to ask, a channel counts as valid until it is marked deleted.
        return manager ? manager->isValidChannel(&channel) : !channel.isDeleted();
    }
    // A time of 0 in the error means now. The manager gets the event first if there is one, else
    // the channel itself; with a null channel there is no receiver and the event is dropped.
    void raiseChannelError(Channel* channel, const ChannelErrorInfo& error) override {
        ChannelErrorEvent event(error.time != 0 ? error.time : now(), channel, error.message, error.detail);
        ChannelManager* manager = channel ? channel->getChannelManager() : nullptr;
        if (manager != nullptr)
            manager->raiseAndForwardEvent(event, channel);
        else if (channel != nullptr)
            channel->raiseEvent(event);
    }
    // Goes straight to the one hook concerned, not through notifyChannelHooks, so other hooks do
    // not get it and the switch for channel hook events is not consulted here.
    void raiseHookEvent(ChannelHook& hook, Channel* channel, HookEventKind kind) override {
        switch (kind) {
            case HookEventKind::loaded: hook.raiseEvent(channel, ChannelHookLoadedEvent(now(), channel, &hook)); break;
            case HookEventKind::attached:
                hook.raiseEvent(channel, ChannelHookAttachedEvent(now(), channel, &hook));
                break;
            case HookEventKind::detached:
                hook.raiseEvent(channel, ChannelHookDetachedEvent(now(), channel, &hook));
                break;
        }
    }
    void queueChannelImage(Channel& channel, const net::Url& imageUrl) override {
        IOfflineContentDownloader* downloader = getOfflineContentDownloader();
        if (downloader == nullptr || imageUrl.isEmpty()) return;
        // An image kept for offline reading is no reason to fail the update
        // or the change of settings that asked for it.
        try {
            downloader->queueChannelImage(channel.getLocalChannelId(), imageUrl.toString());
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't queue the channel image of " << shortChannelName(&channel) << ": " << e.what()
                          << std::endl;
        }
    }
};

ChannelServicesImpl& servicesImpl() {
    static ChannelServicesImpl impl;
    return impl;
}

}  // namespace

void installChannelServices() {
    // Services that are already set stay in place, so another implementation has to be set before
    // the first channel is constructed.
    if (getChannelServices() == nullptr) setChannelServices(&servicesImpl());
}

// ---- Channel

namespace {
// Shared by all channels, so no two of them draw the same serial until the 32-bit counter wraps.
std::atomic<uint32_t> lastGuidSerial{0};
}  // namespace

Channel::Channel(ChannelManager* manager)
    : manager_(manager), guidSerial_(++lastGuidSerial), settings_(this), state_(this) {
    installChannelServices();
    // The channel's own handler sees every event raised on it and passes it
    // on to the hooks. Registration and raising share the channel's lock.
    setLock(&lock_);
    addHandler(this);
}

Channel::~Channel() {
    // The reverse of the constructor. The event source is a base class and outlives the member
    // lock_ during destruction, so it must let go of the lock here.
    removeHandler(this);
    setLock(nullptr);
}

bool Channel::requestUpdate(uint32_t flags, std::unique_ptr<archive::Feed> suppliedFeed) {
    // The feed is stored before the manager is asked, so that the update can find it. A null
    // argument leaves a feed that is already waiting in place.
    if (suppliedFeed) {
        CThreadSafetyExLock guard(&lock_);
        suppliedFeed_ = std::move(suppliedFeed);
    }
    if (flags & 0x20) state_.setHttpCacheHeaders(std::string(), std::string());
    return manager_ ? manager_->requestUpdate(this, flags) : false;
}

void Channel::queueForUpdate() {
    if (manager_) manager_->addToChannelQueue(this, settings_.isAutoUpdateEnabled(), false);
}

void Channel::onEvent(const Event& event) {
    XLOG(channelManagerGroup) << "Received channel event: " << event << std::endl;
    notifyChannelHooks(event);
}

// The shared lock keeps each list from changing while it is walked. A failing hook's error event
// can come back into this method on the same thread with that lock still held, so the lock must
// allow nested shared entry.
void Channel::notifyChannelHooks(const Event& event) {
    if (!areChannelHookEventsEnabled()) return;
    {
        CThreadSafetyExSharedLock guard(&settings_.getLock());
        notifyHookList(event, settings_.getHookList());
    }
    CThreadSafetyExSharedLock guard(&globalChannelHooksLock());
    notifyHookList(event, globalChannelHooks());
}

// An exception from one hook stops neither the others nor the caller. It becomes a
// ChannelErrorEvent that is raised like any other event, so it reaches the hooks too, including
// the one that failed. If that hook throws again, this time on the error event, the failure is
// only logged and the chain ends.
void Channel::notifyHookList(const Event& event, const ChannelHookList& hooks) {
    for (const std::unique_ptr<ChannelHook>& hook : hooks) {
        if (!hook) continue;
        XLOG(channelManagerGroup) << "Checking channel hook: " << hook->getDisplayName(false) << std::endl;
        std::string detail;
        bool failed = false;
        try {
            hook->raiseEvent(this, event);
        } catch (const std::exception& e) {
            failed = true;
            detail = e.what();
        } catch (...) {
            // Something other than a std::exception carries no text to read, so detail stays
            // empty.
            failed = true;
        }
        if (failed && dynamic_cast<const ChannelErrorEvent*>(&event) != nullptr) {
            // A hook that fails on the error event of its own failure would
            // otherwise be handed that error again, without end.
            XLOG_ALWAYS() << "- ERROR: channel hook " << hook->getDisplayName(true) << " failed on " << event << ": "
                          << detail << std::endl;
        } else if (failed) {
            ChannelErrorEvent error(now(), this,
                                    istring(11702).format(std::string("\"") + event.getKind() + "\"",
                                                          hook->getDisplayName(true)),
                                    detail);
            raiseThroughManager(error);
        }
    }
}

void Channel::raiseThroughManager(const Event& event) {
    if (manager_)
        manager_->raiseAndForwardEvent(event, this);
    else
        raiseEvent(event);
}

// The name contains the local id and the display name, as in "CHANNEL[12]:News", so it has to be
// set again whenever the id changes. Callers hold lock_.
void Channel::setNames() {
    std::string name = std::string("CHANNEL[") + std::to_string(localChannelId_) + "]:" +
                       getConfig().getDisplayName(tools::DisplayNameMode::shortened, false, 40).asText();
    setName(name);
}

// Problems found while reading are collected and become events only after the guard here is
// released. With eventsOut they are appended to the caller's list and not raised.
void Channel::load(std::unique_ptr<config::IniFileStore> store, archive::DatabaseConn*, EventList* eventsOut) {
    ChannelErrorInfoList collected;
    {
        CThreadSafetyExLock guard(&lock_);
        store_ = std::move(store);
        if (!store_) throw Exception("No channel file.");
        store_->setAutoSave(true);
        store_->setDelayedSaveInterval(true, -1);
        localChannelId_ = LocalChannelId::load(*store_);
        // The stored GUID goes through setGuidLocked, so reloading a file with the same GUID
        // leaves the serial as it was.
        setGuidLocked(store_->getString("Config", "ChannelGuid", std::string(), true));
        // Keeps allocate from later giving this id to another channel.
        if (localChannelId_ != 0) LocalChannelId::reserve(localChannelId_);
        getConfig().load(*store_, collected);
        // Has to follow the loading of the configuration, which supplies the display name.
        setNames();
        settings_.load(*store_, collected);
        state_.load(*store_);
        // A file without a GUID gets one, saved at once. This comes last because save writes
        // configuration, settings and state back from memory; done earlier, it would overwrite
        // stored values that had not been read yet.
        if (channelGuid_.empty()) {
            setGuidLocked(tools::createGuid());
            save(false);
        }
    }
    XLOG(channelManagerGroup) << "Local channel ID [" << getLocalChannelId() << "]: " << shortChannelName(this, true)
                              << " ; " << getChannelFilename().str() << std::endl;
    EventList events;
    for (const ChannelErrorInfo& info : collected)
        events.push_back(std::make_unique<ChannelErrorEvent>(info.time != 0 ? info.time : now(), this, info.message,
                                                             info.detail));
    if (eventsOut != nullptr) {
        for (auto& event : events) eventsOut->push_back(std::move(event));
        return;
    }
    for (auto& event : events) raiseThroughManager(*event);
}

void Channel::reload(archive::DatabaseConn* archive, EventList* eventsOut) {
    // Held across the whole reload, so other threads do not see the moment when store_ is null.
    // load locks it a second time, and events raised there are raised with the lock still held by
    // this method.
    CThreadSafetyExLock guard(&lock_);
    std::unique_ptr<config::IniFileStore> store = std::move(store_);
    if (!store) return;
    const tools::FilePath path = store->getFilePath();
    store->load(path);
    // The same store object goes back in, so pointers obtained from getStore remain valid across a
    // successful reload.
    load(std::move(store), archive, eventsOut);
}

void Channel::save(bool force) {
    config::IniFileStore* store = getStore();
    if (store == nullptr) return;
    // Lives until the method returns and so spans all the writes below, including those made after
    // lock_ is released.
    config::ScopedDeferSave token(*store, force);
    {
        CThreadSafetyExLock guard(&lock_);
        LocalChannelId::save(*store, localChannelId_);
        // A channel that has no GUID yet gets one here, so no save writes an empty one.
        if (channelGuid_.empty()) setGuidLocked(tools::createGuid());
        store->setString("Config", "ChannelGuid", channelGuid_.text());
    }
    // The values being saved may change when the channel is due, so the next query has to
    // calculate it afresh.
    clearCachedNextUpdateTime();
    getConfig().save(*store);
    settings_.save(*store);
    state_.save(*store);
}

// Replaces any store held before. The channel's values are not written into the new one here; that
// takes a call of save.
void Channel::createChannelFile(const tools::FilePath& path) {
    auto store = std::make_unique<config::IniFileStore>();
    store->setFilePath(path);
    store->setAutoSave(true);
    store->setDelayedSaveInterval(true, -1);
    CThreadSafetyExLock guard(&lock_);
    store_ = std::move(store);
}

void Channel::assignLocalChannelId() {
    {
        CThreadSafetyExLock guard(&lock_);
        // An id is assigned only once; replaceIdentity is the way to change an existing one. The
        // guard releases the lock when this throws.
        if (localChannelId_ != 0)
            throw Exception(istring(11607).format(getConfig().getDisplayName(0, true, -1).asText()));
        localChannelId_ = LocalChannelId::allocate();
        setNames();
    }
    save(false);
}

// An existing GUID is kept and nothing is saved. With saveNow false, a new one exists only in
// memory until the next save.
void Channel::ensureChannelGuid(bool saveNow) {
    {
        CThreadSafetyExLock guard(&lock_);
        if (!channelGuid_.empty()) return;
        setGuidLocked(tools::createGuid());
    }
    if (saveNow) save(false);
}

void Channel::replaceIdentity(bool newLocalChannelId, bool newGuid) {
    {
        CThreadSafetyExLock guard(&lock_);
        if (newLocalChannelId) {
            localChannelId_ = LocalChannelId::allocate();
            setNames();
        }
        if (newGuid) setGuidLocked(tools::createGuid());
    }
    save(false);
}

// Sources are tried in order: a forced update during the startup pass, a pending time, the cached
// result, then a fresh calculation. The first two return without reading or changing the cache.
bool Channel::getNextUpdateTime(int64_t& time, bool& isSkipping) {
    auto never = [&] {
        time = kNeverTime;
        isSkipping = false;
        CThreadSafetyExLock guard(&lock_);
        // The answer "never" is cached as well, so later calls stop at the cache check until it is
        // cleared.
        cachedNextUpdateTime_ = kNeverTime;
        cachedIsSkipping_ = false;
        return false;
    };
    if (settings_.getForceUpdate() >= 0 && manager_ && manager_->isStartupPass()) {
        time = now();
        isSkipping = false;
        return true;
    }
    if (const int64_t pending = settings_.getPendingUpdateTime(); pending > 0) {
        time = pending;
        isSkipping = false;
        return true;
    }
    {
        CThreadSafetyExSharedLock guard(&lock_);
        // 0 means nothing has been calculated. A calculated time cannot be 0 by way of a first
        // fetch, since the interval is positive by then.
        if (cachedNextUpdateTime_ != 0 &&
            !(manager_ && manager_->getDebugBool("DisableCachedNextUpdateTimes", false))) {
            time = cachedNextUpdateTime_;
            isSkipping = cachedIsSkipping_;
            XLOG(channelManagerGroup) << "Returning cached next update time for " << shortChannelName(this, true)
                                      << ": nextUpdateTime=" << time << " ; isSkippingUpdates=" << isSkipping
                                      << std::endl;
            // A cached "never" has to return false, just as the calculation does.
            return time != kNeverTime;
        }
    }
    if (!settings_.isAutoUpdateEnabled()) return never();
    int64_t interval = settings_.getAutoUpdateInterval();
    if (interval <= 0) return never();
    // In error mode the interval is at least six hours: 3600 becomes 21600, while 86400 stays.
    if (state_.isInErrorMode() && interval < 21600) interval = 21600;
    const int drift = manager_ ? manager_->getUpdateIntervalDriftPercentage() : 0;
    // Lengthens the interval by a random share: 3600 seconds with 5 percent drawn gives 3780. The
    // cache keeps the drawn value, so the due time does not change from one call to the next.
    if (drift > 0) interval += interval * tools::randomInt(0, drift) / 100;

    int64_t candidate;
    bool skipping = false;
    const int64_t lastFetch = state_.getLastFetchTime();
    if (lastFetch == 0) {
        // A channel never fetched is due the interval's length after the start of 1970, for
        // example at 01:00 on that day for 3600 seconds. That is long past, so it is due right
        // away.
        candidate = interval;
    } else {
        candidate = lastFetch + interval;
        if (std::unique_ptr<archive::MetadataGroup> info = state_.getLastFeedInfo()) {
            std::vector<int> days, hours;
            // A list that does not parse skips nothing.
            if (!tools::parseIntList(days, info->getValueOrEmpty(40).asText())) days.clear();
            if (!tools::parseIntList(hours, info->getValueOrEmpty(41).asText())) hours.clear();
            const int64_t moved = applyFeedSkipTimes(candidate, days, hours);
            // Any move counts as skipping, including one to kNeverTime, in which case the method
            // returns false with isSkipping true.
            skipping = moved != candidate;
            candidate = moved;
        }
    }
    const int64_t specific = settings_.getSpecificUpdateTime();
    // A specific time can only postpone the update: 5000 replaces a candidate of 4000, but 3000
    // does not. isSkipping keeps what the skip lists gave.
    if (specific > 0 && specific > candidate) candidate = specific;
    {
        CThreadSafetyExLock guard(&lock_);
        cachedNextUpdateTime_ = candidate;
        cachedIsSkipping_ = skipping;
    }
    time = candidate;
    isSkipping = skipping;
    XLOG(channelManagerGroup) << "Calculated new next update time for " << shortChannelName(this, true) << ":"
                              << " nextUpdateTime=" << time << " ; isSkippingUpdates=" << isSkipping << std::endl;
    if (candidate == kNeverTime) return false;
    return true;
}

void Channel::clearCachedNextUpdateTime() {
    XLOG(channelManagerGroup) << "Clearing cached next update time for " << shortChannelName(this, true) << "."
                              << std::endl;
    CThreadSafetyExLock guard(&lock_);
    // Resetting the time is enough, because cachedIsSkipping_ is read only when the time is not 0.
    cachedNextUpdateTime_ = 0;
}

void Channel::markDeleted() {
    config::IniFileStore* store = nullptr;
    {
        CThreadSafetyExLock guard(&lock_);
        deleted_ = true;
        store = store_.get();
    }
    // Written after lock_ is released. A channel without a store is marked in memory only.
    if (store) store->setBool("State", "IsDeleted", true);
}

bool Channel::isDeleted() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return deleted_;
}

uint32_t Channel::getLocalChannelId() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return localChannelId_;
}

// Setting the GUID already held does nothing, so the serial changes only with a real change.
// Because the caller holds lock_ over both steps, a reader that sees the new serial and then calls
// getChannelGuid waits and does not get the old GUID.
void Channel::setGuidLocked(std::string guid) {
    if (channelGuid_ == guid) return;
    channelGuid_.assign(guid);
    guidSerial_.store(++lastGuidSerial);
}

std::string Channel::getChannelGuid() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelGuid_.text();
}

tools::TextVal Channel::getDisplayName(int flags, bool quote, int maxLength) const {
    return getConfig().getDisplayName(flags, quote, maxLength);
}

// The channel keeps ownership. The pointer dies when load or createChannelFile puts another store
// in place or the channel is destroyed, so callers should not hold on to it beyond that.
config::IniFileStore* Channel::getStore() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return store_.get();
}

tools::FilePath Channel::getChannelFilename() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return store_ ? store_->getFilePath() : tools::FilePath();
}

bool Channel::isChannelProcessingLogged() const {
    config::IniFileStore* store = getStore();
    return store ? store->getBool("Debug", "LogChannelProcessing", false) : false;
}

int32_t Channel::getXmlRedirectCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return xmlRedirectCount_;
}

// Empty unless the channel has both a file path and a manager, since the name comes from the one
// and the logs folder from the other.
tools::FilePath Channel::companionFile(const char* extension) const {
    const tools::FilePath file = getChannelFilename();
    if (file.isEmpty() || manager_ == nullptr) return tools::FilePath();
    return tools::FilePath(manager_->getLogsFolder(), file.fileNameOnly() + extension);
}

tools::FilePath Channel::getXmlFilename() const { return companionFile(".xml"); }
tools::FilePath Channel::getSoapFilename() const { return companionFile(".soap"); }
tools::FilePath Channel::getDownloadFilename() const { return companionFile(".download"); }

// Only a snapshot: another thread may take the feed right after. takeSuppliedFeed settles who gets
// it.
bool Channel::hasSuppliedFeed() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return suppliedFeed_ != nullptr;
}

std::unique_ptr<archive::Feed> Channel::takeSuppliedFeed() {
    CThreadSafetyExLock guard(&lock_);
    // Moving from the member leaves it null, so under the exclusive lock just one caller receives
    // the feed and later ones get null until another is supplied.
    return std::move(suppliedFeed_);
}

std::string getShortChannelName(const Channel* channel, bool quote) {
    // Accepting null lets log and error messages name a channel without checking for one first.
    if (channel == nullptr) return istring(11612);
    return channel->getDisplayName(tools::DisplayNameMode::shortened, quote, 40).asText();
}

}  // namespace channels
