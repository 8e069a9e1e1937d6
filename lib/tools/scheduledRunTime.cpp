/*
 * Converts recurring run times, weekly or monthly with a time of day in minutes after midnight, to
 * and from a compact text, to a text for people, and to the next moment they fall due. nextRunTime
 * splits the start into a local date, moves that date forward to the first one that fits, and
 * leaves the conversion back to localMoment. toString and parse share one notation, for example
 * "*1^/600" for 10:00 on the first Monday of a month, and have to change together.
 */
#include "tools/scheduledRunTime.h"

#include "misc/stringHelpers.h"
#include "tools/istring.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>
#include <optional>

namespace tools {

namespace {

using tools::internal::istring;

// atoi without its undefined behaviour on overflow: the value saturates.
int32_t readInt(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        value = value * 10 + (*text++ - '0');
        // Capped at one above INT32_MAX, the size of INT32_MIN, so that "-2147483648" survives the
        // negation exactly while further digits cannot overflow the product. Positive values are
        // cut to INT32_MAX below.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

bool isLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

struct Date {
    int32_t year;     // e.g. 2025
    int32_t month;    // 1-12
    int32_t day;      // 1-31
    int32_t weekday;  // 0 Sunday - 6 Saturday

    int32_t monthDays() const { return daysInMonth(year, month); }
    void advanceDay() {
        // The weekday moves along with the date: Wednesday 31 December 2025 becomes weekday 4 on 1
        // January 2026.
        weekday = (weekday + 1) % 7;
        if (++day > monthDays()) {
            day = 1;
            advanceMonth(year, month);
        }
    }
    bool isWeekend() const { return weekday == 0 || weekday == 6; }
};

// The local wall-clock moment as a time value. Each moment is converted
// with the daylight saving state of that very moment, so a run planned
// across a change of the clocks keeps its wall-clock time. A time that
// occurs twice (clocks going back) gives the first of its instants that is
// not before from; a time that does not occur (clocks going forward) is
// moved past the gap as mktime does.
int64_t localMoment(const Date& date, int32_t hours, int32_t minutes, int64_t from) {
    tm base{};
    base.tm_year = date.year - 1900;
    base.tm_mon = date.month - 1;
    base.tm_mday = date.day;
    base.tm_hour = hours;
    base.tm_min = minutes;
    base.tm_sec = 0;
    base.tm_isdst = -1;
    tm chosen = base;
    time_t first = std::mktime(&chosen);
    std::optional<int64_t> best;
    if (first >= from) best = first;
    // Asks for the same wall clock once as standard and once as daylight time. Where the forced
    // state does not apply, mktime changes tm_isdst or shifts the hour, and the comparison drops
    // that variant. When 02:30 occurs twice and from lies between the two, the earlier one fails t
    // >= from and the later one is taken.
    for (int dst : {0, 1}) {
        tm variant = base;
        variant.tm_isdst = dst;
        time_t t = std::mktime(&variant);
        // Compared with chosen rather than base, because mktime has already normalised chosen, for
        // instance past a gap.
        bool sameWallClock = variant.tm_isdst == dst && variant.tm_year == chosen.tm_year &&
                             variant.tm_mon == chosen.tm_mon && variant.tm_mday == chosen.tm_mday &&
                             variant.tm_hour == chosen.tm_hour && variant.tm_min == chosen.tm_min;
        if (sameWallClock && t >= from && (!best || t < *best)) best = t;
    }
    return best ? *best : static_cast<int64_t>(first);
}

}  // namespace

int32_t daysInMonth(int32_t year, int32_t month) {
    static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1 to 12 must not index the table.
    if (month < 1 || month > 12) return 31;
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

void advanceMonth(int32_t& year, int32_t& month) {
    if (++month > 12) {
        month = 1;
        ++year;
    }
}

ScheduledRunTime::ScheduledRunTime(int32_t day, int32_t timeOfDay, int32_t occurrence)
    : kind_(weekly), day_(day), timeOfDay_(timeOfDay), occurrence_(occurrence) {}

ScheduledRunTime::ScheduledRunTime(int32_t day, int32_t timeOfDay)
    : kind_(monthly), day_(day), timeOfDay_(timeOfDay), occurrence_(0) {}

ScheduledRunTime::~ScheduledRunTime() = default;

std::string ScheduledRunTime::toString() const {
    if (kind_ == weekly) {
        const char* mark;
        switch (occurrence_) {
            case everyOccurrence:
                mark = "";
                break;
            case firstInMonth:
                mark = "^";
                break;
            case lastInMonth:
                mark = "$";
                break;
            default:
                // This text has no '/', so parse rejects it instead of reading it as some other
                // run time.
                return "???";
        }
        return std::string("*") + std::to_string(day_) + mark + "/" + std::to_string(timeOfDay_);
    }
    if (kind_ == monthly)
        return (day_ == lastDayOfMonth ? std::string("$") : std::to_string(day_)) + "/" + std::to_string(timeOfDay_);
    return "???";
}

std::unique_ptr<ScheduledRunTime> ScheduledRunTime::parse(const std::string& text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return nullptr;
    const char* s = text.c_str();
    int32_t minutes = readInt(s + slash + 1);
    // readInt also gives 0 when there are no digits, so a zero counts only if a '0' directly
    // follows the slash: "5/0" is midnight, "5/" is refused.
    if (minutes == 0 && s[slash + 1] != '0') return nullptr;
    if (s[0] == '*') {
        if (!std::isdigit(static_cast<unsigned char>(s[1]))) return nullptr;
        int32_t occurrence;
        // Weekly days are a single digit, so the mark or the slash must come right after it;
        // "*12/600" is refused here. Reading s[2] stays inside the text, since a slash is known to
        // follow the digit.
        switch (s[2]) {
            case '^':
                occurrence = firstInMonth;
                break;
            case '$':
                occurrence = lastInMonth;
                break;
            case '/':
                occurrence = everyOccurrence;
                break;
            default:
                return nullptr;
        }
        return std::make_unique<ScheduledRunTime>(s[1] - '0', minutes, occurrence);
    }
    if (s[0] == '$' && s[1] == '/') return std::make_unique<ScheduledRunTime>(lastDayOfMonth, minutes);
    int32_t day = readInt(s);
    if (day < 1 || day > 31) return nullptr;
    return std::make_unique<ScheduledRunTime>(day, minutes);
}

int64_t ScheduledRunTime::nextRunTime(int64_t from) const {
    // A negative time of day would land before from; weekly days beyond 9
    // would never be reached.
    if (timeOfDay_ < 0) return 0;
    if (kind_ == weekly && (day_ < 0 || day_ > weekends)) return 0;
    if (kind_ == monthly && day_ != lastDayOfMonth && (day_ < 1 || day_ > 31)) return 0;
    if (kind_ != weekly && kind_ != monthly) return 0;

    time_t fromTime = static_cast<time_t>(from);
    tm local{};
    if (!localtime_r(&fromTime, &local)) return 0;
    Date date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
    int32_t hours = timeOfDay_ / 60, minutes = timeOfDay_ % 60;
    // Seconds count, because a run is due at the full minute: for a run at 10:00, a start at
    // 10:00:00 still fits today, while 10:00:01 moves on to tomorrow. With this settled first, the
    // searches below may accept the current date itself.
    bool earlier = hours < local.tm_hour || (hours == local.tm_hour &&
                                             (minutes < local.tm_min || (minutes == local.tm_min && local.tm_sec > 0)));
    if (earlier) date.advanceDay();

    if (kind_ == weekly) {
        if (day_ == weekdays) {
            while (date.isWeekend()) date.advanceDay();
        } else if (day_ == weekends) {
            while (!date.isWeekend()) date.advanceDay();
        } else if (day_ != everyDay) {
            while (date.weekday != day_) date.advanceDay();
        }
        if (occurrence_ == firstInMonth && date.day > 7) {
            int32_t monthDays = date.monthDays();
            // Adds the whole weeks left in this month and one more, which lands in the next month
            // on day 1 to 7. From the 15th of a 31-day month: 15 + 14 + 7 = 36, less 31 is the
            // 5th. monthDays must be taken before the month advances.
            date.day += 7 * ((monthDays - date.day) / 7) + 7;
            // Now within the first week of the next month, same weekday.
            date.day -= monthDays;
            advanceMonth(date.year, date.month);
        } else if (occurrence_ == lastInMonth) {
            while (date.day + 7 <= date.monthDays()) date.day += 7;
        }
    } else if (day_ == lastDayOfMonth) {
        // If today's time has passed on the last day, advanceDay has already entered the next
        // month, so 31 January leads to the end of February.
        date.day = date.monthDays();
    } else {
        if (day_ < date.day) advanceMonth(date.year, date.month);
        // Read after the possible change of month, so that the limit is the target month's: day 31
        // runs on 30 April, and on 28 February in 2025.
        int32_t monthDays = date.monthDays();
        date.day = day_ < monthDays ? day_ : monthDays;
    }
    return localMoment(date, hours, minutes, from);
}

std::string scheduledRunTimeText(const ScheduledRunTime& runTime) {
    int32_t occurrence = 0;
    int32_t day = runTime.getDay(&occurrence);
    std::string dayText;
    if (runTime.getKind() == ScheduledRunTime::weekly) {
        if (day == ScheduledRunTime::everyDay) {
            dayText = istring(14116);
        } else if (day == ScheduledRunTime::weekdays) {
            dayText = istring(14117);
        } else if (day == ScheduledRunTime::weekends) {
            dayText = istring(14118);
        } else if (day >= 0 && day <= 6 && occurrence >= 1 && occurrence <= 3) {
            // The ids are calculated: occurrences 1 to 3 use 14106 to 14108 and days 0 to 6 use
            // 14109 to 14115, so these texts must keep consecutive numbers in this order.
            dayText = istring(14105 + occurrence).format(istring(14109 + day));
        } else {
            return "???";
        }
    } else if (runTime.getKind() == ScheduledRunTime::monthly) {
        // Days 1 to 31 use ids 14075 to 14105, directly after the text for the last day.
        if (day == ScheduledRunTime::lastDayOfMonth)
            dayText = istring(14074);
        else if (day >= 1 && day <= 31)
            dayText = istring(14074 + day);
        else
            return "???";
    } else {
        return "???";
    }
    char timeText[32];
    std::snprintf(timeText, sizeof timeText, "%02d:%02d", runTime.getTimeOfDay() / 60, runTime.getTimeOfDay() % 60);
    return istring(14073).format(dayText, std::string(timeText));
}

std::string scheduledRunTimesToString(const std::vector<ScheduledRunTime>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += list[i].toString();
    }
    return out;
}

void parseScheduledRunTimes(const std::string& text, std::vector<ScheduledRunTime>& list) {
    list.clear();
    size_t begin = 0;
    // begin may equal the size, which gives one last empty word after a trailing comma; the step
    // past the end then stops the loop.
    while (begin <= text.size()) {
        size_t comma = text.find(',', begin);
        if (comma == std::string::npos) comma = text.size();
        std::string word = text.substr(begin, comma - begin);
        misc::trim(word);
        if (!word.empty()) {
            // Entries that parse refuses are dropped without notice and the others kept:
            // "*1/600,abc,$/0" gives two run times.
            if (auto runTime = ScheduledRunTime::parse(word)) list.push_back(*runTime);
        }
        begin = comma + 1;
    }
}

}  // namespace tools
