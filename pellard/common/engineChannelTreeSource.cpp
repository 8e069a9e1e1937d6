#include "pellard/common/engineChannelTreeSource.h"

#include "archive/feed.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/shell/uiHandler.h"
#include "search/searchAgent.h"
#include "shared/channelDesktopSettings.h"
#include "shared/channelFilter.h"
#include "shared/channelFolders.h"
#include "tools/displayNames.h"
#include "uiLib/messageSink.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <atomic>

namespace {

channels::ChannelManager* manager() { return feedEngine::FeedEngine::instance().getChannelManager(); }

MessageGroup& searchTrace() {
    static MessageGroup* group = MessageGroup::findByName("SearchAgentResults");
    static MessageGroup fallback("Search (channel tree)", "");
    return group ? *group : fallback;
}

bool stopping() { return uiLib::MessageBus::instance().isShuttingDown(); }

// The caller holds the search manager's lock (shared).
std::vector<std::string> analyseChannel(search::SearchManager& search, channels::Channel* channel, IMainWindow* main) {
    MessageGroup& trace = searchTrace();
    XLOG(trace) << "Analyzing results for " << channels::getShortChannelName(channel, false) << ":" << std::endl;
    if (search.getAgents().empty()) {
        XLOG(trace) << "- No search agents are defined." << std::endl;
        return {};
    }
    // The items the channel presents: its open window's list, else what its
    // presentation mode and window select in the archive.
    std::vector<uint32_t> ids;
    loadChannelFeedItems(main ? &main->mainProgram() : nullptr, std::to_string(channel->getLocalChannelId()),
                         channels::getChannelDesktopSettings(*channel), ids);
    if (ids.empty()) {
        XLOG(trace) << "- This channel is not currently showing any items." << std::endl;
        return {};
    }
    const std::vector<search::SearchAgent*> ranked =
        rankSearchAgents(ids, [&](uint32_t id) { return search.getAgentScoresForItem(id); });
    std::vector<std::string> names;
    if (ranked.empty()) return names;
    XLOG(trace) << "- Final search agent table for this channel:" << std::endl;
    for (search::SearchAgent* agent : ranked) {
        names.push_back(agent->formatName(false, 0));
        XLOG(trace) << "  - " << names.back() << std::endl;
    }
    return names;
}

}  // namespace

std::vector<search::SearchAgent*> rankSearchAgents(
    const std::vector<uint32_t>& itemIds, const std::function<const search::AgentScoreList*(uint32_t)>& scoresOf) {
    std::map<search::SearchAgent*, float> cumulative;
    for (uint32_t id : itemIds)
        if (const search::AgentScoreList* scores = scoresOf(id))
            for (const search::AgentScore& score : *scores)
                if (score.agent) cumulative[score.agent] += score.score;
    std::vector<std::pair<search::SearchAgent*, float>> table(cumulative.begin(), cumulative.end());
    // Stable: equal scores keep the table's order.
    std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<search::SearchAgent*> ranked;
    ranked.reserve(table.size());
    for (const auto& [agent, score] : table) ranked.push_back(agent);
    return ranked;
}

std::vector<std::string> EngineChannelTreeSource::matchingSearchAgents(channels::Channel* channel) {
    search::SearchManager* search = feedEngine::FeedEngine::instance().getSearchManager();
    if (!search || !channel) return {};
    CThreadSafetyExSharedLock guard(&search->getLock());
    // A channel the last run found nothing of has no match to find: its
    // items are not read (channel updates ask here on the GUI thread).
    if (search->getChannelsWithResults().count(static_cast<int32_t>(channel->getLocalChannelId())) == 0) return {};
    return analyseChannel(*search, channel, main_);
}

