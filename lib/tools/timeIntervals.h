#pragma once
// Periods of the local day, such as the hours in which no channel is
// updated. The stored form is "start-end,start-end" in seconds since local
// midnight ("10800-14400" is 03:00 to 04:00); an end of 0 means the end of
// the day.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace config {
class Store;
class StoreSection;
}  // namespace config

namespace tools {

class TimeIntervals {
public:
    struct Interval {
        int32_t start;
        int32_t end;  // 0: the end of the day
    };

    // The whole day: one interval 0 to 86400.
    TimeIntervals();
    // No interval at all (never active).
    struct Empty {};
    explicit TimeIntervals(Empty);
    TimeIntervals(const TimeIntervals& other) = default;
    TimeIntervals& operator=(const TimeIntervals& other) = default;
    virtual ~TimeIntervals();

    // True when the current local time of day lies in an interval (both
    // bounds included); the first matching interval is reported, each out
    // value may be null.
    virtual bool findActiveInterval(int32_t* start, int32_t* end, int32_t* index) const;
    virtual bool isActiveNow() const;
    virtual void clear();
    virtual void addInterval(int32_t start, int32_t end);
    // The display form: "[[03:00-04:00],[22:00-00:00]]", "[]" when empty.
    virtual std::string toString() const;

    // The same test for the local time of day of the time value now
    // (seconds since 1970 UTC).
    bool findActiveIntervalAt(int64_t now, int32_t* start, int32_t* end, int32_t* index) const;
    // The test for a time of day in seconds since midnight.
    bool findActiveIntervalForSeconds(int32_t secondsOfDay, int32_t* start, int32_t* end, int32_t* index) const;

    // The stored form and its reading. parse empties the list first and keeps
    // the intervals read before a malformed part; it returns whether the
    // text was well formed up to the point where reading stopped.
    std::string storedText() const;
    bool parse(const std::string& text);

    // Write the stored form to the key (creating the section) under the
    // store's exclusive lock with a deferred save; read it under the shared
    // lock, a missing section or key giving defaultText. Not virtual: they
    // are defined with the configuration store, above this library.
    void save(config::Store& store, const std::string& section, const std::string& key) const;
    void load(config::Store& store, const std::string& section, const std::string& key, const std::string& defaultText);

    size_t getCount() const { return intervals_.size(); }
    // As held: an end of 0 is not replaced.
    int32_t getStart(size_t index) const { return intervals_.at(index).start; }
    int32_t getEnd(size_t index) const { return intervals_.at(index).end; }
    const std::vector<Interval>& intervals() const { return intervals_; }

private:
    std::vector<Interval> intervals_;
};

std::ostream& operator<<(std::ostream& out, const TimeIntervals& intervals);

// "%02d:%02d:%02d" when the seconds are not whole minutes, else "%02d:%02d";
// 86400 gives "24:00".
std::string secondsOfDayText(int32_t seconds);

}  // namespace tools
