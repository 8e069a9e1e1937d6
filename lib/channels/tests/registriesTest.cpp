// The message groups, statistics and defaults of the modules linked into
// this program, checked against the program's whole list: each present,
// spelt as listed, declared once and switched off until settings switch
// it, and no group that the list does not name.

#include "channels/channelConfig.h"
#include "channels/registries.h"
#include "misc/textRenderings.h"
#include "net/internetConn.h"
#include "net/url.h"
#include "shared/registries.h"
#include "testing/registeredGroups.h"
#include "tools/path.h"
#include "tools/stat.h"
#include "xlog/messageGroup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Marks of the modules' registries: present when the module is linked in.
#define MODULE_MARK(module) extern "C" void rivno_registries_##module() __attribute__((weak));
// Each use declares a function whose address is taken but which is not called here. The weak
// attribute lets the program link without a definition, and the address is then null. With an
// ordinary declaration an absent module would be a link error, because the table below takes the
// address of each mark.
MODULE_MARK(ui)
MODULE_MARK(tools)
MODULE_MARK(win32tools)
MODULE_MARK(shared)
MODULE_MARK(net)
MODULE_MARK(channels)
MODULE_MARK(rss)
MODULE_MARK(archive)
MODULE_MARK(archive2)
MODULE_MARK(download)
MODULE_MARK(search)
MODULE_MARK(sync)
MODULE_MARK(jobs)
MODULE_MARK(config)
MODULE_MARK(feedEngine)
MODULE_MARK(python)
#undef MODULE_MARK

struct ModuleGroups {
    // Printed in failure messages, and looked up in kAlwaysLinked when the mark is null. It need
    // not be unique: "shared" has two rows, and both are checked.
    const char* module;
    // Null when the module is not linked in; ignored for the modules below
    // this one that have no registries of their own (always linked).
    void (*mark)();
    // Spelt exactly as the module declares them, since the test compares the registered name
    // letter by letter. Comparisons between whole sets use the lower-case form instead.
    std::vector<std::string> groups;
};

