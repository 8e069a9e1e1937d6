#pragma once
// The real application over the real feed engine, for the interface tests
// that need both: a home of the test's own with a profile that has started
// before (its extra options and debug settings given), options and a
// message sink of its own. The test writes what else the profile needs
// (channel files, an application lock folder) before start(); stop() (or
// the end of the object) shuts the application down and leaves an open
// message bus for the tests that follow.

#include "channels/generalOptionsSource.h"
#include "options/globalOptions.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/app/tests/appBusSupport.h"
#include "pellard/app/tests/appTestSupport.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/tests/guiTestSupport.h"

#include <filesystem>
#include <memory>
#include <string>

namespace gui_test {

// The program finds the interface's templates in Resources/ beside its own
// folder, as the installed layout has them; a test program's folder gets a
// link to the build's copy (the one the program's own target makes).
inline void provideProgramResources() {
    const std::filesystem::path exeDir = std::filesystem::canonical("/proc/self/exe").parent_path();
    std::error_code ignored;
    if (!std::filesystem::exists(exeDir / "Resources") && std::filesystem::exists(exeDir.parent_path() / "Resources"))
        std::filesystem::create_directory_symlink(exeDir.parent_path() / "Resources", exeDir / "Resources", ignored);
}

// The application's environment for a test: the engine and options given,
// no log file, no crash handler, the instance socket in the test's home.
inline AppEnvironment testAppEnvironment(IAppEngine& engine, options::GlobalOptions& options,
                                         const app_test::ScopedHome& home) {
    AppEnvironment env;
    env.engine = &engine;
    env.options = &options;
    env.openLogFile = false;
    env.installCrashHandler = false;
    // Tests talk only to servers of their own.
    env.startResourceDownloads = false;
    env.instanceSocketPath = home.socketPath();
    return env;
}

struct RealApplication {
    app_test::ScopedHome home;
    options::GlobalOptions options;
    RecordingSink sink;
    FeedEngineBinding engine;
    std::unique_ptr<CPellardApp> app;
    // Set before start(): the application loads the process's own options
    // (GlobalOptions::instance()), as the program does, instead of the
    // object's; for the windows that reach the options through instance().
    bool useProcessOptions = false;

    // resourceDownloads: the start-up downloads run (the test points their
    // addresses at a server of its own).
    explicit RealApplication(const std::string& moreConfig = std::string(), const std::string& debugIni = std::string(),
                             bool resourceDownloads = false)
        : resourceDownloads_(resourceDownloads) {
        provideProgramResources();
        home.prepareProfile(moreConfig, debugIni);
    }
    ~RealApplication() { stop(); }
    RealApplication(const RealApplication&) = delete;
    RealApplication& operator=(const RealApplication&) = delete;

    // The application's start-up, as the program runs it.
    bool start() {
        AppEnvironment env = testAppEnvironment(engine, options, home);
        env.startResourceDownloads = resourceDownloads_;
        if (useProcessOptions) env.options = nullptr;
        app = std::make_unique<CPellardApp>(std::move(env));
        return app->initInstance();
    }
    CMainFrame& frame() const { return *app->mainWindow(); }

    // The application's shut-down, once.
    void stop() {
        if (!app) return;
        app->exitInstance();
        app.reset();
        app_test::reopenMessageBus();
        // The engine lives on for the process; the options it was given go
        // with this object.
        channels::setGeneralOptions(nullptr);
    }

private:
    bool resourceDownloads_;
};

}  // namespace gui_test
