/*
 * Produces a channel's feed by running its stored query over the search index and rendering the
 * results through a template. fetchFeed copies the settings it needs, runs the query, sets up the
 * template processor and hands the rendered text to the update request as its last step, so an
 * exception on the way leaves the request without feed data from here. Two process-wide defaults,
 * a template and a description format, fill in for channels that set none.
 */
#include "channels/searchChannel.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channelManager.h"
#include "channels/channelUpdateReq.h"
#include "channels/exception.h"
#include "channels/generalOptionsSource.h"
#include "channels/istring.h"
#include "channels/registries.h"
#include "channels/searchResultsTemplateProcessor.h"
#include "search/index.h"
#include "search/indexSettings.h"
#include "shared/basicOptions.h"
#include "tools/stat.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <mutex>
#include <sstream>

namespace channels {

namespace {

std::mutex defaultsLock;
// Constructed on first use, so it does not depend on the order in which static objects are
// initialized. Callers hold defaultsLock while they use the reference.
tools::FilePath& defaultTemplate() {
    static tools::FilePath path;
    return path;
}
// A single number needs no lock, so this one is atomic and stays outside defaultsLock.
std::atomic<int32_t> defaultFormat{1};

}  // namespace

SearchChannel::SearchChannel(ChannelManager* manager) : Channel(manager), config_(this) {}
SearchChannel::~SearchChannel() = default;

void SearchChannel::setDefaultFeedTemplate(const tools::FilePath& path) {
    std::lock_guard<std::mutex> lock(defaultsLock);
    defaultTemplate() = path;
}

tools::FilePath SearchChannel::getDefaultFeedTemplate() {
    std::lock_guard<std::mutex> lock(defaultsLock);
    // The return value is copied before the lock is released, so a later set cannot change it
    // under the caller.
    return defaultTemplate();
}

void SearchChannel::setDefaultDescriptionFormat(int32_t format) { defaultFormat = format; }
int32_t SearchChannel::getDefaultDescriptionFormat() { return defaultFormat.load(); }

void SearchChannel::fetchFeed(ChannelUpdateReq& request) {
    tools::FilePath templatePath = config_.getFeedTemplateFilename();
    if (templatePath.isEmpty()) templatePath = getDefaultFeedTemplate();
    tools::ElapsedTimeStatTimer timing(&updateSearchChannelStat, &channelStatsGroup);
    search::Query query;
    uint32_t maxResults;
    float cutoff;
    int32_t format;
    {
        // One shared lock covers the four reads, so they belong to the same state of the
        // configuration. It is released before the query runs, and a slow search does not hold up
        // a change of the settings.
        CThreadSafetyExSharedLock guard(&config_.getLock());
        query = config_.getQuery();
        maxResults = config_.getMaxResults();
        cutoff = config_.getScoreCutoff();
        format = config_.getDescriptionFormat();
    }
    // The dump reads the local copy of the query, so it needs no configuration lock.
    if (searchChannelQueriesGroup.enabled()) {
        xlog::Statement statement(&searchChannelQueriesGroup, __FILE__, __LINE__);
        statement.stream() << "Running search channel query:\n";
        query.dump(statement.stream(), "  ");
        statement.stream() << std::flush;
    }
    ChannelManager* manager = getChannelManager();
    search::Index* index = manager ? manager->getSearchIndex() : nullptr;
    // A missing manager also gives a null index, so past this check manager can be used without
    // another test.
    if (!index) throw Exception(internal::istring(11722));
    std::unique_ptr<search::SearchResultList> results;
    try {
        results = index->executeQuery(query, 0, 3, maxResults, cutoff, std::string(), std::string());
    } catch (const std::exception& e) {
        // Logged here and rethrown unchanged: the caller still sees the original exception type.
        XLOG_ALWAYS() << "Search channel query failed: " << e.what() << std::endl;
        throw;
    }
    const tools::FilePath archivePath = manager->getArchiveDatabasePath();
    // With no archive path set the processor gets a null database.
    archive2::ArchiveDb* db = archivePath.isEmpty() ? nullptr : archive2::getArchiveDb(archivePath);
    SearchResultsTemplateProcessor processor(query, *results, search::indexSettings().searchImpl, nullptr, 0, manager,
                                             db);
    processor.setSearchChannel(this);
    SearchDescriptionFormat description;
    // For example, -1 with the default still at 1 gives 1, while a channel's own 0 stays 0.
    description.format = format == -1 ? getDefaultDescriptionFormat() : format;
    // Without general options the word limits keep the values SearchDescriptionFormat starts with.
    if (shared::BasicOptions* options = getGeneralOptions()) {
        description.minWords = options->getFeedItemDescriptionExcerptMinWords();
        description.maxWords = options->getFeedItemDescriptionExcerptMaxWords();
    }
    processor.setDescriptionFormat(description);
    std::ostringstream out;
    processor.render(templatePath, out);
    const std::string text = out.str();
    // The vector holds exactly the rendered bytes, with no terminating null.
    request.setFeedData(std::vector<char>(text.begin(), text.end()));
}

}  // namespace channels
