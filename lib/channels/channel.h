#pragma once
// A subscribed channel: one "*.channel" file with its configuration,
// settings and state, the channel's identity (local channel id and GUID),
// when it is next due, the part of an update every kind shares (making the
// update request, style sheets, companion files, parsing, XML redirects;
// channel1.cpp) and the hand-over of its events to its hooks. The kinds
// (RSS, search, plug-in) supply where the feed comes from.

#include "channels/channelConfig.h"
#include "channels/channelEvents.h"
#include "channels/channelGuid.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "channels/channelUpdateReq.h"
#include "misc/threadSafety.h"
#include "net/url.h"
#include "tools/path.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace archive {
class DatabaseConn;
class Feed;
}  // namespace archive
namespace config {
class IniFileStore;
class Store;
}  // namespace config
namespace net {
class InternetConn;
}

namespace channels {

class ChannelManager;
class ChannelUpdateReq;

// The time 2,147,483,647: never.
inline constexpr int64_t kNeverTime = 2147483647;

// Seconds since 1970 (UTC). Tests may replace the clock; null restores it.
int64_t now();
void setClockForTesting(std::function<int64_t()> clock);

// The process-wide counter of local channel ids.
class LocalChannelId {
public:
    static uint32_t allocate();
    // Ids read from files are never handed out again.
    static void reserve(uint32_t id);
    // The next id allocate would give.
    static uint32_t peek();
    static uint32_t load(config::Store& store);
    static void save(config::Store& store, uint32_t id);
};

// The candidate moved past skipped days (UTC weekdays 0 = Sunday) and then
// past skipped hours (0 to 23); kNeverTime when every day or every hour is
// skipped.
int64_t applyFeedSkipTimes(int64_t candidate, const std::vector<int>& skipDays, const std::vector<int>& skipHours);

class Channel : public TEventSource<Event>, public TEventHandler<Event> {
public:
    explicit Channel(ChannelManager* manager);
    ~Channel() override;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    virtual bool hasFeedUrl() const = 0;
    virtual net::Url getFeedUrl() const = 0;
    // A supplied feed replaces one not yet taken; flag 0x20 drops the HTTP
    // validators. Returns what the manager's request returns (false without
    // a manager).
    virtual bool requestUpdate(uint32_t flags, std::unique_ptr<archive::Feed> suppliedFeed);
    virtual void queueForUpdate();
    virtual ChannelConfig& getConfig() = 0;
    virtual const ChannelConfig& getConfig() const = 0;
    virtual ChannelSettings& getSettings() { return settings_; }
    virtual const ChannelSettings& getSettings() const { return settings_; }
    virtual ChannelState& getState() { return state_; }
    virtual const ChannelState& getState() const { return state_; }
    // A synchronous update: fetch, run the transfer on the connection,
    // process. Null when nothing new was fetched.
    virtual std::unique_ptr<archive::Feed> update(net::InternetConn* connection, bool* notModifiedOut,
                                                  UpdateProgressCallback callback, void* callbackContext,
                                                  std::vector<char>* feedDataOut);
    // Null when a supplied feed waits (processFetchedFeed takes it).
    virtual std::unique_ptr<ChannelUpdateReq> checkAndFetch(net::InternetConn* connection,
                                                            UpdateProgressCallback callback, void* callbackContext);
    // request may be null. Null when there is no feed.
    virtual std::unique_ptr<archive::Feed> processFetchedFeed(ChannelUpdateReq* request);
    // The end of an update that checkAndFetch began: a forced update whose
    // feed was taken but not saved is forced again, with the count the
    // fetch gave it.
    void endForcedUpdate(bool saved);
    // contentType: what the server said the bytes are; empty when they did
    // not come straight from a server.
    virtual std::unique_ptr<archive::Feed> parseFeed(const std::vector<char>& data, const std::string& contentType);
    virtual void notifyChannelHooks(const Event& event);
    virtual void notifyHookList(const Event& event, const ChannelHookList& hooks);
    // Fills the request: a prepared HTTP request or the feed data. The base
    // leaves it empty.
    virtual void fetchFeed(ChannelUpdateReq& request);
    virtual void placeholder() {}

