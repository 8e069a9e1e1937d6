/*
 * Reads and writes the frame's option values through up to three layers. A store handed in by
 * setStore hides the rest; otherwise the options object's key table answers for the keys it knows,
 * and the configuration store, then the caller's default, for others. The pointers are atomic but
 * not owned, so whoever sets one must clear it before the object goes.
 */
#include "pellard/widgets/frameSettings.h"

#include "config/iniFileStore.h"
#include "options/globalOptions.h"
#include "users/userProfile.h"

#include <QApplication>

#include <atomic>

namespace frameSettings {
namespace {
std::atomic<config::Store*> gStore{nullptr};
std::atomic<void (*)()> gBeep{nullptr};
std::atomic<options::GlobalOptions*> gOptions{nullptr};

// The options' own table of the key, unless a test store is in place.
options::KeyTable* optionsTable(const std::string& key, size_t& index) {
    if (gStore.load()) return nullptr;
    options::GlobalOptions* o = gOptions.load();
    if (!o) return nullptr;
    options::KeyTable& table = o->basic().keyTable();
    index = table.find(key);
    // An index at or past the size means the table lacks the key, and the caller falls back to the
    // store.
    return index < table.size() ? &table : nullptr;
}
}  // namespace

void setStore(config::Store* s) { gStore.store(s); }

void setOptions(options::GlobalOptions* o) { gOptions.store(o); }

config::Store* store() {
    if (config::Store* s = gStore.load()) return s;
    if (options::GlobalOptions* o = gOptions.load()) {
        try {
            return &o->userStore();
        } catch (const std::exception&) {
            // A failure here ends the lookup with null; the current profile is not tried in its
            // place.
            return nullptr;
        }
    }
    users::UserProfile* profile = users::currentProfile();
    return profile ? profile->getUserConfigStore() : nullptr;
}

bool getBool(const std::string& key, bool defaultValue) {
    size_t index = 0;
    // A key found in the table ignores defaultValue; the table's own value counts.
    if (options::KeyTable* table = optionsTable(key, index)) return table->getBool(index);
    config::Store* s = store();
    return s ? s->getBool(kSection, key, defaultValue) : defaultValue;
}

int32_t getInt(const std::string& key, int32_t defaultValue) {
    size_t index = 0;
    if (options::KeyTable* table = optionsTable(key, index)) return table->getInt(index);
    config::Store* s = store();
    return s ? s->getInt(kSection, key, defaultValue) : defaultValue;
}

void setBool(const std::string& key, bool value) {
    // Both, so that the store saved right after and the options saved at
    // exit agree.
    size_t index = 0;
    if (options::KeyTable* table = optionsTable(key, index)) table->setBool(index, value);
    if (config::Store* s = store()) s->setBool(kSection, key, value);
}

void beep() {
    // Loaded once, so a hook cleared by another thread between test and call cannot leave a null
    // call.
    if (auto hook = gBeep.load())
        hook();
    else
        QApplication::beep();
}

void setBeepHook(void (*hook)()) { gBeep.store(hook); }

}  // namespace frameSettings
