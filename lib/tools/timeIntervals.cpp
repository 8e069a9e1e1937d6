/*
 * Tests whether a local time of day lies in one of a list of second ranges, and turns that list
 * into display text, stored text and back. The questions about the present pass down a chain: the
 * clock gives a time value, that becomes local seconds since midnight, and one loop compares them
 * with the list. The ranges stay as they were added, in order and unsorted.
 */
#include "tools/timeIntervals.h"

#include <cstdio>
#include <ctime>
#include <ostream>
#include <sstream>

namespace tools {

TimeIntervals::TimeIntervals() : intervals_{{0, 86400}} {}

TimeIntervals::TimeIntervals(Empty) {}

TimeIntervals::~TimeIntervals() = default;

bool TimeIntervals::findActiveIntervalForSeconds(int32_t s, int32_t* start, int32_t* end, int32_t* index) const {
    for (size_t i = 0; i < intervals_.size(); ++i) {
        const Interval& interval = intervals_[i];
        // The end of 0 is replaced only in this local copy, so storedText still writes 0. With
        // 79200-0, second 82800 matches because the range is read as 79200 to 86400. A range such
        // as 79200-3600 matches no second; a period across midnight takes two entries, 79200-0 and
        // 0-3600.
        int32_t e = interval.end == 0 ? 86400 : interval.end;
        if (interval.start <= s && s <= e) {
            if (start) *start = interval.start;
            if (end) *end = e;
            if (index) *index = static_cast<int32_t>(i);
            return true;
        }
    }
    return false;
}

bool TimeIntervals::findActiveIntervalAt(int64_t now, int32_t* start, int32_t* end, int32_t* index) const {
    time_t t = static_cast<time_t>(now);
    tm local{};
    // A time value that cannot be converted counts as lying in no interval. Otherwise wall-clock
    // time decides: 03:30:00 gives 12600.
    if (!localtime_r(&t, &local)) return false;
    return findActiveIntervalForSeconds(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, start, end, index);
}

bool TimeIntervals::findActiveInterval(int32_t* start, int32_t* end, int32_t* index) const {
    return findActiveIntervalAt(static_cast<int64_t>(std::time(nullptr)), start, end, index);
}

bool TimeIntervals::isActiveNow() const { return findActiveInterval(nullptr, nullptr, nullptr); }

void TimeIntervals::clear() { intervals_.clear(); }

void TimeIntervals::addInterval(int32_t start, int32_t end) { intervals_.push_back({start, end}); }

std::string TimeIntervals::toString() const {
    std::string out = "[";
    for (size_t i = 0; i < intervals_.size(); ++i) {
        if (i) out += ',';
        out += '[';
        out += secondsOfDayText(intervals_[i].start);
        out += '-';
        out += secondsOfDayText(intervals_[i].end);
        out += ']';
    }
    out += ']';
    return out;
}

std::string TimeIntervals::storedText() const {
    std::string out;
    for (size_t i = 0; i < intervals_.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(intervals_[i].start);
        out += '-';
        out += std::to_string(intervals_[i].end);
    }
    return out;
}

// Text that does not begin with a number, the empty text included, gives an empty list and true.
bool TimeIntervals::parse(const std::string& text) {
    intervals_.clear();
    // Stream extraction: leading white space is skipped before each number,
    // and a number out of the 32-bit range counts as no number.
    std::istringstream in(text);
    int32_t first = 0, second = 0;
    char c = 0;
    if (!(in >> first)) return true;
    for (;;) {
        // The dash must follow the first number directly: "10800 -14400" fails here.
        if (!in.get(c) || c != '-') return false;
        if (!(in >> second)) return false;
        intervals_.push_back({first, second});
        // After a complete interval, anything but a comma ends the reading with success. "1-2,3"
        // keeps 1-2 but returns false, as the second interval has no dash.
        if (!in.get(c) || c != ',') return true;
        if (!(in >> first)) return true;
    }
}

std::ostream& operator<<(std::ostream& out, const TimeIntervals& intervals) { return out << intervals.toString(); }

std::string secondsOfDayText(int32_t seconds) {
    char buffer[48];
    // Hours are not wrapped at 24. For example, 12345 gives 3, 25 and 45, so "03:25:45".
    int hours = seconds / 3600, minutes = (seconds / 60) % 60, rest = seconds % 60;
    if (rest != 0)
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hours, minutes, rest);
    else
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", hours, minutes);
    return buffer;
}

}  // namespace tools