    // Logs the event and hands it to the hooks.
    void onEvent(const Event& event) override;

    // Takes the store over. eventsOut null: the collected events are raised
    // through the manager.
    void load(std::unique_ptr<config::IniFileStore> store, archive::DatabaseConn* archive, EventList* eventsOut);
    void reload(archive::DatabaseConn* archive, EventList* eventsOut);
    void save(bool force);
    void createChannelFile(const tools::FilePath& path);
    // Throws 11607 when the channel already has an id.
    void assignLocalChannelId();
    void ensureChannelGuid(bool saveNow);
    // A new id and/or GUID for a channel whose identity another file holds
    // already; saved at once.
    void replaceIdentity(bool newLocalChannelId, bool newGuid);

    // False: never (time kNeverTime).
    bool getNextUpdateTime(int64_t& time, bool& isSkipping);
    void clearCachedNextUpdateTime();

    void markDeleted();
    bool isDeleted() const;

    uint32_t getLocalChannelId() const;
    std::string getChannelGuid() const;
    // Differs between channel objects and changes with each new GUID: what
    // a copy of the GUID would tell, in four bytes.
    uint32_t getGuidSerial() const { return guidSerial_.load(); }
    // flags: a tools::DisplayNameMode; maxLength -1 for none.
    tools::TextVal getDisplayName(int flags, bool quote, int maxLength) const;
    config::IniFileStore* getStore() const;
    tools::FilePath getChannelFilename() const;
    ChannelManager* getChannelManager() const { return manager_; }
    bool isChannelProcessingLogged() const;
    int32_t getXmlRedirectCount() const;

    tools::FilePath getXmlFilename() const;
    tools::FilePath getSoapFilename() const;
    tools::FilePath getDownloadFilename() const;
    tools::FilePath getParseFilename() const;

    bool hasSuppliedFeed() const;
    std::unique_ptr<archive::Feed> takeSuppliedFeed();

    CThreadSafetyEx& getLock() const { return lock_; }

protected:
    // Raised through the manager when there is one, else on the channel.
    void raiseThroughManager(const Event& event);

private:
    tools::FilePath companionFile(const char* extension) const;
    void setNames();
    // A GUID other than the one held gets a new serial. Callers hold lock_.
    void setGuidLocked(std::string guid);

    mutable CThreadSafetyEx lock_;
    ChannelManager* const manager_;
    uint32_t localChannelId_ = 0;
    std::atomic<uint32_t> guidSerial_;
    ChannelGuid channelGuid_;
    std::unique_ptr<config::IniFileStore> store_;
    std::unique_ptr<archive::Feed> suppliedFeed_;
    int32_t xmlRedirectCount_ = 0;
    int32_t forcedAtFetch_ = -1;  // ForceUpdate as the last fetch left it
    ChannelSettings settings_;
    ChannelState state_;
    int64_t cachedNextUpdateTime_ = 0;
    bool cachedIsSkipping_ = false;
    bool deleted_ = false;
};

// The display name cut to 40 characters, optionally quoted; "<Unknown>"
// (11612) for no channel.
std::string getShortChannelName(const Channel* channel, bool quote);
inline std::string shortChannelName(const Channel* channel, bool quote = true) {
    return getShortChannelName(channel, quote);
}

// Puts the channel module's answers behind the configuration, settings and
// state (done by every channel's constructor; harmless to repeat).
void installChannelServices();

}  // namespace channels

class MessageGroup;
namespace channels {
// The log groups of the channel side.
extern MessageGroup channelManagerGroup;
extern MessageGroup scriptPluginsGroup;
extern MessageGroup scriptPluginInvocationFilesGroup;

// The hooks every channel's events also reach, with their lock.
CThreadSafetyEx& globalChannelHooksLock();
ChannelHookList& globalChannelHooks();
// Off: no hook receives channel events.
void setChannelHookEventsEnabled(bool on);
bool areChannelHookEventsEnabled();
}  // namespace channels
