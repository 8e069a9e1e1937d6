#pragma once
// A channel whose feed is the output of a plug-in script. Running the
// script comes with the plug-in side of the update agents.

#include "channels/channel.h"

namespace channels {

class PluginChannel : public Channel {
public:
    explicit PluginChannel(ChannelManager* manager);
    ~PluginChannel() override;

    bool hasFeedUrl() const override { return true; }
    // The script path's text, trimmed.
    net::Url getFeedUrl() const override;
    ChannelConfig& getConfig() override { return config_; }
    const ChannelConfig& getConfig() const override { return config_; }
    PluginChannelConfig& getPluginConfig() { return config_; }
    const PluginChannelConfig& getPluginConfig() const { return config_; }
    PluginChannelConfig& getPluginChannelConfig() { return config_; }

private:
    PluginChannelConfig config_;
};

}  // namespace channels
