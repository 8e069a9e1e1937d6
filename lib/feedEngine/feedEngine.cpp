// The engine's binding, its start and stop sequences and its channel-event
// handlers. The configuration steps are in engineConfigure.cpp and
// serviceConfig.cpp.

#include "feedEngine/feedEngine.h"

#include "tools/fileTests.h"

#include "archive/archiveSupport.h"
#include "archive/feedItemCache.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "archive2/workpadConfig.h"
#include "channels/appPluginManager.h"
#include "channels/asyncItemContent.h"
#include "channels/autoSaveSyncDataJob.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "channels/channelSummary.h"
#include "channels/generalOptionsSource.h"
#include "channels/offlineContentDownloader.h"
#include "channels/registries.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "channels/searchChannel.h"
#include "config/delayedSave.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "download/downloadManager.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/downloadProxy.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngineInternal.h"
#include "feedEngine/istring.h"
#include "feedEngine/localPortListener.h"
#include "feedEngine/registries.h"
#include "jobs/job.h"
#include "jobs/jobManager.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "net/asyncHttp.h"
#include "net/httpServer.h"
#include "platform/event.h"
#include "search/index.h"
#include "search/searchManager.h"
#include "shared/archivingOptions.h"
#include "shared/autoDownloadOptions.h"
#include "shared/basicOptions.h"
#include "shared/brandingConfig.h"
#include "shared/channelDesktopSettings.h"
#include "shared/searchOptions.h"
#include "shared/workpadOptions.h"
#include "sync/saveSyncData.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/displayNames.h"
#include "tools/embeddedResource.h"
#include "tools/externalCommand.h"
#include "tools/fileLocation.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/dbConnCache.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace feedEngine {

namespace {

std::atomic<FeedEngine*> currentEngine{nullptr};
std::atomic<int32_t> searchResultsPageSize{10};

std::string toLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A failing idle task reaches the user as the engine's error notification.
void notifyJobError(const std::string& message, const std::string& details) {
    if (IFeedEngineNotify* notify = FeedEngine::instance().getEngineNotify())
        notify->showErrorNotification(message, details);
}

bool isBlacklistedImageUrl(const std::string& url) { return FeedEngine::instance().isBlacklistedImage(url); }

std::string resolveLocalApiUrl(const std::string& url) {
    std::string text = url;
    templateProcessor::resolveLocalApiUrl(text);
    return text;
}

// A deleted channel leaves the manager with its archive rows and index
// entries through the archive worker (at once when asked); a worker that no
// longer takes requests would lose the removal, so it runs here instead.
void deleteChannelArchiveContent(channels::Channel& channel, bool runNow) {
    auto request = std::make_unique<DeleteChannelArchiveDbRequest>(&channel);
    if (!runNow) {
        if (ArchiveDbWorkerThread::instance().queueRequest(std::move(request))) return;
        request = std::make_unique<DeleteChannelArchiveDbRequest>(&channel);
    }
    request->process();
}

void notifyChannelDeleted(channels::Channel& channel) {
    if (IUiCallback* ui = FeedEngine::instance().getUiCallback(true)) ui->onChannelDeleted(&channel);
}

// The channel's window keeps its page's item content request, so that it
// can let the request and its item list go when the page does.
void tellWindowOfItemContentRequest(channels::Channel* channel, int32_t requestId) {
    if (IUiCallback* ui = FeedEngine::instance().getUiCallback(true))
        ui->setItemContentRequest(channel, static_cast<uint32_t>(requestId));
}

}  // namespace

FeedEngine::FeedEngine() : TEventSource<Event>("FeedEngine"), channels::EventListener("FeedEngine") {
    TEventSource<Event>::setLock(&eventLock_);
}

FeedEngine::~FeedEngine() {
    // An engine that was started and never stopped still ends its
    // services in order: their threads must not outlive the channel
    // manager they use.
    if (channelManager_) {
        try {
            stop();
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "WARNING: Stopping the Feed Engine failed: " << e.what() << std::endl;
        }
    }
    // An engine that never stopped: the manager lets go of the index
    // before either goes.
    if (searchManager_) searchManager_->setIndex(nullptr);
    if (generalOptions_ && channels::getGeneralOptions() == generalOptions_) channels::setGeneralOptions(nullptr);
    // The process-wide services give back the profile's stores, which may
    // go with the engine.
    releaseStores();
    FeedEngine* self = this;
    currentEngine.compare_exchange_strong(self, nullptr);
}

