#pragma once
// A channel whose feed is the output of a plug-in script, run as its own
// process with an invocation file that describes the request.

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

    // Runs the script and hands what it printed to the request as the
    // fetched feed (its standard error instead when it wrote any); throws
    // when the script cannot start, times out or fails without a word on
    // standard error.
    void fetchFeed(ChannelUpdateReq& request) override;

private:
    PluginChannelConfig config_;
};

// The URL template rendered at the local time of now plus the offset: each
// template variable the template language does not know stands for the
// strftime expansion of "%" and its name ({%Y%} the year, {%m%} the
// month), and the result is trimmed.
net::Url expandUrlTimeTemplate(const std::string& urlTemplate, int32_t offsetSeconds);

}  // namespace channels