// The program's whole list, per module in order of declaration. Only the
// modules linked into this program are checked; the others must declare
// theirs when they come.
const std::vector<ModuleGroups> kModuleGroups = {
    {"ui",
     &rivno_registries_ui,
     {"ChannelEvents", "JobEvents", "SearchEvents", "DownloadEvents", "FeedEngineEvents", "NotificationRequestQueue",
      "UiEvents", "Startup", "Shutdown", "ChannelHookCallbacks", "MyChannelsUpdateChannel", "MyChannelsSorting",
      "MyChannelsSearchAgents", "AutoDiscovery", "AppHtmlViewEventTasks", "UserTool", "UserToolCheckResults",
      "HiddenDownloadedFiles", "ESyncImport", "ESyncExport", "FindLanguagePacks", "AsyncChannelSummaryPageLoad",
      "NewChannelWizard", "SetFocus", "GetAuthDetails", "InitChildComboBoxes", "SystemTrayMenu_MeasureItem",
      "SystemTrayMenu_DrawItem"}},
    {"i18n", nullptr, {"AutoLoadResourceBundles", "IndexedResourceBundleStrings", "IstringGuards"}},
    {"tools", &rivno_registries_tools, {"WorkerThread", "ExtnReg", "FileCache"}},
    {"win32tools", &rivno_registries_win32tools, {"CrashRpt"}},
    {"shared",
     &rivno_registries_shared,
     {"ChannelFilters", "NewFeedItems", "ViewedFeedItems", "ViewedFeedItemCache", "ChannelFolders",
      "ChannelReportUpdates", "GenerateChannelReportStats", "ChannelReportExternalCommand"}},
    {"net",
     &rivno_registries_net,
     {"HttpActivity", "HttpHeaders", "FtpActivity", "IsConnected", "AsyncHttp", "AsyncHttpAutoRetry",
      "WininetCallbacks", "HttpServer", "HttpServerCompression"}},
    {"channels",
     &rivno_registries_channels,
     {"ChannelManager", "ChannelManagerIdle", "ChannelUpdateAgent", "ChannelUpdateAgentDetail", "ChannelStats",
      "ScriptPlugins", "ScriptPluginInvocationFiles", "ChannelHooks", "ChannelHookInvocationFiles",
      "CachedNextUpdateTimes", "LocalChannelIds", "ArchiveUpdateRequests", "DownloadOfflineContent",
      "ChannelHouseKeeping", "AutoAddNewItemsToWorkpads", "AsyncItemContent", "ZombieAsyncItemContent",
      "SearchChannelQueries", "HttpCacheControl"}},
    {"rss", &rivno_registries_rss, {"ItemContentFilterProcessing", "ItemContentFilterMatches"}},
    {"archive",
     &rivno_registries_archive,
     {"SaveFeeds", "SaveItems", "NewFeedAnalysis", "BlobDataEncoding", "LoadFeedItemsForParent",
      "GetFeedItemIdsForParent", "LoadFeeds", "LoadItems", "BlobDataDecoding", "DeleteContentForParent",
      "DeleteOldItemRevisions", "DeleteOldItemHistory", "GetItemHistoryForSync", "ImportItemHistoryForSync",
      "DbAccessControl", "ArchivePerformance", "ArchiveStats", "MetadataModules", "FeedItemCache",
      "FeedItemLifeCycle", "FeedItemCacheLockLifeCycle"}},
    {"archive2", &rivno_registries_archive2, {"SyncViewedFeedItems", "ArchiveDbCache"}},
    {"download", &rivno_registries_download, {"DownloadManager", "DownloadManagerRequests", "DownloadManagerHouseKeeping"}},
    {"search",
     &rivno_registries_search,
     {"SearchPerformance", "SearchIndexStats", "SearchQueries", "SearchResults", "RunSearchAgents",
      "SearchAgentQueries", "ProcessSearchAgentResults", "SearchAgentResults", "GetSearchAgentScoresForItemId",
      "SearchDll", "SearchResultsFilter", "SearchResultsHighlightedContent", "ExternalFileQueryStrings",
      "SearchResultsCache"}},
    {"sync",
     &rivno_registries_sync,
     {"SyncSave", "SyncLoad", "SyncLoadDetail", "SyncNewFeedItems", "SyncLastFeeds", "DisabledSyncActions"}},
    {"jobs", &rivno_registries_jobs, {"JobManager", "JobManagerIdleProcessing", "Jobs", "DownloadUrlJob", "FtpUploadJob"}},
    {"xsqlite",
     nullptr,
     {"SqliteTrace", "SqlTrace", "DumpSqlRows", "SqlTransactions", "PooledStatements", "BindParameters",
      "SqliteConnLifeCycle", "DbConnCache"}},
    {"config", &rivno_registries_config, {"ConfigStats", "ConfigDeferSave", "ConfigDelayedSave"}},
    {"users", nullptr, {"GetAllUsers", "GetAllUsersRegistry"}},
    {"feedEngine",
     &rivno_registries_feedEngine,
     {"FeedEngineStartup", "FeedEngineShutdown", "ViewedFeedItemsWorkerThread", "LaunchRequestHandler",
      "LaunchRequestHandlerPostData", "LaunchRequestHandlerResponse", "LocalPortListener",
      "LocalPortListenerPostData", "LocalPortListenerHtmlFixup", "DownloadProxy", "DownloadProxyResponses",
      "ImageBlacklist", "WineChecks"}},
    {"python", &rivno_registries_python, {"Tandrel", "TandrelProgress"}},
    // Written by the channel, download and report modules; the shared
    // module declares it.
    {"shared", &rivno_registries_shared, {"Operations"}},
};

// The rows of the table whose mark is written as nullptr. A new row without a mark has to be named
// here too: otherwise linked() takes it for absent and its groups are counted in the total but not
// looked up.
const std::set<std::string> kAlwaysLinked = {"i18n", "xsqlite", "users"};

// For "i18n" the mark is null but the set holds the name, so the result is true. For "ui" without
// its registry the weak mark is null and the set gives 0, so the row is skipped.
bool linked(const ModuleGroups& module) { return module.mark != nullptr || kAlwaysLinked.count(module.module); }

// Groups of the linked modules that are theirs alone and not on the list.
const std::set<std::string> kUnlistedGroups = {"externalcommand", "languagepacks"};

