/*
 * Keeps desktop settings in a process-wide map keyed by channel address, and runs channel filters
 * over a manager's channels. A lookup returns the registered settings when the GUID serial still
 * matches; otherwise it builds an adapter and settings pair, loads it from the channel's store and
 * registers it. The settings reach back to their channel through the adapter, which reads the
 * channel's live values at each call. Filtering wraps each channel in a target that fetches these
 * settings, so a filter run can itself fill the map. References handed out last until the entry is
 * forgotten or replaced under a new serial.
 */
#include "channels/channelDesktop.h"

#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "config/iniFileStore.h"
#include "net/url.h"
#include "tools/displayNames.h"
#include "xlog/messageLog.h"

namespace shared::internal {
extern MessageGroup channelFiltersGroup;
}

namespace channels {

namespace {

// The owner and the settings that point at it, in one allocation.
struct DesktopParts {
    // The settings keep a pointer to owner, so owner is declared first: it is built before them
    // and destroyed after them. Entries hold the pair by unique_ptr, so moving an entry leaves
    // that pointer valid.
    explicit DesktopParts(Channel& channel) : owner(channel), settings(&owner) {}
    ChannelDesktopOwnerAdapter owner;
    shared::ChannelDesktopSettings settings;
};

// One for each channel whose settings were asked for: the channel's GUID
// serial tells a channel at the address of one that went, or one with a
// new GUID, without a copy of the GUID in each of thousands of entries.
struct DesktopEntry {
    uint32_t guidSerial = 0;
    std::unique_ptr<DesktopParts> parts;
};

// Guards the map and its entries, not the settings inside them, which callers go on using after
// the lock is released.
std::mutex registryLock;
std::map<const Channel*, DesktopEntry>& registry() {
    static std::map<const Channel*, DesktopEntry> entries;
    return entries;
}

}  // namespace

uint32_t ChannelDesktopOwnerAdapter::getLocalChannelId() const { return channel_.getLocalChannelId(); }
std::string ChannelDesktopOwnerAdapter::getLogName() const { return shortChannelName(&channel_); }
config::Store* ChannelDesktopOwnerAdapter::getOwnerStore() const { return channel_.getStore(); }
bool ChannelDesktopOwnerAdapter::showRevisedItemsSeparately() const {
    return channel_.getSettings().showRevisedItemsSeparately();
}
int32_t ChannelDesktopOwnerAdapter::getShowFeedItemsMode() const {
    return channel_.getSettings().getShowFeedItemsMode(false);
}
int32_t ChannelDesktopOwnerAdapter::getShowFeedItemsWindow() const {
    return channel_.getSettings().getShowFeedItemsWindow(false);
}
bool ChannelDesktopOwnerAdapter::getShowCompactChannelSummary() const {
    return channel_.getSettings().getShowCompactChannelSummary();
}
std::set<std::string> ChannelDesktopOwnerAdapter::getChannelFolderIds() const {
    const ChannelSettings& settings = channel_.getSettings();
    // The returned set is a copy made while the guard is still held, so the caller needs no lock
    // to read it.
    CThreadSafetyExSharedLock guard(&settings.getLock());
    return settings.getChannelFolderSet();
}

// May load the settings from the channel's store. The reference is kept, so a target must not
// outlive the channel's registry entry.
ChannelFilterTarget::ChannelFilterTarget(Channel& channel)
    : channel_(channel), settings_(getChannelDesktopSettings(channel)) {}

bool ChannelFilterTarget::isInErrorMode() const { return channel_.getState().isInErrorMode(); }
bool ChannelFilterTarget::hasUnviewedNewItems() const { return settings_.hasUnviewedNewItems(); }
int32_t ChannelFilterTarget::getUnviewedFeedItemCount() const { return settings_.getUnviewedFeedItemCount(false); }
std::vector<std::string> ChannelFilterTarget::getChannelFolderIds() const {
    const ChannelSettings& settings = channel_.getSettings();
    CThreadSafetyExSharedLock guard(&settings.getLock());
    return std::vector<std::string>(settings.getChannelFolderSet().begin(), settings.getChannelFolderSet().end());
}
std::string ChannelFilterTarget::getFeedUrl() const {
    return channel_.hasFeedUrl() ? channel_.getFeedUrl().toString() : std::string();
}
std::string ChannelFilterTarget::getDisplayName() const {
    return channel_.getDisplayName(tools::DisplayNameMode::shortened, false, -1).asText();
}
std::string ChannelFilterTarget::getDescription() const {
    const ChannelConfig& config = channel_.getConfig();
    // The user's description wins; the feed's is read only when that one is empty.
    ChannelDisplayInfo info = config.getPreferredDisplayInfo();
    if (info.description.isEmpty()) info = config.getFeedDisplayInfo();
    return info.description.asText();
}

shared::ChannelDesktopSettings& getChannelDesktopSettings(Channel& channel) {
    // Read once, so the serial that is looked up is also the one stamped on the new entry. With an
    // entry of serial 7 and a channel now at 8, the lookup misses and the entry is replaced below.
    const uint32_t serial = channel.getGuidSerial();
    {
        std::lock_guard<std::mutex> guard(registryLock);
        auto found = registry().find(&channel);
        if (found != registry().end() && found->second.parts && found->second.guidSerial == serial)
            return found->second.parts->settings;
    }
    // Loaded without the registry's lock: a load takes the channel's and
    // its store's locks, and a thread holding those may be asking for
    // another channel's settings meanwhile.
    DesktopEntry loaded;
    loaded.guidSerial = serial;
    loaded.parts = std::make_unique<DesktopParts>(channel);
    // Without a store the settings keep their initial values and are registered all the same, so
    // later calls with this serial return them without trying a load.
    if (config::Store* store = channel.getStore()) loaded.parts->settings.load(*store);
    // Declared after loaded and so released before it: a pair that lost the race is destroyed
    // outside the lock.
    std::lock_guard<std::mutex> guard(registryLock);
    // A first request creates an entry with null parts here, which the test below fills before the
    // lock is released.
    DesktopEntry& entry = registry()[&channel];
    // Another channel at the address of one that went starts afresh; a
    // load that finished first for this channel stays, and this one goes.
    if (!entry.parts || entry.guidSerial != serial) entry = std::move(loaded);
    return entry.parts->settings;
}

Channel* getDesktopSettingsChannel(const shared::ChannelDesktopSettings& settings) {
    // Settings whose owner is of another type, or null, fail the cast and give null.
    const auto* owner = dynamic_cast<const ChannelDesktopOwnerAdapter*>(settings.getChannel());
    return owner ? &owner->channel() : nullptr;
}

void forgetChannelDesktopSettings(const Channel* channel) {
    // Destroys the settings along with their adapter, so no reference to them may be used
    // afterwards. A channel without an entry is ignored.
    std::lock_guard<std::mutex> guard(registryLock);
    registry().erase(channel);
}

void findMatchingChannels(const shared::ChannelFilter& filter, ChannelManager& manager, std::set<Channel*>& out,
                          bool errorModeChannelsPass, const shared::ChannelFolders* folders) {
    MessageGroup& group = shared::internal::channelFiltersGroup;
    if (group.enabled()) {
        XLOG(group) << "Generating matching channels for filter:" << std::endl;
        std::ostringstream dump;
        filter.dump(dump, "  ");
        XLOG(group) << dump.str();
    }
    if (folders == nullptr) folders = shared::getChannelDesktopServices().channelFolders;
    // Held for the whole loop, including any first-time loads of settings, so the channel list
    // stays stable while the filter runs.
    CThreadSafetyExSharedLock guard(&manager.getChannelsLock());
    for (Channel* channel : manager.getChannels()) {
        XLOG(group) << "Checking channel: " << shortChannelName(channel) << std::endl;
        ChannelFilterTarget target(*channel);
        if (!filter.passes(target, errorModeChannelsPass, folders)) continue;
        XLOG(group) << "- Channel matches." << std::endl;
        out.insert(channel);
    }
}

}  // namespace channels
