#include "channels/pluginChannel.h"

namespace channels {

PluginChannel::PluginChannel(ChannelManager* manager) : Channel(manager), config_(this) {}
PluginChannel::~PluginChannel() = default;

net::Url PluginChannel::getFeedUrl() const {
    return net::Url::makeTrimmed(config_.getScriptFilename().str());
}

}  // namespace channels
