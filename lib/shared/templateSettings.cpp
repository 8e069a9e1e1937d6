#include "shared/templateSettings.h"

#include "config/store.h"

namespace shared {

TemplateSettings::TemplateSettings() = default;
TemplateSettings::~TemplateSettings() = default;

void TemplateSettings::load(config::Store& store) {
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        settings_.clear();
        CThreadSafetyExSharedLock storeGuard(&store.lock(), __FILE__, __LINE__);
        if (const config::StoreSection* section = store.findSection(kSection)) {
            std::vector<std::string> keys;
            section->getKeyNames(keys);
            for (const std::string& key : keys) {
                TemplateSetting setting{key, tools::TextVal()};
                setting.value.load(store, kSection, key);
                settings_.push_back(std::move(setting));
            }
        }
    }
    setLoaded();
}

void TemplateSettings::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "TemplateSettings", [&] { doSave(store); });
}

void TemplateSettings::doSave(config::Store& store) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    config::WriteLockedStoreSection section(store, kSection);
    section->clear();
    for (const TemplateSetting& setting : settings_) setting.value.save(store, kSection, setting.name);
}

}  // namespace shared
