#pragma once
// A channel's desktop settings (new-item set, unviewed count, window
// settings) kept beside the channel: made on first use, loaded from the
// channel's file, and tested by channel filters through the channel's own
// state, configuration and settings.

#include <set>
#include <string>

#include "shared/channelDesktopSettings.h"
#include "shared/channelFilter.h"

namespace shared {
class ChannelFolders;
}

namespace channels {

class Channel;
class ChannelManager;

// The channel as its desktop settings see it.
class ChannelDesktopOwnerAdapter : public shared::ChannelDesktopOwner {
public:
    explicit ChannelDesktopOwnerAdapter(Channel& channel) : channel_(channel) {}
    Channel& channel() const { return channel_; }

    uint32_t getLocalChannelId() const override;
    std::string getLogName() const override;
    config::Store* getOwnerStore() const override;
    bool showRevisedItemsSeparately() const override;
    int32_t getShowFeedItemsMode() const override;
    int32_t getShowFeedItemsWindow() const override;
    bool getShowCompactChannelSummary() const override;
    std::set<std::string> getChannelFolderIds() const override;

private:
    Channel& channel_;
};

// The channel as channel filters test it.
class ChannelFilterTarget : public shared::ChannelFilterSubject {
public:
    explicit ChannelFilterTarget(Channel& channel);
    bool isInErrorMode() const override;
    bool hasUnviewedNewItems() const override;
    int32_t getUnviewedFeedItemCount() const override;
    std::vector<std::string> getChannelFolderIds() const override;
    std::string getFeedUrl() const override;
    std::string getDisplayName() const override;
    std::string getDescription() const override;

private:
    Channel& channel_;
    shared::ChannelDesktopSettings& settings_;
};

// The channel's settings, loaded from its file the first time they are
// asked for. They stay until forgetChannelDesktopSettings.
shared::ChannelDesktopSettings& getChannelDesktopSettings(Channel& channel);
// The channel of settings made by getChannelDesktopSettings, else null.
Channel* getDesktopSettingsChannel(const shared::ChannelDesktopSettings& settings);
// Drops the channel's settings (a channel that is deleted).
void forgetChannelDesktopSettings(const Channel* channel);

// Adds every channel of the manager that passes the filter; the set is not
// emptied first.
void findMatchingChannels(const shared::ChannelFilter& filter, ChannelManager& manager, std::set<Channel*>& out,
                          bool errorModeChannelsPass, const shared::ChannelFolders* folders = nullptr);

}  // namespace channels