// Brings a listed name to the form of the keys that registeredGroupNames() returns. The cast to
// unsigned char is needed because tolower is undefined for negative values other than EOF, which a
// plain char can hold.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Works in both directions: the first loop goes from the list to the registry, the last one from
// the registry back to the list. Neither alone would do, as the first misses extra groups and the
// last misses absent ones.
TEST(Registries, EveryListedGroupAndNothingElse) {
    const std::map<std::string, int> counts = testing_support::registeredGroupNames();
    std::set<std::string> listed;
    size_t total = 0;
    for (const ModuleGroups& module : kModuleGroups) {
        total += module.groups.size();
        for (const std::string& name : module.groups) {
            // Done before the check for linked modules, so the set holds the names of the whole
            // program. The size check below and the search for unknown groups depend on that.
            listed.insert(lower(name));
            if (!linked(module)) continue;
            // Found by name first and compared exactly afterwards, so a difference in case is
            // reported as a spelling error even where the lookup accepts it.
            const MessageGroup* group = MessageGroup::findByName(name);
            if (group == nullptr) {
                // Records the failure and goes on with the next name, so that one run shows all
                // the missing groups. The continue also keeps the null pointer from being used
                // below.
                ADD_FAILURE() << module.module << ": " << name << " is missing";
                continue;
            }
            // The remaining checks use EXPECT, so a misspelt group is still tested for its switch
            // and its number of declarations.
            EXPECT_EQ(group->name(), name) << module.module << ": spelt differently";
            EXPECT_FALSE(group->enabled()) << name;
            // A name without an entry counts as 0, where at() alone would throw and end the test.
            // The comparison with 1 therefore fails for 0 as well as for 2.
            EXPECT_EQ(counts.count(lower(name)) ? counts.at(lower(name)) : 0, 1) << name << " is declared more than once";
        }
    }
    // The total counts each entry, linked or not, while the set merges equal names, also those
    // that differ just in case. If one name replaced another by mistake, the total would stay 153
    // and the set would shrink to 152. Adding a group to the list means raising both numbers.
    EXPECT_EQ(total, 153u);
    EXPECT_EQ(listed.size(), 153u) << "the list holds a name twice";
    // The names here are lower case already, so they are looked up as they are. A group of a
    // module that is not linked would pass too, because the set covers the whole list.
    for (const auto& [name, count] : counts)
        EXPECT_TRUE(listed.count(name) || kUnlistedGroups.count(name)) << name << " is not a group of the program";
}

// One line per statistic, depth first with children in name order:
// "path kind categories". The groups whose children are made while the
// program runs (one per plug-in, hook or report) are not descended into.
void describe(const tools::Stat& stat, std::vector<std::string>& out) {
    // The first cast that succeeds decides the letter. A statistic of another class gets "?",
    // which shows up as a differing line in the comparison instead of stopping the walk.
    const char* kind = dynamic_cast<const tools::StatGroup*>(&stat)         ? "G"
                       : dynamic_cast<const tools::ElapsedTimeStat*>(&stat) ? "E"
                       : dynamic_cast<const tools::ProxyStat*>(&stat)       ? "P"
                       : dynamic_cast<const tools::TimestampStat*>(&stat)   ? "T"
                                                                            : "?";
    // Added before the children are visited, so a parent's line precedes theirs. A statistic with
    // category mask 32 at /configStore/deferredSave becomes "/configStore/deferredSave E 32".
    out.push_back(stat.path() + " " + kind + " " + std::to_string(stat.categories()));
    // Stops at groups below a root, after their own line is written. So /channelStats is opened,
    // but /channelStats/updatePluginChannel is a single line whatever ran before. Other kinds are
    // opened at any depth, as with loadChannels and its child loadChannel.
    if (kind[0] == 'G' && stat.parent() != nullptr) return;
    // Sorts the children by name, which makes the lines independent of the order of registration.
    // If two siblings had the same name, emplace would keep the first and the second would not be
    // described.
    std::map<std::string, tools::Stat*> children;
    for (tools::Stat* child : stat.children()) children.emplace(child->name(), child);
    for (const auto& [name, child] : children) describe(*child, out);
}

// Compares the trees of five named roots as text. Other roots may exist without failing the test.
TEST(Registries, StatisticsTrees) {
    std::set<tools::Stat*> roots;
    tools::Stat::getRootStats(roots);
    // The set of roots is ordered by pointer, which can change from run to run, so they are keyed
    // by name before use.
    std::map<std::string, tools::Stat*> byName;
    for (tools::Stat* root : roots) byName.emplace(root->name(), root);
    std::vector<std::string> lines;
    // The order of these names fixes the order of the expected lines. It has to match the list
    // below if a root is added.
    for (const char* name : {"channelReports", "channelReport", "channelStats", "configStore", "rivnoStats"}) {
        // Must end the test rather than just record the failure: operator[] would insert a null
        // pointer for an absent root, and the next line would dereference it.
        ASSERT_TRUE(byName.count(name)) << name;
        describe(*byName[name], lines);
    }
    const std::vector<std::string> expected = {
        "/channelReports E 1",
        "/channelReport G 0",
        "/channelStats G 0",
        "/channelStats/archiveUpdateRequestQueue E 2",
        "/channelStats/buildChannelQueue E 2",
        "/channelStats/channelHookEvent G 0",
        "/channelStats/channelHouseKeepingProcessing E 9",
        "/channelStats/channelHouseKeepingProcessing/channelHouseKeeping E 9",
        "/channelStats/channelManagerMainLoopSignalled E 2",
        "/channelStats/channelManagerMainLoopTimeout E 2",
        "/channelStats/channelUpdateRequestQueue E 2",
        "/channelStats/failedChannelUpdates E 1",
        "/channelStats/failedDownloadOfflineFeedItem E 1",
        "/channelStats/failedDownloadOfflineImage E 1",
        "/channelStats/loadChannels E 1",
        "/channelStats/loadChannels/loadChannel E 2",
        "/channelStats/successfulChannelUpdates E 1",
        "/channelStats/successfulDownloadOfflineFeedItem E 1",
        "/channelStats/successfulDownloadOfflineImage E 1",
        "/channelStats/updateAppPluginChannel G 0",
        "/channelStats/updateFileChannel E 1",
        "/channelStats/updatePluginChannel G 0",
        "/channelStats/updateRssChannel E 1",
        "/channelStats/updateSearchChannel E 1",
        "/configStore G 0",
        "/configStore/deferredSave E 32",
        "/configStore/loadConfigStore E 32",
        "/configStore/saveConfigStore E 32",
        "/rivnoStats G 0",
        "/rivnoStats/archiveDatabaseContentSize P 1",
        "/rivnoStats/archiveDatabaseOfflineContentSize P 1",
        "/rivnoStats/feedEngineStart T 1",
        "/rivnoStats/nChannelFavorites P 1",
        "/rivnoStats/nChannelFilters P 1",
        "/rivnoStats/nChannelFolders P 1",
        "/rivnoStats/nChannelReports P 1",
        "/rivnoStats/nChannels P 1",
        "/rivnoStats/nFeedItems P 1",
        "/rivnoStats/nSearchAgents P 1",
        "/rivnoStats/nWorkpads P 1",
        "/rivnoStats/searchIndexSize P 1",
    };
    // Compares order and length as well as text, so a statistic that is added, removed, moved, or
    // given another kind or category mask fails here until the list follows.
    EXPECT_EQ(lines, expected);
    // The archive's tree has its own test; here only that it is linked in.
    EXPECT_NE(tools::Stat::findByPath("/archiveStats/loadFeed/loadFeedItems/loadFeedItem"), nullptr);
}

