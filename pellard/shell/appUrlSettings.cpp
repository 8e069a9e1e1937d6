#include "pellard/shell/appUrlSettings.h"

#include "config/store.h"
#include "misc/threadSafety.h"

AppUrlSettings& AppUrlSettings::instance() {
    static AppUrlSettings settings;
    return settings;
}

int64_t AppUrlSettings::intervalFromDays(int32_t days) { return (days >= 0 && days <= 31 ? days : 1) * 86400LL; }

void AppUrlSettings::load(config::Store* installStore) {
    if (!installStore) return;
    CThreadSafetyExSharedLock lock(&installStore->lock());
    const config::StoreSection* section = installStore->findSection("Config");
    if (!section) {
        channelPackIndexUpdateInterval = itemContentFiltersUpdateInterval = smartSubscribesUpdateInterval =
            userToolsUpdateInterval = intervalFromDays(1);
        return;
    }
    const auto text = [section](const char* key, std::string& value) { value = section->getString(key, value, true); };
    const auto days = [section](const char* key) { return intervalFromDays(section->getInt(key, 1)); };
    text("AppHomeUrl", appHomeUrl);
    text("ForumsUrl", forumsUrl);
    text("WelcomeUrl", welcomeUrl);
    text("FaqUrl", faqUrl);
    text("ThirdPartyDownloadsUrl", thirdPartyDownloadsUrl);
    text("ReleasesUrl", releasesUrl);
    text("ReleaseInfoUrl", releaseInfoUrl);
    text("OnlineHelpUrl", onlineHelpUrl);
    text("SupportEmailAddress", supportEmailAddress);
    text("FeedValidatorUrl", feedValidatorUrl);
    text("ChannelPackIndexUrl", channelPackIndexUrl);
    channelPackIndexUpdateInterval = days("ChannelPackIndexUpdateInterval");
    text("ItemContentFiltersUrl", itemContentFiltersUrl);
    itemContentFiltersUpdateInterval = days("ItemContentFiltersUpdateInterval");
    text("SmartSubscribesUrl", smartSubscribesUrl);
    smartSubscribesUpdateInterval = days("SmartSubscribesUpdateInterval");
    text("UserToolsUrl", userToolsUrl);
    userToolsUpdateInterval = days("UserToolsUpdateInterval");
    text("UserToolsMoreInfoUrl", userToolsMoreInfoUrl);
    text("ChannelFeedErrorsMoreInfoUrl", channelFeedErrorsMoreInfoUrl);
}
