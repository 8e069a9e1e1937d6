// The archive analysis: counts, invalid and orphaned rows, broken content
// sequences and orphaned offline copies, read in one transaction that is
// always rolled back; and its report as aligned text or an HTML table.

#include "archive/analyzeResults.h"
#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archive/istring.h"
#include "tools/stat.h"
#include "tools/textUtils.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

// Works in two halves that meet in AnalyzeResults. DatabaseConn::analyzeDatabase opens the
// transaction and lets checkArchiveTables, and through it checkOfflineContent, fill the counters
// and the sets of bad ids. Between the steps progressStep reports to the caller, who can end the
// run by asking to cancel. Later writeText or writeHtml turns the same counters and sets into two
// row tables through buildReport and prints them. The checks that compare rows with the known
// channels run only when the caller passes a channel list.
CProgress::~CProgress() = default;

namespace archive {

// ---------------------------------------------------------------------------
// The report

AnalyzeResults::AnalyzeResults() = default;
AnalyzeResults::~AnalyzeResults() = default;

// One non-empty set in this list is enough to make writeText and writeHtml print the problems
// table even when showProblems is false. The orphaned offline sets are not in the list, so on
// their own they do not bring the table out.
bool AnalyzeResults::hasProblems() const {
    return !invalidItems.empty() || !invalidItemContents.empty() || !invalidItemSummaries.empty() ||
           !invalidItemHistoryRows.empty() || !invalidFeeds.empty() || !orphanedItems.empty() ||
           !orphanedItemContents.empty() || !itemContentSeqErrors.empty() || !orphanedItemSummaries.empty() ||
           !itemSummarySeqErrors.empty() || !orphanedItemHistoryRows.empty() || !orphanedFeeds.empty();
}

// Appends the average per unit in parentheses: a count of 25 with per 10 gives "25 (2.5 ...)",
// where the dots are the translated unit. The ratio is left out when per is 0, which would divide
// by zero, and when the count is 0, where it says nothing.
std::string AnalyzeResults::countText(uint32_t count, uint32_t per, int unitId, bool withRatios) {
    std::string text = std::to_string(count);
    if (withRatios && count != 0 && per != 0) {
        // Both operands are 32 bits wide, so the longest ratio is "4294967295.0", which fits
        // easily.
        char ratio[64];
        std::snprintf(ratio, sizeof ratio, "%.1f", static_cast<double>(count) / static_cast<double>(per));
        text += std::string(" (") + ratio + " " + internal::istring(unitId) + ")";
    }
    return text;
}

// A row without label and value is the mark that both writers turn into a blank line or an empty
// table row, so a real row must have a label.
void AnalyzeResults::addSpacer(std::vector<ReportRow>& table) { table.push_back(ReportRow{}); }

// Ids {3,7,9} give "3,7,9" when detailed is set and "3", their number, when it is not. An empty
// set gives the none text in both modes, so a 0 does not appear here. It is a template because the
// sets differ in the width of their ids.
template <class Ids>
void AnalyzeResults::addSetRow(const std::string& label, const Ids& ids, int noneId, bool detailed) {
    std::string value;
    if (ids.empty()) {
        value = internal::istring(noneId);
    } else if (detailed) {
        std::ostringstream joined;
        bool first = true;
        for (auto id : ids) {
            if (!first) joined << ',';
            joined << id;
            first = false;
        }
        value = joined.str();
    } else {
        value = std::to_string(ids.size());
    }
    problemsTable.push_back(ReportRow{label, value});
}

// Only appends to statsTable and problemsTable, so the writers clear both before they call it;
// otherwise a second report would hold the rows twice. The order of the calls is the order of the
// printed rows.
void AnalyzeResults::buildReport(bool withRatios, bool detailed) {
    auto stat = [&](int labelId, std::string value) {
        statsTable.push_back(ReportRow{internal::istring(labelId), std::move(value)});
    };
    // The channel count carries no ratio because it is itself the divisor for most of the counts
    // below.
    stat(13226, std::to_string(numChannels));
    addSpacer(statsTable);
    stat(13227, countText(numItems, numChannels, 13228, withRatios));
    // Contents and summaries are related to the number of items, not channels: 300 content rows
    // for 200 items show as 1.5.
    stat(13229, countText(numItemContents, numItems, 13230, withRatios));
    stat(13231, countText(numItemSummaries, numItems, 13232, withRatios));
    addSpacer(statsTable);
    stat(13233, countText(numFeeds, numChannels, 13234, withRatios));
    addSpacer(statsTable);
    stat(13235, countText(numItemHistoryRows, numChannels, 13236, withRatios));
    addSpacer(statsTable);
    stat(13237, countText(numOfflineFeedItems, numChannels, 13238, withRatios));
    stat(13239, countText(numOfflineImages, numChannels, 13240, withRatios));
    stat(13241, std::to_string(numOfflineDownloadRequests));

    // None texts by the kind of id a set holds: items, rows, feeds.
    constexpr int kItemsNone = 13253;
    constexpr int kRowsNone = 13254;
    constexpr int kFeedsNone = 13255;
    // The table name is put into the translated message as an argument, so one message serves
    // item_content, item_summary, item_history and feed.
    auto orphaned = [](const std::string& tableName) { return internal::istring(13248).format(tableName); };
    auto seqErrors = [](const std::string& tableName) { return internal::istring(13249).format(tableName); };
    addSetRow(internal::istring(13242), invalidItems, kItemsNone, detailed);
    addSetRow(internal::istring(13243), invalidItemContents, kItemsNone, detailed);
    addSetRow(internal::istring(13244), invalidItemSummaries, kItemsNone, detailed);
    // History rows are collected by _rowid_ and not by an item id, hence the none text for rows.
    addSetRow(internal::istring(13245), invalidItemHistoryRows, kRowsNone, detailed);
    addSpacer(problemsTable);
    addSetRow(internal::istring(13246), invalidFeeds, kFeedsNone, detailed);
    addSpacer(problemsTable);
    addSetRow(internal::istring(13247), orphanedItems, kItemsNone, detailed);
    addSetRow(orphaned(tools::quoteString("item_content")), orphanedItemContents, kItemsNone, detailed);
    addSetRow(seqErrors(tools::quoteString("item_content")), itemContentSeqErrors, kItemsNone, detailed);
    addSetRow(orphaned(tools::quoteString("item_summary")), orphanedItemSummaries, kItemsNone, detailed);
    addSetRow(seqErrors(tools::quoteString("item_summary")), itemSummarySeqErrors, kItemsNone, detailed);
    addSetRow(orphaned("item_history"), orphanedItemHistoryRows, kRowsNone, detailed);
    addSpacer(problemsTable);
    addSetRow(orphaned("feed"), orphanedFeeds, kFeedsNone, detailed);
    addSpacer(problemsTable);
    addSetRow(internal::istring(13250), orphanedOfflineFeedItems, kRowsNone, detailed);
    addSetRow(internal::istring(13251), orphanedOfflineImages, kRowsNone, detailed);
    addSetRow(internal::istring(13252), orphanedOfflineDownloadRequests, kRowsNone, detailed);
}

// Can be called repeatedly on one result, with other switches each time, because the rows are
// rebuilt from the counters and sets on each call.
void AnalyzeResults::writeText(std::ostream& out, bool withRatios, bool showProblems, bool detailed,
                               const std::string& prefix) {
    statsTable.clear();
    problemsTable.clear();
    buildReport(withRatios, detailed);
    // The width is taken over both tables, so the values line up in one column across them. The
    // problems table counts even when it is not printed in the end.
    size_t longest = 0;
    for (const auto* table : {&statsTable, &problemsTable}) {
        for (const ReportRow& row : *table) longest = std::max(longest, row.label.size());
    }
    auto writeRows = [&](const std::vector<ReportRow>& table) {
        for (const ReportRow& row : table) {
            if (row.label.empty()) {
                out << "\n";
                continue;
            }
            std::string label = row.label + ":";
            // With a longest label of 10 the values start after 12 characters: a label of 4
            // becomes 5 with its colon and gets 7 spaces. The longest label itself still gets one
            // space after the colon.
            if (label.size() < longest + 2) label.append(longest + 2 - label.size(), ' ');
            out << prefix << label << row.value << "\n";
        }
    };
    writeRows(statsTable);
    if (showProblems || hasProblems()) {
        out << "\n";
        writeRows(problemsTable);
    }
}

namespace {

// Labels come from translations and could hold markup characters.
std::string htmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each input character is looked at once, so the ampersand of a replacement is not escaped
        // again. Quotes pass unchanged, which is enough for text that stands between tags but not
        // for attribute values. Bytes of multi-byte UTF-8 characters match no case and are copied
        // as they are.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// The attributes text goes into the opening tag as it stands, so the caller has to pass it ready
// formed; only labels and values go through htmlText. An empty text gives a plain opening tag.
void AnalyzeResults::writeHtml(const std::string& attributes, std::ostream& out, bool withRatios, bool showProblems,
                               bool detailed) {
    statsTable.clear();
    problemsTable.clear();
    buildReport(withRatios, detailed);
    out << (attributes.empty() ? std::string("<TABLE>") : "<TABLE " + attributes + ">") << "\n";
    auto writeRows = [&](const std::vector<ReportRow>& table) {
        for (const ReportRow& row : table) {
            if (row.label.empty() && row.value.empty()) {
                out << "<TR><TD colspan='2'></TD></TR>\n";
                continue;
            }
            out << "<TR>\n<TD><B>" << htmlText(row.label) << "</B></TD>\n<TD>" << htmlText(row.value)
                << "</TD>\n</TR>\n";
        }
    };
    writeRows(statsTable);
    if (showProblems || hasProblems()) {
        out << "<TR><TD></TD></TR>\n";
        writeRows(problemsTable);
    }
    out << "</TABLE>\n";
}

// ---------------------------------------------------------------------------
// The analysis

namespace {

// Without a callback a run cannot be cancelled. The progress object lives only for the duration of
// the call, so a callback must not keep the pointer. A cancel becomes an exception that leaves
// analyzeDatabase, and the caller then gets no partial results.
void progressStep(DatabaseConn::ProgressCallback callback, void* callbackData, int messageId) {
    if (!callback) return;
    CSimpleProgress progress{std::string(internal::istring(messageId))};
    bool cancel = false;
    callback(&progress, callbackData, cancel);
    if (cancel) throw Exception(internal::istring(13225));
}

uint32_t countOf(xsqlite::DatabaseConn& conn, const char* sql) {
    xsqlite::PooledStatement select(conn, sql);
    if (!select->fetch()) return 0;
    return select->getColumnUnsignedLongData(0);
}

// Column 0 of every row; a NULL id counts as 0. The channel list, when the
// query has one, is bound as ?1.
template <class Ids>
void collectIds(xsqlite::DatabaseConn& conn, const std::string& sql, Ids& ids, const std::string* channelList) {
    // Starts from an empty set, so ids from an earlier query never mix with the new ones. Rows
    // that yield the same id become one entry.
    ids.clear();
    xsqlite::PooledStatement select(conn, sql);
    if (channelList) select->bindString(1, *channelList);
    while (select->fetch()) {
        using Id = typename Ids::value_type;
        // Sets of 64-bit ids keep the full value, as rowids need. Narrower sets keep the low 32
        // bits, so an id stored as -1 is collected as 4294967295.
        if constexpr (sizeof(Id) == 8) {
            ids.insert(static_cast<Id>(internal::columnInt64(*select, 0)));
        } else {
            ids.insert(static_cast<Id>(internal::columnInt64(*select, 0) & 0xFFFFFFFF));
        }
    }
}

// Parts of one item are expected together, numbered 0, 1, 2, ...
void checkParts(xsqlite::DatabaseConn& conn, const std::string& table, std::set<uint32_t>& orphans,
                std::set<uint32_t>& seqErrors) {
    // A NULL item_id does not satisfy NOT IN while item has rows, so such a part is not listed as
    // an orphan; the check for invalid rows finds it instead.
    collectIds(conn, "SELECT item_id FROM " + table + " WHERE item_id NOT IN ( SELECT item_id FROM item )", orphans,
               nullptr);
    seqErrors.clear();
    // There is no ORDER BY, so the rows are judged in the order in which SQLite returns them. An
    // item whose parts come in two separate runs starts again at 0 in the second run and is
    // reported if that run begins with another number.
    xsqlite::PooledStatement select(conn, "SELECT item_id , seq_no FROM " + table);
    bool first = true;
    uint32_t previousItem = 0;
    int64_t expected = 0;
    while (select->fetch()) {
        const auto itemId = static_cast<uint32_t>(internal::columnInt64(*select, 0) & 0xFFFFFFFF);
        const int64_t seqNo = internal::columnInt64(*select, 1);
        // The first flag is needed because previousItem starts at 0 and a row can have the item id
        // 0 too; without it such a first row would be taken for a continuation and expected to
        // carry number 1.
        if (first || itemId != previousItem) {
            expected = 0;
        } else {
            ++expected;
        }
        // The expected number keeps counting and is not reset to what was found: parts 0, 1, 3 of
        // one item are compared with 0, 1, 2 and the 3 puts the item into the set. Further errors
        // of the same item add nothing.
        if (seqNo != expected) seqErrors.insert(itemId);
        first = false;
        previousItem = itemId;
    }
}

}  // namespace

std::unique_ptr<AnalyzeResults> DatabaseConn::createAnalyzeResults() { return std::make_unique<AnalyzeResults>(); }

// A null channelIds means that the channels are not known, and the checks against them are
// skipped. An empty set is not the same: the checks then run with an empty list.
std::unique_ptr<AnalyzeResults> DatabaseConn::analyzeDatabase(const std::set<uint32_t>* channelIds,
                                                              ProgressCallback callback, void* callbackData) {
    PerformanceLogger logger("Analyze database");
    tools::ElapsedTimeStatTimer timer(&internal::analyzeDatabaseStat, &internal::archiveStatsGroup);
    std::string channelIdsText;
    if (channelIds) {
        for (uint32_t id : *channelIds) {
            if (!channelIdsText.empty()) channelIdsText += ',';
            channelIdsText += std::to_string(id);
        }
    }
    // One transaction so that every query sees one state; nothing is ever
    // committed.
    internal::ScopedTransaction transaction(*mainConn_);
    std::unique_ptr<AnalyzeResults> results = createAnalyzeResults();
    checkArchiveTables(*results, channelIds, channelIdsText, callback, callbackData);
    transaction.rollback();
    return results;
}

void DatabaseConn::checkArchiveTables(AnalyzeResults& results, const std::set<uint32_t>* channelIds,
                                      const std::string& /*channelIdsText*/, ProgressCallback callback,
                                      void* callbackData) {
    xsqlite::DatabaseConn& conn = *mainConn_;
    // The channel list is bound as a JSON array, not written into the text.
    const std::string channelList = channelIds ? jsonIdArray(*channelIds) : std::string();

    progressStep(callback, callbackData, 13218);
    // A channel is counted through its feed rows, so one that has items but no feed does not
    // appear in the number, nor in the ratios based on it.
    results.numChannels = countOf(conn, "SELECT count(*) FROM ( SELECT DISTINCT parent_id FROM feed )");
    results.numItems = countOf(conn, "SELECT count(*) FROM item");
    results.numItemContents = countOf(conn, "SELECT count(*) FROM item_content");
    results.numItemSummaries = countOf(conn, "SELECT count(*) FROM item_summary");
    results.numFeeds = countOf(conn, "SELECT count(*) FROM feed");
    results.numItemHistoryRows = countOf(conn, "SELECT count(*) FROM item_history");

    progressStep(callback, callbackData, 13219);
    // One zero, empty or NULL value in any of the four columns makes the item invalid. The set
    // holds item ids, so all rows whose id is 0 or NULL show up together as the single entry 0.
    collectIds(conn,
               "SELECT item_id FROM item WHERE item_id = 0 OR item_id IS NULL OR secondary_item_id = '' OR "
               "secondary_item_id IS NULL OR time_created = 0 OR time_created IS NULL OR item_fingerprint = '' OR "
               "item_fingerprint IS NULL",
               results.invalidItems, nullptr);
    collectIds(conn,
               "SELECT item_id FROM item_content WHERE item_id = 0 OR item_id IS NULL OR seq_no < 0 OR seq_no IS NULL",
               results.invalidItemContents, nullptr);
    collectIds(conn,
               "SELECT item_id FROM item_summary WHERE item_id = 0 OR item_id IS NULL OR seq_no < 0 OR seq_no IS NULL",
               results.invalidItemSummaries, nullptr);
    // The rows are named by _rowid_, because the item id that identifies rows in the other tables
    // is not part of this check.
    collectIds(conn,
               "SELECT _rowid_ FROM item_history WHERE secondary_item_id = '' OR secondary_item_id IS NULL OR "
               "item_fingerprint = '' OR item_fingerprint IS NULL OR time_created = 0 OR time_created IS NULL",
               results.invalidItemHistoryRows, nullptr);

    progressStep(callback, callbackData, 13220);
    collectIds(
        conn,
        "SELECT feed_id FROM feed WHERE feed_id = 0 OR feed_id IS NULL OR time_created = 0 OR time_created IS NULL",
        results.invalidFeeds, nullptr);

    if (channelIds) {
        progressStep(callback, callbackData, 13219);
        collectIds(conn, "SELECT item_id FROM item WHERE parent_id NOT IN ( SELECT value FROM json_each( ?1 ) )",
                   results.orphanedItems, &channelList);
    }

    progressStep(callback, callbackData, 13221);
    checkParts(conn, "item_content", results.orphanedItemContents, results.itemContentSeqErrors);
    progressStep(callback, callbackData, 13222);
    checkParts(conn, "item_summary", results.orphanedItemSummaries, results.itemSummarySeqErrors);

    // Without a channel list these sets stay empty, and the report then shows the same none text
    // as for a check that found nothing.
    if (channelIds) {
        progressStep(callback, callbackData, 13223);
        collectIds(conn,
                   "SELECT _rowid_ FROM item_history WHERE parent_id NOT IN ( SELECT value FROM json_each( ?1 ) )",
                   results.orphanedItemHistoryRows, &channelList);
        progressStep(callback, callbackData, 13220);
        collectIds(conn, "SELECT feed_id FROM feed WHERE parent_id NOT IN ( SELECT value FROM json_each( ?1 ) )",
                   results.orphanedFeeds, &channelList);
    }

    checkOfflineContent(results, channelIds, callback, callbackData);
}

// The counts are taken on every run, but the orphan checks only when a channel list was given,
// although they compare with the item table and not with the list itself.
void DatabaseConn::checkOfflineContent(AnalyzeResults& results, const std::set<uint32_t>* channelIds,
                                       ProgressCallback callback, void* callbackData) {
    xsqlite::DatabaseConn& conn = *mainConn_;
    progressStep(callback, callbackData, 13224);
    // One table holds both kinds of offline copies, told apart by offline_content_type: 1 goes to
    // the feed item figures, 2 to the image figures. The orphan queries below must use the same
    // values.
    results.numOfflineFeedItems = countOf(conn, "SELECT count(*) FROM offline_content WHERE offline_content_type=1");
    results.numOfflineImages = countOf(conn, "SELECT count(*) FROM offline_content WHERE offline_content_type=2");
    results.numOfflineDownloadRequests = countOf(conn, "SELECT count(*) FROM offline_content_download_queue");
    if (!channelIds) return;
    // Collects rowids and not item ids, so two orphaned rows that refer to the same missing item
    // count as two.
    collectIds(conn,
               "SELECT _rowid_ FROM offline_content WHERE offline_content_type=1 AND item_id NOT IN ( SELECT item_id "
               "FROM item )",
               results.orphanedOfflineFeedItems, nullptr);
    collectIds(conn,
               "SELECT _rowid_ FROM offline_content WHERE offline_content_type=2 AND item_id NOT IN ( SELECT item_id "
               "FROM item )",
               results.orphanedOfflineImages, nullptr);
    collectIds(conn,
               "SELECT _rowid_ FROM offline_content_download_queue WHERE item_id NOT IN ( SELECT item_id FROM item )",
               results.orphanedOfflineDownloadRequests, nullptr);
}

}  // namespace archive
