/*
 * Reads and writes frame settings in one store section, taking the store from setStore or else
 * from the current user's profile. It also sounds the beep, which a hook can replace.
 */
#include "pellard/frameSettings.h"

#include "config/iniFileStore.h"
#include "users/userProfile.h"

#include <QApplication>

#include <atomic>

namespace frameSettings {
namespace {
std::atomic<config::Store*> gStore{nullptr};
std::atomic<void (*)()> gBeep{nullptr};
}  // namespace

void setStore(config::Store* s) { gStore.store(s); }

config::Store* store() {
    // Looked up on every call, so a change of profile takes effect at once.
    if (config::Store* s = gStore.load()) return s;
    users::UserProfile* profile = users::currentProfile();
    return profile ? profile->getUserConfigStore() : nullptr;
}

bool getBool(const std::string& key, bool defaultValue) {
    config::Store* s = store();
    return s ? s->getBool(kSection, key, defaultValue) : defaultValue;
}

int32_t getInt(const std::string& key, int32_t defaultValue) {
    config::Store* s = store();
    return s ? s->getInt(kSection, key, defaultValue) : defaultValue;
}

void setBool(const std::string& key, bool value) {
    // Without a store the value is dropped silently, as the getters fall back to their defaults.
    if (config::Store* s = store()) s->setBool(kSection, key, value);
}

void beep() {
    if (auto hook = gBeep.load())
        hook();
    else
        QApplication::beep();
}

// Passing null brings back the application's own beep.
void setBeepHook(void (*hook)()) { gBeep.store(hook); }

}  // namespace frameSettings
