/*
 * Turns times, durations and byte counts into text as a token's arguments ask. Text input goes
 * through one of two integer readers first and then takes the same path as numeric input. The
 * named time formats sit in one shared map: registerTimeFormats() writes it under the exclusive
 * lock, formatTime() reads it under the shared one. A format argument that is not in the map
 * serves directly as a strftime pattern.
 */
#include "templateProcessor/valueFormats.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "misc/textRenderings.h"
#include "tools/dateTime.h"
#include "tools/numberText.h"

namespace templateProcessor {

CThreadSafetyEx namedTimeFormatsLock;
std::map<std::string, std::string, misc::LessNoCase> namedTimeFormats;

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    // The size test turns the prefix match into a comparison of the whole text.
    return a.size() == b.size() && misc::startsWithNoCaseRef(a, b);
}

// Leading white space, an optional sign, digits; stops at the first other
// character. False when no digit was read. Saturates instead of wrapping.
bool readInt64(std::string_view text, int64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    uint64_t v = 0;
    // The most negative int64_t has a magnitude one larger than the most positive, so the limit
    // depends on the sign.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, so v never wraps. For a positive number with v =
        // 922337203685477580, the digit 7 still fits and gives exactly the maximum; the digit 8
        // makes (limit - 8) / 10 end in 579, which v exceeds, so v becomes limit. Further digits
        // then leave it there.
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    // A magnitude of 2^63 has no positive int64_t to negate, so the minimum is returned directly.
    value = negative ? (v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v))
                     : static_cast<int64_t>(v);
    return true;
}

// Reads as readInt64() does, but takes no minus sign: "-5" gives false, "12abc" gives 12. Too
// large a number becomes the uint64_t maximum, and value is untouched on failure.
bool readUInt64(std::string_view text, uint64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    uint64_t v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        uint64_t d = static_cast<uint64_t>(text[i] - '0');
        v = v > (std::numeric_limits<uint64_t>::max() - d) / 10 ? std::numeric_limits<uint64_t>::max() : v * 10 + d;
    }
    value = v;
    return true;
}

std::string formatByteCount(const ParamArgs& args, uint64_t bytes) {
    if (args.isValue("format", "bytes")) {
        // Clamped first, because a count above the int64_t maximum would turn negative in the
        // cast.
        int64_t signedBytes = bytes > uint64_t(std::numeric_limits<int64_t>::max())
                                  ? std::numeric_limits<int64_t>::max()
                                  : static_cast<int64_t>(bytes);
        return tools::formatByteSize(signedBytes, 2);
    }
    return std::to_string(bytes);
}

}  // namespace

std::string formatTime(int64_t value, const ParamArgs& args) {
    // Tested before the zone shift, so that "no time" is never shifted into a date near 1970.
    if (value == 0) return "0";
    std::string_view zone;
    if (args.getValue("timeZone", &zone)) {
        // strtod needs a terminating null, which a string_view does not promise.
        std::string zoneText(zone);
        const char* begin = zoneText.c_str();
        char* end = nullptr;
        errno = 0;
        double hours = std::strtod(begin, &end);
        // Text without a leading number, infinities, NaN and huge offsets leave the time
        // unshifted; the bound also keeps the cast to int64_t within range.
        if (end != begin && std::isfinite(hours) && std::fabs(hours) < 1e6) {
            ::tzset();
            // localtime_r below applies the local zone, so that is cancelled here: ::timezone
            // holds the seconds west of UTC. With timeZone=2 on a machine at UTC+1 standard time,
            // 7200 - 3600 adds one hour, and localtime_r adds the other.
            value += static_cast<int64_t>(hours * 3600.0) + static_cast<int64_t>(::timezone);
        }
    }
    std::string_view format;
    bool hasFormat = args.getValue("format", &format);
    if (hasFormat && equalsNoCase(format, "time_t")) return std::to_string(value);
    if (!hasFormat || equalsNoCase(format, "friendly")) return tools::formatRelativeDateTime(value, true);

    std::string pattern(format);
    {
        // "date_time" is looked up as "date_time_FORMAT", without regard to case. The pattern is
        // copied out, so the lock need not be held while the time is formatted.
        CThreadSafetyExSharedLock lock(&namedTimeFormatsLock);
        auto it = namedTimeFormats.find(pattern + "_FORMAT");
        if (it != namedTimeFormats.end()) pattern = it->second;
    }
    const time_t t = static_cast<time_t>(value);
    struct tm local {};
    // A time far out of range, such as a saturated one from formatTimeText(), can have a year that
    // struct tm cannot hold; localtime_r then returns null.
    if (!::localtime_r(&t, &local)) return "???";
    char buffer[1024];
    // An expansion with no output says nothing about the time.
    if (!misc::strftimeText(buffer, pattern, local) || buffer[0] == '\0') return "???";
    return buffer;
}

std::string formatTimeText(std::string_view text, const ParamArgs& args) {
    if (text.empty()) return std::string();
    int64_t value = 0;
    if (!readInt64(text, value)) return "???";
    return formatTime(value, args);
}

std::string formatTimeDelta(const ParamArgs& args, int32_t seconds, const std::string& zeroText) {
    if (args.isValue("format", "timedelta")) return tools::formatDuration(seconds, zeroText);
    return std::to_string(seconds);
}

std::string formatBytes(const ParamArgs& args, uint32_t bytes) { return formatByteCount(args, bytes); }

std::string formatBytesText(std::string_view text, const ParamArgs& args) {
    if (text.empty()) return "0";
    uint64_t value = 0;
    if (!readUInt64(text, value)) return "???";
    // Sizes past 4 GB keep their full count rather than wrapping to 32 bits.
    return formatByteCount(args, value);
}

void registerTimeFormats(const GlobalParamMapForFormats& userParams) {
    auto pick = [&](const char* name, const char* builtin) {
        auto it = userParams.find(std::string_view(name));
        return it != userParams.end() ? it->second.text() : std::string(builtin);
    };
    // Held over all the writes, so that no reader meets a map half rebuilt.
    CThreadSafetyExLock lock(&namedTimeFormatsLock);
    const std::string date = pick("DATE_FORMAT", "%Y-%m-%d");
    const std::string time = pick("TIME_FORMAT", "%H:%M");
    const std::string times = pick("TIMES_FORMAT", "%H:%M:%S");
    const std::string datea = pick("DATEA_FORMAT", "%d %b %Y");
    namedTimeFormats["DATE_FORMAT"] = date;
    namedTimeFormats["TIME_FORMAT"] = time;
    namedTimeFormats["TIMES_FORMAT"] = times;
    namedTimeFormats["DATEA_FORMAT"] = datea;
    // The combined formats are built from the four parts and not looked up in userParams. A user's
    // DATE_FORMAT of "%d.%m.%Y" with the built-in time gives "%d.%m.%Y %H:%M" here.
    namedTimeFormats["DATE_TIME_FORMAT"] = date + ' ' + time;
    namedTimeFormats["DATE_TIMES_FORMAT"] = date + ' ' + times;
    namedTimeFormats["DATEA_TIME_FORMAT"] = datea + ' ' + time;
    namedTimeFormats["DATEA_TIMES_FORMAT"] = datea + ' ' + times;
}

}  // namespace templateProcessor
