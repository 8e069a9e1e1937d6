#include "tools/dateTime.h"
#include "tools/dateTimeInternal.h"

#include "misc/stringHelpers.h"

namespace tools {

namespace {

using dateParsing::Cursor;

constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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

// The index of the three-letter name at the cursor, or -1.
template <std::size_t N>
int matchName(const Cursor& at, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (misc::startsWithNoCaseRef(at.rest(), names[i], 3)) return static_cast<int>(i);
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
    if (matchName(at, dayNames) >= 0) {
        at.advance(3);
        at.skipSpace();
        at.skipIf(',');
    }

    unsigned day = 0;
    if (!at.readNumber(2, day) || day < 1 || day > 31) return false;
    at.skipSpace();
    const int month = matchName(at, monthNames);
    if (month < 0) return false;
    at.advance(3);

    unsigned year = 0;
    if (!readYear(at, year)) return false;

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

}  // namespace tools
