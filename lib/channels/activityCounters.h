#pragma once
// How many channels of each kind were updated since the counters were last
// reset: the channel manager reports them when it goes idle.

#include "misc/threadSafety.h"

#include <cstdint>
#include <iosfwd>

namespace channels {

class Channel;

class ActivityCounters {
public:
    ActivityCounters() = default;
    // Copied under the source's shared lock.
    ActivityCounters(const ActivityCounters& other);
    ActivityCounters& operator=(const ActivityCounters& other);

    void reset();
    // One more for the channel's kind; a channel of no known kind counts
    // nowhere.
    void countChannel(const Channel& channel);
    void countRss();
    void countPlugin();
    void countSearch();
    bool hasAny() const;
    // Search channels alone do not make the channel side active.
    bool isActive() const;
    // "[r=" n ";p=" n ";s=" n "]"
    void dump(std::ostream& out) const;

    int32_t getRssCount() const;
    int32_t getPluginCount() const;
    int32_t getSearchCount() const;

private:
    mutable CThreadSafetyEx lock_;
    int32_t rss_ = 0;
    int32_t plugin_ = 0;
    int32_t search_ = 0;
};

std::ostream& operator<<(std::ostream& out, const ActivityCounters& counters);

}  // namespace channels