void FeedEngine::releaseStores() {
    // Only the pointers are compared: the profile itself may be gone.
    if (archiveDebugStoreSet_ && archive::getDebugStore() == archiveDebugStoreSet_) archive::setDebugStore(nullptr);
    if (scriptingStoreSet_) {
        channels::ScriptingEngine& scripting = channels::ScriptingEngine::instance();
        if (scripting.getSettingsStore() == scriptingStoreSet_) scripting.setSettingsStore(nullptr);
    }
    if (resourceOverrideStoreSet_ && tools::resourceOverrideStore() == resourceOverrideStoreSet_)
        tools::setResourceOverrideStore(nullptr);
    archiveDebugStoreSet_ = nullptr;
    scriptingStoreSet_ = nullptr;
    resourceOverrideStoreSet_ = nullptr;
}

FeedEngine& FeedEngine::instance() {
    if (FeedEngine* engine = currentEngine.load()) return *engine;
    static FeedEngine engine;
    return engine;
}

void FeedEngine::setCurrent(FeedEngine* engine) { currentEngine.store(engine); }

int32_t FeedEngine::getSearchResultsPageSize() { return searchResultsPageSize.load(); }
void FeedEngine::setSearchResultsPageSize(int32_t size) { searchResultsPageSize.store(size); }

void FeedEngine::bindApplication(users::UserProfile* profile, shared::BrandingConfig* branding,
                                 IFeedEngineNotify* notify, IUiCallback* uiCallback) {
    userProfile_ = profile;
    branding_ = branding;
    engineNotify_ = notify;
    uiCallback_ = uiCallback;
    serviceMode_ = false;
    userAgent_ = kDefaultUserAgent;
    if (branding_ && branding_->isLoaded()) {
        if (!branding_->getHttpUserAgent().empty())
            userAgent_ = branding_->getHttpUserAgent();
        else if (!branding_->getClientName().empty())
            userAgent_ = std::string(kDefaultUserAgent) + " (" + branding_->getClientName() + ")";
    }
    // The run-time library's invalid-parameter handler has no counterpart
    // here: the C library reports such faults by return values.
}

void FeedEngine::setOptionGroups(shared::BasicOptions* general, shared::SearchOptions* search,
                                 shared::AutoDownloadOptions* autoDownload, shared::ArchivingOptions* archiving,
                                 shared::MetadataModuleOptions* metadataModules, shared::ChannelFolders* channelFolders,
                                 shared::ChannelFilters* channelFilters,
                                 shared::ChannelReportConfigs* channelReportConfigs, shared::WorkpadOptions* workpads,
                                 shared::TemplateSettings* templateSettings, shared::SyncOptions* sync) {
    generalOptions_ = general;
    searchOptions_ = search;
    autoDownloadOptions_ = autoDownload;
    archivingOptions_ = archiving;
    metadataModuleOptions_ = metadataModules;
    channelFolders_ = channelFolders;
    channelFilters_ = channelFilters;
    channelReportConfigs_ = channelReportConfigs;
    workpadOptions_ = workpads;
    templateSettings_ = templateSettings;
    syncOptions_ = sync;
    channels::setGeneralOptions(general);
}

IUiCallback* FeedEngine::getUiCallback(bool allowMissing) const {
    IUiCallback* ui = uiCallback_.load();
    if (!ui && !allowMissing) throw Exception(internal::istring(12801));
    return ui;
}

bool FeedEngine::debugBool(const char* key, bool defaultValue) const {
    const users::UserProfile* profile = userProfile_.load();
    return profile ? profile->getUserDebugBool(key, defaultValue) : defaultValue;
}

int32_t FeedEngine::debugInt(const char* key, int32_t defaultValue) const {
    const users::UserProfile* profile = userProfile_.load();
    return profile ? profile->getUserDebugInt(key, defaultValue) : defaultValue;
}

std::string FeedEngine::debugString(const char* key, const std::string& defaultValue) const {
    const users::UserProfile* profile = userProfile_.load();
    return profile ? profile->getUserDebugString(key, defaultValue) : defaultValue;
}

