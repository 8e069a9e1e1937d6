#pragma once
// What the channel trees read of the channels and the folder tree, and the
// few changes they make to them. The program's source reads the feed
// engine's channel manager and the options' folder tree; tests give a
// source of their own. A channel is only a handle here: the trees compare
// and pass it back, never look inside it.
//
// Every call runs on the GUI thread and takes the channel's own locks; no
// call counts unviewed items in the archive (the count is read from the
// channel's cache, and a missing one is asked of the archive worker).

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace channels {
class Channel;
}
namespace shared {
class ChannelFilter;
class ChannelFolders;
}  // namespace shared

class IChannelTreeSource {
public:
    virtual ~IChannelTreeSource() = default;

    // The folder tree (null: none yet).
    virtual shared::ChannelFolders* folders() = 0;
    // Whether the channel manager exists and has loaded its channels.
    virtual bool isRunning() = 0;
    // The folder tree to the user's settings; false when that failed (the
    // source has said so).
    virtual bool saveFolders() = 0;
    virtual std::vector<channels::Channel*> allChannels() = 0;
    virtual size_t channelCount() = 0;
    virtual bool isValidChannel(const channels::Channel* channel) = 0;
    virtual channels::Channel* findChannelByGuid(const std::string& guid) = 0;

    // The display name on one line (line feeds replaced), no length limit.
    virtual std::string displayName(channels::Channel* channel) = 0;
    virtual std::string shortName(channels::Channel* channel) = 0;
    virtual std::string channelGuid(channels::Channel* channel) = 0;
    virtual std::string feedUrl(channels::Channel* channel) = 0;
    virtual std::string homeUrl(channels::Channel* channel) = 0;
    virtual std::set<std::string> folderIds(channels::Channel* channel) = 0;
    // The same IDs, each handed to visit once and in the set's order, while
    // the channel's lock is held (visit keeps a copy, calls nothing back): a
    // rebuild reads thousands without a set made for each channel.
    virtual void visitFolderIds(channels::Channel* channel, const std::function<void(const std::string&)>& visit) {
        for (const std::string& id : folderIds(channel)) visit(id);
    }
    virtual void setFolderIds(channels::Channel* channel, const std::set<std::string>& ids) = 0;
    // The channel's settings to its file; false when that failed.
    virtual bool saveChannel(channels::Channel* channel) = 0;
    // The preferred display name (kept in memory even when the save fails).
    virtual void renameChannel(channels::Channel* channel, const std::string& name) = 0;

    virtual bool isDeleted(channels::Channel* channel) = 0;
    virtual bool isInErrorMode(channels::Channel* channel) = 0;
    virtual bool hasNewContent(channels::Channel* channel) = 0;
    virtual void clearNewContentFlag(channels::Channel* channel) = 0;
    virtual bool lastUpdateUserRequested(channels::Channel* channel) = 0;
    virtual bool isAutoUpdateEnabled(channels::Channel* channel) = 0;
    // The cached count, 0 while it is unknown or being counted; never
    // counted here.
    virtual int32_t unviewedCount(channels::Channel* channel) = 0;
    // Forgets the cached count and asks the archive worker for a new one;
    // the answer comes back through the source's completion callback.
    virtual void requestUnviewedCount(channels::Channel* channel) = 0;
    // An update of the channel now, as the user asks for one.
    virtual void requestUpdate(channels::Channel* channel) = 0;
    virtual int64_t lastFetchTime(channels::Channel* channel) = 0;
    virtual int64_t lastNewItemTime(channels::Channel* channel) = 0;
    // The filter's test, inversion applied.
    virtual bool passes(channels::Channel* channel, const shared::ChannelFilter& filter,
                        bool errorModeChannelsPass) = 0;

    // Channels that only a tree shows (a loaded channel store): not added
    // to the channel manager, destroyed by destroyTemporaryChannel.
    virtual channels::Channel* createTemporaryChannel(const std::string& name, const std::string& feedUrl,
                                                      const std::string& homeUrl, const std::string& folderKey) = 0;
    virtual void destroyTemporaryChannel(channels::Channel* channel) = 0;

    // The search side (the one exception to the GUI thread: the analysis
    // of a run of the search agents runs on the search manager's thread).
    // The names of the agents that matched the items the channel presents,
    // highest cumulative score first; empty when none did.
    virtual std::vector<std::string> matchingSearchAgents(channels::Channel* channel) {
        (void)channel;
        return {};
    }
    // Every channel with results of the last run and its matching agents;
    // false when it was interrupted (shut-down, the channels gone), and the
    // table is then not to be used.
    virtual bool analyseSearchAgentResults(std::map<channels::Channel*, std::vector<std::string>>& table) {
        table.clear();
        return true;
    }
};
