#pragma once
// The answer of stats: the user's counts of channels, items, reports,
// filters, folders, workpads, favourites and search agents, when the
// engine started and how long it has run, and the sizes of the databases
// and the search index. The figures are copied once, so one answer's
// numbers agree with each other.

#include "feedEngine/httpApiTemplateProcessor.h"

#include <map>
#include <string>

namespace feedEngine::internal {

class RivnoStatsTemplateProcessor : public HttpApiTemplateProcessor {
public:
    using Snapshot = std::map<std::string, std::string>;

    // The engine's figures now.
    RivnoStatsTemplateProcessor();
    // Given figures (a name it lacks reads as empty text).
    explicit RivnoStatsTemplateProcessor(Snapshot snapshot);
    ~RivnoStatsTemplateProcessor() override;

    // The figure's text, empty when the snapshot lacks it.
    std::string stat(const std::string& name) const;

    // The engine's figures with the time it started ("feedEngineStart").
    static Snapshot takeSnapshot();

private:
    Snapshot snapshot_;
};

}  // namespace feedEngine::internal