const FeedEngine::ApiRequestSettings& FeedEngine::apiRequestSettings() const {
    // One copy per thread: the server's threads never write to memory they
    // share while the settings stay as they are.
    struct Kept {
        const config::Store* store = nullptr;
        uint64_t stamp = 0;
        bool valid = false;
        ApiRequestSettings settings;
    };
    thread_local Kept kept;
    const users::UserProfile* profile = userProfile_.load();
    const config::Store* store = profile ? profile->getUserDebugStore() : nullptr;
    // Read before the values: a change while they are read leaves a stamp
    // that the next request finds out of date.
    const uint64_t stamp = store ? store->changeStamp() : 0;
    if (kept.valid && kept.store == store && kept.stamp == stamp) return kept.settings;
    ApiRequestSettings& s = kept.settings;
    s.serializeRequests = !debugBool("DisableSerializeLocalPortListenerRequests", true);
    s.tokenOutOfUrls = debugBool("DisableApiTokenInRequestUrls", false);
    s.legacyApi = debugBool("EnableLegacyHttpApi", false);
    s.fixupHtml = !debugBool("DisableFixupHtmlForRemoteClient", false);
    s.jsonAsPlainText = debugBool("ReturnApiJsonAsPlainText", false);
    s.decodeArguments = !debugBool("DisableLaunchRequestHandlerParamDecoding", false);
    s.defaultResponseFormat = debugString("DefaultLaunchRequestHandlerResponseFormat", "xml");
    s.fixupBaseUrl = debugString("FixupHtmlForRemoteClientBaseUrl", std::string());
    kept.store = store;
    kept.stamp = stamp;
    kept.valid = true;
    return s;
}

bool FeedEngine::isWineCheckEnabled(const std::string& checkName) const {
    if (wineVersion_.empty()) {
        XLOG(wineChecksGroup) << "Wine check for '" << checkName << "' failed - not running under Wine." << std::endl;
        return false;
    }
    const users::UserProfile* profile = userProfile_.load();
    config::Store* debug = profile ? profile->getUserDebugStore() : nullptr;
    const bool on = debug ? debug->getBool("WineChecks", checkName, true) : true;
    XLOG(wineChecksGroup) << "Wine check for '" << checkName << "' " << (on ? "passed" : "failed") << " ("
                          << wineVersion_ << ")." << std::endl;
    return on;
}

void FeedEngine::checkDataFilesVersion() {
    config::Store* store = userProfile_ ? userProfile_.load()->getUserConfigStore() : nullptr;
    const std::string stored = store ? store->getString("System", "Version", std::string()) : std::string();
    if (stored.empty()) throw Exception(internal::istring(12715));
    if (toLower(stored) != toLower(productVersion_))
        throw Exception(internal::istring(12716).format(productVersion_, stored));
}

