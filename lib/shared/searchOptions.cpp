#include "shared/searchOptions.h"

#include "config/store.h"

namespace shared {

SearchOptions::SearchOptions() = default;
SearchOptions::~SearchOptions() = default;

void SearchOptions::load(config::Store& store) {
    {
        config::ReadLockedStoreSection locked(store, kSection);
        const config::StoreSection* section = locked.get();
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        searchImpl_ = config::getIntInRangeOr(section, "SearchImpl", 0, 0, 1);
        enableStemming_ = config::getBoolOr(section, "EnableStemming", true);
        searchIndexUpdatesWindowType_ = config::getIntInRangeOr(section, "SearchIndexUpdatesWindowType", 0, 0, 4);
        searchIndexUpdatesWindowTimeIntervals_.load(store, kSection, "SearchIndexUpdatesWindowTimeIntervals",
                                                    std::string());
        defaultSearchResultsFeedItemDescriptionFormat_ =
            config::getIntInRangeOr(section, "DefaultSearchResultsFeedItemDescriptionFormat", 1, 0, 3);
        defaultSearchChannelFeedItemDescriptionFormat_ =
            config::getIntInRangeOr(section, "DefaultSearchChannelFeedItemDescriptionFormat", 1, 0, 3);
        defaultSearchAgentFeedItemDescriptionFormat_ =
            config::getIntInRangeOr(section, "DefaultSearchAgentFeedItemDescriptionFormat", 1, 0, 3);
    }
    setLoaded();
}

void SearchOptions::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "SearchOptions", [&] { doSave(store); });
}

void SearchOptions::doSave(config::Store& store) {
    config::WriteLockedStoreSection section(store, kSection);
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    section->setInt("SearchImpl", searchImpl_);
    section->setBool("EnableStemming", enableStemming_);
    section->setInt("SearchIndexUpdatesWindowType", searchIndexUpdatesWindowType_);
    searchIndexUpdatesWindowTimeIntervals_.save(store, kSection, "SearchIndexUpdatesWindowTimeIntervals");
    section->setInt("DefaultSearchResultsFeedItemDescriptionFormat", defaultSearchResultsFeedItemDescriptionFormat_);
    section->setInt("DefaultSearchChannelFeedItemDescriptionFormat", defaultSearchChannelFeedItemDescriptionFormat_);
    section->setInt("DefaultSearchAgentFeedItemDescriptionFormat", defaultSearchAgentFeedItemDescriptionFormat_);
}

}  // namespace shared
