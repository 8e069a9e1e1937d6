/*
 * Holds one search: its text, whether special characters are escaped, which parts of an item are
 * searched, and a time window. The window is kept as a type and two numbers whose meaning depends
 * on that type, and it becomes actual times only when asked for, so a relative window moves with
 * the clock. The same values are saved to and loaded from a store section, compared, and put into
 * the cache key, so a new field has to be added in all those places. A process-wide default for
 * escaping serves new queries and stored ones that lack the key.
 */
#include "search/query.h"

#include "config/store.h"
#include "misc/threadSafety.h"
#include "search/istring.h"
#include "tools/dateTime.h"
#include "tools/md5.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <ostream>

namespace search {

namespace {

// Atomic because it is shared by the process and can be changed while other threads create
// queries.
std::atomic<bool> defaultEscape{true};

struct LocationName {
    uint32_t bit;
    const char* name;
};
// The order of the locations text.
constexpr LocationName kLocationNames[] = {{Query::kLocationTitle, "title"}, {Query::kLocationContent, "content"}};
// The names of dumps and of the single-location look-ups.
constexpr LocationName kDumpNames[] = {{Query::kLocationTitle, "Feed item titles"},
                                       {Query::kLocationContent, "Feed item descriptions"}};

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// The default is copied at this moment; changing it later does not affect queries that exist
// already.
Query::Query() : escapeSpecialChars_(defaultEscape.load()) {}

Query::Query(std::string queryString, bool escapeSpecialChars, uint32_t searchLocations)
    : queryString_(std::move(queryString)),
      escapeSpecialChars_(escapeSpecialChars),
      searchLocations_(searchLocations) {}

Query::~Query() = default;

void Query::set(std::string queryString, bool escapeSpecialChars, uint32_t searchLocations) {
    queryString_ = std::move(queryString);
    escapeSpecialChars_ = escapeSpecialChars;
    searchLocations_ = searchLocations;
}

void Query::setDefaultEscapeSpecialChars(bool on) { defaultEscape = on; }
bool Query::getDefaultEscapeSpecialChars() { return defaultEscape.load(); }

// Times are in seconds and kept as uint32_t, so they must lie between 0 and 4294967295. An end of
// 0 means open, which is why it is exempt from the swap: (200, 100) becomes 100 to 200, while
// (200, 0) stays "from 200 on".
void Query::setAbsoluteWindow(int64_t start, int64_t end) {
    if (start > end && end != 0) std::swap(start, end);
    windowType_ = WindowAbsolute;
    windowVal1_ = static_cast<uint32_t>(start);
    windowVal2_ = static_cast<uint32_t>(end);
}

// Stores the length, not a start time. The second value is zeroed so that leftovers of an earlier
// absolute window do not make equal queries differ in operator== or in the cache key.
void Query::setRelativeWindow(uint32_t seconds) {
    windowType_ = WindowRelative;
    windowVal1_ = seconds;
    windowVal2_ = 0;
}

void Query::clearWindow() {
    windowType_ = WindowNone;
    windowVal1_ = 0;
    windowVal2_ = 0;
}

// For a relative window the start is worked out at each call: 3600 seconds asked at 1,000,000
// gives 996,400. 0 stands for no start, also for an unknown type.
int64_t Query::getWindowStart() const {
    switch (windowType_) {
        case WindowAbsolute:
            return windowVal1_;
        case WindowRelative:
            return now() - static_cast<int64_t>(windowVal1_);
        default:
            return 0;
    }
}

// An open end has two forms: 0 from an absolute window, and kNoWindowEnd when there is no window.
// Callers have to accept both, as describeWindow does.
int64_t Query::getWindowEnd() const {
    switch (windowType_) {
        case WindowAbsolute:
            return windowVal2_;
        case WindowRelative:
            return now();
        default:
            return kNoWindowEnd;
    }
}

// The store's lock is held across all the values, so another thread that takes it does not meet a
// half-written query. deferSave is declared after the lock and therefore ends before the lock is
// released.
void Query::save(config::Store& store, const std::string& section) const {
    CThreadSafetyExLock lock(&store.lock());
    config::ScopedDeferSave deferSave(store);
    store.getSection(section);
    store.setString(section, "QueryString", queryString_);
    store.setBool(section, "EscapeSpecialChars", escapeSpecialChars_);
    store.setULong(section, "SearchLocations", searchLocations_);
    store.setInt(section, "SearchWindowType", windowType_);
    store.setULong(section, "SearchWindowVal1", windowVal1_);
    store.setULong(section, "SearchWindowVal2", windowVal2_);
}

// The shared lock keeps the values from changing between two reads. A missing key gets its
// default, so older sections still load. The window type is taken unchecked; an unknown one
// behaves in the getters like no window.
void Query::load(config::Store& store, const std::string& section) {
    CThreadSafetyExSharedLock lock(&store.lock());
    queryString_ = store.getString(section, "QueryString", "");
    escapeSpecialChars_ = store.getBool(section, "EscapeSpecialChars", defaultEscape.load());
    searchLocations_ = store.getULong(section, "SearchLocations", kDefaultLocations);
    windowType_ = store.getInt(section, "SearchWindowType", 0);
    windowVal1_ = store.getULong(section, "SearchWindowVal1", 0);
    windowVal2_ = store.getULong(section, "SearchWindowVal2", 0);
}

// The four pointers may be null. Their strings are written only when the window has that start or
// end, so the caller should pass them in empty.
void Query::describeWindow(std::string& description, std::string* endHint, std::string* startTimestamp,
                           std::string* startHint, std::string* endTimestamp) const {
    const int64_t start = getWindowStart();
    const int64_t end = getWindowEnd();
    const int64_t current = now();
    // An end within a minute of the current time counts as "until now" and is not reported: at
    // 10,000 that covers 9,940 to 10,060. This is what keeps a relative window, whose end is the
    // present, from showing an end time.
    const bool hasEnd = end != 0 && end != kNoWindowEnd && !(end >= current - 60 && end <= current + 60);
    if (start != 0) {
        if (startTimestamp) *startTimestamp = std::to_string(start);
        if (startHint) *startHint = tools::formatDateTime(start, true);
    }
    if (hasEnd) {
        if (endTimestamp) *endTimestamp = std::to_string(end);
        if (endHint) *endHint = tools::formatDateTime(end, true);
    }
    switch (windowType_) {
        case WindowNone:
            description = internal::istring(12223);
            break;
        case WindowAbsolute:
            if (start == 0 && hasEnd) {
                description = internal::istring(12227).format(tools::formatDateTime(end, true));
            } else if (hasEnd) {
                description = internal::istring(12225).format(tools::formatDateTime(start, true),
                                                              tools::formatDateTime(end, true));
            } else {
                description = internal::istring(12226).format(tools::formatDateTime(start, true));
            }
            break;
        case WindowRelative:
            description =
                internal::istring(12224).format(tools::formatElapsedTime(static_cast<int32_t>(windowVal1_), false));
            break;
        default:
            description.clear();
            break;
    }
}

// Lists the chosen locations in the fixed order of the table, for example "title, content"; bits
// the table does not know are left out.
std::string Query::getSearchLocationsText() const {
    std::string text;
    for (const LocationName& location : kLocationNames) {
        if ((searchLocations_ & location.bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += location.name;
    }
    return text;
}

void Query::dump(std::ostream& out, const char* prefix) const {
    const char* p = prefix ? prefix : "";
    out << p << "Query string:       " << queryString_ << "\n";
    out << p << "EscapeSpecialChars: " << (escapeSpecialChars_ ? 1 : 0) << "\n";
    std::string names;
    for (const LocationName& location : kDumpNames) {
        if ((searchLocations_ & location.bit) == 0) continue;
        if (!names.empty()) names += " ; ";
        names += location.name;
    }
    out << p << "Search locations:   " << names << "\n";
    out << p << "Search window:      ";
    switch (windowType_) {
        case WindowNone:
            out << "None";
            break;
        case WindowAbsolute:
            out << "Range: " << tools::formatDateTime(getWindowStart(), true) << " - "
                << tools::formatDateTime(windowVal2_, true);
            break;
        case WindowRelative:
            out << "Recent: " << tools::formatElapsedTime(static_cast<int32_t>(windowVal1_), false);
            break;
        default:
            // A type loaded from a store may be unknown here, so its number is printed.
            out << windowType_;
            break;
    }
    out << "\n";
}

std::string Query::getLocationName(uint32_t bit) {
    for (const LocationName& location : kDumpNames) {
        if (location.bit == bit) return location.name;
    }
    return "???";
}

// The reverse of getLocationName, so it knows the long dump names and not the short "title" or
// "content". The match is exact, case included, and on failure bit is left as it was.
bool Query::getLocationBit(const std::string& name, uint32_t& bit) {
    for (const LocationName& location : kDumpNames) {
        if (name == location.name) {
            bit = location.bit;
            return true;
        }
    }
    return false;
}

// Builds a key from all that decides the results. Locations 3, window 2 with 3600 and 0, escaping
// on and channel 7 give the hash followed by ",0003:2:3600:0|e/7". A relative window enters with
// its length, so its key stays the same as time passes.
std::string Query::makeCacheKey(const Query& query, const int32_t* localChannelId) {
    std::string key = tools::md5Hex(query.queryString_);
    char locations[16];
    // At least four hex digits, at most eight for 32 bits; with the comma and the closing zero
    // that is 10 characters, which fit the buffer.
    std::snprintf(locations, sizeof locations, ",%04X", query.searchLocations_);
    key += locations;
    // Appended piece by piece: "x" + std::to_string trips g++ 12's false
    // -Wrestrict in release builds.
    for (const int64_t value : {static_cast<int64_t>(query.windowType_), static_cast<int64_t>(query.windowVal1_),
                                static_cast<int64_t>(query.windowVal2_)}) {
        key += ':';
        key += std::to_string(value);
    }
    if (query.escapeSpecialChars_) key += "|e";
    // A null pointer means no single channel and adds nothing, so that key differs from the one
    // for channel 0, which ends in "/0".
    if (localChannelId) {
        key += '/';
        key += std::to_string(*localChannelId);
    }
    return key;
}

// Compares the stored values, not the times they stand for: two relative windows of the same
// length are equal whenever they were set.
bool Query::operator==(const Query& other) const {
    return queryString_ == other.queryString_ && escapeSpecialChars_ == other.escapeSpecialChars_ &&
           searchLocations_ == other.searchLocations_ && windowType_ == other.windowType_ &&
           windowVal1_ == other.windowVal1_ && windowVal2_ == other.windowVal2_;
}

std::ostream& operator<<(std::ostream& os, const Query& query) { return os << query.toString(); }

}  // namespace search
