#include "channels/rssChannel.h"

namespace channels {

RssChannel::RssChannel(ChannelManager* manager) : Channel(manager), config_(this) {}
RssChannel::~RssChannel() = default;

net::Url RssChannel::getFeedUrl() const { return config_.getChannelUrl(); }

}  // namespace channels
