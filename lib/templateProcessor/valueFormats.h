#pragma once
// Text forms of times, durations and sizes, chosen by a token's "format"
// and "timeZone" arguments, and the user's named time formats.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "templateProcessor/paramArgs.h"
#include "tools/textVal.h"

namespace templateProcessor {

using GlobalParamMapForFormats = std::map<std::string, tools::TextVal, misc::LessNoCase>;

extern CThreadSafetyEx namedTimeFormatsLock;
extern std::map<std::string, std::string, misc::LessNoCase> namedTimeFormats;

// Seconds since 1970 UTC; 0 (no time) gives "0".
std::string formatTime(int64_t value, const ParamArgs& args);
// "" for "", "???" when the text holds no decimal number.
std::string formatTimeText(std::string_view text, const ParamArgs& args);
// format=timedelta: the duration text (zeroText for 0); else the seconds.
std::string formatTimeDelta(const ParamArgs& args, int32_t seconds, const std::string& zeroText);
// format=bytes: the size with units; else the count.
std::string formatBytes(const ParamArgs& args, uint32_t bytes);
// "0" for "", "???" when the text holds no unsigned number.
std::string formatBytesText(std::string_view text, const ParamArgs& args);
// Rebuilds the named formats from the user-defined global parameters.
void registerTimeFormats(const GlobalParamMapForFormats& userParams);

}  // namespace templateProcessor
