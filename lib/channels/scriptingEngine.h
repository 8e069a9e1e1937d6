#pragma once
// The process-wide scripting engine, as far as the channel side uses it
// now: the store that keeps the global parameter values of plug-in
// scripts (the user's configuration, handed in by the feed engine), the
// system values every script receives and the default script time-out.
// The script runner and the interpreter binding join it later.

#include "channels/parameterDefinition.h"
#include "misc/threadSafety.h"

#include <cstdint>
#include <map>
#include <string>

namespace config {
class Store;
}

namespace channels {

class ScriptingEngine {
public:
    static ScriptingEngine& instance() {
        static ScriptingEngine engine;
        return engine;
    }

    // Null: none (global values then read as their defaults and are not
    // written).
    void setSettingsStore(config::Store* store) {
        CThreadSafetyExLock guard(&lock_);
        settingsStore_ = store;
    }
    config::Store* getSettingsStore() const {
        CThreadSafetyExSharedLock guard(&lock_);
        return settingsStore_;
    }

    void setSystemValue(const std::string& name, const std::string& value) {
        CThreadSafetyExLock guard(&lock_);
        systemValues_[name] = value;
    }
    std::map<std::string, std::string> getSystemValues() const {
        CThreadSafetyExSharedLock guard(&lock_);
        return systemValues_;
    }

    // Seconds, 5 to 300; anything else is ignored.
    void setDefaultScriptTimeout(int32_t seconds) {
        if (seconds < 5 || seconds > 300) return;
        CThreadSafetyExLock guard(&lock_);
        defaultScriptTimeout_ = seconds;
    }
    int32_t getDefaultScriptTimeout() const {
        CThreadSafetyExSharedLock guard(&lock_);
        return defaultScriptTimeout_;
    }

    // The parameter-value operations on the settings store.
    void loadParameterValues(const ParameterDefinitionList& definitions, const std::string& sectionName,
                             ParameterValueMap& values) const {
        config::Store* store = getSettingsStore();
        if (store != nullptr) {
            channels::loadParameterValues(definitions, *store, sectionName, values);
            return;
        }
        values.clear();
        for (const ParameterDefinition& definition : definitions)
            values[definition.getName()] = definition.getDefaultValue();
    }
    void saveParameterValues(const std::string& sectionName, const ParameterDefinitionList& definitions,
                             const ParameterValueMap& values) const {
        config::Store* store = getSettingsStore();
        if (store != nullptr) channels::saveParameterValues(*store, sectionName, definitions, values);
    }

private:
    ScriptingEngine() = default;
    mutable CThreadSafetyEx lock_;
    config::Store* settingsStore_ = nullptr;
    std::map<std::string, std::string> systemValues_;
    int32_t defaultScriptTimeout_ = 60;
};

}  // namespace channels
