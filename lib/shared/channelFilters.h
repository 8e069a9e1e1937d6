#pragma once
// The option group of the user's channel filters: up to five, one section
// each ("Channel Filter " followed by 1 to 5).

#include "shared/channelFilter.h"
#include "shared/optionsBase.h"

#include <string>
#include <vector>

namespace config {
class Store;
}

namespace shared {

class ChannelFilters : public OptionsBase {
public:
    static constexpr const char* kSectionPrefix = "Channel Filter ";

    ChannelFilters();
    ~ChannelFilters() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    // The lookups take no lock: callers racing with load or changes hold
    // the group's lock themselves.
    ChannelFilter* findFilter(const std::string& name);
    ChannelFilter* findEqualFilter(const ChannelFilter& filter, bool compareNames);
    ChannelFilter* getFilter(int32_t index);
    int32_t getCount() const;

    // The list itself, for the dialogs that edit it under the lock; only
    // the first five are saved.
    std::vector<ChannelFilter>& getFilters() { return filters_; }
    const std::vector<ChannelFilter>& getFilters() const { return filters_; }
    CThreadSafetyEx& getLock() const { return lock_; }

protected:
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    std::vector<ChannelFilter> filters_;
};

}  // namespace shared
