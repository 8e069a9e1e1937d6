#pragma once
// A channel whose feed is fetched from a URL. The fetch itself comes with
// the update agents.

#include "channels/channel.h"

namespace channels {

class RssChannel : public Channel {
public:
    explicit RssChannel(ChannelManager* manager);
    ~RssChannel() override;

    bool hasFeedUrl() const override { return true; }
    net::Url getFeedUrl() const override;
    ChannelConfig& getConfig() override { return config_; }
    const ChannelConfig& getConfig() const override { return config_; }
    RssChannelConfig& getRssConfig() { return config_; }
    const RssChannelConfig& getRssConfig() const { return config_; }

private:
    RssChannelConfig config_;
};

}  // namespace channels
