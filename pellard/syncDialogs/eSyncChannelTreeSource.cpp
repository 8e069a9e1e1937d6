/*
 * Adds temporary channels, built from a name and a feed URL, to the engine's channel source. The
 * set index_ both owns them and tells them apart: each override looks the pointer up there and
 * passes other channels on to EngineChannelTreeSource. Temporary ones get a fixed neutral answer
 * instead, such as no error, no new content and a count of 0.
 */
#include "pellard/syncDialogs/eSyncChannelTreeSource.h"

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/rssChannel.h"
#include "misc/threadSafety.h"
#include "net/url.h"
#include "tools/displayNames.h"

ESyncChannelTreeSource::~ESyncChannelTreeSource() {
    for (const channels::Channel* channel : index_) delete channel;
}

channels::Channel* ESyncChannelTreeSource::createTemporaryChannel(const std::string& name, const std::string& feedUrl,
                                                                  const std::string&, const std::string& folderKey) {
    auto channel = std::make_unique<channels::RssChannel>(nullptr);
    channel->getRssConfig().setChannelUrl(net::Url(feedUrl), false);
    channels::ChannelConfig& config = channel->getConfig();
    {
        // One exclusive lock spans reading and writing back the display info, so no other change
        // made under the lock is lost in between.
        CThreadSafetyExLock guard(&config.getLock());
        channels::ChannelDisplayInfo info = config.getPreferredDisplayInfo();
        // Without a name the feed URL is shown, so an entry never has a blank label unless both
        // are empty.
        info.displayName = tools::TextVal(name.empty() ? feedUrl : name, tools::textValText);
        config.setPreferredInfo(info);
    }
    channel->getSettings().setChannelFolders({folderKey});
    // Inserted while the unique_ptr still owns the channel, so a failed insert does not leak it.
    // The caller must not delete the returned pointer.
    index_.insert(channel.get());
    return channel.release();
}

void ESyncChannelTreeSource::destroyTemporaryChannel(channels::Channel* channel) {
    // The engine's channels are not in the set, so passing one here, or null, does nothing.
    if (index_.erase(channel) != 0) delete channel;
}

bool ESyncChannelTreeSource::isTemporary(const channels::Channel* channel) const { return index_.count(channel) != 0; }

std::string ESyncChannelTreeSource::displayName(channels::Channel* channel) {
    if (!isTemporary(channel)) return EngineChannelTreeSource::displayName(channel);
    const channels::ChannelConfig& config = channel->getConfig();
    CThreadSafetyExSharedLock guard(&config.getLock());
    return config.getPreferredDisplayInfo().displayName.asText();
}

bool ESyncChannelTreeSource::isInErrorMode(channels::Channel* channel) {
    return !isTemporary(channel) && EngineChannelTreeSource::isInErrorMode(channel);
}
bool ESyncChannelTreeSource::hasNewContent(channels::Channel* channel) {
    return !isTemporary(channel) && EngineChannelTreeSource::hasNewContent(channel);
}
void ESyncChannelTreeSource::clearNewContentFlag(channels::Channel* channel) {
    if (!isTemporary(channel)) EngineChannelTreeSource::clearNewContentFlag(channel);
}
int32_t ESyncChannelTreeSource::unviewedCount(channels::Channel* channel) {
    return isTemporary(channel) ? 0 : EngineChannelTreeSource::unviewedCount(channel);
}
void ESyncChannelTreeSource::requestUnviewedCount(channels::Channel* channel) {
    if (!isTemporary(channel)) EngineChannelTreeSource::requestUnviewedCount(channel);
}
void ESyncChannelTreeSource::requestUpdate(channels::Channel* channel) {
    if (!isTemporary(channel)) EngineChannelTreeSource::requestUpdate(channel);
}
bool ESyncChannelTreeSource::passes(channels::Channel* channel, const shared::ChannelFilter& filter,
                                    bool errorModeChannelsPass) {
    // Temporary channels show under every filter.
    return isTemporary(channel) || EngineChannelTreeSource::passes(channel, filter, errorModeChannelsPass);
}
bool ESyncChannelTreeSource::saveChannel(channels::Channel* channel) {
    // Reports success without writing anything.
    return isTemporary(channel) || EngineChannelTreeSource::saveChannel(channel);
}