void FeedEngine::start(channels::EventListener* appListener, bool autoLoadSyncDataAtStartup) {
    shutdownEvent_ = applicationShutdownEvent_;
    if (!shutdownEvent_) shutdownEvent_ = &internal::ownShutdownEvent();
    channels::setShutdownEvent(shutdownEvent_);

    checkDataFilesVersion();

    const int32_t delayedSaveInterval = debugInt("DefaultStoreDelayedSaveInterval", 5);
    config::Store::setDefaultDelayedSaveInterval(delayedSaveInterval);
    if (delayedSaveInterval > 0) {
        XLOG(feedEngineStartupGroup) << "Starting the delayed-save worker thread." << std::endl;
        config::startDelayedSaveWorkerThread(shutdownEvent_);
        delayedSaveStarted_ = true;
    }

    XLOG(feedEngineStartupGroup) << "Loading the global channel hooks." << std::endl;

    configureDatabase();

    {
        channels::AppPluginManager& plugins = channels::AppPluginManager::instance();
        std::string disabled = debugString("DisabledAppPlugins", std::string());
        misc::trim(disabled);
        for (const std::string& name : channels::AppPluginManager::splitDisabledAppPlugins(disabled)) {
            XLOG(feedEngineStartupGroup) << "Disabling app plugin: " << name << std::endl;
            plugins.addDisabledAppPlugin(name);
        }
        if (userProfile_) {
            XLOG(feedEngineStartupGroup) << "Setting AppPlugin directory: {"
                                         << userProfile_.load()->getAppPluginsDir().str() << "}" << std::endl;
            plugins.setAppPluginsDir(userProfile_.load()->getAppPluginsDir());
        }
        XLOG(feedEngineStartupGroup) << "Loading app plugins." << std::endl;
        plugins.loadAppPlugins();
    }

    XLOG(feedEngineStartupGroup) << "Initializing the Channel Manager." << std::endl;
    {
        const tools::DirPath channelsDir = userProfile_ ? userProfile_.load()->getChannelsDir() : tools::DirPath();
        const tools::DirPath logsDir = userProfile_ ? userProfile_.load()->getLogsDir() : tools::DirPath();
        auto manager = std::make_unique<channels::ChannelManager>(channelsDir, logsDir, searchIndex_.get());
        // The listener already answers: a request sees no manager or this
        // one, never the pointer half written.
        std::unique_lock<std::shared_timed_mutex> gate(requestGate_);
        channelManager_ = std::move(manager);
    }
    channels::setBlackoutPeriods(archivingOptions_, generalOptions_, *channelManager_, autoDownloadOptions_);
    channels::setArchiveUpdateRequestDelay(debugInt("ArchiveUpdateRequestDelay", -1));
    if (userProfile_) {
        channelManager_->setDebugStore(userProfile_.load()->getUserDebugStore());
        channelManager_->setArchiveDatabasePath(userProfile_.load()->getArchiveDbPath());
        channelManager_->setDownloadFolders(userProfile_.load()->getDownloadsDir(),
                                            userProfile_.load()->getDownloadsDir(), 0);
    }
    channelManager_->addHandler(static_cast<channels::EventListener*>(this));
    if (appListener) channelManager_->addHandler(appListener);
    if (searchManager_) {
        channelManager_->addHandler(static_cast<channels::EventListener*>(searchManager_.get()));
        searchManager_->setChannelManager(channelManager_.get(), channelFolders_);
    }
    // The manager's start brings the offline downloader up with it.
    channels::installOfflineContentDownloader();
    // Asynchronous summary pages render their items through the channel's
    // summary page generator.
    channels::installChannelItemsRenderer();
    // Their time limits and the clean-up's are the user's debug settings.
    channels::setAsyncItemContentDebugStore(userProfile_ ? userProfile_.load()->getUserDebugStore() : nullptr);
    channels::setAsyncItemContentStartedHook(&tellWindowOfItemContentRequest);
    channels::setImageBlacklistCheck(&isBlacklistedImageUrl);
    channels::setLocalApiUrlResolver(&resolveLocalApiUrl);
    installAutoSaveSyncData();
    internal::installChannelReportContext(*this);
    channels::setDeleteChannelArchiveHandler(&deleteChannelArchiveContent);
    channels::setChannelDeletedNotifier(&notifyChannelDeleted);

    if (userProfile_) {
        // The template cache knows a file by its name and time, so a
        // changed template is read again.
        const tools::Path defaultTemplate(userProfile_.load()->getSearchChannelTemplatesDir().str() +
                                          "DefaultSearchChannelFeed.template");
        channels::SearchChannel::setDefaultFeedTemplate(tools::FilePath(
            userProfile_.load()->getUserDebugPath("DefaultSearchChannelFeedTemplate", defaultTemplate)));
    }

    applyChannelOptions();

    // Before the channel manager starts rather than at the end: a hook or
    // plug-in script its first updates start must also end with the
    // engine's stop, or stop could wait on it for ever.
    tools::ExternalCommand::setCancelEvent(shutdownEvent_, debugBool("TerminateExternalCommandsOnShutdown", true));

    XLOG(feedEngineStartupGroup) << "Starting the Channel Manager." << std::endl;
    const int32_t agents = generalOptions_ ? generalOptions_->getChannelUpdateAgents() : -1;
    const int32_t concurrency = generalOptions_ ? generalOptions_->getChannelUpdateAgentConcurrency() : -1;
    channelManager_->start(agents, concurrency, autoLoadSyncDataAtStartup);

    XLOG(feedEngineStartupGroup) << "Starting the Job Manager." << std::endl;
    jobs::JobManager& jobManager = jobs::JobManager::getInstance();
    const int32_t sleepInterval = debugInt("JobManagerSleepInterval", -1);
    if (sleepInterval > 0) jobManager.setSleepInterval(sleepInterval);
    internal::registerIdleTasks(jobManager);
    jobs::JobManager::setErrorNotifier(&notifyJobError);
    jobManager.start(shutdownEvent_);

    internal::startImageBlacklist(*this);

    XLOG(feedEngineStartupGroup) << "Starting the ArchiveDb worker thread." << std::endl;
    ArchiveDbWorkerThread::instance().start(shutdownEvent_, 19, false);

    channels::feedEngineStartStat().setValue(static_cast<int64_t>(std::time(nullptr)));
    XLOG(feedEngineStartupGroup) << "Feed Engine start-up completed." << std::endl;
}

