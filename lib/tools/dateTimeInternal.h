#pragma once
// What the two feed-date parsers share: a cursor over the text with the one
// digit reader both use, the reading of short years, and calendar arithmetic
// that needs neither the time zone nor the C library.

#include "misc/stringHelpers.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tools::dateParsing {

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    // '\0' at the end, so that a test of the next character never reads past it.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    std::string_view rest() const { return text_.substr(pos_); }
    void advance(std::size_t count) { pos_ = count < text_.size() - pos_ ? pos_ + count : text_.size(); }
    bool skipIf(char c) {
        if (atEnd() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    void skipSpace() {
        while (!atEnd() && misc::isSpaceChar(text_[pos_])) ++pos_;
    }
    void skipDigits() {
        while (!atEnd() && isDigit(text_[pos_])) ++pos_;
    }

    // Skips white space, then reads at most maxDigits decimal digits; true
    // when at least one digit was read. digits, when given, receives their
    // number.
    bool readNumber(int maxDigits, unsigned& value, int* digits = nullptr) {
        skipSpace();
        unsigned result = 0;
        int count = 0;
        while (count < maxDigits && !atEnd() && isDigit(text_[pos_])) {
            result = result * 10 + static_cast<unsigned>(text_[pos_] - '0');
            ++pos_;
            ++count;
        }
        if (digits) *digits = count;
        if (count == 0) return false;
        value = result;
        return true;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// A year written with two digits (or fewer) is 2000-2049 for 00-49 and
// 1950-1999 for 50-99, so that old items do not land in the future.
inline unsigned windowedYear(unsigned shortYear) { return shortYear < 50 ? 2000 + shortYear : 1900 + shortYear; }

inline bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The number of days of the month (1-12) in that year.
inline unsigned daysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Whether hours and minutes make an offset some zone has: "+2400", "+25:00"
// and "+05:99" are none.
inline bool isZoneOffset(unsigned hours, unsigned minutes) { return hours <= 23 && minutes <= 59; }

// Days from 1970-01-01 to the first of the given month (1-12) of a
// proleptic Gregorian year.
inline int64_t daysToMonthStart(int64_t year, unsigned month) {
    // Counting years from March puts the leap day at the end of the year.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    const int64_t dayOfYear = (153 * monthFromMarch + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The calendar date and time, taken in a zone offsetMinutes east of UTC, as
// a time value. The readers refuse a day the month does not have; hour 24
// is midnight of the next day.
inline int64_t utcFromFields(int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                             unsigned second, int64_t offsetMinutes) {
    const int64_t days = daysToMonthStart(year, month) + static_cast<int64_t>(day) - 1;
    return days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second -
           offsetMinutes * 60;
}

}  // namespace tools::dateParsing
