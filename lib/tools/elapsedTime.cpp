/*
 * Turns counts of seconds into readable text and reads such text back into seconds. One formatter
 * spells out weeks, days and a clock; the other picks a single unit that divides the count
 * exactly. The parser accepts what the second one writes for a positive count, and the English
 * words besides the localised ones. Both directions work from one constant table of units, so a
 * unit's length and text ids must suit formatting and parsing alike.
 */
#include "tools/dateTime.h"

#include "misc/stringHelpers.h"
#include "tools/istring.h"

#include <cstdio>
#include <limits>

namespace tools {

namespace {

// The length is fixed, so a month is 30 days and a year 365. Twelve months are therefore 31104000
// seconds, which is not one year of 31536000.
struct Unit {
    int32_t bareId;     // "hour" / "hours"
    int32_t countedId;  // "1 hour" / "%1 hours"
    int32_t seconds;
    const char* singular;
    const char* plural;
};

constexpr Unit second{14051, 14052, 1, "second", "seconds"};
constexpr Unit minute{14053, 14054, 60, "minute", "minutes"};
constexpr Unit hour{14055, 14056, 3600, "hour", "hours"};
constexpr Unit day{14061, 14062, 86400, "day", "days"};
constexpr Unit week{14063, 14064, 604800, "week", "weeks"};
constexpr Unit month{14065, 14066, 2592000, "month", "months"};
constexpr Unit year{14067, 14068, 31536000, "year", "years"};
// The parser walks this table and stops at the first unit whose word matches. It holds the
// addresses of the constants above, which is why a unit can be recognised by comparing pointers.
constexpr const Unit* units[] = {&second, &minute, &hour, &day, &week, &month, &year};

constexpr int32_t halfHourId = 14057, quarterHourId = 14058, halfId = 14059, quarterId = 14060;

// The entry of an indexed string for a count ("hour" for 1, "hours" else).
std::string indexedEntry(int32_t id, int32_t count) { return internal::istring(id, count); }

// Leaving out the count gives "hour" instead of "1 hour"; other counts keep their number whatever
// the flag says.
std::string unitText(const Unit& unit, int32_t count, bool omitSingleCount) {
    if (count == 1 && omitSingleCount) return indexedEntry(unit.bareId, 1);
    return internal::istring(unit.countedId, count).format(count);
}

std::string twoDigits(int64_t value) {
    // Two digits are the minimum width, not the maximum: 20 characters of a 64-bit number and the
    // terminator still fit.
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
    return text;
}

// Case-insensitive over the whole word, folding each character, so that
// localised words outside ASCII compare too.
bool sameWord(std::string_view text, const std::string& word) {
    // Otherwise an empty input would equal an empty localised entry and pass as that word.
    if (word.empty()) return false;
    return misc::compareNoCaseStrWide(misc::utf8ToWide(text), misc::utf8ToWide(word)) == 0;
}

bool sameWord(std::string_view text, int32_t localisedId, const char* english) {
    return sameWord(text, internal::istring(localisedId)) || sameWord(text, std::string(english));
}

// The leading decimal number as atoi reads it (white space, a sign, digits),
// but held at a bound instead of overflowing.
int64_t leadingNumber(std::string_view word) {
    // Reading stops at the first character that is no digit. A word without digits gives 0, the
    // same as a written zero, so the caller has to tell the two apart.
    std::size_t pos = 0;
    while (pos < word.size() && misc::isSpaceChar(word[pos])) ++pos;
    bool negative = false;
    if (pos < word.size() && (word[pos] == '+' || word[pos] == '-')) negative = word[pos++] == '-';
    int64_t number = 0;
    while (pos < word.size() && word[pos] >= '0' && word[pos] <= '9') {
        if (number < (int64_t{1} << 40)) number = number * 10 + (word[pos] - '0');
        ++pos;
    }
    return negative ? -number : number;
}

}  // namespace

// For example, 788645 seconds are 9 days and 11045 seconds, shown as 1 week, 2 days and
// "03:04:05". The clock part is written even when it is zero, while weeks and days appear only
// when they count.
std::string formatDuration(int32_t seconds, const std::string& zeroText) {
    if (seconds == 0) return zeroText;
    std::string text;
    int64_t rest = seconds;  // wide enough for the absolute value of INT32_MIN
    if (rest < 0) {
        text = "- ";
        rest = -rest;
    }
    const int64_t days = rest / 86400;
    const int64_t weeks = days / 7;
    const int64_t restDays = days % 7;
    if (weeks > 0) text += unitText(week, static_cast<int32_t>(weeks), false) + ", ";
    if (restDays > 0) text += unitText(day, static_cast<int32_t>(restDays), false) + ", ";
    const int64_t ofDay = rest % 86400;
    text += twoDigits(ofDay / 3600) + ":" + twoDigits(ofDay / 60 % 60) + ":" + twoDigits(ofDay % 60);
    return text;
}

// Nothing is rounded: 5400 seconds are not whole hours and become 90 minutes, and 129600 are not
// whole days and become 36 hours.
std::string formatElapsedTime(int32_t seconds, bool omitSingleCount) {
    if (seconds == 0) return std::string();
    if (seconds % 60 != 0) return unitText(second, seconds, omitSingleCount);
    if (seconds % 3600 != 0) {
        const int32_t minutes = seconds / 60;
        // These two have phrases of their own, which omitSingleCount does not affect.
        if (minutes == 15) return internal::istring(quarterHourId);
        if (minutes == 30) return internal::istring(halfHourId);
        return unitText(minute, minutes, omitSingleCount);
    }
    if (seconds % 86400 != 0) return unitText(hour, seconds / 3600, omitSingleCount);
    const int32_t days = seconds / 86400;
    // Some day counts fit several units, so the order decides: 210 days are 7 months here, not 30
    // weeks.
    if (days % 365 == 0) return unitText(year, days / 365, omitSingleCount);
    if (days % 30 == 0) return unitText(month, days / 30, omitSingleCount);
    if (days % 7 == 0) return unitText(week, days / 7, omitSingleCount);
    return unitText(day, days, omitSingleCount);
}

// A null seconds only checks the text. On failure the caller's value stays untouched.
bool parseTimeInterval(std::string_view text, int32_t* seconds) {
    auto accept = [seconds](int64_t value) {
        // A count that overflows 32 bits would wrap to a wrong, even
        // negative, interval: refuse it instead.
        if (value > std::numeric_limits<int32_t>::max()) return false;
        if (seconds) *seconds = static_cast<int32_t>(value);
        return true;
    };

    // The whole phrase is tried before the text is split, since a localised phrase need not be a
    // word followed by the hour unit.
    if (sameWord(text, quarterHourId, "quarter hour")) return accept(900);
    if (sameWord(text, halfHourId, "half hour")) return accept(1800);

    std::string_view first = text, rest;
    if (const std::size_t blank = text.find(' '); blank != std::string_view::npos) {
        first = text.substr(0, blank);
        rest = text.substr(blank + 1);
        while (!rest.empty() && misc::isSpaceChar(rest.front())) rest.remove_prefix(1);
    }

    if (rest.empty()) {
        // A unit alone means one of it; a plural alone is not a count.
        for (const Unit* unit : units)
            if (sameWord(first, indexedEntry(unit->bareId, 1)) || sameWord(first, std::string(unit->singular)))
                return accept(unit->seconds);
        return false;
    }

    // The unit is settled before the count is looked at. With "3 days" the day entry matches, the
    // count is 3 and the result 259200.
    for (const Unit* unit : units) {
        if (!sameWord(rest, indexedEntry(unit->bareId, 1)) && !sameWord(rest, indexedEntry(unit->bareId, 2)) &&
            !sameWord(rest, std::string(unit->singular)) && !sameWord(rest, std::string(unit->plural)))
            continue;
        const int64_t count = leadingNumber(first);
        if (count > 0) return accept(count * unit->seconds);
        // A count of 0 may mean that the first word is no number, and only hours have fractions in
        // words. A written "0 hours" matches neither word and is refused, as negative counts are.
        if (unit == &hour && count == 0) {
            if (sameWord(first, quarterId, "quarter")) return accept(900);
            if (sameWord(first, halfId, "half")) return accept(1800);
        }
        return false;
    }
    return false;
}

}  // namespace tools
