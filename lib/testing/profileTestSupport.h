#pragma once
// A temporary machine for the profile tests: a home folder, the XDG base
// folders and an install folder inside one TempDir, the environment pointed
// at them for the test's length, the drive-type test under the test's
// control, and the process-wide state the profile changes (enciphered
// values' key string, path macros, current profile) put back afterwards.

#include "config/accountSid.h"
#include "config/pathMacros.h"
#include "config/secureString.h"
#include "testing/tempDir.h"
#include "tools/path.h"
#include "users/systemFolders.h"
#include "users/userProfile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace users_test {

// Sets or unsets environment variables and restores them at the end.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* value = std::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

inline bool& removableDrive() {
    static bool removable = false;
    return removable;
}

inline bool fakeDriveQuery(const tools::Path&) { return removableDrive(); }

class TestMachine {
public:
    TestMachine() {
        removableDrive() = false;
        users::setDriveTypeQuery(&fakeDriveQuery);
        mkdir(home());
        mkdir(install());
        env_.set("HOME", dir("home"));
        env_.set("XDG_CONFIG_HOME", dir("cfg"));
        env_.set("XDG_DATA_HOME", dir("data"));
        env_.set("XDG_DOCUMENTS_DIR", dir("docs"));
    }
    ~TestMachine() {
        users::setDriveTypeQuery(nullptr);
        users::setCurrentProfile(nullptr);
        config::setSecureStringKey(config::getCurrentUserSidString());
        config::clearPathMacros();
    }
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // Folders as the profile gives them: ending in "/".
    std::string dir(const std::string& relative) const { return temp_.path() + "/" + relative + "/"; }
    std::string root() const { return temp_.path(); }
    std::string home() const { return dir("home"); }
    std::string install() const { return dir("install"); }
    std::string configHome() const { return dir("cfg"); }
    std::string dataHome() const { return dir("data"); }
    std::string documents() const { return dir("docs"); }

    std::string write(const std::string& relative, const std::string& bytes) const {
        return temp_.write(relative, bytes);
    }
    static void mkdir(const std::string& folder) { std::filesystem::create_directories(folder); }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }
    static unsigned mode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // Replaces "$ROOT" by the machine's folder.
    std::string expand(std::string text) const {
        for (size_t at = text.find("$ROOT"); at != std::string::npos; at = text.find("$ROOT", at))
            text.replace(at, 5, temp_.path());
        return text;
    }

    ScopedEnv& env() { return env_; }

private:
    testing_support::TempDir temp_;
    ScopedEnv env_;
};

}  // namespace users_test
