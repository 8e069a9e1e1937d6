/*
 * Makes a lookup by feed URL from the manager's channels: build takes a snapshot and findChannels
 * passes its argument through the same normalise, so channels added later are found after the next
 * build.
 */
#include "channels/channelUrlIndex.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "misc/stringHelpers.h"

#include <algorithm>

namespace channels {

std::string ChannelUrlIndex::normalise(const std::string& url) {
    std::string text = url;
    std::replace(text.begin(), text.end(), '\\', '/');
    misc::trim(text);
    return text;
}

void ChannelUrlIndex::build(ChannelManager& manager) {
    index_.clear();
    // Held shared for the whole walk, so the channel list stays steady.
    CThreadSafetyExSharedLock guard(&manager.getChannelsLock());
    for (Channel* channel : manager.getChannels())
        if (channel->hasFeedUrl()) index_[normalise(channel->getFeedUrl().toString())].insert(channel);
}

bool ChannelUrlIndex::findChannels(const std::string& url, std::set<Channel*>& out) const {
    auto it = index_.find(normalise(url));
    if (it == index_.end()) return false;
    out = it->second;
    return true;
}

}  // namespace channels