void FeedEngine::stop() {
    // The application's event of this run: a run that ended before the
    // engine started (handed over after the options' load) left the event of
    // its application here, which went with it.
    // Written only when it changes: the engine's threads read it while they
    // run, and in a run that started them it is already this one.
    platform::Event* const current =
        applicationShutdownEvent_ ? applicationShutdownEvent_ : &internal::ownShutdownEvent();
    if (shutdownEvent_ != current) shutdownEvent_ = current;
    shutdownEvent_->set();

    if (delayedSaveStarted_ && config::Store::getDefaultDelayedSaveInterval() > 0) {
        XLOG(feedEngineShutdownGroup) << "Stopping the delayed-save worker thread." << std::endl;
        try {
            const std::vector<std::string> failed =
                config::stopDelayedSaveWorkerThread(debugInt("StopDelayedSaveWorkerThreadTimeout", 300));
            for (const std::string& store : failed) XLOG_ALWAYS() << "WARNING: Couldn't save " << store << std::endl;
        } catch (const std::exception& e) {
            raiseEvent(WarningEvent(internal::istring(12717).format(e.what()), std::time(nullptr)));
        }
        delayedSaveStarted_ = false;
    }

    const int32_t jobTimeout = userProfile_ ? debugInt("StopJobManagerTimeout", 300) : 300;
    XLOG(feedEngineShutdownGroup) << "Stopping the Job Manager: timeout=" << jobTimeout << std::endl;
    try {
        jobs::JobManager::getInstance().stop(jobTimeout, false);
    } catch (const std::exception& e) {
        raiseEvent(WarningEvent(internal::istring(12718).format(e.what()), std::time(nullptr)));
    }

    if (debugBool("StopLocalPortListenerAtShutdown", false)) {
        XLOG(feedEngineShutdownGroup) << "Stopping the LocalPortListener." << std::endl;
        LocalPortListener::instance().stop();
    }

    const int32_t workerTimeout = debugInt("ShutdownArchiveDbWorkerThreadTimeout", 300);
    XLOG(feedEngineShutdownGroup) << "Stopping the ArchiveDb worker thread: timeout=" << workerTimeout << std::endl;
    ArchiveDbWorkerThread::instance().stop(static_cast<float>(workerTimeout), false);

    bool managerStoppedCleanly = true;
    if (channelManager_) {
        XLOG(feedEngineShutdownGroup) << "Stopping the Channel Manager." << std::endl;
        channelManager_->stop(debugInt("ShutdownChannelManagerTimeout", 300), &managerStoppedCleanly);
        if (!managerStoppedCleanly) raiseEvent(WarningEvent(internal::istring(12710), std::time(nullptr)));
    }
    // The requests still running finish before the manager and the search
    // objects go, and later ones find no manager ("not available"). A
    // request that does not finish in time keeps them: they are left in
    // memory rather than freed under it.
    // The wait is made of plain tries: the thread checker does not see the
    // clock-based wait of a reader/writer lock, and took the frees below
    // for races with the requests that had run before. No request starts
    // meanwhile (the listener has stopped), so the tries do not starve.
    std::unique_lock<std::shared_timed_mutex> gate(requestGate_, std::defer_lock);
    const auto requestsDeadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(debugInt("StopLocalPortListenerRequestsTimeout", 10));
    bool requestsDone = gate.try_lock();
    while (!requestsDone && std::chrono::steady_clock::now() < requestsDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        requestsDone = gate.try_lock();
    }
    if (!requestsDone)
        XLOG_ALWAYS() << "WARNING: A local port listener request is still running: the Channel Manager and the "
                         "search objects are left in memory."
                      << std::endl;
    {
        std::unique_lock<std::shared_mutex> guard(downloadTargetLock_);
        downloadTargetManager_ = nullptr;
    }
    if (channelManager_) {
        channelManager_->removeHandler(static_cast<channels::EventListener*>(this));
        if (searchManager_) {
            channelManager_->removeHandler(static_cast<channels::EventListener*>(searchManager_.get()));
            searchManager_->setChannelManager(nullptr, nullptr);
        }
        // Reports run from the API must not reach the manager once it goes.
        internal::clearChannelReportContext();
        // A thread of the manager that did not stop in time (an update
        // agent held by a hook, say) still uses it and its channels.
        if (requestsDone && managerStoppedCleanly)
            channelManager_.reset();
        else
            (void)channelManager_.release();
    }

    // The update agents that fetch plug-in feeds have ended; a request of
    // the local port listener, which may still run, is waited for or
    // unloads its plug-in as it ends.
    XLOG(feedEngineShutdownGroup) << "Unloading the app plugins." << std::endl;
    channels::AppPluginManager::instance().unloadAppPlugins();

    if (searchIndex_) {
        XLOG(feedEngineShutdownGroup) << "Cleaning up the search index." << std::endl;
        if (searchManager_) searchManager_->setIndex(nullptr);
        if (requestsDone)
            searchIndex_.reset();
        else
            (void)searchIndex_.release();
    }
    if (searchManager_) {
        XLOG(feedEngineShutdownGroup) << "Cleaning up the Search Manager." << std::endl;
        if (requestsDone)
            searchManager_.reset();
        else
            (void)searchManager_.release();
    }
    if (gate.owns_lock()) gate.unlock();

    stopDownloadProxyAtShutdown(*this);

    XLOG(feedEngineShutdownGroup) << "Stopping the Download Manager." << std::endl;
    download::DownloadManager::getInstance().stop(10, false);
    download::DownloadManager::getInstance().setConfigStore(nullptr);

    // Every service thread has ended by now (or was left to end on its own)
    // and with it the last user of its archive objects and connections.
    // Closing them, and this thread's own, checkpoints the databases and
    // takes their journals away, so that the profile's .db files hold
    // everything. A thread that still runs (the local port listener's,
    // unless it was stopped) keeps its own: the listener's stop closes them.
    // The switch that minimises leaks used to drop the running threads'
    // objects as well, under a listener request that may still use them;
    // now it only adds the feed item cache.
    if (debugBool("MinimizeMemoryLeaksOnShutdown", false)) {
        XLOG(feedEngineShutdownGroup) << "Clearing the feed item cache." << std::endl;
        archive::clearFeedItemCache(0);
    }
    archiveDb_ = nullptr;
    internal::closeIdleDatabases(true, true);
    if (internal::isMemoryManagerLoaded() && debugBool("DumpMemoryManagerStats", false))
        internal::dumpMemoryManagerStats();

    // The services keep no pointer to an event that may go with the
    // application.
    channels::setShutdownEvent(nullptr);
    channels::setAsyncItemContentRenderer(nullptr);
    channels::setAsyncItemContentDebugStore(nullptr);
    channels::setAsyncItemContentStartedHook(nullptr);
    channels::setDeleteChannelArchiveHandler(nullptr);
    channels::setChannelDeletedNotifier(nullptr);
    tools::ExternalCommand::setCancelEvent(nullptr, false);
    shared::setChannelDesktopServices(shared::ChannelDesktopServices());
    setUnviewedCounter(nullptr);
    channels::internal::setAutoSaveSyncData(nullptr, nullptr, {});
    jobs::JobManager::setErrorNotifier(nullptr);
    net::AsyncHttp::setShutdownEvent(nullptr);
    net::HttpServer::setStopEvent(nullptr);
    internal::setApiAvailable(false);
    releaseStores();
    // The profile and the interface belong to the application, which may
    // free them once the engine has stopped; the engine lives on for the
    // process, and a call that comes before the next start binds them again
    // finds none instead of the freed ones.
    userProfile_ = nullptr;
    uiCallback_ = nullptr;
    engineNotify_ = nullptr;
    branding_ = nullptr;
    // No archive is open any more: windows made before the next start
    // (the workpad bars) must not read the profile that has gone.
    ArchiveDbWorkerThread::setArchivePath(std::string());
    // The next start loads the workpads' items from its own profile.
    workpadItemsLoaded_ = false;
    XLOG(feedEngineShutdownGroup) << "Feed Engine shut-down completed." << std::endl;
}

