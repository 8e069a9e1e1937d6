#pragma once
// The options of section "Search": the full-text index implementation,
// stemming, when index updates may run, and the default description forms
// of search results, search channels and search agents.

#include "shared/optionsBase.h"
#include "tools/timeIntervals.h"

#include <cstdint>

namespace config {
class Store;
}

namespace shared {

class SearchOptions : public OptionsBase {
public:
    static constexpr const char* kSection = "Search";

    SearchOptions();
    ~SearchOptions() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    CThreadSafetyEx& getLock() const { return lock_; }

    SHARED_OPTION_GET_SET(int32_t, SearchImpl, searchImpl_)
    SHARED_OPTION_GET(bool, EnableStemming, enableStemming_)
    SHARED_OPTION_GET_SET(int32_t, SearchIndexUpdatesWindowType, searchIndexUpdatesWindowType_)
    SHARED_OPTION_GET_SET(tools::TimeIntervals, SearchIndexUpdatesWindowTimeIntervals,
                          searchIndexUpdatesWindowTimeIntervals_)
    SHARED_OPTION_GET_SET(int32_t, DefaultSearchResultsFeedItemDescriptionFormat,
                          defaultSearchResultsFeedItemDescriptionFormat_)
    SHARED_OPTION_GET_SET(int32_t, DefaultSearchChannelFeedItemDescriptionFormat,
                          defaultSearchChannelFeedItemDescriptionFormat_)
    SHARED_OPTION_GET_SET(int32_t, DefaultSearchAgentFeedItemDescriptionFormat,
                          defaultSearchAgentFeedItemDescriptionFormat_)

protected:
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    int32_t searchImpl_ = 0;
    bool enableStemming_ = false;
    int32_t searchIndexUpdatesWindowType_ = 0;
    tools::TimeIntervals searchIndexUpdatesWindowTimeIntervals_{tools::TimeIntervals::Empty{}};
    int32_t defaultSearchResultsFeedItemDescriptionFormat_ = 0;
    int32_t defaultSearchChannelFeedItemDescriptionFormat_ = 0;
    int32_t defaultSearchAgentFeedItemDescriptionFormat_ = 0;
};

}  // namespace shared
