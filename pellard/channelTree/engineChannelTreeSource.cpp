/*
 * Answers a channel tree's questions about channels and folders by forwarding them to the running
 * feed engine, the global options and the channel objects. The channel manager is looked up afresh
 * for each list, count or search, and its absence gives an empty, zero, false or null answer.
 * Calls that take a channel use the pointer directly, so apart from isValidChannel() they need a
 * live channel from the caller. The state kept between calls is pending_, the channels whose
 * unviewed count has been asked of the archive worker: unviewedCount() adds to it, and onCounted()
 * must be called when a count arrives so that a later one can be queued.
 */
#include "pellard/channelTree/engineChannelTreeSource.h"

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
#include "shared/channelFilter.h"
#include "shared/channelFolders.h"
#include "tools/displayNames.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <atomic>

namespace {

// Null while the engine has no channel manager, so callers test the result before using it. It is
// not cached, because the manager can come and go during the life of the source.
channels::ChannelManager* manager() { return feedEngine::FeedEngine::instance().getChannelManager(); }

}  // namespace

EngineChannelTreeSource::EngineChannelTreeSource() = default;

EngineChannelTreeSource::~EngineChannelTreeSource() = default;

// Ends the wait for this channel. If its cached count is dropped later, unviewedCount() can queue
// a new request; with the entry left in place it would go on returning 0 without asking.
void EngineChannelTreeSource::onCounted(channels::Channel* channel) { pending_.erase(channel); }

shared::ChannelFolders* EngineChannelTreeSource::folders() {
    // The engine's folder tree while it runs; before and after, the
    // options' own (the engine's pointer outlives the options it was given).
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    // The manager is what tells whether the engine runs; its folder pointer alone is no sign of
    // that, so it is asked for only after this test. A null folder pointer also falls through to
    // the options.
    if (engine.getChannelManager())
        if (shared::ChannelFolders* engineFolders = engine.getChannelFolders()) return engineFolders;
    return &options::GlobalOptions::instance().channelFolders();
}

bool EngineChannelTreeSource::isRunning() {
    channels::ChannelManager* m = manager();
    return m && m->isActive();
}

// A failure is shown to the user here and reported as false, so the caller need not show the
// exception text again.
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

// The null tests come first, so a null channel or a stopped engine gives false without reaching
// the manager.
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
    // The URL is read only when the channel has one; otherwise the caller gets an empty string.
    return channel->hasFeedUrl() ? channel->getFeedUrl().toString() : std::string();
}

std::string EngineChannelTreeSource::homeUrl(channels::Channel* channel) {
    return channel->getConfig().getHomeUrl().toString();
}

std::set<std::string> EngineChannelTreeSource::folderIds(channels::Channel* channel) {
    const channels::ChannelSettings& settings = channel->getSettings();
    // The set is returned by value, and that result is complete before the guard releases the
    // lock, so the caller can walk it without holding anything.
    CThreadSafetyExSharedLock guard(&settings.getLock());
    return settings.getChannelFolderSet();
}

void EngineChannelTreeSource::setFolderIds(channels::Channel* channel, const std::set<std::string>& ids) {
    channel->getSettings().setChannelFolders(ids);
}

bool EngineChannelTreeSource::saveChannel(channels::Channel* channel) {
    try {
        channel->save(true);
        return true;
    } catch (const std::exception& e) {
        // Unlike saveFolders(), this shows no message box: the failure goes to the log, and the
        // caller learns of it from the result.
        XLOG_ALWAYS() << "Can't save channel " << shortName(channel) << ": " << e.what() << std::endl;
        return false;
    }
}

void EngineChannelTreeSource::renameChannel(channels::Channel* channel, const std::string& name) {
    channels::ChannelConfig& config = channel->getConfig();
    // The exclusive lock covers reading, changing and storing the display info as one step.
    // Released in between, a change made by another thread could be overwritten with the older
    // copy.
    CThreadSafetyExLock guard(&config.getLock());
    // Starting from the current info keeps its other fields; only the name is replaced.
    channels::ChannelDisplayInfo info = config.getPreferredDisplayInfo();
    info.displayName = tools::TextVal(name, tools::textValText);
    config.setPreferredInfo(info);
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

// Returns the cached count, or 0 while it is unknown, so 0 does not prove that everything has been
// viewed. A cached 7 returns 7. A cached -1 queues one request and returns 0, and a second call
// before onCounted() finds the channel in pending_ and returns 0 without queuing another.
int32_t EngineChannelTreeSource::unviewedCount(channels::Channel* channel) {
    const int32_t cached = channels::getChannelDesktopSettings(*channel).getCachedUnviewedCount();
    if (cached >= 0) return cached;
    // Never counted here: the worker counts, and until it has the tree
    // shows no count.
    if (!pending_.count(channel)) {
        // Entered before the request is queued, so that a completion reported straight away finds
        // the entry to remove. A refused request takes it out again, which lets the next call
        // retry.
        pending_.insert(channel);
        if (!feedEngine::ArchiveDbWorkerThread::instance().queueRequest(
                std::make_unique<feedEngine::CountUnviewedFeedItemsArchiveDbRequest>(channel)))
            pending_.erase(channel);
    }
    return 0;
}

// Forces a new count. Both steps before the last call matter: a cached value of 0 or more would
// make unviewedCount() return at once, and an entry left in pending_ would keep it from queuing.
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
    // The tree from folders() is handed over, so folder conditions are judged against the same
    // folders that the rest of this source reports.
    return filter.passes(target, errorModeChannelsPass, folders());
}

// The e-sync dialogs that load channel stores come later; until then no
// temporary channel is made.
channels::Channel* EngineChannelTreeSource::createTemporaryChannel(const std::string&, const std::string&,
                                                                   const std::string&, const std::string&) {
    // Callers must be ready for null here; destroyTemporaryChannel() accordingly has nothing to
    // release.
    return nullptr;
}

void EngineChannelTreeSource::destroyTemporaryChannel(channels::Channel*) {}
