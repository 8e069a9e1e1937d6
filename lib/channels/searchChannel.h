#pragma once
// A channel whose feed is a search of the archive. It has no feed URL and
// lives only for the run that made it; its query and results come with the
// search side.

#include "channels/channel.h"

namespace channels {

class SearchChannel : public Channel {
public:
    explicit SearchChannel(ChannelManager* manager);
    ~SearchChannel() override;

    bool hasFeedUrl() const override { return false; }
    net::Url getFeedUrl() const override { return net::Url(); }
    ChannelConfig& getConfig() override { return config_; }
    const ChannelConfig& getConfig() const override { return config_; }
    SearchChannelConfig& getSearchConfig() { return config_; }
    const SearchChannelConfig& getSearchConfig() const { return config_; }

private:
    SearchChannelConfig config_;
};

}  // namespace channels
