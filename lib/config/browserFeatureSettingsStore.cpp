// The configuration side of win32tools::BrowserFeatureSettings: section
// "Enhanced IE Security", one key per feature. The section is only read.

#include "config/store.h"
#include "win32tools/browserFeatures.h"

namespace win32tools {

void BrowserFeatureSettings::load(config::Store& store) {
    config::ReadLockedStoreSection locked(store, kBrowserFeatureSection);
    const auto& features = browserFeatureTable();
    for (size_t i = 0; i < features.size(); ++i)
        configured_[i] = config::getStringOr(locked.get(), features[i].name, false, features[i].defaultValue);
}

BrowserFeatureSettings applyIeFeatureControls(config::Store& store, bool enable) {
    BrowserFeatureSettings settings;
    settings.load(store);
    settings.setEnhancedSecurity(enable);
    return settings;
}

}  // namespace win32tools
