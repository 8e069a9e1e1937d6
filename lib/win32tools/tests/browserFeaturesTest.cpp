#include "win32tools/browserFeatures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using win32tools::FeatureValue;

FeatureValue number(uint32_t n) {
    FeatureValue v;
    v.kind = FeatureValue::number;
    v.numberValue = n;
    return v;
}

FeatureValue text(const char* t) {
    FeatureValue v;
    v.kind = FeatureValue::text;
    v.textValue = t;
    return v;
}

TEST(BrowserFeatures, ValueFormsAreReadAsTheBrowserTakesThem) {
    struct Case {
        const char* configured;
        FeatureValue value;
    };
    const Case cases[] = {
        {"", FeatureValue()},
        {"8000", number(8000)},
        {"12abc", number(12)},
        {" 7", number(7)},
        {"+3", number(3)},
        {"4294967295", number(4294967295u)},
        {"4294967296", text("4294967296")},
        {"\"quoted text\"", text("quoted text")},
        {"'single'", text("single")},
        {"\"\"", text("")},
        {"'", text("'")},
        {"\"mixed'", text("\"mixed'")},
        {"-1", text("-1")},
        {"abc", text("abc")},
    };
    for (const Case& c : cases) EXPECT_EQ(win32tools::parseFeatureValue(c.configured), c.value) << c.configured;
}

TEST(BrowserFeatures, RestrictionsCannotBeSwitchedOff) {
    const auto& table = win32tools::browserFeatureTable();
    ASSERT_EQ(table.size(), 20u);
    EXPECT_STREQ(table.back().name, "FEATURE_BROWSER_EMULATION");

    win32tools::BrowserFeatureSettings settings;
    for (size_t i = 0; i < table.size(); ++i) settings.setConfiguredValue(i, "0");
    settings.setConfiguredValue(table.size() - 1, "11001");
    for (bool enhanced : {true, false}) {
        settings.setEnhancedSecurity(enhanced);
        for (size_t i = 0; i + 1 < table.size(); ++i) {
            EXPECT_TRUE(table[i].securityRestriction) << table[i].name;
            EXPECT_EQ(settings.effectiveValue(i), number(1)) << table[i].name;
        }
        EXPECT_EQ(settings.browserEmulation(), enhanced ? number(11001) : FeatureValue());
    }
    ASSERT_NE(settings.configuredValue("feature_zone_elevation"), nullptr);
    EXPECT_EQ(*settings.configuredValue("feature_zone_elevation"), "0");
    EXPECT_EQ(settings.configuredValue("FEATURE_SOMETHING_ELSE"), nullptr);
}

}  // namespace
