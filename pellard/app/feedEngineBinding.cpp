#include "pellard/app/feedEngineBinding.h"

#include "channels/appPluginManager.h"
#include "config/iniFileStore.h"
#include "download/downloadManager.h"
#include "esync/esyncManager.h"
#include "feedEngine/engineStartup.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/localPortListener.h"
#include "jobs/job.h"
#include "jobs/jobManager.h"
#include "options/globalOptions.h"
#include "pellard/shell/downloadManagerEventHandler.h"
#include "pellard/shell/feedEngineEventHandler.h"
#include "pellard/shell/jobManagerEventHandler.h"
#include "pellard/shell/searchManagerEventHandler.h"
#include "pellard/dialogs/workerThreadDlg.h"
#include "python/mailSender.h"
#include "rivno/version.h"
#include "search/searchManager.h"
#include "users/userProfile.h"

FeedEngineBinding::FeedEngineBinding()
    : engine_(feedEngine::FeedEngine::instance()), startup_(std::make_unique<feedEngine::EngineStartup>()) {}

FeedEngineBinding::~FeedEngineBinding() = default;

void FeedEngineBinding::bind(const AppEngineBinding& binding) {
    startup_->profile = binding.profile;
    startup_->branding = binding.branding;
    startup_->notify = binding.notify;
    startup_->uiCallback = binding.uiCallback;
    startup_->shutdownEvent = binding.shutdownEvent;
    startup_->startupLogging = binding.startupLogging;
    // The engine's events cross to the main window from now on.
    engine_.addHandler(&FeedEngineEventHandler::instance());
    feedEngine::bindEngine(engine_, *startup_);
    // The core's resources of the program: its icon.
    feedEngine::LocalPortListener::setFaviconIconId(690);
}

void FeedEngineBinding::configureMailScript(bool dumpEmails, bool disableTandrel) {
    python::configureMailScript(std::string(rivno::kProductName) + " " + rivno::kVersion, disableTandrel, dumpEmails);
}

void FeedEngineBinding::configureSearch() { engine_.configureSearch(); }

bool FeedEngineBinding::loadOptions(options::GlobalOptions& globalOptions, bool newUser) {
    options_ = &globalOptions;
    givenEnvironment_ = std::make_unique<options::GlobalOptionsEnvironment>(globalOptions.environment());
    startup_->options = &globalOptions;
    startup_->newUser = newUser;
    return feedEngine::loadEngineOptions(engine_, *startup_);
}

void FeedEngineBinding::initBackEnd() {
    download::DownloadManager::getInstance().addHandler(&DownloadManagerEventHandler::instance());
    users::UserProfile* profile = startup_->profile;
    if (!profile) return;
    esync::ESyncManager::instance().init(profile->getInstallDir().subDir("esync"), profile->getUserConfigStore(),
                                         profile->getUserDebugStore());
}

void FeedEngineBinding::start(channels::EventListener* appListener, bool autoLoadSyncDataAtStartup) {
    jobs::JobManager::getInstance().addHandler(&JobManagerEventHandler::instance());
    // The application plug-ins' errors reach the application as the
    // channels' events do.
    if (appListener) {
        channels::AppPluginManager::instance().addHandler(appListener);
        appListener_ = appListener;
    }
    engine_.configureServices();
    started_ = true;
    engine_.start(appListener, autoLoadSyncDataAtStartup);
    // A sync load's progress dialog holds the updates while it replaces
    // the channels.
    setSuspendableChannelManager(engine_.getChannelManager());
}

bool FeedEngineBinding::hasSearchManager() const { return engine_.getSearchManager() != nullptr; }

void FeedEngineBinding::startSearchManager() {
    if (search::SearchManager* manager = engine_.getSearchManager()) {
        manager->addHandler(&SearchManagerEventHandler::instance());
        manager->start();
    }
}

bool FeedEngineBinding::stopSearchManager(int32_t timeoutSeconds) {
    search::SearchManager* manager = engine_.getSearchManager();
    return !manager || manager->stop(timeoutSeconds);
}

void FeedEngineBinding::runSearchAgents() {
    if (search::SearchManager* manager = engine_.getSearchManager()) manager->requestRunAllAgents();
}

void FeedEngineBinding::stop() {
    // The options let go of the search manager before the engine frees it,
    // so that their last save still holds the stored agents.
    if (options_ && options_->environment().searchManager == engine_.getSearchManager()) {
        options::GlobalOptionsEnvironment env = options_->environment();
        env.searchManager = nullptr;
        options_->setEnvironment(std::move(env));
    }
    if (search::SearchManager* manager = engine_.getSearchManager())
        manager->removeHandler(&SearchManagerEventHandler::instance());
    setSuspendableChannelManager(nullptr);
    engine_.stop();
    if (started_) feedEngine::LocalPortListener::instance().stop();
    jobs::JobManager::getInstance().removeHandler(&JobManagerEventHandler::instance());
    if (appListener_) channels::AppPluginManager::instance().removeHandler(appListener_);
    appListener_ = nullptr;
    download::DownloadManager::getInstance().removeHandler(&DownloadManagerEventHandler::instance());
    engine_.removeHandler(&FeedEngineEventHandler::instance());
}

// The manager is the process's; the stores initBackEnd gave it are the
// profile's, which goes with the application.
void FeedEngineBinding::stopESync() { esync::ESyncManager::instance().release(); }

void FeedEngineBinding::releaseOptions() {
    if (options_) {
        // The profile's stores the start gave the options go with the
        // application, and the options may outlive it.
        feedEngine::releaseEngineOptions(engine_, *options_, *givenEnvironment_);
        givenEnvironment_.reset();
        options_ = nullptr;
    }
    // So does what bind was given (the profile, the notification, the
    // interface's callback and the shutdown event): this binding may serve
    // a later application.
    *startup_ = feedEngine::EngineStartup();
}

const channels::ChannelManager* FeedEngineBinding::channelManager() const { return engine_.getChannelManager(); }

std::string FeedEngineBinding::versionString() const {
    const std::string& version = engine_.getProductVersion();
    return version.empty() ? std::string(rivno::kVersion) : version;
}
