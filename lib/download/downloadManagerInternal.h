#pragma once
// What the download manager's two source files share.

#include <cstdint>
#include <string>

class MessageGroup;

namespace tools {
class ElapsedTimeStat;
}

namespace download::internal {

extern MessageGroup downloadManagerGroup;
extern MessageGroup downloadManagerRequestsGroup;
extern MessageGroup downloadManagerHouseKeepingGroup;
tools::ElapsedTimeStat& successfulDownloadStat();
tools::ElapsedTimeStat& failedDownloadStat();

// The general group of what the program does for the user, when some module
// declares it; null otherwise.
const MessageGroup* operationsGroup();

int64_t now();
std::string timeText(int64_t time);

// The name pattern of a download's temporary file.
inline constexpr const char* kTempFilePattern = "download*.tmp";

}  // namespace download::internal
