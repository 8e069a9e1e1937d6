#pragma once
// The findings of an archive analysis: row counts of every table, rows
// with missing key fields, rows of channels that no longer exist, content
// parts without their item or with broken sequence numbers, and offline
// copies of deleted items; rendered as aligned text or as an HTML table.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The progress record that the analysis hands its callback before each
// step: only a message here. The administration program's progress windows
// take it as it is, so the core needs nothing of the user interface.
class CProgress {
public:
    virtual ~CProgress();
    const std::string& getMessage() const { return message_; }

protected:
    explicit CProgress(std::string message) : message_(std::move(message)) {}

private:
    std::string message_;
};

class CSimpleProgress : public CProgress {
public:
    explicit CSimpleProgress(std::string message) : CProgress(std::move(message)) {}
};

namespace archive {

class AnalyzeResults {
public:
    AnalyzeResults();
    virtual ~AnalyzeResults();
    AnalyzeResults(const AnalyzeResults&) = delete;
    AnalyzeResults& operator=(const AnalyzeResults&) = delete;

    // True when any set from invalidItems to orphanedFeeds holds an id
    // (the offline sets do not count).
    virtual bool hasProblems() const;
    // Appends the rows of both tables.
    virtual void buildReport(bool withRatios, bool detailed);

    void writeText(std::ostream& out, bool withRatios, bool showProblems, bool detailed, const std::string& prefix);
    void writeHtml(const std::string& attributes, std::ostream& out, bool withRatios, bool showProblems, bool detailed);

    uint32_t numChannels = 0;
    uint32_t numItems = 0;
    uint32_t numItemContents = 0;
    uint32_t numItemSummaries = 0;
    uint32_t numFeeds = 0;
    uint32_t numItemHistoryRows = 0;
    uint32_t numOfflineFeedItems = 0;
    uint32_t numOfflineImages = 0;
    uint32_t numOfflineDownloadRequests = 0;

    std::set<uint32_t> invalidItems;
    std::set<uint32_t> invalidItemContents;
    std::set<uint32_t> invalidItemSummaries;
    std::set<int64_t> invalidItemHistoryRows;
    std::set<uint32_t> invalidFeeds;
    std::set<uint32_t> orphanedItems;
    std::set<uint32_t> orphanedItemContents;
    std::set<uint32_t> itemContentSeqErrors;
    std::set<uint32_t> orphanedItemSummaries;
    std::set<uint32_t> itemSummarySeqErrors;
    std::set<int64_t> orphanedItemHistoryRows;
    std::set<uint32_t> orphanedFeeds;
    std::set<int64_t> orphanedOfflineFeedItems;
    std::set<int64_t> orphanedOfflineImages;
    std::set<int64_t> orphanedOfflineDownloadRequests;

    // A row with both texts empty is a spacer.
    struct ReportRow {
        std::string label;
        std::string value;
    };
    std::vector<ReportRow> statsTable;
    std::vector<ReportRow> problemsTable;

protected:
    // "count", or "count (a/b unit)" with ratios when both are non-zero.
    static std::string countText(uint32_t count, uint32_t per, int unitId, bool withRatios);
    static void addSpacer(std::vector<ReportRow>& table);
    // The size, the ids with detailed, or the set kind's "None".
    template <class Ids>
    void addSetRow(const std::string& label, const Ids& ids, int noneId, bool detailed);
};

}  // namespace archive
