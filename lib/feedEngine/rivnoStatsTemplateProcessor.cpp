/*
 * Answers a statistics template from one copied set of figures. The constructor stores the plain
 * counts as ready parameters, while the entries of kParams are worked out when a template asks for
 * them, since their text depends on the arguments given there. Both read the copy through stat(),
 * so a missing figure becomes empty text. The queue length and the current time are the two values
 * taken from outside the copy.
 */
#include "feedEngine/rivnoStatsTemplateProcessor.h"

#include "channels/channelManager.h"
#include "channels/registries.h"
#include "feedEngine/feedEngine.h"
#include "templateProcessor/valueFormats.h"
#include "tools/stat.h"

#include <climits>
#include <cstdlib>
#include <ctime>

namespace feedEngine::internal {

namespace {

using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;
using tools::TextVal;

// The cast is unchecked. It holds because kParams is local to this file and is handed over only by
// this class's own constructor.
const RivnoStatsTemplateProcessor& self(const TemplateProcessor& p) {
    return static_cast<const RivnoStatsTemplateProcessor&>(p);
}

bool put(TextVal& v, std::string text) {
    v = HttpApiTemplateProcessor::text(std::move(text));
    return true;
}

// Accepts a decimal number only if it fills the text to its end: "1200" gives 1200, while "" and
// "12x" return false and leave out untouched.
bool readSeconds(const std::string& text, int64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (!end || *end != '\0') return false;
    out = value;
    return true;
}

// Each entry pairs a parameter name with the function that formats it, and the null pair ends the
// table, so new entries go before it.
const templateProcessor::BuiltinParam kParams[] = {
    {"SESSION-TIME",
     [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) {
         return put(v, templateProcessor::formatTimeText(self(p).stat("feedEngineStart"), args));
     }},
    {"SESSION-UPTIME",
     [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) {
         // With a start of 1000 and a clock at 4600 this gives 3600. A clock set back would give a
         // negative span, so it becomes 0, and the upper limit keeps the cast to 32 bits from
         // wrapping. A missing or zero start leaves 0.
         int64_t start = 0, seconds = 0;
         if (readSeconds(self(p).stat("feedEngineStart"), start) && start > 0) {
             seconds = static_cast<int64_t>(std::time(nullptr)) - start;
             if (seconds < 0) seconds = 0;
             if (seconds > INT32_MAX) seconds = INT32_MAX;
         }
         return put(v, templateProcessor::formatTimeDelta(args, static_cast<int32_t>(seconds), "n/a"));
     }},
    {"CONTENT-DATABASE-SIZE",
     [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) {
         return put(v, templateProcessor::formatBytesText(self(p).stat("archiveDatabaseContentSize"), args));
     }},
    {"OFFLINE-CONTENT-DATABASE-SIZE",
     [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) {
         return put(v, templateProcessor::formatBytesText(self(p).stat("archiveDatabaseOfflineContentSize"), args));
     }},
    {"SEARCH-INDEX-SIZE",
     [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) {
         return put(v, templateProcessor::formatBytesText(self(p).stat("searchIndexSize"), args));
     }},
    {nullptr, nullptr},
};

}  // namespace

RivnoStatsTemplateProcessor::RivnoStatsTemplateProcessor() : RivnoStatsTemplateProcessor(takeSnapshot()) {}

// The snapshot is moved into place before the body runs, so the stat() calls below already read
// the copy.
RivnoStatsTemplateProcessor::RivnoStatsTemplateProcessor(Snapshot snapshot)
    : HttpApiTemplateProcessor(nullptr, 0, kParams), snapshot_(std::move(snapshot)) {
    FeedEngine& engine = FeedEngine::instance();
    setParameter("SESSION-ID", text(std::string()));
    setParameter("CHANNELS", text(stat("nChannels")));
    setParameter("FEED-ITEMS", text(stat("nFeedItems")));
    setParameter("CHANNEL-REPORTS", text(stat("nChannelReports")));
    setParameter("CHANNEL-FILTERS", text(stat("nChannelFilters")));
    setParameter("CHANNEL-FOLDERS", text(stat("nChannelFolders")));
    setParameter("WORKPADS", text(stat("nWorkpads")));
    // A run without the desktop has no favourites or search agents to count.
    if (engine.getUiCallback(true)) {
        setParameter("CHANNEL-FAVORITES", text(stat("nChannelFavorites")));
        setParameter("SEARCH-AGENTS", text(stat("nSearchAgents")));
    }
    // Read live from the channel manager, not from the snapshot; without a manager the count is 0.
    const channels::ChannelManager* manager = engine.getChannelManager();
    setParameter("UPDATING-CHANNELS", text(formatUnsigned(manager ? manager->getQueuedChannelCount() : 0)));
}

RivnoStatsTemplateProcessor::~RivnoStatsTemplateProcessor() = default;

std::string RivnoStatsTemplateProcessor::stat(const std::string& name) const {
    const auto it = snapshot_.find(name);
    return it == snapshot_.end() ? std::string() : it->second;
}

// A start time supplied by collectStats wins. Otherwise the channels module's value is used, and
// one that is not positive is stored as empty text, which readSeconds refuses.
RivnoStatsTemplateProcessor::Snapshot RivnoStatsTemplateProcessor::takeSnapshot() {
    Snapshot snapshot;
    collectStats(snapshot);
    if (snapshot.find("feedEngineStart") == snapshot.end()) {
        // 0: the engine has not started in this process.
        const int64_t start = channels::feedEngineStartStat().getValue();
        snapshot["feedEngineStart"] = start > 0 ? std::to_string(start) : std::string();
    }
    return snapshot;
}

}  // namespace feedEngine::internal
