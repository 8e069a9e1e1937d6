#pragma once
// A channel whose feed is a document at a URL: fetched over HTTP (or read
// from a local file through the same client), answered by an HTTP POST of
// a SOAP request, or produced by an application plug-in. It prepares the
// request and looks at the response before the shared processing.

#include "channels/channel.h"

#include <functional>
#include <string>
#include <vector>

namespace channels {

// Serves a feed URL that addresses an application plug-in: the plug-in's
// bytes for (path, query) into out. False when no loaded plug-in has the
// id. The plug-in manager installs it; without one no plug-in is known.
using AppPluginRequestHandler = std::function<bool(const std::string& pluginId, const std::string& path,
                                                   const std::string& query, std::vector<char>& out, Channel& channel)>;
void setAppPluginRequestHandler(AppPluginRequestHandler handler);

class RssChannel : public Channel {
public:
    explicit RssChannel(ChannelManager* manager);
    ~RssChannel() override;

    bool hasFeedUrl() const override { return true; }
    net::Url getFeedUrl() const override;
    std::unique_ptr<archive::Feed> processFetchedFeed(ChannelUpdateReq* request) override;
    ChannelConfig& getConfig() override { return config_; }
    const ChannelConfig& getConfig() const override { return config_; }
    void fetchFeed(ChannelUpdateReq& request) override;
    RssChannelConfig& getRssConfig() { return config_; }
    const RssChannelConfig& getRssConfig() const { return config_; }
    RssChannelConfig& getRssChannelConfig() { return config_; }

private:
    bool isAppPluginUrl(std::string* pluginId, std::string* path, std::string* query) const;

    RssChannelConfig config_;
};

namespace internal {
// Moves the lines "RIVNO:SET-HTTP-HEADER <name> <value>" of a SOAP body into
// headers; the body keeps every other line.
void extractHeaderDirectives(std::vector<char>& body, std::vector<std::pair<std::string, std::string>>& headers);
// The retry time of a 429 answer's Retry-After value at time now: seconds
// (with the padding) or an RFC 822 date; 0 when it reads as neither. The
// delay is bounded, so a hostile value cannot switch a channel off for
// years.
int64_t retryAfterTime(const std::string& value, int64_t now, int64_t padding, int64_t maxDelay);
}  // namespace internal

}  // namespace channels
