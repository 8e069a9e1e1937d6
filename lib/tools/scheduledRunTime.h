#pragma once
// One recurring moment: every Monday at 09:00, the first Friday of each
// month at 18:30, the 15th of each month at 06:00, the last day of each
// month at 23:00. Stored forms: "*1/540", "*5^/1110", "15/360", "$/1380".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tools {

class ScheduledRunTime {
public:
    enum Kind : int32_t { weekly = 1, monthly = 2 };
    // Weekly days besides 0 (Sunday) to 6 (Saturday).
    enum : int32_t { everyDay = 7, weekdays = 8, weekends = 9 };
    // Monthly: the month's last day.
    enum : int32_t { lastDayOfMonth = 999 };
    // Weekly occurrences.
    enum : int32_t { everyOccurrence = 1, firstInMonth = 2, lastInMonth = 3 };

    // Weekly: day 0-9, minutes since midnight, occurrence 1-3.
    ScheduledRunTime(int32_t day, int32_t timeOfDay, int32_t occurrence);
    // Monthly: day 1-31 or 999, minutes since midnight.
    ScheduledRunTime(int32_t day, int32_t timeOfDay);
    ScheduledRunTime(const ScheduledRunTime& other) = default;
    ScheduledRunTime& operator=(const ScheduledRunTime& other) = default;
    virtual ~ScheduledRunTime();

    int32_t getKind() const { return kind_; }
    int32_t getDay(int32_t* occurrence = nullptr) const {
        if (occurrence) *occurrence = occurrence_;
        return day_;
    }
    int32_t getTimeOfDay() const { return timeOfDay_; }
    int32_t getOccurrence() const { return occurrence_; }

    // The stored form; "???" for a run time that has none.
    std::string toString() const;
    // Null when the text is not a run time.
    static std::unique_ptr<ScheduledRunTime> parse(const std::string& text);

    // The first moment at or after from (seconds since 1970 UTC) at which
    // the run time falls, in local time; 0 for a run time that never falls.
    int64_t nextRunTime(int64_t from) const;

    bool operator==(const ScheduledRunTime& other) const = default;

private:
    int32_t kind_;
    int32_t day_;
    int32_t timeOfDay_;
    int32_t occurrence_;
};

// The display form in the interface language: "Every Monday at 09:00".
std::string scheduledRunTimeText(const ScheduledRunTime& runTime);
// The stored forms joined by ","; "" for an empty list.
std::string scheduledRunTimesToString(const std::vector<ScheduledRunTime>& list);
// Empties the list, then appends every comma-separated run time that parses;
// the others are skipped.
void parseScheduledRunTimes(const std::string& text, std::vector<ScheduledRunTime>& list);

// Days of a month (1-12) of the Gregorian calendar.
int32_t daysInMonth(int32_t year, int32_t month);
// December is followed by January of the next year.
void advanceMonth(int32_t& year, int32_t& month);

}  // namespace tools
