/*
 * Adds the viewed rows of the per-user file to the archive analysis. createAnalyzeResults makes
 * the result type that checkArchiveTables looks for; the check lets the base class do its part,
 * then fills in the count and the sets, and buildReport puts them below the base's rows. A report
 * built before the check shows a zero count and empty sets. Orphaned rows are reported but leave
 * hasProblems unchanged.
 */
#include "archive2/archiveAnalyzeResults.h"

#include "archive/exception.h"
#include "archive/istring.h"
#include "archive2/archiveDb.h"
#include "archive2/istring.h"
#include "tools/numberText.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <cstdio>

namespace archive2 {

namespace {

// Without detail the text is the number of ids, 0 included. With it the ids come in the set's
// ascending order, so 12, 3 and 7 give "3,7,12", and an empty set gets a text of its own instead
// of a blank.
std::string setValue(const std::set<int32_t>& ids, bool detailed) {
    if (!detailed) return tools::formatWithThousands(static_cast<unsigned>(ids.size()));
    if (ids.empty()) return archive::internal::istring(13255);
    std::string text;
    for (int32_t id : ids) {
        if (!text.empty()) text += ',';
        text += std::to_string(id);
    }
    return text;
}

void fill(xsqlite::DatabaseConn& conn, const std::string& sql, std::set<int32_t>& out) {
    out.clear();
    xsqlite::Statement select(sql, &conn);
    while (select.fetch()) out.insert(select.getColumnIntData(0));
}

}  // namespace

ArchiveAnalyzeResults::ArchiveAnalyzeResults() = default;
ArchiveAnalyzeResults::~ArchiveAnalyzeResults() = default;

bool ArchiveAnalyzeResults::hasProblems() const {
    return archive::AnalyzeResults::hasProblems() || !invalidViewedItemRows.empty();
}

void ArchiveAnalyzeResults::buildReport(bool withRatios, bool detailed) {
    archive::AnalyzeResults::buildReport(withRatios, detailed);
    statsTable.push_back({});
    std::string value = tools::formatWithThousands(viewedItemCount);
    // Without channels there is nothing to divide by. 1500 viewed items in 40 channels give 37.5.
    if (withRatios && viewedItemCount != 0 && numChannels != 0) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.1f", static_cast<double>(viewedItemCount) / numChannels);
        value += std::string(" (") + ratio + " " + internal::istring(12108) + ")";
    }
    statsTable.push_back({internal::istring(12107), value});
    problemsTable.push_back({});
    problemsTable.push_back({internal::istring(12109), setValue(invalidViewedItemRows, detailed)});
    problemsTable.push_back({internal::istring(12110), setValue(orphanedViewedItems, detailed)});
}

std::unique_ptr<archive::AnalyzeResults> ArchiveDb::createAnalyzeResults() {
    return std::make_unique<ArchiveAnalyzeResults>();
}

void ArchiveDb::checkArchiveTables(archive::AnalyzeResults& results, const std::set<uint32_t>* channelIds,
                                   const std::string& channelIdsText, ProgressCallback callback, void* callbackData) {
    archive::DatabaseConn::checkArchiveTables(results, channelIds, channelIdsText, callback, callbackData);
    // Results of another type get the base checks only.
    auto* own = dynamic_cast<ArchiveAnalyzeResults*>(&results);
    if (!own) return;
    userConn_->queryULong("SELECT count(*) FROM viewed_items", own->viewedItemCount);
    // Asked once, before the row queries: a cancel leaves by exception, with the count already
    // set.
    if (callback) {
        CSimpleProgress progress{std::string(internal::istring(12105))};
        bool cancel = false;
        callback(&progress, callbackData, cancel);
        if (cancel) throw archive::Exception(archive::internal::istring(13225));
    }
    // Rows without an item id can only be named by their rowid.
    fill(*userConn_, "SELECT _rowid_ FROM viewed_items WHERE item_id IS NULL", own->invalidViewedItemRows);
    if (channelIds)
        fill(*joinedConn_, "SELECT item_id FROM viewed_items WHERE item_id NOT IN ( SELECT item_id FROM item )",
             own->orphanedViewedItems);
}

}  // namespace archive2
