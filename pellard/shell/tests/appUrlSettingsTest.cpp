// The fixed addresses of section "Config" of the install folder's
// global.ini: trimmed values replace the defaults, missing keys keep them,
// and the update intervals are whole days from 0 to 31.

#include "pellard/shell/appUrlSettings.h"

#include "config/iniFileStore.h"

#include <gtest/gtest.h>

namespace {

TEST(AppUrlSettings, ReadsTheConfigSectionWithItsDefaultsAndIntervals) {
    config::IniFileStore store;
    store.setVal("Config", "AppHomeUrl", "  https://home.example/  ");
    store.setVal("Config", "ChannelPackIndexUpdateInterval", "0");
    store.setVal("Config", "ItemContentFiltersUpdateInterval", "32");
    store.setVal("Config", "SmartSubscribesUpdateInterval", "-1");
    store.setVal("Config", "UserToolsUpdateInterval", "31");
    AppUrlSettings settings;
    const std::string forums = settings.forumsUrl;
    settings.load(&store);
    EXPECT_EQ(settings.appHomeUrl, "https://home.example/");
    EXPECT_EQ(settings.forumsUrl, forums);
    EXPECT_EQ(settings.channelPackIndexUpdateInterval, 0);
    EXPECT_EQ(settings.itemContentFiltersUpdateInterval, 86400);
    EXPECT_EQ(settings.smartSubscribesUpdateInterval, 86400);
    EXPECT_EQ(settings.userToolsUpdateInterval, 31 * 86400);

    // No section at all: the defaults, one day each.
    AppUrlSettings plain;
    config::IniFileStore empty;
    plain.load(&empty);
    EXPECT_EQ(plain.appHomeUrl, AppUrlSettings().appHomeUrl);
    EXPECT_EQ(plain.userToolsUpdateInterval, 86400);
}

// The user's own addresses in config.ini come before the install folder's;
// the update intervals stay the program's.
TEST(AppUrlSettings, TakesTheUsersAddressesFirst) {
    config::IniFileStore install, user;
    install.setVal("Config", "FaqUrl", "https://install.example/faq");
    install.setVal("Config", "ForumsUrl", "https://install.example/forums");
    install.setVal("Config", "UserToolsUpdateInterval", "3");
    user.setVal("Config", "FaqUrl", "https://mine.example/faq");
    user.setVal("Config", "UserToolsUpdateInterval", "9");
    AppUrlSettings settings;
    settings.load(&install, &user);
    EXPECT_EQ(settings.faqUrl, "https://mine.example/faq");
    EXPECT_EQ(settings.forumsUrl, "https://install.example/forums");
    EXPECT_EQ(settings.userToolsUpdateInterval, 3 * 86400);
    EXPECT_TRUE(AppUrlSettings{}.newsUrl.empty());
}

}  // namespace
