#pragma once
// The archive analysis with the per-user file's findings: how many items
// are marked viewed, viewed rows without an item id, and viewed rows whose
// item is gone (reported, not counted as a problem).

#include "archive/analyzeResults.h"

#include <cstdint>
#include <set>

namespace archive2 {

class ArchiveAnalyzeResults : public archive::AnalyzeResults {
public:
    ArchiveAnalyzeResults();
    ~ArchiveAnalyzeResults() override;

    bool hasProblems() const override;
    void buildReport(bool withRatios, bool detailed) override;

    uint32_t viewedItemCount = 0;
    std::set<int32_t> invalidViewedItemRows;
    std::set<int32_t> orphanedViewedItems;
};

}  // namespace archive2
