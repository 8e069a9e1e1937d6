#pragma once
// The process-wide scripting engine: the store that keeps the global
// parameter values of plug-in scripts (the user's configuration, handed in
// by the feed engine), the system values every script receives, the
// default script time-out, and the runner that starts one script and
// collects what it prints.

#include "channels/parameterDefinition.h"
#include "misc/threadSafety.h"
#include "tools/path.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace config {
class IniFileStore;
class Store;
}  // namespace config

namespace channels {

class ScriptingEngine {
public:
    static ScriptingEngine& instance() {
        static ScriptingEngine engine;
        return engine;
    }
    virtual ~ScriptingEngine() {
        CThreadSafetyExLock guard(&lock_);
        systemValues_.clear();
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
    // A copy, taken under the lock.
    std::map<std::string, std::string> getSystemValues() const {
        CThreadSafetyExSharedLock guard(&lock_);
        return systemValues_;
    }
    CThreadSafetyEx& getLock() const { return lock_; }

    // Seconds; 0 or less: scripts run without a limit (the state until the
    // feed engine configures its services).
    void setDefaultScriptTimeout(int32_t seconds) { defaultScriptTimeout_.store(seconds); }
    int32_t getDefaultScriptTimeout() const { return defaultScriptTimeout_.load(); }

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

    // Runs the script for an HTML page: 0 when output holds what it
    // printed, -1 when output holds an error page instead (it failed,
    // printed nothing or wrote to standard error). Throws what
    // runScriptCommandText throws.
    virtual int32_t runScript(const std::vector<std::string>& commandLine, const tools::DirPath& workingDir,
                              std::string& output, int32_t timeoutSeconds);

protected:
    ScriptingEngine() = default;

private:
    mutable CThreadSafetyEx lock_;
    config::Store* settingsStore_ = nullptr;
    std::map<std::string, std::string> systemValues_;
    std::atomic<int32_t> defaultScriptTimeout_{-1};
};

// Runs the argument vector (each element one whole argument, never read by
// a shell) in workingDir and returns its exit code; the time-out is in
// seconds, 0 meaning the engine's default. The child's process group is
// killed at the time-out, and the captured streams are capped. Throws
// RuntimeError when the script cannot start, times out, is cancelled or
// prints past the cap. The text form drops a leading UTF-8 signature.
int32_t runScriptCommandText(const tools::DirPath& workingDir, const std::vector<std::string>& commandLine,
                             const ScriptingEngine& engine, std::string& outputText, std::string& errorText,
                             int32_t timeoutSeconds);
int32_t runScriptCommand(const tools::DirPath& workingDir, const std::vector<std::string>& commandLine,
                         const ScriptingEngine& engine, std::vector<uint8_t>& outputBytes,
                         std::vector<uint8_t>& errorBytes, int32_t timeoutSeconds);

// The command line text that tools::ExternalCommand cuts back into exactly
// these arguments. Throws Exception for a program path that no command
// line can carry (one holding a double quote).
std::string joinScriptCommandLine(const std::vector<std::string>& arguments);

// Writes a run's invocation (or request) store into its temporary file,
// which exists already, as the INI text a save of the store gives, and
// makes it the store's path. Unlike a save it does not wait for the disk:
// the file lives only as long as the run, and a crash loses nothing that
// was kept. Throws Exception ("<path>: <reason>") when the text cannot be
// written whole.
void writeInvocationFile(config::IniFileStore& store, const tools::FilePath& path);

}  // namespace channels
