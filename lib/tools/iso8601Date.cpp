#include "tools/dateTime.h"
#include "tools/dateTimeInternal.h"

namespace tools {

namespace {

using dateParsing::Cursor;

// 'Z', "+hh[:]mm" or "-hh[:]mm" at the cursor; anything else (the end, a
// blank, a lower-case 'z') is UTC.
bool readZone(Cursor& at, int64_t& offsetMinutes) {
    offsetMinutes = 0;
    const char sign = at.peek();
    if (sign != '+' && sign != '-') return true;
    at.advance(1);
    unsigned hours = 0, minutes = 0;
    if (!at.readNumber(2, hours)) return false;
    at.skipIf(':');
    if (!at.readNumber(2, minutes)) return false;
    offsetMinutes = static_cast<int64_t>(hours) * 60 + minutes;
    if (sign == '-') offsetMinutes = -offsetMinutes;
    return true;
}

}  // namespace

bool parseIso8601Date(std::string_view text, int64_t& value) {
    Cursor at(text);
    at.skipSpace();

    unsigned year = 0;
    if (!at.readNumber(4, year) || year == 0) return false;
    if (year < 100) year = dateParsing::windowedYear(year);
    at.skipIf('-');
    unsigned month = 0, day = 0;
    if (!at.readNumber(2, month) || month < 1 || month > 12) return false;
    at.skipIf('-');
    if (!at.readNumber(2, day) || day < 1 || day > 31) return false;

    unsigned hour = 0, minute = 0, second = 0;
    if (at.skipIf('T')) {
        if (!at.readNumber(2, hour) || hour > 24) return false;
        at.skipIf(':');
        if (!at.readNumber(2, minute) || minute > 59) return false;
        at.skipIf(':');
        if (!at.readNumber(2, second) || second > 59) return false;
        if (hour == 24 && (minute != 0 || second != 0)) return false;
        // A fraction of a second is dropped, but the zone written after it
        // still counts: "18:30:02.25+01:00" is 17:30:02 UTC.
        if (at.skipIf('.') || at.skipIf(',')) at.skipDigits();
    }

    int64_t offsetMinutes = 0;
    if (!readZone(at, offsetMinutes)) return false;

    // Hour 24 carries over into the next day.
    value = dateParsing::utcFromFields(year, month, day, hour, minute, second, offsetMinutes);
    return true;
}

}  // namespace tools
