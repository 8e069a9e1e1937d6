#pragma once
// The channel trees' source in the program: the feed engine's channel
// manager and the options' folder tree. Unviewed counts come from each
// channel's cache; a missing count is asked of the archive worker once. Its
// answer (message 33039 with the channel) goes to the main window, which
// hands it on to My Channels (onCounted).

#include "pellard/common/channelTreeSource.h"
#include "search/searchManager.h"
#include "uiLib/messageBus.h"

#include <functional>

class IMainWindow;

// The agents that scored on the items, by their cumulative score, highest
// first; on equal scores the first in the agents' table order.
std::vector<search::SearchAgent*> rankSearchAgents(
    const std::vector<uint32_t>& itemIds, const std::function<const search::AgentScoreList*(uint32_t)>& scoresOf);

class EngineChannelTreeSource : public IChannelTreeSource {
public:
    // The message a finished count sends to the main window.
    static constexpr uiLib::MessageId kCountedMessage = 33039;

    // main: the window whose channel windows list the items they present;
    // without one the archive answers.
    explicit EngineChannelTreeSource(IMainWindow* main = nullptr);
    ~EngineChannelTreeSource() override;
    // A finished count for the channel has arrived.
    void onCounted(channels::Channel* channel);
    bool isCountPending(channels::Channel* channel) const { return pending_.count(channel) != 0; }

    shared::ChannelFolders* folders() override;
    bool isRunning() override;
    bool saveFolders() override;
    std::vector<channels::Channel*> allChannels() override;
    size_t channelCount() override;
    bool isValidChannel(const channels::Channel* channel) override;
    channels::Channel* findChannelByGuid(const std::string& guid) override;
    std::string displayName(channels::Channel* channel) override;
    std::string shortName(channels::Channel* channel) override;
    std::string channelGuid(channels::Channel* channel) override;
    std::string feedUrl(channels::Channel* channel) override;
    std::string homeUrl(channels::Channel* channel) override;
    std::set<std::string> folderIds(channels::Channel* channel) override;
    void visitFolderIds(channels::Channel* channel, const std::function<void(const std::string&)>& visit) override;
    void setFolderIds(channels::Channel* channel, const std::set<std::string>& ids) override;
    bool saveChannel(channels::Channel* channel) override;
    void renameChannel(channels::Channel* channel, const std::string& name) override;
    bool isDeleted(channels::Channel* channel) override;
    bool isInErrorMode(channels::Channel* channel) override;
    bool hasNewContent(channels::Channel* channel) override;
    void clearNewContentFlag(channels::Channel* channel) override;
    bool lastUpdateUserRequested(channels::Channel* channel) override;
    bool isAutoUpdateEnabled(channels::Channel* channel) override;
    int32_t unviewedCount(channels::Channel* channel) override;
    void requestUnviewedCount(channels::Channel* channel) override;
    void requestUpdate(channels::Channel* channel) override;
    int64_t lastFetchTime(channels::Channel* channel) override;
    int64_t lastNewItemTime(channels::Channel* channel) override;
    bool passes(channels::Channel* channel, const shared::ChannelFilter& filter, bool errorModeChannelsPass) override;
    channels::Channel* createTemporaryChannel(const std::string& name, const std::string& feedUrl,
                                              const std::string& homeUrl, const std::string& folderKey) override;
    void destroyTemporaryChannel(channels::Channel* channel) override;
    // Any thread: the search manager's lock is taken here, the item ids
    // come from the channel's open window or else from the archive.
    std::vector<std::string> matchingSearchAgents(channels::Channel* channel) override;
    bool analyseSearchAgentResults(std::map<channels::Channel*, std::vector<std::string>>& table) override;

private:
    IMainWindow* main_ = nullptr;
    std::set<channels::Channel*> pending_;
    std::set<channels::Channel*> temporary_;
};
