#pragma once
// A temporary machine for the benchmarks of the local HTTP interface: the
// folders of one user below a fresh temporary folder, the shipped API
// templates in its install folder, a profile that has started with this
// version before, and an engine started headless with the API token in its
// options, as the program's start-up leaves it.

#include "feedEngine/engineStartup.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/headlessUi.h"
#include "feedEngine/localPortListener.h"
#include "loopbackPort.h"
#include "options/globalOptions.h"
#include "options/upgradeKeys.h"
#include "platform/event.h"
#include "repositoryRoot.h"
#include "users/userProfile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace bench_support {

class BenchEngine {
public:
    users::UserProfile profile;
    feedEngine::HeadlessFeedEngineNotify notify;
    feedEngine::HeadlessUiCallback ui;
    // The engine's UI callback instead of ui when set before start (not
    // owned).
    feedEngine::IUiCallback* uiCallback = nullptr;
    options::GlobalOptions options;
    platform::Event shutdown{platform::Event::Reset::Manual, false};
    std::unique_ptr<feedEngine::FeedEngine> engine;

    // name: the temporary folder's name before its random part.
    explicit BenchEngine(const std::string& name) {
        std::string folder = "/tmp/" + name + "-XXXXXX";
        root_ = ::mkdtemp(folder.data());
        namespace fs = std::filesystem;
        fs::create_directories(root_ + "/install/Resources/api");
        fs::create_directories(root_ + "/cfg/rivno/Channels");
        fs::create_directories(root_ + "/data/rivno");
        for (const fs::directory_entry& e : fs::directory_iterator(repositoryRoot() + "/Resources/api"))
            fs::copy_file(e.path(), root_ + "/install/Resources/api/" + e.path().filename().string());
    }
    ~BenchEngine() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;

    const std::string& root() const { return root_; }

    // config.ini with the local HTTP interface's port (0: the system's
    // choice) and its one-time conversions done, and the user's debug.ini.
    void writeProfile(int port, const std::string& debugIni) const {
        const std::string configIni = root_ + "/cfg/rivno/config.ini";
        std::ofstream config(configIni);
        config << "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=" << port << "\n";
        // The desktop program's start-up downloads go to a closed loopback
        // port instead of the maker's server.
        config << "[Config]\n";
        for (const char* key : {"ChannelPackIndexUrl", "SmartSubscribesUrl", "UserToolsUrl", "ReleaseInfoUrl"})
            config << key << "=http://127.0.0.1:9/" << key << "\n";
        config.close();
        options::markAutoUpgradesDone(tools::FilePath(configIni));
        std::ofstream(root_ + "/data/rivno/debug.ini") << debugIni;
    }

    // Channel file c<id>.channel with its feed's URL and its local id.
    void writeChannel(int id, const std::string& feedUrl) const {
        std::ofstream(root_ + "/cfg/rivno/Channels/c" + std::to_string(id) + ".channel")
            << "[Config]\nRssChannelUrl=" << feedUrl << "\nLocalChannelId=" << id << "\n";
    }

    // Points the user's folders at the machine and starts the engine; the
    // token is in the options before the services read them.
    void start(const std::string& token) {
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ + "/cfg").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        users::setCurrentProfile(&profile);
        users::initGlobalUserProfile(tools::DirPath(root_ + "/install/"));
        engine = std::make_unique<feedEngine::FeedEngine>();
        feedEngine::FeedEngine::setCurrent(engine.get());
        feedEngine::EngineStartup startup;
        startup.profile = &profile;
        startup.notify = &notify;
        startup.uiCallback = uiCallback ? uiCallback : &ui;
        startup.shutdownEvent = &shutdown;
        startup.options = &options;
        startup.startupLogging = false;
        startup.optionsLoaded = [token](options::GlobalOptions& o) { o.basic().setHttpApiToken(token); };
        feedEngine::configureEngine(*engine, startup);
        engine->start(nullptr, false);
    }

    // Stops the engine and its listener (once; the destructor does it too).
    void stop() {
        if (!engine) return;
        engine->stop();
        feedEngine::LocalPortListener::instance().stop();
        feedEngine::FeedEngine::setCurrent(nullptr);
        engine.reset();
        users::setCurrentProfile(nullptr);
    }

private:
    std::string root_;
};

}  // namespace bench_support
