// The archive module's static registries: the message groups that no other
// file of the module declares, and the statistics tree "archiveStats".
// Everything here is made during static initialisation and registers
// itself by name; the root is made on first use, so statistics of other
// files may hang below it whatever the order of initialisation.

#include "tools/stat.h"
#include "xlog/messageGroup.h"

namespace archive::internal {

// These are plain namespace-scope objects, so within this file they are built from top to bottom,
// while their order relative to objects of other files is open. Code that runs during another
// file's static initialisation therefore cannot count on a group being there yet.
MessageGroup saveFeedsGroup("SaveFeeds", "");
MessageGroup saveItemsGroup("SaveItems", "");
MessageGroup newFeedAnalysisGroup("NewFeedAnalysis", "");
MessageGroup blobDataEncodingGroup("BlobDataEncoding", "");
MessageGroup loadFeedItemsForParentGroup("LoadFeedItemsForParent", "");
MessageGroup getFeedItemIdsForParentGroup("GetFeedItemIdsForParent", "");
MessageGroup loadFeedsGroup("LoadFeeds", "");
MessageGroup loadItemsGroup("LoadItems", "");
MessageGroup blobDataDecodingGroup("BlobDataDecoding", "");
MessageGroup deleteContentForParentGroup("DeleteContentForParent", "");
MessageGroup deleteOldItemRevisionsGroup("DeleteOldItemRevisions", "");
MessageGroup deleteOldItemHistoryGroup("DeleteOldItemHistory", "");
MessageGroup getItemHistoryForSyncGroup("GetItemHistoryForSync", "");
MessageGroup importItemHistoryForSyncGroup("ImportItemHistoryForSync", "");
// The access control tests capture the log under exactly this name, so a change here has to be
// made there as well.
MessageGroup dbAccessControlGroup("DbAccessControl", "");
MessageGroup archivePerformanceGroup("ArchivePerformance", "");
// A message group for log lines, separate from the statistics root below, whose name differs only
// in its first letter.
MessageGroup archiveStatsGroup("ArchiveStats", "");
// MetadataModules and FeedItemLifeCycle are declared beside their code.
MessageGroup feedItemCacheGroup("FeedItemCache", "");
MessageGroup feedItemCacheLockLifeCycleGroup("FeedItemCacheLockLifeCycle", "");

// The root is a function-local static: the first call builds it, and concurrent first calls are
// safe by the language rules. Statistics must take their parent from this function, not from a
// namespace-scope object, which might not be constructed yet when another file needs it.
tools::StatGroup& archiveStats() {
    static tools::StatGroup root("archiveStats", nullptr);
    return root;
}

using tools::ElapsedTimeStat;
using tools::kStatChk;
using tools::kStatGeneral;
using tools::kStatInternal;
using tools::kStatSync;

// Evaluating the parent argument builds the root before this constructor runs. The root is thus
// complete before each statistic below it and is destroyed after them at exit.
ElapsedTimeStat getNewItemsStat("getNewItems", kStatInternal, &archiveStats());
ElapsedTimeStat preloadNewItemsStat("preloadNewItems", kStatInternal, &archiveStats());
ElapsedTimeStat saveNewItemsStat("saveNewItems", kStatInternal, &archiveStats());
ElapsedTimeStat loadWorkpadItemsStat("loadWorkpadItems", kStatGeneral, &archiveStats());
ElapsedTimeStat getViewedItemsStat("getViewedItems", kStatInternal, &archiveStats());
// The statistics whose names end in ForSync carry kStatSync instead of the kStatInternal of most
// neighbours; a new one of that kind should follow suit.
ElapsedTimeStat getWorkpadItemsForSyncStat("getWorkpadItemsForSync", kStatSync, &archiveStats());
ElapsedTimeStat importWorkpadItemsForSyncStat("importWorkpadItemsForSync", kStatSync, &archiveStats());
ElapsedTimeStat vacuumDatabaseStat("vacuumDatabase", kStatInternal, &archiveStats());
ElapsedTimeStat analyzeDatabaseStat("analyzeDatabase", kStatInternal, &archiveStats());
ElapsedTimeStat findLastFeedForParentStat("findLastFeedForParent", kStatInternal, &archiveStats());
ElapsedTimeStat loadLastFeedForParentStat("loadLastFeedForParent", kStatInternal, &archiveStats());
ElapsedTimeStat loadLastFeedMetadataForParentStat("loadLastFeedMetadataForParent", kStatInternal, &archiveStats());
ElapsedTimeStat loadLastFeedMetadataForAllParentsStat("loadLastFeedMetadataForAllParents", kStatInternal,
                                                      &archiveStats());
ElapsedTimeStat getFeedItemIdsForParentStat("getFeedItemIdsForParent", kStatInternal, &archiveStats());
ElapsedTimeStat getItemRevisionsStat("getItemRevisions", kStatInternal, &archiveStats());
ElapsedTimeStat getLatestItemRevisionsStat("getLatestItemRevisions", kStatInternal, &archiveStats());
// The three deletion statistics share kStatChk.
ElapsedTimeStat deleteOldItemRevisionsStat("deleteOldItemRevisions", kStatChk, &archiveStats());
ElapsedTimeStat deleteContentForParentStat("deleteContentForParent", kStatChk, &archiveStats());
ElapsedTimeStat deleteOldItemHistoryStat("deleteOldItemHistory", kStatChk, &archiveStats());
ElapsedTimeStat getItemHistoryForSyncStat("getItemHistoryForSync", kStatSync, &archiveStats());
ElapsedTimeStat importItemHistoryForSyncStat("importItemHistoryForSync", kStatSync, &archiveStats());
ElapsedTimeStat countUnviewedItemsStat("countUnviewedItems", kStatInternal, &archiveStats());
// Top of a nested tree: saveFeed holds newFeedAnalysis (with checkItemHistory and
// getDuplicateItems) and saveFeedItems (with saveFeedItem). Each child takes its parent's address,
// so a parent has to stay above its children here to be constructed first.
ElapsedTimeStat saveFeedStat("saveFeed", kStatGeneral, &archiveStats());
ElapsedTimeStat newFeedAnalysisStat("newFeedAnalysis", kStatInternal, &saveFeedStat);
ElapsedTimeStat checkItemHistoryStat("checkItemHistory", kStatInternal, &newFeedAnalysisStat);
ElapsedTimeStat getDuplicateItemsStat("getDuplicateItems", kStatInternal, &newFeedAnalysisStat);
ElapsedTimeStat saveFeedItemsStat("saveFeedItems", kStatInternal, &saveFeedStat);
// The level is set per statistic and not inherited: this one is kStatGeneral although its parent
// is kStatInternal.
ElapsedTimeStat saveFeedItemStat("saveFeedItem", kStatGeneral, &saveFeedItemsStat);
// The loading side is a simple chain: loadFeed, then loadFeedItems, then loadFeedItem.
ElapsedTimeStat loadFeedStat("loadFeed", kStatInternal, &archiveStats());
ElapsedTimeStat loadFeedItemsStat("loadFeedItems", kStatInternal, &loadFeedStat);
ElapsedTimeStat loadFeedItemStat("loadFeedItem", kStatGeneral, &loadFeedItemsStat);

}  // namespace archive::internal

// Referenced by the link step (cmake/RivnoRegistries.cmake), so that this
// file is part of every program that links the module.
extern "C" void rivno_registries_archive() {}
