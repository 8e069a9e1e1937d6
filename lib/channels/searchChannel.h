#pragma once
// A channel whose feed is a search of the archive: its stored query runs
// over the full-text index and the results are rendered through a feed
// template into an RSS document, which then goes through the processing of
// every channel.

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "tools/path.h"

#include <cstdint>

namespace channels {

class SearchChannel : public Channel {
public:
    explicit SearchChannel(ChannelManager* manager);
    ~SearchChannel() override;

    bool hasFeedUrl() const override { return false; }
    net::Url getFeedUrl() const override { return net::Url(); }
    ChannelConfig& getConfig() override { return config_; }
    const ChannelConfig& getConfig() const override { return config_; }
    void fetchFeed(ChannelUpdateReq& request) override;
    SearchChannelConfig& getSearchChannelConfig() { return config_; }
    const SearchChannelConfig& getSearchChannelConfig() const { return config_; }
    SearchChannelConfig& getSearchConfig() { return config_; }
    const SearchChannelConfig& getSearchConfig() const { return config_; }

    // Process-wide: the feed template of channels that name none, and the
    // description format of channels whose own is -1 (1 until set).
    static void setDefaultFeedTemplate(const tools::FilePath& path);
    static tools::FilePath getDefaultFeedTemplate();
    static void setDefaultDescriptionFormat(int32_t format);
    static int32_t getDefaultDescriptionFormat();

private:
    SearchChannelConfig config_;
};

}  // namespace channels
