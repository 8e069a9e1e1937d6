/*
 * Fills the single settings object from up to two stores, install store first and user store
 * second, so the later one wins for addresses. Each pass holds its store's shared lock while it
 * reads the "Config" section.
 */
#include "pellard/shell/appUrlSettings.h"

#include "config/store.h"
#include "misc/threadSafety.h"

AppUrlSettings& AppUrlSettings::instance() {
    static AppUrlSettings settings;
    return settings;
}

// For example 7 gives 604800 and 0 stays 0, while -1 and 32 both fall back to 86400.
int64_t AppUrlSettings::intervalFromDays(int32_t days) { return (days >= 0 && days <= 31 ? days : 1) * 86400LL; }

void AppUrlSettings::load(config::Store* installStore, config::Store* userStore) {
    loadFrom(installStore, true);
    loadFrom(userStore, false);
}

void AppUrlSettings::loadFrom(config::Store* store, bool withIntervals) {
    if (!store) return;
    CThreadSafetyExSharedLock lock(&store->lock());
    const config::StoreSection* section = store->findSection("Config");
    // A user store without the section leaves everything the install pass set; an install store
    // without it still resets the four intervals to one day.
    if (!section && !withIntervals) return;
    if (!section) {
        channelPackIndexUpdateInterval = itemContentFiltersUpdateInterval = smartSubscribesUpdateInterval =
            userToolsUpdateInterval = intervalFromDays(1);
        return;
    }
    // The current value is passed as the fallback, so a missing key keeps the built-in default or
    // what the earlier pass read.
    const auto text = [section](const char* key, std::string& value) { value = section->getString(key, value, true); };
    const auto days = [section, withIntervals](const char* key, int64_t& value) {
        // In the user pass interval keys are skipped; in the install pass a missing key counts as
        // 1 day, or 86400 seconds.
        if (withIntervals) value = intervalFromDays(section->getInt(key, 1));
    };
    text("AppHomeUrl", appHomeUrl);
    text("ForumsUrl", forumsUrl);
    text("WelcomeUrl", welcomeUrl);
    text("FaqUrl", faqUrl);
    text("NewsUrl", newsUrl);
    text("ThirdPartyDownloadsUrl", thirdPartyDownloadsUrl);
    text("ReleasesUrl", releasesUrl);
    text("ReleaseInfoUrl", releaseInfoUrl);
    text("OnlineHelpUrl", onlineHelpUrl);
    text("SupportEmailAddress", supportEmailAddress);
    text("FeedValidatorUrl", feedValidatorUrl);
    text("ChannelPackIndexUrl", channelPackIndexUrl);
    days("ChannelPackIndexUpdateInterval", channelPackIndexUpdateInterval);
    text("ItemContentFiltersUrl", itemContentFiltersUrl);
    days("ItemContentFiltersUpdateInterval", itemContentFiltersUpdateInterval);
    text("SmartSubscribesUrl", smartSubscribesUrl);
    days("SmartSubscribesUpdateInterval", smartSubscribesUpdateInterval);
    text("UserToolsUrl", userToolsUrl);
    days("UserToolsUpdateInterval", userToolsUpdateInterval);
    text("UserToolsMoreInfoUrl", userToolsMoreInfoUrl);
    text("ChannelFeedErrorsMoreInfoUrl", channelFeedErrorsMoreInfoUrl);
}
