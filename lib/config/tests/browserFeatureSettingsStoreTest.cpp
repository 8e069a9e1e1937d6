/*
 * Runs applyIeFeatureControls on in-memory stores and compares two views of the result: the
 * configured text of a feature, taken from the store or from the table's default, and the
 * effective number that applies. The tests pin down that configured text does not loosen the
 * restrictions, while the boolean argument decides whether the emulation value takes effect.
 */
#include "config/store.h"
#include "win32tools/browserFeatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using win32tools::FeatureValue;

const char kSection[] = "Enhanced IE Security";

TEST(BrowserFeatureSettingsStore, WithoutASectionEveryFeatureHasItsDefault) {
    config::MemoryStore store;
    win32tools::BrowserFeatureSettings settings = win32tools::applyIeFeatureControls(store, true);
    EXPECT_EQ(store.findSection(kSection), nullptr);
    const auto& table = win32tools::browserFeatureTable();
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(settings.configuredValue(i), table[i].defaultValue) << table[i].name;
        FeatureValue value = settings.effectiveValue(i);
        EXPECT_EQ(value.kind, FeatureValue::number) << table[i].name;
        // The last table entry is the exception: with nothing configured its effective number is
        // 0, while the others are 1.
        EXPECT_EQ(value.numberValue, i + 1 < table.size() ? 1u : 0u) << table[i].name;
    }
}

TEST(BrowserFeatureSettingsStore, ConfiguredValuesAreKeptButRestrictionsStay) {
    config::MemoryStore store;
    store.setVal(kSection, "FEATURE_BROWSER_EMULATION", "8000");
    store.setVal(kSection, "FEATURE_LOCALMACHINE_LOCKDOWN", "0");
    // The key is written in lower case but looked up in upper case below, so matching must ignore
    // case; the empty value must stay empty and not turn into the default.
    store.setVal(kSection, "feature_zone_elevation", "");
    store.setVal(kSection, "FEATURE_MIME_SNIFFING", "\"off\"");
    for (bool enable : {true, false}) {
        win32tools::BrowserFeatureSettings settings = win32tools::applyIeFeatureControls(store, enable);
        EXPECT_EQ(*settings.configuredValue("FEATURE_LOCALMACHINE_LOCKDOWN"), "0");
        EXPECT_EQ(*settings.configuredValue("FEATURE_ZONE_ELEVATION"), "");
        EXPECT_EQ(*settings.configuredValue("FEATURE_MIME_SNIFFING"), "\"off\"");
        for (size_t i = 0; i + 1 < win32tools::kBrowserFeatureCount; ++i)
            EXPECT_EQ(settings.effectiveValue(i).numberValue, 1u) << i;
        FeatureValue emulation = settings.browserEmulation();
        if (enable) {
            EXPECT_EQ(emulation.kind, FeatureValue::number);
            EXPECT_EQ(emulation.numberValue, 8000u);
        } else {
            EXPECT_EQ(emulation.kind, FeatureValue::none);
        }
    }
    // The section is only read.
    std::vector<std::string> keys;
    store.getKeyNames(kSection, keys);
    EXPECT_EQ(keys.size(), 4u);
}

}  // namespace
