// The channels module's static registries: its message groups, the
// statistics tree "channelStats", and the program-wide figures below
// "rivnoStats". Everything here is made during static initialisation and
// registers itself by name.

#include "channels/registries.h"

#include "xlog/messageGroup.h"

#include <mutex>

namespace channels {

MessageGroup channelManagerGroup("ChannelManager", "");
MessageGroup channelManagerIdleGroup("ChannelManagerIdle", "");
MessageGroup channelUpdateAgentGroup("ChannelUpdateAgent", "");
MessageGroup channelUpdateAgentDetailGroup("ChannelUpdateAgentDetail", "");
MessageGroup channelStatsGroup("ChannelStats", "");
// PluginChannel::fetchFeed writes the script's command line under this group, and the contents of
// the invocation file under the next one, so each can be switched on separately.
MessageGroup scriptPluginsGroup("ScriptPlugins", "");
MessageGroup scriptPluginInvocationFilesGroup("ScriptPluginInvocationFiles", "");
MessageGroup channelHooksGroup("ChannelHooks", "");
MessageGroup channelHookInvocationFilesGroup("ChannelHookInvocationFiles", "");
MessageGroup cachedNextUpdateTimesGroup("CachedNextUpdateTimes", "");
MessageGroup localChannelIdsGroup("LocalChannelIds", "");
MessageGroup archiveUpdateRequestsGroup("ArchiveUpdateRequests", "");
MessageGroup downloadOfflineContentGroup("DownloadOfflineContent", "");
MessageGroup channelHouseKeepingGroup("ChannelHouseKeeping", "");
MessageGroup autoAddNewItemsToWorkpadsGroup("AutoAddNewItemsToWorkpads", "");
MessageGroup asyncItemContentGroup("AsyncItemContent", "");
MessageGroup zombieAsyncItemContentGroup("ZombieAsyncItemContent", "");
MessageGroup searchChannelQueriesGroup("SearchChannelQueries", "");
MessageGroup httpCacheControlGroup("HttpCacheControl", "");

// The static is built by the first call, so the definitions below can pass its address whichever
// file is initialised first. Because it is complete before those statistics are, it is also
// destroyed after them.
tools::StatGroup& channelStats() {
    static tools::StatGroup root("channelStats", nullptr);
    return root;
}

using tools::ElapsedTimeStat;
using tools::kStatChk;
using tools::kStatGeneral;
using tools::kStatInternal;

// Within one file, objects are initialised in the order they are defined. A statistic that serves
// as parent must therefore stand above its children.
ElapsedTimeStat channelManagerMainLoopSignalledStat("channelManagerMainLoopSignalled", kStatInternal,
                                                    &channelStats());
ElapsedTimeStat channelManagerMainLoopTimeoutStat("channelManagerMainLoopTimeout", kStatInternal, &channelStats());
ElapsedTimeStat channelUpdateRequestQueueStat("channelUpdateRequestQueue", kStatInternal, &channelStats());
ElapsedTimeStat successfulChannelUpdatesStat("successfulChannelUpdates", kStatGeneral, &channelStats());
ElapsedTimeStat failedChannelUpdatesStat("failedChannelUpdates", kStatGeneral, &channelStats());
ElapsedTimeStat buildChannelQueueStat("buildChannelQueue", kStatInternal, &channelStats());
ElapsedTimeStat archiveUpdateRequestQueueStat("archiveUpdateRequestQueue", kStatInternal, &channelStats());
ElapsedTimeStat updateRssChannelStat("updateRssChannel", kStatGeneral, &channelStats());
ElapsedTimeStat updateFileChannelStat("updateFileChannel", kStatGeneral, &channelStats());
ElapsedTimeStat updateSearchChannelStat("updateSearchChannel", kStatGeneral, &channelStats());
// A group rather than a single timer: fetchFeed asks it for a child keyed by the script's path, so
// each plug-in script gets its own timing.
tools::StatGroup updatePluginChannelStats("updatePluginChannel", &channelStats());
tools::StatGroup updateAppPluginChannelStats("updateAppPluginChannel", &channelStats());
tools::StatGroup channelHookEventStats("channelHookEvent", &channelStats());
ElapsedTimeStat successfulDownloadOfflineFeedItemStat("successfulDownloadOfflineFeedItem", kStatGeneral,
                                                      &channelStats());
ElapsedTimeStat failedDownloadOfflineFeedItemStat("failedDownloadOfflineFeedItem", kStatGeneral, &channelStats());
ElapsedTimeStat successfulDownloadOfflineImageStat("successfulDownloadOfflineImage", kStatGeneral, &channelStats());
ElapsedTimeStat failedDownloadOfflineImageStat("failedDownloadOfflineImage", kStatGeneral, &channelStats());
ElapsedTimeStat loadChannelsStat("loadChannels", kStatGeneral, &channelStats());
// Hangs below loadChannelsStat, not the root, so the time for single channels appears under that
// of the whole load. Moving it above its parent would hand over an object not yet constructed.
ElapsedTimeStat loadChannelStat("loadChannel", kStatInternal, &loadChannelsStat);
ElapsedTimeStat channelHouseKeepingProcessingStat("channelHouseKeepingProcessing", kStatGeneral | kStatChk,
                                                  &channelStats());
// Another nested pair: the parent is the processing statistic just above, which has to stay first.
ElapsedTimeStat channelHouseKeepingStat("channelHouseKeeping", kStatGeneral | kStatChk,
                                        &channelHouseKeepingProcessingStat);

// ---- rivnoStats

namespace {

// A function-local static, so that a source can be installed or a figure read even while other
// files are still being initialised.
std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}
// Callers must hold sourceMutex() while they use the returned reference; the function itself takes
// no lock.
RivnoStatSource& sourceSlot() {
    static RivnoStatSource source;
    return source;
}

// The source is copied out, so that a figure that takes long (a count in
// the archive) does not hold up a new source being installed.
std::string figure(std::string_view name) {
    RivnoStatSource source;
    {
        std::lock_guard<std::mutex> guard(sourceMutex());
        source = sourceSlot();
    }
    // Calling an empty std::function would throw, so a figure asked for before a source is
    // installed yields an empty string. The call runs outside the lock, so the source must cope
    // with several threads asking at once.
    return source ? source(name) : std::string();
}

// A proxy's value function is a plain function: one per figure.
template <const char* Name>
std::string figureOf() {
    return figure(Name);
}

// Named arrays because a string literal cannot be a template argument, whereas an array with
// static storage can. The text is also what the source receives, so changing one here means
// changing the source that answers to it.
constexpr char kChannels[] = "nChannels";
constexpr char kFeedItems[] = "nFeedItems";
constexpr char kChannelFolders[] = "nChannelFolders";
constexpr char kChannelReports[] = "nChannelReports";
constexpr char kChannelFilters[] = "nChannelFilters";
constexpr char kWorkpads[] = "nWorkpads";
constexpr char kChannelFavorites[] = "nChannelFavorites";
constexpr char kSearchAgents[] = "nSearchAgents";
constexpr char kContentSize[] = "archiveDatabaseContentSize";
constexpr char kOfflineContentSize[] = "archiveDatabaseOfflineContentSize";
constexpr char kSearchIndexSize[] = "searchIndexSize";

// The constant appears twice and both must agree: the first names the statistic, the second picks
// the figure. Reading nChannels runs figureOf<kChannels>, which asks the source for "nChannels".
tools::ProxyStat channelsStat(kChannels, &figureOf<kChannels>);
tools::ProxyStat feedItemsStat(kFeedItems, &figureOf<kFeedItems>);
tools::ProxyStat channelFoldersStat(kChannelFolders, &figureOf<kChannelFolders>);
tools::ProxyStat channelReportsStat(kChannelReports, &figureOf<kChannelReports>);
tools::ProxyStat channelFiltersStat(kChannelFilters, &figureOf<kChannelFilters>);
tools::ProxyStat workpadsStat(kWorkpads, &figureOf<kWorkpads>);
tools::ProxyStat channelFavoritesStat(kChannelFavorites, &figureOf<kChannelFavorites>);
tools::ProxyStat searchAgentsStat(kSearchAgents, &figureOf<kSearchAgents>);
tools::ProxyStat contentSizeStat(kContentSize, &figureOf<kContentSize>);
tools::ProxyStat offlineContentSizeStat(kOfflineContentSize, &figureOf<kOfflineContentSize>);
tools::ProxyStat searchIndexSizeStat(kSearchIndexSize, &figureOf<kSearchIndexSize>);

// The reference is there for its initialiser: calling the accessor during static initialisation
// creates the statistic, which would otherwise appear only once somebody asked for it.
[[maybe_unused]] tools::TimestampStat& feedEngineStartMade = feedEngineStartStat();

}  // namespace

// Replaces the source for later reads only. A figure already being computed goes on with its own
// copy of the old source, so whatever that one refers to must outlive such calls. Passing an empty
// function makes the figures empty again.
void setRivnoStatSource(RivnoStatSource source) {
    std::lock_guard<std::mutex> guard(sourceMutex());
    sourceSlot() = std::move(source);
}

// Sits directly below the root group of the tools module, not below channelStats. The same object
// is returned on each call, so a time set through one reference is seen through the others.
tools::TimestampStat& feedEngineStartStat() {
    static tools::TimestampStat stat("feedEngineStart", kStatGeneral, &tools::rootStatGroup());
    return stat;
}

}  // namespace channels

// Referenced by the link step (cmake/RivnoModule.cmake), so that this file
// is part of every program that links the module.
extern "C" void rivno_registries_channels() {}
