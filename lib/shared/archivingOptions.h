/*
 * Keeps one group of settings in memory behind a single lock, with load() and save() to exchange
 * them with a config::Store. The accessors come from macros that are given a value type, an option
 * name and the field behind it. Until load() runs, the fields hold 0, false or an empty set, not
 * the defaults of load(): DefaultArchiveTime starts at 0 but becomes 28 when loaded from a store
 * without a value for it.
 */
#pragma once
// The options of section "Archiving": how long feed items are archived,
// item history, offline images and the feed item cache.

#include "shared/optionsBase.h"

#include <cstdint>
#include <set>
#include <string>

namespace config {
class Store;
}

namespace shared {

class ArchivingOptions : public OptionsBase {
public:
    static constexpr const char* kSection = "Archiving";
    // Used by both load() and doSave(); a changed prefix would no longer match the entries already
    // stored.
    static constexpr const char* kAllowedDomainsPrefix = "AllowedOfflineFeedItemImageDomains-";

    ArchivingOptions();
    ~ArchivingOptions() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    CThreadSafetyEx& getLock() const { return lock_; }

    SHARED_OPTION_GET_SET(int32_t, DefaultArchiveTime, defaultArchiveTime_)
    SHARED_OPTION_GET(int32_t, MaxArchiveItemHistory, maxArchiveItemHistory_)
    SHARED_OPTION_GET_SET(bool, EnableOfflineFeedItemImages, enableOfflineFeedItemImages_)
    SHARED_OPTION_GET_SET(int32_t, KeepOfflineFeedItemImagesInterval, keepOfflineFeedItemImagesInterval_)
    SHARED_OPTION_GET_SET(bool, RestrictOfflineFeedItemImageDownloadsByDomain,
                          restrictOfflineFeedItemImageDownloadsByDomain_)
    SHARED_OPTION_GET_SET(std::set<std::string>, AllowedOfflineFeedItemImageDomains,
                          allowedOfflineFeedItemImageDomains_)
    SHARED_OPTION_GET(int32_t, FeedItemCacheTimeToLive, feedItemCacheTimeToLive_)
    SHARED_OPTION_GET(bool, PreferOfflineFeedItems, preferOfflineFeedItems_)
    SHARED_OPTION_GET(bool, PreferOfflineFeedItemImages, preferOfflineFeedItemImages_)

protected:
    // Reached through save(), so an override changes what is written while saveGroup() still wraps
    // the call.
    virtual void doSave(config::Store& store);

private:
    // Mutable so that the const getLock() can hand out a non-const reference.
    mutable CThreadSafetyEx lock_;
    int32_t defaultArchiveTime_ = 0;
    int32_t maxArchiveItemHistory_ = 0;
    bool enableOfflineFeedItemImages_ = false;
    int32_t keepOfflineFeedItemImagesInterval_ = 0;
    bool restrictOfflineFeedItemImageDownloadsByDomain_ = false;
    std::set<std::string> allowedOfflineFeedItemImageDomains_;
    int32_t feedItemCacheTimeToLive_ = 0;
    bool preferOfflineFeedItems_ = false;
    bool preferOfflineFeedItemImages_ = false;
};

}  // namespace shared
