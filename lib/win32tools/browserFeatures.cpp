/*
 * Keeps a fixed table of browser features and turns the string configured for each into the value
 * the browser should apply. Restrictions yield number 1 without a look at their stored string, so
 * only the last table entry goes through parseFeatureValue. The table's order ties the parts
 * together: the same index selects a feature in kFeatures and its string in configured_.
 */
#include "win32tools/browserFeatures.h"

#include <limits>

#include "misc/stringHelpers.h"

namespace win32tools {

namespace {

constexpr std::array<BrowserFeature, kBrowserFeatureCount> kFeatures = {{
    {"FEATURE_OBJECT_CACHING", "1", true},
    {"FEATURE_ZONE_ELEVATION", "1", true},
    {"FEATURE_MIME_HANDLING", "1", true},
    {"FEATURE_MIME_SNIFFING", "1", true},
    {"FEATURE_WINDOW_RESTRICTIONS", "1", true},
    {"FEATURE_WEBOC_POPUPMANAGEMENT", "1", true},
    {"FEATURE_BEHAVIORS", "1", true},
    {"FEATURE_DISABLE_MK_PROTOCOL", "1", true},
    {"FEATURE_LOCALMACHINE_LOCKDOWN", "1", true},
    {"FEATURE_SECURITYBAND", "1", true},
    {"FEATURE_RESTRICT_ACTIVEXINSTALL", "1", true},
    {"FEATURE_VALIDATE_NAVIGATE_URL", "1", true},
    {"FEATURE_RESTRICT_FILEDOWNLOAD", "1", true},
    {"FEATURE_ADDON_MANAGEMENT", "1", true},
    {"FEATURE_PROTOCOL_LOCKDOWN", "1", true},
    {"FEATURE_HTTP_USERNAME_PASSWORD_DISABLE", "1", true},
    {"FEATURE_SAFE_BINDTOOBJECT", "1", true},
    {"FEATURE_UNC_SAVEDFILECHECK", "1", true},
    {"FEATURE_GET_URL_DOM_FILEPATH_UNENCODED", "1", true},
    {"FEATURE_BROWSER_EMULATION", "0", false},
}};

// The emulation mode is found by position, as entry 19 of 20, so FEATURE_BROWSER_EMULATION has to
// stay last when the table changes.
constexpr size_t kBrowserEmulationIndex = kBrowserFeatureCount - 1;

}  // namespace

const std::array<BrowserFeature, kBrowserFeatureCount>& browserFeatureTable() { return kFeatures; }

FeatureValue parseFeatureValue(std::string_view configured) {
    FeatureValue value;
    if (configured.empty()) return value;
    const char first = configured.front();
    // The minimum of two characters keeps a lone quote from counting as both the opening and the
    // closing one. Quoting forces text: '7' with its quotes becomes the text 7, not a number.
    if (configured.size() >= 2 && (first == '"' || first == '\'') && configured.back() == first) {
        value.kind = FeatureValue::text;
        value.textValue = std::string(configured.substr(1, configured.size() - 2));
        return value;
    }
    // A number read from the start, as a stream read would: blanks, an
    // optional "+", then decimal digits.
    size_t pos = 0;
    while (pos < configured.size() && misc::isSpaceChar(configured[pos])) ++pos;
    if (pos < configured.size() && configured[pos] == '+') ++pos;
    uint64_t number = 0;
    size_t digits = 0;
    for (; pos < configured.size() && configured[pos] >= '0' && configured[pos] <= '9'; ++pos, ++digits) {
        number = number * 10 + static_cast<uint64_t>(configured[pos] - '0');
        // Stopping here keeps the 64-bit sum from wrapping: before a step it is at most
        // 4294967295, and ten times that plus 9 still fits. "4294967296" leaves the loop too large
        // and is kept whole as text.
        if (number > std::numeric_limits<uint32_t>::max()) break;
    }
    if (digits > 0 && number <= std::numeric_limits<uint32_t>::max()) {
        value.kind = FeatureValue::number;
        value.numberValue = static_cast<uint32_t>(number);
    } else {
        value.kind = FeatureValue::text;
        value.textValue = std::string(configured);
    }
    return value;
}

BrowserFeatureSettings::BrowserFeatureSettings() {
    for (size_t i = 0; i < kBrowserFeatureCount; ++i) configured_[i] = kFeatures[i].defaultValue;
}

const std::string* BrowserFeatureSettings::configuredValue(std::string_view feature) const {
    for (size_t i = 0; i < kBrowserFeatureCount; ++i)
        if (misc::compareNoCaseStr(std::string(feature), kFeatures[i].name) == 0) return &configured_[i];
    return nullptr;
}

FeatureValue BrowserFeatureSettings::effectiveValue(size_t index) const {
    // at() throws std::out_of_range for a bad index, which also covers the unchecked
    // configured_[index] below, as both arrays have the same size.
    const BrowserFeature& feature = kFeatures.at(index);
    if (feature.securityRestriction) {
        FeatureValue on;
        on.kind = FeatureValue::number;
        on.numberValue = 1;
        return on;
    }
    if (!enhancedSecurity_) return FeatureValue();
    return parseFeatureValue(configured_[index]);
}

// The default "0" gives number 0 here; none comes from an empty string or from enhanced security
// being off.
FeatureValue BrowserFeatureSettings::browserEmulation() const { return effectiveValue(kBrowserEmulationIndex); }

}  // namespace win32tools
