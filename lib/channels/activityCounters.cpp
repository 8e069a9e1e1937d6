/*
 * Counts channels by kind in three numbers that share one lock. countChannel() finds the kind from
 * the object's runtime type and passes on to the matching count method, which does the locking.
 * The queries and the text form read the numbers under the shared lock, so each call sees one
 * consistent state.
 */
#include "channels/activityCounters.h"

#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "channels/searchChannel.h"

#include <ostream>

namespace channels {

ActivityCounters::ActivityCounters(const ActivityCounters& other) {
    CThreadSafetyExSharedLock guard(&other.lock_);
    rss_ = other.rss_;
    plugin_ = other.plugin_;
    search_ = other.search_;
}

ActivityCounters& ActivityCounters::operator=(const ActivityCounters& other) {
    if (this == &other) return *this;
    // The values pass through a local copy, so this object's lock and the other's are never held
    // together. Two threads assigning a = b and b = a therefore cannot block each other.
    ActivityCounters copy(other);
    CThreadSafetyExLock guard(&lock_);
    rss_ = copy.rss_;
    plugin_ = copy.plugin_;
    search_ = copy.search_;
    return *this;
}

void ActivityCounters::reset() {
    CThreadSafetyExLock guard(&lock_);
    rss_ = plugin_ = search_ = 0;
}

void ActivityCounters::countChannel(const Channel& channel) {
    // No lock is taken here because the count methods take it themselves. The first cast that
    // succeeds decides, so a call raises at most one counter, and a channel of another type
    // changes nothing.
    if (dynamic_cast<const RssChannel*>(&channel) != nullptr)
        countRss();
    else if (dynamic_cast<const PluginChannel*>(&channel) != nullptr)
        countPlugin();
    else if (dynamic_cast<const SearchChannel*>(&channel) != nullptr)
        countSearch();
}

void ActivityCounters::countRss() {
    CThreadSafetyExLock guard(&lock_);
    ++rss_;
}
void ActivityCounters::countPlugin() {
    CThreadSafetyExLock guard(&lock_);
    ++plugin_;
}
void ActivityCounters::countSearch() {
    CThreadSafetyExLock guard(&lock_);
    ++search_;
}

bool ActivityCounters::hasAny() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return rss_ > 0 || plugin_ > 0 || search_ > 0;
}

bool ActivityCounters::isActive() const {
    CThreadSafetyExSharedLock guard(&lock_);
    // Searches are left out on purpose of the test: with counts 0, 0 and 2, hasAny() is true and
    // this is false.
    return rss_ > 0 || plugin_ > 0;
}

void ActivityCounters::dump(std::ostream& out) const {
    CThreadSafetyExSharedLock guard(&lock_);
    // Counts of 2, 0 and 1 are written as [r=2;p=0;s=1], all taken under one lock.
    out << "[r=" << rss_ << ";p=" << plugin_ << ";s=" << search_ << "]";
}

// Each getter locks separately, so values from several calls may belong to different moments.
int32_t ActivityCounters::getRssCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return rss_;
}
int32_t ActivityCounters::getPluginCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return plugin_;
}
int32_t ActivityCounters::getSearchCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return search_;
}

std::ostream& operator<<(std::ostream& out, const ActivityCounters& counters) {
    counters.dump(out);
    return out;
}

}  // namespace channels