// Reads two statistics before and after a source is installed, to show that the value is asked for
// at the time of the report and not kept from registration.
TEST(Registries, ProgramFiguresComeFromTheInstalledSource) {
    const tools::Stat* channels = tools::Stat::findByPath("/rivnoStats/nChannels");
    const tools::Stat* index = tools::Stat::findByPath("/rivnoStats/searchIndexSize");
    ASSERT_NE(channels, nullptr);
    ASSERT_NE(index, nullptr);
    tools::StatReport report;
    channels->report(report);
    // The report holds one pair of empty strings, not zero entries. This needs the source to be
    // unset when the test starts.
    EXPECT_EQ(report, (tools::StatReport{{"", ""}})) << "no source: empty";

    // Echoes the requested name in brackets, so the report proves which name each statistic passes
    // on. The view is turned into a string first, because a string_view cannot be joined to a
    // literal with + here.
    channels::setRivnoStatSource([](std::string_view name) { return "[" + std::string(name) + "]"; });
    // Each call of report() adds to what is there. Without the clear, the empty pair from above
    // would stay in front of the two new ones.
    report.clear();
    channels->report(report);
    index->report(report);
    // The source is set for the whole process, so it is taken away again before other tests can
    // meet it.
    channels::setRivnoStatSource(nullptr);
    EXPECT_EQ(report, (tools::StatReport{{"", "[nChannels]"}, {"", "[searchIndexSize]"}}));

    // Holds while nothing in the process has set the start time, so a test that sets it must put 0
    // back.
    EXPECT_EQ(channels::feedEngineStartStat().getValue(), 0);
}

// Pins texts and settings that other parts take as given before any configuration is applied. A
// test that changes the net settings has to restore them, or this one depends on the order of the
// run.
TEST(Registries, ModuleDefaults) {
    EXPECT_EQ(misc::strftimeValidChars, "aAbBcdHIjmMpSUwWxXyYzZ%");
    EXPECT_EQ(net::effectiveUserAgent(), "Rivno/3.4.1");
    // From here on the variable hides the namespace of the same name, yet
    // net::kAppPluginServerPrefix below still compiles: a name before :: is looked up among
    // namespaces and types, not variables.
    const net::NetSettings net = net::getNetSettings();
    EXPECT_EQ(net.httpVersion, "HTTP/1.0");
    EXPECT_EQ(net.defaultAcceptEncoding, "gzip");
    EXPECT_EQ(net::kAppPluginServerPrefix, "http://{%APP-PLUGIN-SERVER%}/");
    EXPECT_EQ(channels::kAppPluginGlobalSettingsPrefix, "App Plugin Global Settings: ");
    // The section name holds the path with backslashes, also for a path given with slashes:
    // /opt/p.py becomes \opt\p.py. Each backslash is doubled in the literal. Settings stored under
    // such a name are found again only if this form stays the same.
    EXPECT_EQ(channels::PluginChannelConfig::globalSettingsSection(tools::FilePath("/opt/p.py")),
              "Channel Plugin Global Settings: \\opt\\p.py");
}

}  // namespace
