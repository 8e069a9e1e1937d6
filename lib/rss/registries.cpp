// The feed module's static registries: the process-wide parse defaults,
// written once by the feed engine while it starts and read without locks
// afterwards (atomics keep a late write from being a data race).

#include <atomic>

namespace rss::internal {

std::atomic<bool> fixUnescapedAmpersandsDefault{true};
std::atomic<bool> skipLeadingWhiteSpaceDefault{true};
std::atomic<bool> changeFeedEncodingDisabled{false};
std::atomic<bool> collapseWhitespaceValuesDisabled{false};

}  // namespace rss::internal

extern "C" void rivno_registries_rss() {}