bool EngineChannelTreeSource::analyseSearchAgentResults(std::map<channels::Channel*, std::vector<std::string>>& table) {
    table.clear();
    search::SearchManager* search = feedEngine::FeedEngine::instance().getSearchManager();
    if (!search) return false;
    MessageGroup& trace = searchTrace();
    XLOG(trace) << "--- Analyzing search agent results for My Channels ---" << std::endl;
    {
        CThreadSafetyExSharedLock guard(&search->getLock());
        for (int32_t id : search->getChannelsWithResults()) {
            channels::ChannelManager* channels = manager();
            if (!channels || stopping()) return false;
            channels::Channel* channel = channels->findChannelByLocalChannelId(static_cast<uint32_t>(id));
            // A deleted channel may wait for the archive worker to take it
            // out of the manager.
            if (!channel || channel->isDeleted()) continue;
            std::vector<std::string> names = analyseChannel(*search, channel, main_);
            if (!names.empty()) table[channel] = std::move(names);
        }
    }
    XLOG(trace) << "--- Finished analyzing search agent results for My Channels ---" << std::endl;
    return true;
}

EngineChannelTreeSource::EngineChannelTreeSource(IMainWindow* main) : main_(main) {}

EngineChannelTreeSource::~EngineChannelTreeSource() = default;

void EngineChannelTreeSource::onCounted(channels::Channel* channel) { pending_.erase(channel); }

shared::ChannelFolders* EngineChannelTreeSource::folders() {
    // The engine's folder tree while it runs; before and after, the
    // options' own (the engine's pointer outlives the options it was given).
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    if (engine.getChannelManager())
        if (shared::ChannelFolders* engineFolders = engine.getChannelFolders()) return engineFolders;
    return &options::GlobalOptions::instance().channelFolders();
}

bool EngineChannelTreeSource::isRunning() {
    // A manager whose updates are suspended (while sync data loads) runs
    // with all its channels: a tree built then shows them.
    channels::ChannelManager* m = manager();
    if (!m) return false;
    const int32_t state = m->getState();
    return state == channels::ChannelManager::ACTIVE || state == channels::ChannelManager::SUSPENDING ||
           state == channels::ChannelManager::SUSPENDED;
}

bool EngineChannelTreeSource::saveFolders() {
    try {
        options::GlobalOptions::instance().channelFolders().save(true);
        return true;
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what());
        return false;
    }
}

std::vector<channels::Channel*> EngineChannelTreeSource::allChannels() {
    channels::ChannelManager* m = manager();
    return m ? m->getChannels() : std::vector<channels::Channel*>();
}

size_t EngineChannelTreeSource::channelCount() {
    channels::ChannelManager* m = manager();
    return m ? m->getChannelCount() : 0;
}

bool EngineChannelTreeSource::isValidChannel(const channels::Channel* channel) {
    channels::ChannelManager* m = manager();
    return channel && m && m->isValidChannel(channel);
}

channels::Channel* EngineChannelTreeSource::findChannelByGuid(const std::string& guid) {
    channels::ChannelManager* m = manager();
    return m ? m->findChannelByGuid(guid) : nullptr;
}

std::string EngineChannelTreeSource::displayName(channels::Channel* channel) {
    return channel->getDisplayName(tools::DisplayNameMode::shortened, false, -1).asText();
}

std::string EngineChannelTreeSource::shortName(channels::Channel* channel) {
    return channels::getShortChannelName(channel, false);
}

std::string EngineChannelTreeSource::channelGuid(channels::Channel* channel) { return channel->getChannelGuid(); }

std::string EngineChannelTreeSource::feedUrl(channels::Channel* channel) {
    return channel->hasFeedUrl() ? channel->getFeedUrl().toString() : std::string();
}

std::string EngineChannelTreeSource::homeUrl(channels::Channel* channel) {
    return channel->getConfig().getHomeUrl().toString();
}

std::set<std::string> EngineChannelTreeSource::folderIds(channels::Channel* channel) {
    const channels::ChannelSettings& settings = channel->getSettings();
    CThreadSafetyExSharedLock guard(&settings.getLock());
    return settings.getChannelFolderSet();
}

void EngineChannelTreeSource::visitFolderIds(channels::Channel* channel,
                                             const std::function<void(const std::string&)>& visit) {
    const channels::ChannelSettings& settings = channel->getSettings();
    CThreadSafetyExSharedLock guard(&settings.getLock());
    for (const std::string& id : settings.getChannelFolderSet()) visit(id);
}

