#pragma once
// A temporary profile for the option tests: an INI file store in a fresh
// folder, with the user folders' macros pointing below it.

#include "config/iniFileStore.h"
#include "config/pathMacros.h"
#include "config/store.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace shared_test {

class TempProfile : public ::testing::Test {
protected:
    void SetUp() override {
        config::registerPathMacro(tools::DirPath(dir.path() + "/data/"), config::kUserDataMacro);
        config::registerPathMacro(tools::DirPath(dir.path() + "/local/"), config::kUserLocalDataMacro);
        store = openStore();
    }
    void TearDown() override { config::clearPathMacros(); }

    // A store over the profile's config.ini as it is on disk now.
    std::unique_ptr<config::IniFileStore> openStore() {
        auto ini = std::make_unique<config::IniFileStore>();
        ini->load(tools::FilePath(configPath()));
        ini->setAutoSave(true);
        return ini;
    }
    std::string configPath() const { return dir.file("config.ini"); }
    std::string dataPath(const std::string& rest) const { return dir.path() + "/data/" + rest; }
    std::string localPath(const std::string& rest) const { return dir.path() + "/local/" + rest; }
    std::string raw(const std::string& section, const std::string& key) {
        return store->getVal(section, key, false, "(missing)");
    }

    testing_support::TempDir dir;
    std::unique_ptr<config::IniFileStore> store;
};

}  // namespace shared_test
