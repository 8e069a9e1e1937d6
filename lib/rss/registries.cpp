// The feed module's static registries: the process-wide parse defaults,
// written once by the feed engine while it starts and read without locks
// afterwards (atomics keep a late write from being a data race).

#include "rss/itemContentFilters.h"

#include <atomic>
#include <string>

namespace rss::internal {

// The item content filters' groups are declared beside their code, which a
// program need not otherwise use: naming that code here keeps the file,
// and so the groups, in every program that links the module.
void (*keepItemContentFilterGroups)(const std::string&) = &setFilteredContentIndicator;

std::atomic<bool> fixUnescapedAmpersandsDefault{true};
std::atomic<bool> skipLeadingWhiteSpaceDefault{true};
std::atomic<bool> changeFeedEncodingDisabled{false};
std::atomic<bool> collapseWhitespaceValuesDisabled{false};

}  // namespace rss::internal

extern "C" void rivno_registries_rss() {}
