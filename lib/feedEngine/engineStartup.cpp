// The engine's start-up in the application's order.

#include "feedEngine/engineStartup.h"

#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/registries.h"
#include "platform/event.h"
#include "search/searchManager.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

namespace feedEngine {

void OptionGroups::load(config::Store& store) {
    general.load(store);
    search.load(store);
    autoDownload.load(store);
    archiving.load(store);
    metadataModules.load(store);
    channelFolders.load(store);
    channelFilters.load(store);
    channelReportConfigs.load(store);
    workpads.load(store);
    templateSettings.load(store);
    sync.load(store);
}

void OptionGroups::save(config::Store& store) {
    // The metadata modules and the report definitions are edited only by
    // the user interface, which saves them itself.
    general.save(store);
    search.save(store);
    autoDownload.save(store);
    archiving.save(store);
    channelFolders.save(store);
    channelFilters.save(store);
    workpads.save(store);
    templateSettings.save(store);
    sync.save(store);
}

void configureEngine(FeedEngine& engine, const EngineStartup& startup) {
    engine.bindApplication(startup.profile, startup.branding, startup.notify, startup.uiCallback);
    if (startup.serviceMode) engine.setServiceMode(true);
    engine.setApplicationShutdownEvent(startup.shutdownEvent);
    engine.configure(startup.startupLogging);
    engine.configureSearch();
    OptionGroups& o = *startup.options;
    if (startup.profile && startup.profile->getUserConfigStore()) o.load(*startup.profile->getUserConfigStore());
    if (startup.optionsLoaded) startup.optionsLoaded(o);
    engine.setOptionGroups(&o.general, &o.search, &o.autoDownload, &o.archiving, &o.metadataModules, &o.channelFolders,
                           &o.channelFilters, &o.channelReportConfigs, &o.workpads, &o.templateSettings, &o.sync);
    engine.configureServices();
}

void startEngine(FeedEngine& engine, const EngineStartup& startup) {
    configureEngine(engine, startup);
    engine.start(startup.appListener, startup.autoLoadSyncDataAtStartup);
    if (search::SearchManager* manager = engine.getSearchManager()) {
        XLOG(feedEngineStartupGroup) << "Starting the search manager." << std::endl;
        manager->start();
    }
}

void stopEngine(FeedEngine& engine) {
    if (platform::Event* shutdown = engine.getShutdownEvent()) shutdown->set();
    if (search::SearchManager* manager = engine.getSearchManager()) {
        const int32_t timeout = engine.debugInt("StopSearchManagerTimeout", 300);
        XLOG(feedEngineShutdownGroup) << "Shutting down the search manager: timeout=" << timeout << std::endl;
        if (manager->stop(timeout)) {
            XLOG(feedEngineShutdownGroup) << "Search Manager stopped OK." << std::endl;
        } else {
            XLOG_ALWAYS() << "WARNING: Couldn't stop the Search Manager." << std::endl;
        }
    }
    engine.stop();
}

}  // namespace feedEngine
