#pragma once
// Shared pieces of the localisation tests: a private registry file, a
// captured process log, a bundle with given texts and test libraries.

#include "i18n/iniFile.h"
#include "i18n/istring.h"
#include "i18n/language.h"
#include "i18n/resourceBundle.h"
#include "platform/registry.h"
#include "testing/tempDir.h"
#include "xlog/messageLog.h"

#include <sys/stat.h>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace i18n_test {

// Every test gets its own registry file and forgets the language settings
// of the tests before it.
class Profile {
public:
    Profile() : registry_(dir_.file("config/rivno/registry.ini")) {
        platform::Registry::setCurrentUserFile(registry_.filePath());
        i18n::internal::resetLanguageSettings();
        i18n::internal::forgetShowIstringAlerts();
        i18n::clearIniFileCache();
    }
    ~Profile() {
        i18n::internal::resetLanguageSettings();
        i18n::internal::forgetShowIstringAlerts();
        platform::Registry::setCurrentUserFile("");
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    platform::Registry& registry() { return registry_; }
    const testing_support::TempDir& dir() const { return dir_; }
    void setLanguage(const std::string& id) { registry_.setString(i18n::kLanguageKey, "Dremix", id); }

private:
    testing_support::TempDir dir_;
    platform::Registry registry_;
};

// The process log written into a string while the object lives, with the
// named message groups switched on.
class LogCapture {
public:
    explicit LogCapture(std::vector<std::string> groups = {}) : groups_(std::move(groups)) {
        logStreamNoSource().attach(out_, 0);
        for (const std::string& g : groups_)
            if (MessageGroup* group = MessageGroup::findByName(g)) MessageGroup::setEnabled(*group, true);
    }
    ~LogCapture() {
        for (const std::string& g : groups_)
            if (MessageGroup* group = MessageGroup::findByName(g)) MessageGroup::setEnabled(*group, false);
        logStreamNoSource().attach(std::clog, 0);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const { return out_.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

private:
    std::vector<std::string> groups_;
    std::ostringstream out_;
};

// A bundle with the given texts that counts its underlying reads.
class FixedBundle : public i18n::ResourceBundle {
public:
    explicit FixedBundle(std::map<int32_t, std::string> texts, std::string name = "test",
                         std::atomic<bool>* destroyed = nullptr)
        : ResourceBundle(std::move(name)), texts_(std::move(texts)), destroyed_(destroyed) {}
    ~FixedBundle() override {
        close();
        if (destroyed_) *destroyed_ = true;
    }
    int reads() const { return reads_; }

protected:
    void doOpen(const std::string&, void*) override {}
    void doClose() override {}
    bool getStringResource(int32_t id, std::string& text) override {
        ++reads_;
        auto it = texts_.find(id);
        if (it == texts_.end()) return false;
        text = it->second;
        return true;
    }
    bool getIndexedStringResource(int32_t, int32_t, std::string&) override { return false; }

private:
    std::map<int32_t, std::string> texts_;
    std::atomic<int> reads_{0};
    std::atomic<bool>* destroyed_;
};

// Copies a test library to dest with the given mode.
inline std::string copyLibrary(const std::string& source, const std::string& dest, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(dest).parent_path());
    std::filesystem::copy_file(source, dest, std::filesystem::copy_options::overwrite_existing);
    ::chmod(dest.c_str(), mode);
    return dest;
}

inline const char* langLibPath() { return RIVNO_TEST_LANG_LIB; }
inline const char* hookLibPath() { return RIVNO_TEST_HOOK_LIB; }

}  // namespace i18n_test
