#pragma once
// The channels module's message groups and its statistics tree
// "channelStats", declared in registries.cpp and made before main. The
// module's code uses these rather than groups of its own: a second group
// of the same name would take the first one's place in the registry. The
// groups NewFeedItems and Operations are the shared module's
// (shared/registries.h).

#include "tools/stat.h"

#include <functional>
#include <string>
#include <string_view>

class MessageGroup;

namespace channels {

// Prefix of the configuration section that holds an application plug-in's
// global settings; the plug-in's script path follows (a plug-in channel's
// is PluginChannelConfig::globalSettingsSection).
inline constexpr std::string_view kAppPluginGlobalSettingsPrefix = "App Plugin Global Settings: ";

extern MessageGroup channelManagerGroup;
extern MessageGroup channelManagerIdleGroup;
extern MessageGroup channelUpdateAgentGroup;
extern MessageGroup channelUpdateAgentDetailGroup;
extern MessageGroup channelStatsGroup;
extern MessageGroup scriptPluginsGroup;
extern MessageGroup scriptPluginInvocationFilesGroup;
extern MessageGroup channelHooksGroup;
extern MessageGroup channelHookInvocationFilesGroup;
extern MessageGroup cachedNextUpdateTimesGroup;
extern MessageGroup localChannelIdsGroup;
extern MessageGroup archiveUpdateRequestsGroup;
extern MessageGroup downloadOfflineContentGroup;
extern MessageGroup channelHouseKeepingGroup;
// Switchable, though nothing is written under it.
extern MessageGroup autoAddNewItemsToWorkpadsGroup;
extern MessageGroup asyncItemContentGroup;
extern MessageGroup zombieAsyncItemContentGroup;
extern MessageGroup searchChannelQueriesGroup;
extern MessageGroup httpCacheControlGroup;

// The root, made on first use so that statistics of other files may hang
// below it whatever the order of initialisation.
tools::StatGroup& channelStats();

extern tools::ElapsedTimeStat channelManagerMainLoopSignalledStat;
extern tools::ElapsedTimeStat channelManagerMainLoopTimeoutStat;
extern tools::ElapsedTimeStat channelUpdateRequestQueueStat;
extern tools::ElapsedTimeStat successfulChannelUpdatesStat;
extern tools::ElapsedTimeStat failedChannelUpdatesStat;
extern tools::ElapsedTimeStat buildChannelQueueStat;
extern tools::ElapsedTimeStat archiveUpdateRequestQueueStat;
extern tools::ElapsedTimeStat updateRssChannelStat;
extern tools::ElapsedTimeStat updateFileChannelStat;
extern tools::ElapsedTimeStat updateSearchChannelStat;
// Groups: one elapsed-time child per plug-in or hook
// (tools::StatGroup::getElapsedTimeStat).
extern tools::StatGroup updatePluginChannelStats;
extern tools::StatGroup updateAppPluginChannelStats;
extern tools::StatGroup channelHookEventStats;
extern tools::ElapsedTimeStat successfulDownloadOfflineFeedItemStat;
extern tools::ElapsedTimeStat failedDownloadOfflineFeedItemStat;
extern tools::ElapsedTimeStat successfulDownloadOfflineImageStat;
extern tools::ElapsedTimeStat failedDownloadOfflineImageStat;
extern tools::ElapsedTimeStat loadChannelsStat;
extern tools::ElapsedTimeStat loadChannelStat;
extern tools::ElapsedTimeStat channelHouseKeepingProcessingStat;
extern tools::ElapsedTimeStat channelHouseKeepingStat;

// The program-wide figures below "rivnoStats" (numbers of channels, feed
// items, folders, reports, filters, workpads, favourites and search agents;
// sizes of the archive, its offline content and the search index). They
// are declared here so that they exist before main; their values come from
// the feed engine, which installs the source when it starts. The source is
// called with the statistic's name; without one every figure is empty.
using RivnoStatSource = std::function<std::string(std::string_view name)>;
void setRivnoStatSource(RivnoStatSource source);
// The time the feed engine started, seconds since 1970 (0 until it sets it).
tools::TimestampStat& feedEngineStartStat();

}  // namespace channels
