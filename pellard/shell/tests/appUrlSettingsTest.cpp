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

}  // namespace
