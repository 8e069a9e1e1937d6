/*
 * Keeps the user's filters in one locked list, where index 0 belongs to section 1. load rebuilds
 * the list and marks the group loaded; save reaches doSave through saveGroup. Both take the
 * group's lock before a filter locks its section. The lookups return pointers into the list, which
 * a reload or a change of its length can invalidate.
 */
#include "shared/channelFilters.h"

#include "config/store.h"
#include "misc/stringHelpers.h"

namespace shared {

ChannelFilters::ChannelFilters() = default;
ChannelFilters::~ChannelFilters() = default;

void ChannelFilters::load(config::Store& store) {
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        filters_.clear();
        // Every filter the user made is kept, numbered from 1 in list
        // order: a fresh profile's standard filters alone fill five.
        for (size_t n = 1;; ++n) {
            ChannelFilter filter;
            if (!filter.load(store, std::string(kSectionPrefix) + std::to_string(n))) break;
            filters_.push_back(std::move(filter));
        }
    }
    setLoaded();
}

void ChannelFilters::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "ChannelFilters", [&] { doSave(store); });
}

void ChannelFilters::doSave(config::Store& store) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    // Old sections go first: when the list shrinks from five to three, sections 4 and 5 would
    // otherwise come back at the next load.
    store.deleteNumberedSections(kSectionPrefix, "FilterName");
    for (size_t i = 0; i < filters_.size(); ++i)
        filters_[i].save(store, std::string(kSectionPrefix) + std::to_string(i + 1));
}

ChannelFilter* ChannelFilters::findFilter(const std::string& name) {
    // Compares the display form without a length limit, so a long name cut by getShortName may not
    // be found.
    for (ChannelFilter& filter : filters_)
        if (misc::compareNoCaseStr(filter.formatName(false, -1), name) == 0) return &filter;
    return nullptr;
}

ChannelFilter* ChannelFilters::findEqualFilter(const ChannelFilter& other, bool compareNames) {
    for (ChannelFilter& filter : filters_)
        if (filter.equals(other, compareNames)) return &filter;
    return nullptr;
}

ChannelFilter* ChannelFilters::getFilter(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= filters_.size()) return nullptr;
    return &filters_[static_cast<size_t>(index)];
}

int32_t ChannelFilters::getCount() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return static_cast<int32_t>(filters_.size());
}

}  // namespace shared