void EngineChannelTreeSource::setFolderIds(channels::Channel* channel, const std::set<std::string>& ids) {
    channel->getSettings().setChannelFolders(ids);
}

bool EngineChannelTreeSource::saveChannel(channels::Channel* channel) {
    try {
        channel->save(true);
        return true;
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't save channel " << shortName(channel) << ": " << e.what() << std::endl;
        return false;
    }
}

void EngineChannelTreeSource::renameChannel(channels::Channel* channel, const std::string& name) {
    {
        channels::ChannelConfig& config = channel->getConfig();
        CThreadSafetyExLock guard(&config.getLock());
        channels::ChannelDisplayInfo info = config.getPreferredDisplayInfo();
        info.displayName = tools::TextVal(name, tools::textValText);
        config.setPreferredInfo(info);
    }
    // The channel's window and the caption bar show the name too: told as
    // the property sheet tells them, they take the new one at once.
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->fireChannelConfigChanged(channel);
}

bool EngineChannelTreeSource::isDeleted(channels::Channel* channel) { return channel->isDeleted(); }
bool EngineChannelTreeSource::isInErrorMode(channels::Channel* channel) { return channel->getState().isInErrorMode(); }
bool EngineChannelTreeSource::hasNewContent(channels::Channel* channel) {
    return channels::getChannelDesktopSettings(*channel).hasNewContent();
}
void EngineChannelTreeSource::clearNewContentFlag(channels::Channel* channel) {
    channels::getChannelDesktopSettings(*channel).clearNewContentFlag();
}
bool EngineChannelTreeSource::lastUpdateUserRequested(channels::Channel* channel) {
    return channel->getState().wasLastUpdateUserRequested();
}
bool EngineChannelTreeSource::isAutoUpdateEnabled(channels::Channel* channel) {
    return channel->getSettings().isAutoUpdateEnabled();
}

int32_t EngineChannelTreeSource::unviewedCount(channels::Channel* channel) {
    const int32_t cached = channels::getChannelDesktopSettings(*channel).getCachedUnviewedCount();
    if (cached >= 0) return cached;
    // Never counted here: the worker counts, and until it has the tree
    // shows no count.
    if (!pending_.count(channel)) {
        pending_.insert(channel);
        if (!feedEngine::ArchiveDbWorkerThread::instance().queueRequest(
                std::make_unique<feedEngine::CountUnviewedFeedItemsArchiveDbRequest>(channel)))
            pending_.erase(channel);
    }
    return 0;
}

void EngineChannelTreeSource::requestUnviewedCount(channels::Channel* channel) {
    channels::getChannelDesktopSettings(*channel).clearCachedUnviewedCount();
    pending_.erase(channel);
    unviewedCount(channel);
}

void EngineChannelTreeSource::requestUpdate(channels::Channel* channel) {
    // Flag 8: as the user's "update all channels" of a folder asks.
    channel->requestUpdate(8, nullptr);
}

int64_t EngineChannelTreeSource::lastFetchTime(channels::Channel* channel) {
    return channel->getState().getLastFetchTime();
}
int64_t EngineChannelTreeSource::lastNewItemTime(channels::Channel* channel) {
    return channels::getChannelDesktopSettings(*channel).getLastNewItemTime();
}

bool EngineChannelTreeSource::passes(channels::Channel* channel, const shared::ChannelFilter& filter,
                                     bool errorModeChannelsPass) {
    const channels::ChannelFilterTarget target(*channel);
    return filter.passes(target, errorModeChannelsPass, folders());
}

// The e-sync dialogs that load channel stores come later; until then no
// temporary channel is made.
channels::Channel* EngineChannelTreeSource::createTemporaryChannel(const std::string&, const std::string&,
                                                                   const std::string&, const std::string&) {
    return nullptr;
}

void EngineChannelTreeSource::destroyTemporaryChannel(channels::Channel*) {}
