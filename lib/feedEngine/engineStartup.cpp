// The engine's start-up in the application's order.

#include "feedEngine/engineStartup.h"

#include "archive2/archiveDbCache.h"
#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/headlessEventLog.h"
#include "feedEngine/registries.h"
#include "feedEngine/uiCallbacks.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "platform/event.h"
#include "search/searchManager.h"
#include "sync/stagedLoad.h"
#include "users/userProfile.h"
#include "win32tools/versionInfo.h"
#include "xlog/messageLog.h"

namespace feedEngine {

namespace {

// The options' environment: what the caller set stays, the rest comes from
// the profile and the engine.
void completeEnvironment(options::GlobalOptions& globalOptions, FeedEngine& engine, const EngineStartup& startup) {
    options::GlobalOptionsEnvironment env = globalOptions.environment();
    if (users::UserProfile* profile = startup.profile) {
        if (!env.userStore) env.userStore = profile->getUserConfigStore();
        if (!env.installStore) env.installStore = profile->getAppConfigStore();
        if (env.installDir.str().empty()) env.installDir = profile->getInstallDir();
        if (env.reportsDir.str().empty()) env.reportsDir = profile->getReportsDir();
        if (env.channelSummaryTemplatesDir.str().empty())
            env.channelSummaryTemplatesDir = profile->getChannelSummaryTemplatesDir();
        if (env.reportTemplatesDir.str().empty()) env.reportTemplatesDir = profile->getReportTemplatesDir();
        if (env.userName.empty()) env.userName = profile->getUserName();
    }
    if (startup.newUser) env.newUser = true;
    if (!env.branding) env.branding = dynamic_cast<const options::AppBrandingConfig*>(startup.branding);
    if (!env.notifyError && startup.notify) {
        IFeedEngineNotify* notify = startup.notify;
        env.notifyError = [notify](const std::string& title, const std::string& text) {
            notify->showErrorNotification(title, text);
        };
    }
    env.searchManager = engine.getSearchManager();
    globalOptions.setEnvironment(std::move(env));
}

// The upgrade steps have brought the stored settings of an older version
// up to this one: from now on the data files are this version's, and the
// engine's check of their version lets the start go on. A newer version's
// files, and a missing or unreadable version (a damaged file), stay as they
// are for that check to refuse.
void recordUpgradedDataFilesVersion(FeedEngine& engine, users::UserProfile* profile) {
    config::IniFileStore* store = profile ? profile->getUserConfigStore() : nullptr;
    if (!store) return;
    const std::string stored = store->getString("System", "Version", std::string());
    const std::string& running = engine.getProductVersion();
    if (!win32tools::isValidVersion(stored) || !win32tools::isValidVersion(running) ||
        win32tools::compareVersions(stored, running) >= 0)
        return;
    XLOG(feedEngineStartupGroup) << "The data files are upgraded from version " << stored << " to " << running << "."
                                 << std::endl;
    store->setString("System", "Version", running);
    store->save(true);
}

// A sync load that a kill or a power loss interrupted is finished before
// the options are read: carried through when it had made its switch,
// dropped otherwise, so that this start sees the profile whole.
void finishInterruptedSyncLoad(users::UserProfile* profile) {
    if (!profile) return;
    try {
        const std::vector<std::string> placed = syncdata::finishStagedLoad(
            *profile, [profile] { return archive2::getArchiveDb(profile->getArchiveDbPath()); });
        syncdata::reloadOptionsIfPlaced(*profile, placed);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "ERROR: " << e.what() << std::endl;
    }
}

}  // namespace

void bindEngine(FeedEngine& engine, const EngineStartup& startup) {
    engine.bindApplication(startup.profile, startup.branding, startup.notify, startup.uiCallback);
    if (startup.eventLog) startup.eventLog->attach(engine);
    if (startup.serviceMode) engine.setServiceMode(true);
    engine.setApplicationShutdownEvent(startup.shutdownEvent);
    engine.configure(startup.startupLogging);
}

bool loadEngineOptions(FeedEngine& engine, const EngineStartup& startup) {
    options::GlobalOptions& o = *startup.options;
    XLOG(feedEngineStartupGroup) << "Loading the global options." << std::endl;
    completeEnvironment(o, engine, startup);
    finishInterruptedSyncLoad(startup.profile);
    // A load that fails ends the start: going on with the sections it did
    // not reach would let their defaults be saved over the stored ones.
    o.load();
    // The administration program rebuilds the index and starts the program
    // again.
    if (o.exitAfterOptionsLoad()) return false;
    recordUpgradedDataFilesVersion(engine, startup.profile);
    if (startup.optionsLoaded) startup.optionsLoaded(o);
    engine.setOptionGroups(&o.basic(), &o.search(), &o.autoDownload(), &o.archiving(), &o.metadataModules(),
                           &o.channelFolders(), &o.channelFilters(), &o.channelReportConfigs(), &o.workpads(),
                           &o.templateSettings(), &o.sync());
    // The main window's part until there is one: the page size of a search
    // that names none.
    FeedEngine::setSearchResultsPageSize(o.search().getSearchResultsPageSize());
    return true;
}

bool configureEngine(FeedEngine& engine, const EngineStartup& startup) {
    bindEngine(engine, startup);
    engine.configureSearch();
    // Now with the search manager as well.
    if (startup.eventLog) startup.eventLog->attach(engine);
    if (!loadEngineOptions(engine, startup)) return false;
    engine.configureServices();
    return true;
}

bool startEngine(FeedEngine& engine, const EngineStartup& startup) {
    if (!configureEngine(engine, startup)) return false;
    channels::EventListener* channelListener = startup.appListener;
    if (!channelListener && startup.eventLog) channelListener = startup.eventLog;
    engine.start(channelListener, startup.options->sync().getAutoLoadSyncDataAtStartup());
    if (search::SearchManager* manager = engine.getSearchManager()) {
        XLOG(feedEngineStartupGroup) << "Starting the search manager." << std::endl;
        manager->start();
    }
    return true;
}

void stopEngine(FeedEngine& engine, options::GlobalOptions* globalOptions) {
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
    if (globalOptions && globalOptions->environment().searchManager == engine.getSearchManager()) {
        options::GlobalOptionsEnvironment env = globalOptions->environment();
        env.searchManager = nullptr;
        globalOptions->setEnvironment(std::move(env));
    }
    engine.stop();
}

void releaseEngineOptions(FeedEngine& engine, options::GlobalOptions& globalOptions,
                          const options::GlobalOptionsEnvironment& given) {
    engine.setOptionGroups(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
    globalOptions.setEnvironment(given);
}

}  // namespace feedEngine
