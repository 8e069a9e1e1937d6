#include "tools/dateTime.h"
#include "tools/dateTimeInternal.h"

#include "misc/stringHelpers.h"

namespace tools {

namespace {

using dateParsing::Cursor;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly two digits: "2024-1-1" and "T1:2" are no ISO 8601 dates, and a
// compact "2024111" would not say which day it is.
bool readTwoDigits(Cursor& at, unsigned& value) {
    int digits = 0;
    return at.readNumber(2, value, &digits) && digits == 2;
}

// 'Z' or 'z', "+hh[:]mm" or "-hh[:]mm" at the cursor, true with offset 0
// when there is none; false for a sign without a whole offset, or one no
// zone has.
bool readZone(Cursor& at, int64_t& offsetMinutes, bool& found) {
    offsetMinutes = 0;
    found = false;
    if (at.skipIf('Z') || at.skipIf('z')) {
        found = true;
        return true;
    }
    const char sign = at.peek();
    if (sign != '+' && sign != '-') return true;
    at.advance(1);
    unsigned hours = 0, minutes = 0;
    if (!readTwoDigits(at, hours)) return false;
    at.skipIf(':');
    if (!readTwoDigits(at, minutes)) return false;
    if (!dateParsing::isZoneOffset(hours, minutes)) return false;
    offsetMinutes = static_cast<int64_t>(hours) * 60 + minutes;
    if (sign == '-') offsetMinutes = -offsetMinutes;
    found = true;
    return true;
}

// Only blanks are left: a year or a year and month written alone is a whole
// date in the W3C profile, but not when anything else follows.
bool onlySpaceLeft(Cursor at) {
    at.skipSpace();
    return at.atEnd();
}

// What starts the time of day: 'T' or 't', or blanks before a digit (RFC
// 3339 lets a blank stand for the 'T'). A blank before anything else ends
// the date.
bool skipTimeSeparator(Cursor& at) {
    if (at.skipIf('T') || at.skipIf('t')) return true;
    Cursor ahead = at;
    if (!misc::isSpaceChar(ahead.peek())) return false;
    ahead.skipSpace();
    if (!isDigit(ahead.peek())) return false;
    at = ahead;
    return true;
}

}  // namespace

bool parseIso8601Date(std::string_view text, int64_t& value) {
    Cursor at(text);
    at.skipSpace();

    unsigned year = 0;
    int yearDigits = 0;
    if (!at.readNumber(4, year, &yearDigits) || year == 0) return false;
    if (year < 100) year = dateParsing::windowedYear(year);
    // "1997" and "1997-07" are dates of the W3C profile: the start of that
    // year or month.
    if (yearDigits == 4 && onlySpaceLeft(at)) {
        value = dateParsing::utcFromFields(year, 1, 1, 0, 0, 0, 0);
        return true;
    }
    const bool hyphens = at.skipIf('-');
    unsigned month = 0, day = 0;
    if (!readTwoDigits(at, month) || month < 1 || month > 12) return false;
    if (hyphens && yearDigits == 4 && onlySpaceLeft(at)) {
        value = dateParsing::utcFromFields(year, month, 1, 0, 0, 0, 0);
        return true;
    }
    at.skipIf('-');
    if (!readTwoDigits(at, day) || day < 1 || day > dateParsing::daysInMonth(year, month)) return false;

    unsigned hour = 0, minute = 0, second = 0;
    if (skipTimeSeparator(at)) {
        if (!readTwoDigits(at, hour) || hour > 24) return false;
        at.skipIf(':');
        if (!readTwoDigits(at, minute) || minute > 59) return false;
        // Seconds may be left out ("hh:mm" and a zone); a colon promises
        // them.
        if (at.skipIf(':') || isDigit(at.peek())) {
            if (!readTwoDigits(at, second) || second > 59) return false;
        }
        if (hour == 24 && (minute != 0 || second != 0)) return false;
        // A fraction of a second is dropped, but the zone written after it
        // still counts: "18:30:02.25+01:00" is 17:30:02 UTC.
        if (at.skipIf('.') || at.skipIf(',')) {
            if (!isDigit(at.peek())) return false;
            at.skipDigits();
        }
    }

    int64_t offsetMinutes = 0;
    bool zone = false;
    if (!readZone(at, offsetMinutes, zone)) return false;
    // A zone set off by a blank still names the offset; anything else after
    // the date makes the text something other than a date.
    at.skipSpace();
    if (!zone && !readZone(at, offsetMinutes, zone)) return false;
    if (!onlySpaceLeft(at)) return false;

    // Hour 24 carries over into the next day.
    value = dateParsing::utcFromFields(year, month, day, hour, minute, second, offsetMinutes);
    return true;
}

}  // namespace tools