void internal::closeIdleDatabases(bool includingCallingThread, bool report) {
    if (report) {
        XLOG(feedEngineShutdownGroup) << "Clearing the cached ArchiveDb's." << std::endl;
    }
    archive2::closeIdleArchiveDbs(includingCallingThread);
    if (report) {
        XLOG(feedEngineShutdownGroup) << "Clearing the cached DatabaseConn's." << std::endl;
    }
    xsqlite::closeIdleDatabaseConns(includingCallingThread);
    if (!report) return;
    const std::vector<xsqlite::OpenConnectionInfo> open = xsqlite::listOpenConnections();
    XLOG(feedEngineShutdownGroup) << "Database connections still open: " << open.size() << std::endl;
    for (const xsqlite::OpenConnectionInfo& conn : open)
        XLOG(feedEngineShutdownGroup) << "- " << conn.path << " (threadId=" << conn.ownerThreadId << ")" << std::endl;
}

void internal::parkThreadDatabases(bool releaseMemory) {
    archive2::parkArchiveDbs(releaseMemory);
    xsqlite::parkDatabaseConns(releaseMemory);
}

void FeedEngine::installAutoSaveSyncData() {
    if (!userProfile_ || !syncOptions_) return;
    users::UserProfile* profile = userProfile_;
    // The header carries the version string, which a load compares with
    // its own: the user agent there would make every file refused.
    const std::string version = productVersion_;
    channels::internal::setAutoSaveSyncData(
        syncOptions_, userProfile_.load()->getUserConfigStore(),
        [this, profile, version](const tools::FileLocation& location, int64_t cutoffTime, bool includeLastFeeds) {
            syncdata::SaveSyncData saver(version);
            // Runs on the job manager's thread, which stops before the
            // channel manager goes.
            saver.setChannelManager(channelManager_.get());
            // The workpad items and read marks still queued for the archive
            // are the person's: the file holds them.
            ArchiveDbWorkerThread::instance().waitForQueuedRequests(ArchiveDbWorkerThread::kSyncSaveWaitSeconds);
            saver.save(location, *profile, archive2::getArchiveDb(profile->getArchiveDbPath()), cutoffTime,
                       includeLastFeeds);
        });
}

