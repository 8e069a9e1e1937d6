#pragma once
// Settings of the embedded browser from section "Enhanced IE Security" of
// the user's debug settings: one key per browser feature, named after the
// feature. They are read and kept for the GUI's embedded browser, which
// takes them from a BrowserFeatureSettings object; nothing here touches a
// registry or another program's settings.
//
// The embedded browser's security restrictions (19 of the 20 features)
// cannot be switched off, neither by a stored value nor by the user's
// option for enhanced browser security: feed content must never gain
// local-zone rights, start downloads, open windows or run add-ons because
// of a setting. Only the emulation mode (FEATURE_BROWSER_EMULATION) is
// taken from the configuration.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace config {
class Store;
}

namespace win32tools {

inline constexpr const char* kBrowserFeatureSection = "Enhanced IE Security";

struct BrowserFeature {
    const char* name;          // the configuration key
    const char* defaultValue;  // the value when the key is absent
    bool securityRestriction;  // always in force
};

inline constexpr size_t kBrowserFeatureCount = 20;
// The features in table order.
const std::array<BrowserFeature, kBrowserFeatureCount>& browserFeatureTable();

// A configured value as the browser takes it.
struct FeatureValue {
    enum Kind { none, number, text };
    Kind kind = none;
    uint32_t numberValue = 0;
    std::string textValue;

    friend bool operator==(const FeatureValue& a, const FeatureValue& b) {
        return a.kind == b.kind && a.numberValue == b.numberValue && a.textValue == b.textValue;
    }
};

// Empty: none (the feature's own default). A text of two or more
// characters between a pair of the same quote (" or '): the text inside.
// A text that begins with a decimal number of at most 32 bits: that number
// (so "12abc" is 12). Anything else: the text as it is.
FeatureValue parseFeatureValue(std::string_view configured);

class BrowserFeatureSettings {
public:
    // Every feature at its default, enhanced security on.
    BrowserFeatureSettings();

    // Reads every feature's key of section "Enhanced IE Security" (not
    // created; a missing section or key gives the default), under the
    // store's shared lock.
    void load(config::Store& store);

    // The value as configured (or its default), kept for the settings
    // dialog and diagnostics.
    const std::string& configuredValue(size_t index) const { return configured_.at(index); }
    // Null for a name that is no feature (names compare without regard to
    // case, as configuration keys do).
    const std::string* configuredValue(std::string_view feature) const;
    void setConfiguredValue(size_t index, const std::string& value) { configured_.at(index) = value; }

    // What the browser applies: number 1 for every security restriction,
    // whatever is configured; the configured value of the other features
    // when enhanced security is on, else none.
    FeatureValue effectiveValue(size_t index) const;
    // The emulation mode to apply; none when not configured.
    FeatureValue browserEmulation() const;

    bool isEnhancedSecurity() const { return enhancedSecurity_; }
    void setEnhancedSecurity(bool on) { enhancedSecurity_ = on; }

private:
    std::array<std::string, kBrowserFeatureCount> configured_;
    bool enhancedSecurity_ = true;
};

// The settings for the embedded browser: the section read from store
// (the user's debug settings) with the user's option for enhanced browser
// security. The restrictions stay in force when enable is false.
BrowserFeatureSettings applyIeFeatureControls(config::Store& store, bool enable);

}  // namespace win32tools
