#pragma once
// The engine's start-up in the application's order: the binding, the
// one-time configuration, the search index, the option groups of the global
// options, the services, then start. The program, the tests and the
// benchmarks all go through here, so the order lives in one place.

#include "shared/archivingOptions.h"
#include "shared/autoDownloadOptions.h"
#include "shared/basicOptions.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfigs.h"
#include "shared/metadataModuleOptions.h"
#include "shared/searchOptions.h"
#include "shared/syncOptions.h"
#include "shared/templateSettings.h"
#include "shared/workpadOptions.h"

#include <functional>

namespace channels {
class EventListener;
}
namespace config {
class Store;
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
class IFeedEngineNotify;
class IUiCallback;

// The eleven option groups of the global options, in the order the engine
// takes them.
struct OptionGroups {
    shared::BasicOptions general;
    shared::SearchOptions search;
    shared::AutoDownloadOptions autoDownload;
    shared::ArchivingOptions archiving;
    shared::MetadataModuleOptions metadataModules;
    shared::ChannelFolders channelFolders;
    shared::ChannelFilters channelFilters;
    shared::ChannelReportConfigs channelReportConfigs;
    shared::WorkpadOptions workpads;
    shared::TemplateSettings templateSettings;
    shared::SyncOptions sync;

    void load(config::Store& store);
    void save(config::Store& store);
};

struct EngineStartup {
    users::UserProfile* profile = nullptr;
    shared::BrandingConfig* branding = nullptr;  // may be null
    IFeedEngineNotify* notify = nullptr;
    IUiCallback* uiCallback = nullptr;  // may be null
    // The application's manual-reset shutdown event; outlives the engine's
    // stop.
    platform::Event* shutdownEvent = nullptr;
    // Loaded from the user store after the search index is configured.
    OptionGroups* options = nullptr;
    bool startupLogging = true;
    bool serviceMode = false;
    channels::EventListener* appListener = nullptr;  // may be null
    bool autoLoadSyncDataAtStartup = false;
    // Called once the option groups are loaded, before the services are
    // configured from them (a benchmark sets its API token here); may be
    // empty.
    std::function<void(OptionGroups&)> optionsLoaded;
};

// Everything up to start: bindApplication, configure, configureSearch, the
// option groups loaded and set, configureServices.
void configureEngine(FeedEngine& engine, const EngineStartup& startup);
// configureEngine, start, then the search manager's thread.
void startEngine(FeedEngine& engine, const EngineStartup& startup);
// The shut-down: the shutdown event, the search manager with its time-out,
// then the engine's stop.
void stopEngine(FeedEngine& engine);

}  // namespace feedEngine