void FeedEngine::onChannelManagerStarted(const channels::ChannelManagerStartedEvent&) {
    XLOG(feedEngineStartupGroup) << "Initializing the Download Manager." << std::endl;
    download::DownloadManager& downloads = download::DownloadManager::getInstance();
    if (userProfile_) downloads.setConfigStore(userProfile_.load()->getUserDebugStore());
    XLOG(feedEngineStartupGroup) << "Starting the Download Manager." << std::endl;
    channels::ChannelManager* manager = channelManager_.get();
    std::set<tools::Path> folders;
    if (manager) {
        std::set<tools::DirPath, tools::PathLess> inUse;
        manager->getDownloadFolders(inUse);
        for (const tools::DirPath& folder : inUse) folders.insert(folder);
    }
    {
        std::unique_lock<std::shared_mutex> guard(downloadTargetLock_);
        downloadTargetManager_ = manager;
    }
    downloads.start(
        [this](uint32_t parentId, tools::DirPath* folder, int64_t* deleteTime) {
            std::shared_lock<std::shared_mutex> guard(downloadTargetLock_);
            return downloadTargetManager_ &&
                   downloadTargetManager_->getAutoDownloadTarget(parentId, folder, deleteTime);
        },
        folders, shutdownEvent_, -1);
    loadWorkpadItems(false);
    internal::setApiAvailable(true);
}

void FeedEngine::onChannelManagerIdle(const channels::ChannelManagerIdleEvent& event) {
    internal::onEngineIdle(*this, event);
}

void FeedEngine::appendToChannelErrorFile(channels::Channel* channel, int64_t time, const std::string& message,
                                          const std::string& details) {
    if (!channel) return;
    channel->getState().logError(time, message);
    if (!details.empty()) channel->getState().logError(0, "- " + details);
}

void FeedEngine::onChannelWarning(const channels::ChannelWarningEvent& event) {
    appendToChannelErrorFile(event.getChannel(), event.getTime(), event.getMessage(), event.getAdditionalInfo());
}

void FeedEngine::onChannelError(const channels::ChannelErrorEvent& event) {
    appendToChannelErrorFile(event.getChannel(), event.getTime(), event.getMessage(), event.getAdditionalInfo());
}

