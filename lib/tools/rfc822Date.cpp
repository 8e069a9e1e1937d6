#include "tools/dateTime.h"
#include "tools/dateTimeInternal.h"

#include "misc/stringHelpers.h"

namespace tools {

namespace {

using dateParsing::Cursor;

constexpr const char* dayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};

struct ZoneName {
    const char* name;
    int offsetMinutes;
};
// Tried in this order, each as a prefix of the text: "UTC" is read as "UT".
// Military single letters are not here and count as UTC, like any unknown
// name.
constexpr ZoneName zoneNames[] = {
    {"UT", 0},     {"GMT", 0},    {"EST", -300}, {"EDT", -240}, {"CST", -360},
    {"CDT", -300}, {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420},
};

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The index of the name the word at the cursor starts, three letters of it
// or more, and the cursor past the word; -1 and the cursor left alone when
// it is none. Feeds write "Jun", "June" and "Sept", "Tue", "Tues" and
// "Tuesday".
template <std::size_t N>
int readName(Cursor& at, const char* const (&names)[N]) {
    const std::string_view rest = at.rest();
    std::size_t length = 0;
    while (length < rest.size() && isAsciiLetter(rest[length])) ++length;
    if (length < 3) return -1;
    for (std::size_t i = 0; i < N; ++i) {
        if (misc::startsWithNoCaseRef(names[i], rest.substr(0, length))) {
            at.advance(length);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// RFC 2822 section 4.3: two digits are 1950-2049, three digits have 1900
// added (what some old programs wrote for years after 1999).
bool readYear(Cursor& at, unsigned& year) {
    unsigned value = 0;
    int digits = 0;
    if (!at.readNumber(4, value, &digits)) return false;
    if (digits <= 2) {
        year = dateParsing::windowedYear(value);
    } else if (digits == 3) {
        year = 1900 + value;
    } else {
        if (value == 0) return false;
        year = value < 100 ? dateParsing::windowedYear(value) : value;
    }
    return true;
}

bool readZone(Cursor& at, int64_t& offsetMinutes) {
    at.skipSpace();
    const char sign = at.peek();
    if (sign == '+' || sign == '-') {
        at.advance(1);
        unsigned hours = 0, minutes = 0;
        // Feeds write "+05:30" as often as "+0530".
        if (!at.readNumber(2, hours)) return false;
        at.skipIf(':');
        if (!at.readNumber(2, minutes)) return false;
        if (!dateParsing::isZoneOffset(hours, minutes)) return false;
        offsetMinutes = static_cast<int64_t>(hours) * 60 + minutes;
        if (sign == '-') offsetMinutes = -offsetMinutes;
        return true;
    }
    offsetMinutes = 0;
    for (const ZoneName& zone : zoneNames) {
        if (misc::startsWithNoCaseRef(at.rest(), std::string_view(zone.name))) {
            offsetMinutes = zone.offsetMinutes;
            break;
        }
    }
    return true;
}

}  // namespace

bool parseRfc822Date(std::string_view text, int64_t& value) {
    Cursor at(text);
    at.skipSpace();
    if (readName(at, dayNames) >= 0) {
        at.skipSpace();
        at.skipIf(',');
    }

    unsigned day = 0;
    if (!at.readNumber(2, day) || day < 1 || day > 31) return false;
    at.skipSpace();
    // RFC 850 (and HTTP dates after it) write "01-Jan-24".
    const bool hyphens = at.skipIf('-');
    const int month = readName(at, monthNames);
    if (month < 0) return false;
    if (hyphens && !at.skipIf('-')) return false;

    unsigned year = 0;
    if (!readYear(at, year)) return false;
    if (day > dateParsing::daysInMonth(year, static_cast<unsigned>(month) + 1)) return false;

    unsigned hour = 0, minute = 0, second = 0;
    if (!at.readNumber(2, hour) || hour > 23) return false;
    at.skipIf(':');
    if (!at.readNumber(2, minute) || minute > 59) return false;
    if (at.skipIf(':')) {
        if (!at.readNumber(2, second) || second > 59) return false;
    }

    int64_t offsetMinutes = 0;
    if (!readZone(at, offsetMinutes)) return false;

    value =
        dateParsing::utcFromFields(year, static_cast<unsigned>(month) + 1, day, hour, minute, second, offsetMinutes);
    return true;
}

bool parseFeedDate(std::string_view text, int64_t& value) {
    return parseRfc822Date(text, value) || parseIso8601Date(text, value);
}

}  // namespace tools
