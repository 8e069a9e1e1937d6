// The search index, the archive database and the options applied to the
// running services; the choice of the local port.

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "xsqlite/databaseConn.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channelManager.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/textVal.h"
#include "config/store.h"
#include "download/downloadManager.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/feedEngineInternal.h"
#include "feedEngine/istring.h"
#include "feedEngine/localPortListener.h"
#include "feedEngine/registries.h"
#include "net/asyncHttp.h"
#include "net/httpServer.h"
#include "net/internetConn.h"
#include "search/index.h"
#include "search/searchSqlite.h"
#include "shared/autoDownloadOptions.h"
#include "shared/basicOptions.h"
#include "shared/searchOptions.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <ctime>
#include <filesystem>

namespace feedEngine {

SearchManager::~SearchManager() {
    if (engine) search::Index::setSearchImpl(nullptr);
}

void FeedEngine::configureSearch() {
    XLOG(feedEngineStartupGroup) << "Configuring the search index." << std::endl;
    config::Store* userStore = userProfile_ ? userProfile_->getUserConfigStore() : nullptr;
    const int searchImpl = userStore ? userStore->getInt("Search", "SearchImpl", 0) : 0;
    const bool stemming = userStore ? userStore->getBool("Search", "EnableStemming", false) : false;
    XLOG(feedEngineStartupGroup) << "Loading the Search Manager: searchImpl=" << searchImpl
                                 << " ; enableStemming=" << (stemming ? 1 : 0) << std::endl;
    // The outside search library has no Linux build: the built-in index
    // serves every choice.
    searchManager_ = std::make_unique<SearchManager>(searchImpl, tools::FilePath(), tools::FilePath(), stemming);
    platform::Event* stopEvent = applicationShutdownEvent_ ? applicationShutdownEvent_ : &internal::ownShutdownEvent();
    auto engine = std::make_shared<search::internal::SearchSqlite>(stemming, stopEvent);
    search::Index::setSearchImpl(engine.get());
    searchManager_->engine = engine;
    if (!userProfile_) return;

    const tools::DirPath folder = userProfile_->getSearchIndexDir();
    tools::createDirectory(folder);
    if (!tools::fileExists(userProfile_->getArchiveDbPath())) {
        XLOG(feedEngineStartupGroup) << "Archive database is not present - deleting the old search index: {"
                                     << folder.str() << "}" << std::endl;
        search::Index::deleteIndexFiles(folder);
    }
    const tools::Path stopWords =
        userProfile_->getUserDebugPath("StopWordsFile", userProfile_->getInstallPath("search/stopWords.txt"));
    XLOG(feedEngineStartupGroup) << "Installing stopwords: {" << stopWords.str() << "}" << std::endl;
    try {
        search::Index::loadStopWords(tools::FilePath(stopWords));
    } catch (const std::exception& e) {
        raiseEvent(WarningEvent(internal::istring(12709).format(e.what()), std::time(nullptr)));
    }
    XLOG(feedEngineStartupGroup) << "Opening the search index: {" << folder.str() << "}" << std::endl;
    searchIndex_ = search::Index::openIndex(userProfile_->getUserDebugStore(), folder);
    search::Index::setArchivePath(userProfile_->getArchiveDbPath());
    searchManager_->setIndex(searchIndex_.get());
}

void FeedEngine::configureDatabase() {
    XLOG(feedEngineStartupGroup) << "Configuring the database." << std::endl;
    archive::DatabaseConn::registerSqlFunctions();
    if (generalOptions_) xsqlite::setSynchronousMode(generalOptions_->getSQLiteSynchronousMode());
    // A damaged value (negative, or beyond a day) keeps the default wait.
    int32_t busyTimeout = debugInt("DefaultSqliteBusyTimeout", 180);
    if (busyTimeout < 0 || busyTimeout > 86400) busyTimeout = 180;
    xsqlite::setDefaultBusyTimeout(static_cast<float>(busyTimeout));
    xsqlite::setJournalSizeLimit(debugInt("SqliteJournalSizeLimit", 0));
    xsqlite::setDisablePooledStatements(debugBool("DisablePooledStatements", false));
    if (!userProfile_) return;
    archiveDebugStoreSet_ = userProfile_->getUserDebugStore();
    archive::setDebugStore(archiveDebugStoreSet_);
    const tools::FilePath path = userProfile_->getArchiveDbPath();
    archiveDbCreated_ = false;
    if (tools::fileExists(path)) {
        XLOG(feedEngineStartupGroup) << "Opening the archive database." << std::endl;
    } else {
        XLOG(feedEngineStartupGroup) << "Creating the archive database." << std::endl;
        try {
            archive2::createArchiveDb(path).reset();
        } catch (...) {
            std::error_code ec;
            std::filesystem::remove(path.str(), ec);
            throw;
        }
        archiveDbCreated_ = true;
    }
    const int32_t maxContent = debugInt("MaxItemContentSize", 0);
    if (maxContent > 0) archive::setMaxItemContentSize(static_cast<size_t>(maxContent));
    const int32_t maxSummary = debugInt("MaxItemSummarySize", 0);
    if (maxSummary > 0) archive::setMaxItemSummarySize(static_cast<size_t>(maxSummary));
    archiveDb_ = archive2::getArchiveDb(path);
    ArchiveDbWorkerThread::setArchivePath(path.str());
    LocalPortListener::instance().setArchivePath(path.str());
}

void FeedEngine::applyChannelOptions() {
    if (generalOptions_) {
        XLOG(feedEngineStartupGroup) << "Initializing script file associations." << std::endl;
        channels::setScriptInterpreters(generalOptions_->getScriptingFileAssociations());
    }
    XLOG(feedEngineStartupGroup) << "Configuring internet connection settings." << std::endl;
    net::AsyncHttp::setShutdownEvent(shutdownEvent_);
    net::HttpServer::setStopEvent(shutdownEvent_);
    if (channelManager_) {
        XLOG(feedEngineStartupGroup) << "Configuring the Channel Manager." << std::endl;
        channels::setBlackoutPeriods(archivingOptions_, generalOptions_, *channelManager_, autoDownloadOptions_);
        if (generalOptions_) {
            channelManager_->assignUpdateIntervalDriftPercentage(
                generalOptions_->getChannelUpdateIntervalDriftPercentage());
            channelManager_->assignAutomaticFeedUrlUpdating(generalOptions_->getEnableAutomaticFeedUrlUpdating());
        }
    }
    internal::setLastDeferredUpdateCheckTime(static_cast<int64_t>(std::time(nullptr)));
    if (searchIndex_ && searchOptions_) {
        XLOG(feedEngineStartupGroup) << "Configuring the search index." << std::endl;
        tools::TimeIntervals blackout{tools::TimeIntervals::Empty{}};
        if (generalOptions_) blackout = generalOptions_->getBlackoutTimes();
        const int32_t type = searchOptions_->getSearchIndexUpdatesWindowType();
        switch (type) {
        case 1: searchIndex_->setUpdatesWindow(search::Index::UpdatesDisabled, nullptr); break;
        case 2: searchIndex_->setUpdatesWindow(search::Index::UpdatesInIntervals, &blackout); break;
        case 3: {
            const tools::TimeIntervals own = searchOptions_->getSearchIndexUpdatesWindowTimeIntervals();
            searchIndex_->setUpdatesWindow(search::Index::UpdatesInIntervals, &own);
            break;
        }
        case 4: searchIndex_->setUpdatesWindow(search::Index::UpdatesDeferred, nullptr); break;
        default: searchIndex_->setUpdatesWindow(search::Index::UpdatesImmediate, nullptr); break;
        }
    }
}

void FeedEngine::configureServices() {
    if (generalOptions_) {
        XLOG(feedEngineStartupGroup) << "Configuring the Scripting Engine." << std::endl;
        channels::ScriptingEngine::instance().setDefaultScriptTimeout(generalOptions_->getDefaultScriptTimeout());

        // The API token: made once per run, for the listener, the pages and
        // the scripts.
        const std::string token = generalOptions_->getInternalApiToken();
        LocalPortListener::instance().setApiToken(token);
        if (!token.empty())
            templateProcessor::setGlobalParameter(tools::TextVal(token, tools::textValText), "API-TOKEN");
        else
            templateProcessor::removeGlobalParameter("API-TOKEN");
        channels::setApiToken(token);
        channels::ScriptingEngine::instance().setSystemValue("HttpApiToken", token);
    }
    if (userProfile_) LocalPortListener::instance().setResourcesFolder(userProfile_->getResourcesDir().str());

    XLOG(feedEngineStartupGroup) << "Configuring internet connection options." << std::endl;
    if (generalOptions_ && userProfile_ && userProfile_->getUserDebugStore()) {
        net::BasicNetOptions options;
        options.enableConnectionCheck = generalOptions_->getEnableConnectionCheck();
        options.connectionCheckModeFlags = generalOptions_->getConnectionCheckModeFlags();
        options.enableActiveFtp = generalOptions_->getEnableActiveFtp();
        net::loadSettings(options, *userProfile_->getUserDebugStore());
    }

    LocalPortListener& listener = LocalPortListener::instance();
    if (listener.isRunning()) {
        std::vector<std::string> wanted;
        int threads = 0;
        makeLocalPortListenerOptions(LocalPortListener::getPortNo(), wanted, threads);
        if (!listener.isListeningOn(wanted)) {
            listener.stop();
            if (uiCallback_) uiCallback_->closeAllWindows();
        }
    }
    if (!listener.isRunning()) startLocalPortListener();

    XLOG(feedEngineStartupGroup) << "Configuring the Download Manager." << std::endl;
    if (autoDownloadOptions_ && userProfile_) {
        tools::TimeIntervals blackout{tools::TimeIntervals::Empty{}};
        if (generalOptions_) blackout = generalOptions_->getBlackoutTimes();
        download::DownloadManager::getInstance().configure(userProfile_->getArchiveDbPath(), *autoDownloadOptions_,
                                                           blackout);
    }
    if (channelManager_) applyChannelOptions();
}

void makeLocalPortListenerOptions(int32_t port, std::vector<std::string>& options, int& threads) {
    options.push_back("127.0.0.1:" + std::to_string(port));
    threads = FeedEngine::instance().debugInt("nHttpServerThreads", -1);
}

void startLocalPortListener() {
    FeedEngine& engine = FeedEngine::instance();
    IFeedEngineNotify* notify = engine.getEngineNotify();
    const shared::BasicOptions* general = engine.getGeneralOptions();
    const int32_t configured = general ? general->getAppServerPortNo() : -1;
    int32_t first = 2604;
    if (configured > 0 && configured != 2604)
        first = configured;
    else if (LocalPortListener::getActualPort() > 0)
        first = LocalPortListener::getActualPort();
    int32_t last = first;
    if (first == 2604) {
        const int32_t attempts = engine.debugInt("MaxLocalPortListenerAutoAssignAttempts", 10);
        if (attempts > 0) last = 2603 + attempts;
    }
    LocalPortListener& listener = LocalPortListener::instance();
    for (int32_t port = first, attempt = 1; port <= last; ++port, ++attempt) {
        std::vector<std::string> options;
        int threads = 0;
        makeLocalPortListenerOptions(port, options, threads);
        LocalPortListener::setActualPort(port);
        try {
            listener.start(options, threads);
            if (attempt > 1 && notify)
                notify->addActivityLogMsg(internal::istring(12735).format(std::to_string(first), std::to_string(port)));
            return;
        } catch (const net::CantBindHttpServerException& e) {
            listener.stop();
            LocalPortListener::setActualPort(-1);
            const std::string text = e.what();
            std::string address = text.size() > 33 ? text.substr(33) : std::string();
            address = address.substr(0, address.find(" "));
            if (!address.empty() && address.back() == ':') address.pop_back();
            if (address == options.front() && port < last) continue;
            if (!notify) return;
            if (address == options.front()) {
                const std::string title = first == last ? std::string(internal::istring(12808).format(std::to_string(first)))
                                                        : std::string(internal::istring(12807).format(
                                                              std::to_string(first), std::to_string(last)));
                notify->showErrorNotification(title, text.size() > 18 ? text.substr(18) : text);
            } else {
                notify->showErrorNotification(internal::istring(12733), text);
            }
            return;
        } catch (const std::exception& e) {
            listener.stop();
            LocalPortListener::setActualPort(-1);
            if (notify) notify->showErrorNotification(internal::istring(12733), e.what());
            return;
        }
    }
}

}  // namespace feedEngine