void FeedEngine::loadWorkpadItems(bool force) {
    if (!force && workpadItemsLoaded_.exchange(true)) return;
    if (!workpadOptions_ || !userProfile_) return;
    // A profile whose archive has not been made yet (its first start) has
    // no workpad items to load; they are loaded once it exists.
    if (!tools::fileExists(userProfile_.load()->getArchiveDbPath())) {
        workpadItemsLoaded_ = false;
        return;
    }
    CThreadSafetyExLock guard(&workpadOptions_->getLock(), __FILE__, __LINE__);
    for (archive2::WorkpadConfig& workpad : workpadOptions_->getWorkpads()) {
        try {
            workpad.loadItems(*archive2::getArchiveDb(userProfile_.load()->getArchiveDbPath()));
        } catch (const std::exception& e) {
            raiseEvent(WarningEvent(internal::istring(12789).format(e.what()), std::time(nullptr)));
        }
    }
}

bool FeedEngine::applyDeferredViewedItems(channels::Channel& channel) {
    users::UserProfile* profile = userProfile_.load();
    if (!profile || !archiveDb_) return false;
    try {
        archive2::ArchiveDb* archive = archive2::getArchiveDb(profile->getArchiveDbPath());
        const uint32_t parentId = channel.getLocalChannelId();
        archive2::TextSet viewedIds, unviewedIds, viewedUrls, unviewedUrls;
        archive->getDeferredViewedItemInfo(parentId, viewedIds, unviewedIds, viewedUrls, unviewedUrls, true);
        if (viewedIds.empty() && unviewedIds.empty() && viewedUrls.empty() && unviewedUrls.empty()) return false;
        archive->updateViewedItemsStateByExternalId(parentId, viewedIds, true, nullptr, nullptr);
        archive->updateViewedItemsStateByExternalId(parentId, unviewedIds, false, nullptr, nullptr);
        archive->updateViewedItemsStateByUrl(parentId, viewedUrls, true, nullptr, nullptr);
        archive->updateViewedItemsStateByUrl(parentId, unviewedUrls, false, nullptr, nullptr);
        channels::getChannelDesktopSettings(channel).clearCachedUnviewedCount();
        return true;
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "WARNING: Couldn't apply the kept viewed states of "
                      << channel.getDisplayName(tools::DisplayNameMode::shortened, false, -1).asText() << ": "
                      << e.what() << std::endl;
        return false;
    }
}

void FeedEngine::deleteWorkpadItems(const std::string& workpadId) {
    users::UserProfile* profile = userProfile_.load();
    if (!profile) return;
    archive2::getArchiveDb(profile->getArchiveDbPath())->deleteWorkpadItems(workpadId);
    if (IUiCallback* ui = uiCallback_.load()) ui->onWorkpadDeleted(workpadId);
}

void FeedEngine::findCleanupCandidates(std::set<channels::Channel*>* expired, std::set<channels::Channel*>* errorMode,
                                       int32_t ageDays, std::set<channels::Channel*>* dormant, bool allowSeveral) {
    channels::ChannelManager* manager = channelManager_.get();
    if (!manager) return;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t cutoff = now - static_cast<int64_t>(ageDays) * 86400;
    CThreadSafetyExSharedLock guard(&manager->getChannelsLock(), __FILE__, __LINE__);
    for (channels::Channel* channel : manager->getChannels()) {
        if (shutdownEvent_ && shutdownEvent_->isSet()) throw RuntimeError(internal::istring(12804));
        if (!manager->isValidChannel(channel)) continue;
        shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel);
        bool taken = false;
        if (expired) {
            const int64_t expiry = desktop.getChannelExpiryTime();
            if (expiry > 0 && expiry < now) {
                expired->insert(channel);
                taken = true;
            }
        }
        if (errorMode && (allowSeveral || !taken) && channel->getState().isInErrorMode()) {
            errorMode->insert(channel);
            taken = true;
        }
        if (dormant && (allowSeveral || !taken) && channel->getSettings().isAutoUpdateEnabled() &&
            desktop.getLastNewItemTime() < cutoff)
            dormant->insert(channel);
    }
}

void FeedEngine::getBuildOptions(std::vector<std::pair<std::string, std::string>>& out) const {
    out.emplace_back("MIN_AUTO_UPDATE_INTERVAL", "3600");
}

bool FeedEngine::isBlacklistedImage(const std::string& url) const {
    if (debugBool("DisableImageBlacklist", false)) return false;
    return internal::matchImageBlacklist(url);
}

}  // namespace feedEngine
