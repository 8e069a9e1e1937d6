#pragma once
// The engine's start-up in the application's order: the binding, the
// one-time configuration, the search index, the global options, the
// services, then start. The program, the tests and the benchmarks all go
// through here, so the order lives in one place.

#include <functional>

namespace channels {
class EventListener;
}
namespace options {
class GlobalOptions;
struct GlobalOptionsEnvironment;
}
namespace platform {
class Event;
}
namespace shared {
class BrandingConfig;
}
namespace users {
class UserProfile;
}

namespace feedEngine {

class FeedEngine;
class HeadlessEventLog;
class IFeedEngineNotify;
class IUiCallback;

struct EngineStartup {
    users::UserProfile* profile = nullptr;
    shared::BrandingConfig* branding = nullptr;  // may be null
    IFeedEngineNotify* notify = nullptr;
    IUiCallback* uiCallback = nullptr;  // may be null
    // The application's manual-reset shutdown event; outlives the engine's
    // stop.
    platform::Event* shutdownEvent = nullptr;
    // The program's global options, loaded (upgrade steps first) once the
    // search index is configured; the engine reads its option groups from
    // them, and their search agents live in the engine's search manager.
    // What their environment leaves unset comes from the profile.
    options::GlobalOptions* options = nullptr;
    // This start created the user's configuration.
    bool newUser = false;
    bool startupLogging = true;
    bool serviceMode = false;
    channels::EventListener* appListener = nullptr;  // may be null
    // A run without a window: the engine's events become lines of the
    // activity and error logs. Without an appListener it is also the
    // listener of the channel manager's events. May be null.
    HeadlessEventLog* eventLog = nullptr;
    // Called once the global options are loaded, before the services are
    // configured from them (a benchmark sets its API token here); may be
    // empty.
    std::function<void(options::GlobalOptions&)> optionsLoaded;
};

// Everything up to start: bindApplication, configure, configureSearch, the
// global options loaded and their groups given to the engine,
// configureServices. False when loading the options ended the start (the
// search implementation is being changed): nothing after the load ran.
bool configureEngine(FeedEngine& engine, const EngineStartup& startup);
// The same in the stages between which the desktop program does its own
// steps: the binding and the one-time configuration (bindEngine), the
// search index (the engine's configureSearch), the global options with
// their groups handed over (loadEngineOptions, false as configureEngine),
// and, once the main window exists, configureServices.
void bindEngine(FeedEngine& engine, const EngineStartup& startup);
bool loadEngineOptions(FeedEngine& engine, const EngineStartup& startup);
// configureEngine, start (with the sync option AutoLoadSyncDataAtStartup),
// then the search manager's thread; false as configureEngine, and then
// nothing started.
bool startEngine(FeedEngine& engine, const EngineStartup& startup);
// The shut-down: the shutdown event, the search manager with its time-out,
// then the engine's stop. The options given let go of the search manager
// before the engine frees it: a later save keeps the stored agents.
void stopEngine(FeedEngine& engine, options::GlobalOptions* globalOptions = nullptr);
// After the options' last save: the engine lets go of their groups and the
// options get back the environment they had before loadEngineOptions
// completed it (given). What the start lent them, the profile's stores and
// folders, the notification and the search manager, goes with the start,
// while the options may live on (the program's are the process's): a later
// start on them completes it from its own profile.
void releaseEngineOptions(FeedEngine& engine, options::GlobalOptions& globalOptions,
                          const options::GlobalOptionsEnvironment& given);

}  // namespace feedEngine
