/*
 * Moves one group of options between a config store and the member fields. load() fills the fields
 * from the section and then marks the group loaded; save() passes doSave() to saveGroup() as a
 * callback. Both directions take the store section first and lock_ second, and both must use the
 * same key names, or a saved value would not be found by the next load.
 */
#include "shared/archivingOptions.h"

#include "config/store.h"

#include <limits>

namespace shared {

ArchivingOptions::ArchivingOptions() = default;
ArchivingOptions::~ArchivingOptions() = default;

void ArchivingOptions::load(config::Store& store) {
    {
        config::ReadLockedStoreSection locked(store, kSection);
        const config::StoreSection* section = locked.get();
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        // -2 and -1 are meaningful settings below 0.
        defaultArchiveTime_ =
            config::getIntInRangeOr(section, "DefaultArchiveTime", 28, -2, std::numeric_limits<int32_t>::max());
        maxArchiveItemHistory_ = config::getIntOr(section, "MaxArchiveItemHistory", 180);
        enableOfflineFeedItemImages_ = config::getBoolOr(section, "EnableOfflineFeedItemImages", false);
        keepOfflineFeedItemImagesInterval_ = config::getIntOr(section, "KeepOfflineFeedItemImagesInterval", 14);
        restrictOfflineFeedItemImageDownloadsByDomain_ =
            config::getBoolOr(section, "RestrictOfflineFeedItemImageDownloadsByDomain", false);
        // The section can be null. The helpers above take that and fall back to their defaults,
        // but a direct call needs the check. Without a section the domain set keeps its earlier
        // contents.
        if (section) {
            std::set<std::string> domains;
            section->getNumberedValSet(kAllowedDomainsPrefix, domains);
            // Cleared first so that a reload replaces the set: a, b in memory and b, c in the
            // store give b, c.
            allowedOfflineFeedItemImageDomains_.clear();
            allowedOfflineFeedItemImageDomains_.insert(domains.begin(), domains.end());
        }
        feedItemCacheTimeToLive_ = config::getIntInRangeOr(section, "FeedItemCacheTimeToLive", -1, -1, 86400);
        preferOfflineFeedItems_ = config::getBoolOr(section, "PreferOfflineFeedItems", false);
        preferOfflineFeedItemImages_ = config::getBoolOr(section, "PreferOfflineFeedItemImages", false);
    }
    // The block above has ended, so lock_ and then the section are already released here.
    setLoaded();
}

void ArchivingOptions::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "ArchivingOptions", [&] { doSave(store); });
}

void ArchivingOptions::doSave(config::Store& store) {
    config::WriteLockedStoreSection section(store, kSection);
    // Shared is enough, since the fields are only read.
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    section->setInt("DefaultArchiveTime", defaultArchiveTime_);
    section->setInt("MaxArchiveItemHistory", maxArchiveItemHistory_);
    section->setBool("EnableOfflineFeedItemImages", enableOfflineFeedItemImages_);
    section->setInt("KeepOfflineFeedItemImagesInterval", keepOfflineFeedItemImagesInterval_);
    section->setBool("RestrictOfflineFeedItemImageDownloadsByDomain", restrictOfflineFeedItemImageDownloadsByDomain_);
    section->setNumberedValSet(kAllowedDomainsPrefix, allowedOfflineFeedItemImageDomains_);
    section->setInt("FeedItemCacheTimeToLive", feedItemCacheTimeToLive_);
    section->setBool("PreferOfflineFeedItems", preferOfflineFeedItems_);
    section->setBool("PreferOfflineFeedItemImages", preferOfflineFeedItemImages_);
}

}  // namespace shared
