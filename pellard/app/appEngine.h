#pragma once
// What the application object asks of the back end, in the order of its
// start-up and shut-down. The program binds the real feed engine
// (FeedEngineBinding); the tests bind a fake that records the calls, so the
// order of start-up can be shown without threads or network.

#include <cstdint>
#include <string>

namespace channels {
class ChannelManager;
class EventListener;
}  // namespace channels
namespace feedEngine {
class FeedEngine;
class IFeedEngineNotify;
class IUiCallback;
}  // namespace feedEngine
namespace options {
class GlobalOptions;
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

struct AppEngineBinding {
    users::UserProfile* profile = nullptr;
    shared::BrandingConfig* branding = nullptr;
    feedEngine::IFeedEngineNotify* notify = nullptr;
    feedEngine::IUiCallback* uiCallback = nullptr;  // may be null
    platform::Event* shutdownEvent = nullptr;
    bool startupLogging = true;
};

class IAppEngine {
public:
    virtual ~IAppEngine() = default;

    // Binds the engine to the application and configures it for start-up.
    virtual void bind(const AppEngineBinding& binding) = 0;
    virtual void configureMailScript(bool dumpEmails, bool disableTandrel) = 0;
    virtual void configureSearch() = 0;
    // Loads the global options (their upgrade steps first) and gives the
    // engine its option groups; false when the load handed the program over
    // to the administration program.
    virtual bool loadOptions(options::GlobalOptions& globalOptions, bool newUser) = 0;
    // The back end's part that needs no engine thread: the Internet
    // connection and the e-sync services.
    virtual void initBackEnd() = 0;
    // Configures the services (the main window exists) and starts them.
    virtual void start(channels::EventListener* appListener, bool autoLoadSyncDataAtStartup) = 0;
    virtual bool hasSearchManager() const = 0;
    virtual void startSearchManager() = 0;
    // False when it did not stop within the time-out (seconds; below 0
    // without limit).
    virtual bool stopSearchManager(int32_t timeoutSeconds) = 0;
    virtual void runSearchAgents() = 0;
    // Every back-end service, each with its own time-out; also on an
    // engine that never started.
    virtual void stop() = 0;
    virtual void stopESync() = 0;
    // At the very end of the shut-down: the engine lets go of the options
    // it was given, which go with the application (the engine may not).
    virtual void releaseOptions() {}
    virtual const channels::ChannelManager* channelManager() const = 0;
    virtual std::string versionString() const = 0;
    // The engine itself, for the main window's look-ups (null: a fake).
    virtual feedEngine::FeedEngine* feedEngine() { return nullptr; }
};
