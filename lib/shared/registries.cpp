// The shared module's static registries: its message groups and the roots
// of the channel-report statistics.

#include "shared/registries.h"

#include "tools/stat.h"
#include "xlog/messageGroup.h"

namespace shared {

MessageGroup operationsGroup("Operations", "");

}  // namespace shared

namespace shared::internal {

MessageGroup channelFiltersGroup("ChannelFilters", "");
MessageGroup newFeedItemsGroup("NewFeedItems", "");
MessageGroup viewedFeedItemsGroup("ViewedFeedItems", "");
MessageGroup viewedFeedItemCacheGroup("ViewedFeedItemCache", "");
MessageGroup channelFoldersGroup("ChannelFolders", "");
// Switchable, though no statement is written under it.
MessageGroup channelReportUpdatesGroup("ChannelReportUpdates", "");
MessageGroup generateChannelReportStatsGroup("GenerateChannelReportStats", "");
// Switchable, though no statement is written under it.
MessageGroup channelReportExternalCommandGroup("ChannelReportExternalCommand", "");

// Made on first use, so that statistics of other files may hang below them
// whatever the order of initialisation.
tools::ElapsedTimeStat& channelReportsStat() {
    static tools::ElapsedTimeStat root("channelReports", tools::kStatGeneral, nullptr);
    return root;
}

tools::StatGroup& channelReportStats() {
    static tools::StatGroup root("channelReport", nullptr);
    return root;
}

namespace {
// Registers both roots before main.
[[maybe_unused]] const bool rootsMade = (channelReportsStat(), channelReportStats(), true);
}  // namespace

}  // namespace shared::internal

// Referenced by the link step (cmake/RivnoRegistries.cmake), so that this
// file is part of every program that links the module.
extern "C" void rivno_registries_shared() {}
