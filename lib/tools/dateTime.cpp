#include "tools/dateTime.h"
#include "tools/dateTimeInternal.h"

#include "misc/stringHelpers.h"
#include "tools/istring.h"

#include <cwchar>
#include <sstream>

namespace tools {

namespace {

bool localTime(int64_t value, struct tm& out) {
    const time_t t = static_cast<time_t>(value);
    return localtime_r(&t, &out) != nullptr;
}

// strftime in wide characters, so that month names of any locale encoding
// arrive as Unicode and leave as UTF-8.
std::wstring wideStrftime(const wchar_t* picture, const struct tm& fields) {
    wchar_t buffer[1024];
    const std::size_t length = std::wcsftime(buffer, sizeof buffer / sizeof buffer[0], picture, &fields);
    return std::wstring(buffer, length);
}

std::string formatLocal(int64_t value, const wchar_t* picture) {
    struct tm fields {};
    if (!localTime(value, fields)) return std::string();
    return misc::wideToUtf8(wideStrftime(picture, fields));
}

int64_t daysSinceEpoch(const struct tm& fields) {
    return dateParsing::daysToMonthStart(static_cast<int64_t>(fields.tm_year) + 1900,
                                         static_cast<unsigned>(fields.tm_mon) + 1) +
           fields.tm_mday - 1;
}

}  // namespace

bool getLocalTime(struct tm& out) { return localTime(static_cast<int64_t>(std::time(nullptr)), out); }

// The offset is that of the value itself, not of today: a summer date seen
// in winter still gets its summer offset.
int64_t toLocalSeconds(int64_t value) {
    struct tm fields {};
    if (!localTime(value, fields)) return value;
    return value + fields.tm_gmtoff;
}

int64_t toUtcSeconds(int64_t localSeconds) {
    const time_t wall = static_cast<time_t>(localSeconds);
    struct tm fields {};
    if (!gmtime_r(&wall, &fields)) return localSeconds;
    fields.tm_isdst = -1;  // let the zone rules of that date decide
    fields.tm_wday = -1;   // mktime sets it only on success; -1 is a valid result
    const time_t utc = mktime(&fields);
    if (fields.tm_wday < 0) return localSeconds;
    return static_cast<int64_t>(utc);
}

std::string formatDate(int64_t value) { return formatLocal(value, L"%-d %b %Y"); }

std::string formatTimeOfDay(int64_t value, bool withSeconds) {
    return formatLocal(value, withSeconds ? L"%H:%M:%S" : L"%H:%M");
}

std::string formatDateTime(int64_t value, bool withSeconds) {
    return formatDate(value) + " " + formatTimeOfDay(value, withSeconds);
}

std::string formatShortDate(int64_t value) {
    struct tm fields {};
    if (!localTime(value, fields)) return std::string();
    std::wstring date = wideStrftime(L"%d%b%y", fields);
    misc::toLowerWide(date);
    return misc::wideToUtf8(date) + " " + misc::wideToUtf8(wideStrftime(L"%H:%M:%S", fields));
}

std::string formatTimestamp(int64_t value) {
    if (value == 0) return "0";
    return std::to_string(value) + "/" + formatDateTime(value, true);
}

namespace {

// The asctime-style text of broken-down local time; empty outside the
// years 0 to 9999. Written digit by digit: a page formats the time of
// every item, and a formatted print per time cost more than the rest.
std::string asctimeText(const struct tm& fields) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int64_t year = static_cast<int64_t>(fields.tm_year) + 1900;
    if (year < 0 || year > 9999 || fields.tm_wday < 0 || fields.tm_wday > 6 || fields.tm_mon < 0 || fields.tm_mon > 11)
        return std::string();
    const int twoDigits[] = {fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
    for (int n : twoDigits)
        if (n < 0 || n > 99) return std::string();  // no struct tm from localtime holds these
    std::string text;
    text.reserve(24);
    const auto two = [&text](int n) {
        text += static_cast<char>('0' + n / 10);
        text += static_cast<char>('0' + n % 10);
    };
    text.append(days[fields.tm_wday]).append(" ").append(months[fields.tm_mon]).append(" ");
    two(fields.tm_mday);
    text += ' ';
    two(fields.tm_hour);
    text += ':';
    two(fields.tm_min);
    text += ':';
    two(fields.tm_sec);
    text += ' ';
    two(static_cast<int>(year / 100));
    two(static_cast<int>(year % 100));
    return text;
}

}  // namespace

std::string localTimeOf(int64_t value) {
    // The C library's asctime text, but with its English names and layout
    // fixed whatever the locale, and the day zero-padded.
    if (value == 0) value = static_cast<int64_t>(std::time(nullptr));
    struct tm fields {};
    if (!localTime(value, fields)) return std::string();
    return asctimeText(fields);
}

std::string formatRelativeDateTime(int64_t value, bool capitalised) {
    return formatRelativeDateTime(value, capitalised, static_cast<int64_t>(std::time(nullptr)));
}

std::string formatRelativeDateTime(int64_t value, bool capitalised, int64_t now) {
    struct tm today {};
    struct tm then {};
    if (!localTime(now, today) || !localTime(value, then)) return std::string();
    // localTimeOf reads 0 as now; any other value is the time just converted.
    const std::string text = value == 0 ? localTimeOf(value) : asctimeText(then);
    if (text.size() != 24) return std::string();

    // Calendar days, not 24-hour steps: days around a clock change are 23 or
    // 25 hours long, and 31 December is the day before 1 January.
    const int64_t difference = daysSinceEpoch(then) - daysSinceEpoch(today);
    const std::string hoursMinutes = text.substr(11, 5);
    if (difference == 0) return hoursMinutes;
    if (difference == -1 || difference == 1) {
        const int32_t id = difference < 0 ? (capitalised ? 14069 : 14070) : (capitalised ? 14071 : 14072);
        std::string result = internal::istring(id);
        return result.append(" ").append(hoursMinutes);
    }
    std::string result = text.substr(0, 16);
    if (then.tm_year != today.tm_year) result.append(" ").append(text, 20, 4);
    return result;
}

std::string formatRelativeDateTimeText(std::string_view text, bool capitalised) {
    std::istringstream in{std::string(text)};
    int64_t value = 0;
    if (!(in >> value)) return std::string();
    return formatRelativeDateTime(value, capitalised);
}

}  // namespace tools
