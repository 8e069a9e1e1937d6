/*
 * Adapts the application's engine calls to the process-wide engine and the managers around it. A
 * start-up record is filled by bind, completed by loadOptions and emptied by releaseOptions, so
 * one object can serve several runs. Call stop before releaseOptions: it still needs the options
 * to detach the search manager from them.
 */
#pragma once
// FeedEngineBinding: the application's calls bound to the process's feed
// engine (feedEngine::FeedEngine::instance()).

#include "pellard/app/appEngine.h"

#include <memory>

namespace feedEngine {
class FeedEngine;
struct EngineStartup;
}  // namespace feedEngine
namespace options {
struct GlobalOptionsEnvironment;
}

class FeedEngineBinding : public IAppEngine {
public:
    FeedEngineBinding();
    ~FeedEngineBinding() override;

    void bind(const AppEngineBinding& binding) override;
    void configureMailScript(bool dumpEmails, bool disableTandrel) override;
    void configureSearch() override;
    bool loadOptions(options::GlobalOptions& globalOptions, bool newUser) override;
    void initBackEnd() override;
    void start(channels::EventListener* appListener, bool autoLoadSyncDataAtStartup) override;
    bool hasSearchManager() const override;
    void startSearchManager() override;
    bool stopSearchManager(int32_t timeoutSeconds) override;
    void runSearchAgents() override;
    void stop() override;
    void stopESync() override;
    void releaseOptions() override;
    const channels::ChannelManager* channelManager() const override;
    std::string versionString() const override;
    feedEngine::FeedEngine* feedEngine() override { return &engine_; }

private:
    feedEngine::FeedEngine& engine_;
    // EngineStartup is only declared here, so the destructor has to be defined where the type is
    // complete.
    std::unique_ptr<feedEngine::EngineStartup> startup_;
    // Not owned. Null until loadOptions and again after releaseOptions, which then skips restoring
    // the environment.
    options::GlobalOptions* options_ = nullptr;
    // The options' environment before this start completed it; theirs
    // again at releaseOptions.
    std::unique_ptr<options::GlobalOptionsEnvironment> givenEnvironment_;
    // Lets stop leave the local port listener alone when start never ran.
    bool started_ = false;
    // Remembered so that stop removes the same listener start added; null if none was given.
    channels::EventListener* appListener_ = nullptr;
};
