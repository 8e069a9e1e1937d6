// The search index, the archive database and the options applied to the
// running services; the choice of the local port.

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/feedItemCache.h"
#include "archive/metadataInfoTable.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/appPluginManager.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "channels/searchChannel.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "download/downloadManager.h"
#include "download/mht.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/downloadProxy.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/feedEngineInternal.h"
#include "feedEngine/istring.h"
#include "feedEngine/localPortListener.h"
#include "feedEngine/registries.h"
#include "htmlStripper/smartHtmlStripper.h"
#include "htmlStripper/tagTraits.h"
#include "net/asyncHttp.h"
#include "net/httpServer.h"
#include "net/internetConn.h"
#include "options/globalOptions.h"
#include "python/mailSender.h"
#include "rss/feedSummaryGenerator.h"
#include "search/index.h"
#include "search/indexSettings.h"
#include "search/searchManager.h"
#include "search/searchResult.h"
#include "shared/autoDownloadOptions.h"
#include "shared/basicOptions.h"
#include "shared/channelDesktopSettings.h"
#include "shared/metadataModuleOptions.h"
#include "shared/searchOptions.h"
#include "shared/templateSettings.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/textVal.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"

#include <ctime>
#include <stdexcept>
#include <filesystem>

namespace feedEngine {

namespace {

// The stripper's custom traits and presets, and the marker it leaves where
// it removed unsafe content.
void configureHtmlStripper(const shared::BasicOptions& options, const FeedEngine& engine) {
    // The debug setting replaces the stripper's own command text. Without it the default is
    // installed again, so a setting that was removed stops counting at the next call.
    htmlStripper::setEmbeddedMultimediaCommands(engine.debugString("AllowEmbeddedMultimediaAdjustmentCommands",
                                                                   htmlStripper::defaultEmbeddedMultimediaCommands()));
    // The preset leaves out SVG's animation elements: they can rewrite
    // another element's attributes after the stripper has checked them.
    htmlStripper::setSvgCommands(engine.debugString("AllowSVGAdjustmentCommands", htmlStripper::defaultSvgCommands()));
    htmlStripper::setCustomTagTraits(options.getHtmlStripperAdjustmentCmds(), options.getAllowEmbeddedMultimedia(),
                                     options.getAllowSVG());
    // Both parts stay empty when the indicator is off or there is no profile to supply the image
    // folder. They are installed all the same, which clears a marker set by an earlier call.
    std::string prefix, suffix;
    users::UserProfile* profile = engine.getUserProfile();
    if (options.getShowStrippedHtmlIndicator() && profile) {
        // The prefix stops inside the title attribute after an escaped "<", and the suffix
        // supplies the escaped ">" and closes the tag. The two only make valid HTML together: with
        // "script" between them the tooltip ends in "(<script>).".
        prefix = "<img src=\"file:///" + profile->getImagesDir().str() + "contentRemoved.png" + "\"" +
                 " alt=\"content removed\"" + " title=\"" + std::string(internal::istring(12799)) + " (&lt;";
        suffix = "&gt;).\" />";
    }
    htmlStripper::setDisallowedTagMarker(prefix, suffix);
}

// What the channels' desktop settings reach through the engine: the
// per-user archive, the archive worker, the user interface and the options.
void installChannelDesktopServices(FeedEngine& engine) {
    // The functions look up the engine when they are called, so they follow later changes of
    // profile, user interface and archive. The folders and option values further down are copied
    // now and stay as they are until this function runs again.
    shared::ChannelDesktopServices services;
    // Gives null until configureDatabase has opened the archive, and also when there is no profile
    // to name its path.
    services.archive = []() -> archive2::ArchiveDb* {
        FeedEngine& e = FeedEngine::instance();
        if (!e.getArchiveDb() || !e.getUserProfile()) return nullptr;
        return archive2::getArchiveDb(e.getUserProfile()->getArchiveDbPath());
    };
    // Settings that belong to no channel have nothing pending, so the answer is false.
    services.isCountUnviewedPending = [](const shared::ChannelDesktopSettings& settings) {
        channels::Channel* channel = channels::getDesktopSettingsChannel(settings);
        return channel && ArchiveDbWorkerThread::instance().isCountUnviewedPending(channel);
    };
    services.markItemViewed = [](shared::ChannelDesktopSettings& settings, uint32_t itemId, bool viewed, bool uiFlag) {
        // A worker that is stopping refuses the request: the caller must not
        // answer that the item was marked.
        if (!ArchiveDbWorkerThread::instance().queueRequest(std::make_unique<MarkFeedItemAsViewedArchiveDbRequest>(
                channels::getDesktopSettingsChannel(settings), itemId, viewed, uiFlag)))
            throw std::runtime_error(internal::istring(12804));
    };
    // The whole set travels in one request, so it is accepted or refused as a unit; a refusal
    // reaches the caller as an exception, as for a single item.
    services.markItemsViewed = [](shared::ChannelDesktopSettings& settings, const shared::FeedItemIdSet& itemIds,
                                  bool viewed) {
        if (!ArchiveDbWorkerThread::instance().queueRequest(std::make_unique<MarkFeedItemsAsViewedArchiveDbRequest>(
                channels::getDesktopSettingsChannel(settings), itemIds, viewed)))
            throw std::runtime_error(internal::istring(12804));
    };
    // Unlike the two marking services, a refusal here is reported by returning false and not by
    // throwing.
    services.queueNewItemsSave = [](shared::ChannelDesktopSettings& settings) {
        channels::Channel* channel = channels::getDesktopSettingsChannel(settings);
        return channel && ArchiveDbWorkerThread::instance().queueRequest(
                              std::make_unique<SaveNewFeedItemsArchiveDbRequest>(channel));
    };
    // False means that there was no user interface, no channel, or that the window call itself
    // said no. In the first two cases itemIds is left untouched.
    services.windowItems = [](const shared::ChannelDesktopSettings& settings, shared::FeedItemIdSet& itemIds) {
        IUiCallback* ui = FeedEngine::instance().getUiCallback(true);
        channels::Channel* channel = channels::getDesktopSettingsChannel(settings);
        return ui && channel && ui->getChannelWindowNewItems(channel, itemIds);
    };
    // Without a notify interface the message is dropped, so callers must not count on the user
    // having seen it.
    services.showError = [](const std::string& title, const std::string& message) {
        if (IFeedEngineNotify* notify = FeedEngine::instance().getEngineNotify())
            notify->showErrorNotification(title, message);
    };
    services.clearFeedItemCache = [](uint32_t localChannelId) {
        archive::clearFeedItemCacheForParent(localChannelId, nullptr, true);
    };
    services.debugBool = [](const std::string& key) { return FeedEngine::instance().debugBool(key.c_str(), false); };
    services.channelFolders = engine.getChannelFolders();
    // Without general options these fields keep the values that ChannelDesktopServices starts
    // with.
    if (const shared::BasicOptions* general = engine.getGeneralOptions()) {
        services.defaultChannelWindowLayout = general->getDefaultChannelWindowLayout();
        services.enableRiverOfNews = general->getEnableRiverOfNews();
        services.maxChannelSummaryFeedItems = general->getMaxChannelSummaryFeedItems();
        services.defaultShowFeedItemsMode = general->getDefaultShowFeedItemsMode();
        // New channels' desktop settings start as a copy of the options'.
        services.globalDefaults =
            dynamic_cast<shared::ChannelDesktopSettings*>(general->getDefaultChannelDesktopSettings());
    }
    shared::setChannelDesktopServices(services);
    // The count comes from the channel's desktop settings; the archive passed in is not used. A
    // null channel counts as 0.
    setUnviewedCounter([](channels::Channel* channel, archive2::ArchiveDb&) {
        return channel ? channels::getChannelDesktopSettings(*channel).getUnviewedFeedItemCount(false) : 0;
    });
}

}  // namespace

// Works in two stages: the settings and the search manager are made in each run, the index only
// when there is a user profile. It has to run before configureDatabase, which creates the archive
// file whose absence is tested here.
void FeedEngine::configureSearch() {
    XLOG(feedEngineStartupGroup) << "Configuring the search index." << std::endl;
    {
        // This is a reference to the shared settings, so each assignment takes effect on the one
        // object that the search module reads. They are filled in before the manager and the index
        // are made.
        search::IndexSettings& settings = search::indexSettings();
        settings.autoUnlockIndexAfterUpdateError = debugBool("AutoUnlockIndexAfterUpdateError", true);
        settings.allowExternalFileQueryStrings = debugBool("AllowExternalFileQueryStrings", false);
        // The debug key is phrased as a "disable" switch and the field as an "enable" one, hence
        // the negation: a missing key leaves locking on.
        settings.lockForDeferredUpdates = !debugBool("DisableLockSearchIndexForDeferredUpdateOperations", false);
        settings.deferredUpdateOperationsForceIndexOptimizeThreshold =
            debugInt("DeferredUpdateOperationsForceIndexOptimizeThreshold", 1000);
        settings.forceUnlimitedSearchQueryTimestamps = debugBool("ForceUnlimitedSearchQueryTimestamps", false);
        settings.searchHiliteBeginMarker =
            debugString("SearchHiliteBeginMarker", search::IndexSettings::kDefaultHiliteBegin);
        settings.searchHiliteEndMarker = debugString("SearchHiliteEndMarker", search::IndexSettings::kDefaultHiliteEnd);
        settings.searchHiliteMaxContextLen = debugInt("SearchHiliteMaxContextLen", 200);
        settings.defaultHiliteDensityStartOfContentBoost = debugInt("DefaultHiliteDensityStartOfContentBoost", 1);
        settings.searchTitleWeight = debugInt("SearchTitleWeight", 3);
        settings.searchDescriptionWeight = debugInt("SearchDescriptionWeight", 1);
        settings.disableIndexAddItemsHtmlSafety = debugBool("DisableIndexAddItemsHtmlSafety", false);
        // A damaged size keeps the default; the cache holds whole result
        // sets, so it stays small.
        const int32_t cacheSize = debugInt("SearchResultsCacheSize", 5);
        // Values from 0 to 1000 are taken as they are, so 0 is a valid size; -1 or 5000 gives 5.
        search::SearchResultsCache::instance().setCacheSize(cacheSize >= 0 && cacheSize <= 1000 ? cacheSize : 5);
    }
    // Without a profile or its store the search falls back to implementation 0 with no stemming.
    config::Store* userStore = userProfile_ ? userProfile_.load()->getUserConfigStore() : nullptr;
    const int searchImpl = userStore ? userStore->getInt("Search", "SearchImpl", 0) : 0;
    const bool stemming = userStore ? userStore->getBool("Search", "EnableStemming", false) : false;
    search::indexSettings().searchImpl = searchImpl;
    XLOG(feedEngineStartupGroup) << "Loading the Search Manager: searchImpl=" << searchImpl
                                 << " ; enableStemming=" << (stemming ? 1 : 0) << std::endl;
    // Both paths stay empty unless the outside library is chosen and a profile exists to locate
    // it.
    tools::FilePath libraryPath, libraryConfigFile;
    if (searchImpl == 1 && userProfile_) {
        // The installed library is the default, and the user's debug setting can point to another
        // file. The config file has no default, so its path is normally empty.
        libraryPath = tools::FilePath(
            userProfile_.load()->getAppDebugPath("SearchDll", userProfile_.load()->getInstallPath("Search/search.so")));
        XLOG(feedEngineStartupGroup) << "Loading the search DLL: {" << libraryPath.str() << "}" << std::endl;
        libraryConfigFile = tools::FilePath(userProfile_.load()->getAppDebugPath("SearchDllConfigFile", tools::Path()));
        if (!libraryConfigFile.str().empty()) {
            XLOG(feedEngineStartupGroup) << "- Config file: " << libraryConfigFile.str() << std::endl;
        }
    }
    // The application's own shutdown event is preferred, so that a host which signals it also
    // stops searches; otherwise the engine's event serves.
    platform::Event* stopEvent = applicationShutdownEvent_ ? applicationShutdownEvent_ : &internal::ownShutdownEvent();
    try {
        searchManager_ =
            std::make_unique<search::SearchManager>(stemming, searchImpl, libraryPath, libraryConfigFile, stopEvent);
    } catch (const std::exception& e) {
        // Only the outside library has a substitute. If the built-in implementation fails there is
        // nothing left to try, so the exception goes on to the caller.
        if (searchImpl != 1) throw;
        // The outside library is an optional part of an installation; the
        // built-in index serves the same searches.
        raiseEvent(WarningEvent(e.what(), std::time(nullptr)));
        XLOG_ALWAYS() << "WARNING: Can't load the search library, using the built-in index: " << e.what() << std::endl;
        // The same stemming choice and stop event are kept; only the implementation number and the
        // library paths are reset.
        searchManager_ =
            std::make_unique<search::SearchManager>(stemming, 0, tools::FilePath(), tools::FilePath(), stopEvent);
    }
    // A run without a profile ends here with a usable manager object but no index, which is why
    // applyChannelOptions tests searchIndex_ before using it.
    if (!userProfile_) return;
    searchManager_->setConfigStore(userProfile_.load()->getUserDebugStore());

    const tools::DirPath folder = userProfile_.load()->getSearchIndexDir();
    tools::createDirectory(folder);
    // The index describes items of the archive. If the archive file is gone, its old entries would
    // point to items that no longer exist, so the index files are deleted before openIndex can
    // pick them up.
    if (!tools::fileExists(userProfile_.load()->getArchiveDbPath())) {
        XLOG(feedEngineStartupGroup) << "Archive database is not present - deleting the old search index: {"
                                     << folder.str() << "}" << std::endl;
        search::Index::deleteIndexFiles(folder);
    }
    const tools::Path stopWords = userProfile_.load()->getUserDebugPath(
        "StopWordsFile", userProfile_.load()->getInstallPath("search/stopWords.txt"));
    XLOG(feedEngineStartupGroup) << "Installing stopwords: {" << stopWords.str() << "}" << std::endl;
    // A missing or unreadable list is not fatal: the user gets a warning and the index is opened
    // all the same.
    try {
        search::Index::loadStopWords(tools::FilePath(stopWords));
    } catch (const std::exception& e) {
        raiseEvent(WarningEvent(internal::istring(12709).format(e.what()), std::time(nullptr)));
    }
    XLOG(feedEngineStartupGroup) << "Opening the search index: {" << folder.str() << "}" << std::endl;
    searchIndex_ = search::Index::openIndex(userProfile_.load()->getUserDebugStore(), folder);
    search::Index::setArchivePath(userProfile_.load()->getArchiveDbPath());
    // The manager gets a plain pointer while searchIndex_ keeps the ownership, so the index must
    // not be replaced or released without telling the manager.
    searchManager_->setIndex(searchIndex_.get());
}

// Settings that apply to the whole SQLite layer come first, so that they are in place before the
// archive is created or opened below. Without a profile only those settings are made.
void FeedEngine::configureDatabase() {
    XLOG(feedEngineStartupGroup) << "Configuring the database." << std::endl;
    archive::DatabaseConn::registerSqlFunctions();
    if (generalOptions_) xsqlite::setSynchronousMode(generalOptions_->getSQLiteSynchronousMode());
    // A damaged value (negative, or beyond a day) keeps the default wait.
    int32_t busyTimeout = debugInt("DefaultSqliteBusyTimeout", 180);
    // Both ends of the range are accepted: 0 and 86400 stay, -5 and 90000 become 180.
    if (busyTimeout < 0 || busyTimeout > 86400) busyTimeout = 180;
    xsqlite::setDefaultBusyTimeout(static_cast<float>(busyTimeout));
    xsqlite::setJournalSizeLimit(debugInt("SqliteJournalSizeLimit", 0));
    xsqlite::setDisablePooledStatements(debugBool("DisablePooledStatements", false));
    if (!userProfile_) return;
    // The store is remembered in a member as well as installed, so the engine knows which store it
    // handed to the archive module.
    archiveDebugStoreSet_ = userProfile_.load()->getUserDebugStore();
    archive::setDebugStore(archiveDebugStoreSet_);
    const tools::FilePath path = userProfile_.load()->getArchiveDbPath();
    // Reset first, because the method may run again for an archive that exists by then; it turns
    // true only after a creation that succeeded.
    archiveDbCreated_ = false;
    if (tools::fileExists(path)) {
        XLOG(feedEngineStartupGroup) << "Opening the archive database." << std::endl;
    } else {
        XLOG(feedEngineStartupGroup) << "Creating the archive database." << std::endl;
        try {
            // The handle from the creation is released at once; the one the engine works with is
            // obtained from getArchiveDb below, for new and existing files alike.
            archive2::createArchiveDb(path).reset();
        } catch (...) {
            // A half-made file would pass the existence test at the next start and be opened as a
            // real archive, so it is removed. The error code form of remove does not throw, which
            // lets the original exception through.
            std::error_code ec;
            std::filesystem::remove(path.str(), ec);
            throw;
        }
        archiveDbCreated_ = true;
    }
    // 0, the default, and negative values leave the archive module's own limit alone. The test
    // also matters for the cast: -1 would turn into a huge size_t.
    const int32_t maxContent = debugInt("MaxItemContentSize", 0);
    if (maxContent > 0) archive::setMaxItemContentSize(static_cast<size_t>(maxContent));
    const int32_t maxSummary = debugInt("MaxItemSummarySize", 0);
    if (maxSummary > 0) archive::setMaxItemSummarySize(static_cast<size_t>(maxSummary));
    // The file exists by now in both cases, so the worker and the listener are given the path only
    // after creation can no longer fail.
    archiveDb_ = archive2::getArchiveDb(path);
    ArchiveDbWorkerThread::setArchivePath(path.str());
    LocalPortListener::instance().setArchivePath(path.str());
}

// Passes the loaded options on to the running modules. Each block tests the object it needs, so a
// run with only some of the options applies just those and leaves the rest as it was.
void FeedEngine::applyChannelOptions() {
    if (generalOptions_) {
        XLOG(feedEngineStartupGroup) << "Initializing script file associations." << std::endl;
        channels::setScriptInterpreters(generalOptions_->getScriptingFileAssociations());
    }
    XLOG(feedEngineStartupGroup) << "Configuring internet connection settings." << std::endl;
    // Both network classes get the same event, so one signal reaches outgoing requests and the
    // local server.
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
    // Called on each pass, because the services hold copies of option values that may have changed
    // since the last one.
    installChannelDesktopServices(*this);
    if (generalOptions_) {
        XLOG(feedEngineStartupGroup) << "Configuring the default channel summary settings." << std::endl;
        channels::ChannelSettings::setDefaultFeedItemDescriptionFormat(
            generalOptions_->getDefaultFeedItemDescriptionFormat());
        // Channels that leave their presentation to the default show what
        // the Display page saved, from the start and not only after a save.
        channels::ChannelSettings::setDefaultShowFeedItemsMode(generalOptions_->getDefaultShowFeedItemsMode());
        // The window setting exists only in the derived options class. For options of another type
        // the cast gives null and the present default stays.
        if (const auto* basic = dynamic_cast<const options::GlobalOptions::BasicOptions2*>(generalOptions_))
            channels::ChannelSettings::setDefaultShowFeedItemsWindow(basic->getDefaultShowFeedItemsWindow());
        // The general options do not keep this one: it is read as stored.
        if (config::Store* store = userProfile_ ? userProfile_.load()->getUserConfigStore() : nullptr)
            channels::SearchChannel::setDefaultDescriptionFormat(
                store->getInt("Global Options", "DefaultSearchChannelFeedItemDescriptionFormat", 1));
        // Negative values become 0 before the change to unsigned; otherwise -1 would turn into
        // 4294967295 items.
        const int32_t maxSummaryItems = generalOptions_->getMaxChannelSummaryFeedItems();
        rss::FeedSummaryGenerator::setDefaultMaxItemCount(maxSummaryItems > 0 ? static_cast<uint32_t>(maxSummaryItems)
                                                                              : 0u);
    }
    if (searchIndex_ && searchOptions_) {
        XLOG(feedEngineStartupGroup) << "Configuring the search index." << std::endl;
        // Starts as an empty set of times, so that type 2 without general options passes no
        // intervals and not an undefined value.
        tools::TimeIntervals blackout{tools::TimeIntervals::Empty{}};
        if (generalOptions_) blackout = generalOptions_->getBlackoutTimes();
        // Type 2 reuses the blackout times of the general options, type 3 has its own list, and
        // types 1 and 4 need no times. An unknown number, such as 0 or 9, is treated as immediate
        // updating.
        const int32_t type = searchOptions_->getSearchIndexUpdatesWindowType();
        switch (type) {
            case 1:
                searchIndex_->setUpdatesWindow(search::Index::UpdatesDisabled, nullptr);
                break;
            case 2:
                searchIndex_->setUpdatesWindow(search::Index::UpdatesInIntervals, &blackout);
                break;
            case 3: {
                const tools::TimeIntervals own = searchOptions_->getSearchIndexUpdatesWindowTimeIntervals();
                searchIndex_->setUpdatesWindow(search::Index::UpdatesInIntervals, &own);
                break;
            }
            case 4:
                searchIndex_->setUpdatesWindow(search::Index::UpdatesDeferred, nullptr);
                break;
            default:
                searchIndex_->setUpdatesWindow(search::Index::UpdatesImmediate, nullptr);
                break;
        }
    }
    if (metadataModuleOptions_) {
        XLOG(feedEngineStartupGroup) << "Loading the metadata modules." << std::endl;
        // The whole list is rebuilt from the options and loaded in one call, so an empty option
        // list results in a load of no modules.
        std::vector<tools::FilePath> modules;
        for (const tools::Path& path : metadataModuleOptions_->getMetadataModules()) modules.emplace_back(path);
        archive::getMetadataInfoTable().load(modules);
    }
}

// Applies the options to the services in an order that matters for the listener: its token and
// resources folder are set before it is started, so the first request it answers already finds
// them. The channel options come last.
void FeedEngine::configureServices() {
    if (generalOptions_) {
        XLOG(feedEngineStartupGroup) << "Configuring the Scripting Engine." << std::endl;
        channels::ScriptingEngine::instance().setDefaultScriptTimeout(generalOptions_->getDefaultScriptTimeout());

        XLOG(feedEngineStartupGroup) << "Configuring the template processor." << std::endl;
        configureHtmlStripper(*generalOptions_, *this);
        if (templateSettings_) {
            // The settings are gathered in a map, so if a name occurs twice the later entry in the
            // list replaces the earlier one.
            templateProcessor::GlobalParamMap params;
            for (const shared::TemplateSetting& setting : templateSettings_->getTemplateSettingsList())
                params[setting.name] = setting.value;
            templateProcessor::loadUserDefinedGlobalParameters(params);
        }
        python::setMaxEmailAttachmentSize(generalOptions_->getMaxEmailAttachmentSize());

        // The API token: made once per run, for the listener, the pages and
        // the scripts.
        const std::string token = generalOptions_->getInternalApiToken();
        // One value goes to the listener, the templates, the channels, the plugins and the
        // scripts. They have to agree, because pages and scripts present the token that the
        // listener knows; a new receiver should be added here too.
        LocalPortListener::instance().setApiToken(token);
        // An empty token removes the parameter instead of setting it to empty text, so a token
        // from an earlier call does not linger in the templates.
        if (!token.empty())
            templateProcessor::setGlobalParameter(tools::TextVal(token, tools::textValText), "API-TOKEN");
        else
            templateProcessor::removeGlobalParameter("API-TOKEN");
        channels::setApiToken(token);
        channels::AppPluginManager::instance().setApiToken(token);
        channels::ScriptingEngine::instance().setSystemValue("HttpApiToken", token);
    }
    if (userProfile_) LocalPortListener::instance().setResourcesFolder(userProfile_.load()->getResourcesDir().str());

    XLOG(feedEngineStartupGroup) << "Configuring internet connection options." << std::endl;
    // The debug store is dereferenced below, so all three objects are needed; if one is missing
    // the network settings stay unchanged.
    if (generalOptions_ && userProfile_ && userProfile_.load()->getUserDebugStore()) {
        net::BasicNetOptions options;
        options.enableConnectionCheck = generalOptions_->getEnableConnectionCheck();
        options.connectionCheckModeFlags = generalOptions_->getConnectionCheckModeFlags();
        options.enableActiveFtp = generalOptions_->getEnableActiveFtp();
        net::loadSettings(options, *userProfile_.load()->getUserDebugStore());
    }

    // A listener that already serves the wanted address is left running, so saving options does
    // not interrupt open pages. It is stopped only if its address differs, and the test further
    // down then starts it again.
    LocalPortListener& listener = LocalPortListener::instance();
    if (listener.isRunning()) {
        std::vector<std::string> wanted;
        int threads = 0;
        // The same function builds the addresses here and for the start, so the comparison sees
        // the same spelling. The thread count is filled in but not compared: a change of it alone
        // does not restart the listener.
        makeLocalPortListenerOptions(LocalPortListener::getPortNo(), wanted, threads);
        if (!listener.isListeningOn(wanted)) {
            listener.stop();
            // Done only when the address changed, because pages opened from the old one can no
            // longer reach the listener there.
            if (IUiCallback* ui = uiCallback_.load()) ui->closeAllWindows();
        }
    }
    // Covers both the first start and the restart after the stop above. It is also a new attempt
    // if an earlier start failed.
    if (!listener.isRunning()) startLocalPortListener();

    configureDownloadProxy(*this);

    XLOG(feedEngineStartupGroup) << "Configuring the Download Manager." << std::endl;
    if (autoDownloadOptions_ && userProfile_) {
        // Without general options the downloads get an empty set of blackout times.
        tools::TimeIntervals blackout{tools::TimeIntervals::Empty{}};
        if (generalOptions_) blackout = generalOptions_->getBlackoutTimes();
        download::DownloadManager::getInstance().configure(userProfile_.load()->getArchiveDbPath(),
                                                           *autoDownloadOptions_, blackout);
    }
    if (channelManager_) applyChannelOptions();
}

void makeLocalPortListenerOptions(int32_t port, std::vector<std::string>& options, int& threads) {
    options.push_back("127.0.0.1:" + std::to_string(port));
    threads = FeedEngine::instance().debugInt("nHttpServerThreads", -1);
}

// Tries one port or a short range and reports failure through the notify interface, not by an
// exception from the start. On success the actual port and the download module's local address
// match the listener; on failure both are reset.
void startLocalPortListener() {
    FeedEngine& engine = FeedEngine::instance();
    IFeedEngineNotify* notify = engine.getEngineNotify();
    const shared::BasicOptions* general = engine.getGeneralOptions();
    const int32_t configured = general ? general->getAppServerPortNo() : -1;
    // A configured port other than 2604 is used as it is. Otherwise the port used before is
    // preferred, so that a restart keeps its address, and 2604 is the choice when there was none.
    int32_t first = 2604;
    if (configured > 0 && configured != 2604)
        first = configured;
    else if (LocalPortListener::getActualPort() > 0)
        first = LocalPortListener::getActualPort();
    int32_t last = first;
    // Only 2604 opens a range: 10 attempts give the ports 2604 to 2613, and 0 or fewer leave just
    // 2604. With a configured 8080, or 2606 kept from before, that single port is tried.
    if (first == 2604) {
        const int32_t attempts = engine.debugInt("MaxLocalPortListenerAutoAssignAttempts", 10);
        if (attempts > 0) last = 2603 + attempts;
    }
    LocalPortListener& listener = LocalPortListener::instance();
    for (int32_t port = first, attempt = 1; port <= last; ++port, ++attempt) {
        std::vector<std::string> options;
        int threads = 0;
        makeLocalPortListenerOptions(port, options, threads);
        // Set before the start, so that code running as soon as the listener is up already sees
        // the right port. Both handlers below put it back to -1.
        LocalPortListener::setActualPort(port);
        try {
            listener.start(options, threads);
            // Feeds and pages must not make us fetch from our own
            // interface.
            download::setLocalInterfaceAddress(options.front());
            // The user is told only when the first port was taken, with the port wanted and the
            // port found.
            if (attempt > 1 && notify)
                notify->addActivityLogMsg(internal::istring(12735).format(std::to_string(first), std::to_string(port)));
            return;
        } catch (const net::CantBindHttpServerException& e) {
            // Clears what this attempt left behind, so that neither the port nor the local address
            // names a listener that isn't there, whether the loop goes on or ends.
            listener.stop();
            LocalPortListener::setActualPort(-1);
            download::setLocalInterfaceAddress(std::string());
            const std::string text = e.what();
            // The address is cut out of the exception's text: from position 33 to the next space,
            // less a colon at its end. Text of 33 characters or fewer gives an empty address,
            // which matches nothing. This depends on the wording of the exception and must change
            // with it.
            std::string address = text.size() > 33 ? text.substr(33) : std::string();
            address = address.substr(0, address.find(" "));
            if (!address.empty() && address.back() == ':') address.pop_back();
            // The next port is tried only if the failure names the very address just asked for and
            // a port is left. A failure about something else would not be cured by another port,
            // so it is reported at once.
            if (address == options.front() && port < last) continue;
            if (!notify) return;
            if (address == options.front()) {
                // A single port and a range have different titles; for the range the title names
                // both ends, such as 2604 and 2613.
                const std::string title =
                    first == last
                        ? std::string(internal::istring(12808).format(std::to_string(first)))
                        : std::string(internal::istring(12807).format(std::to_string(first), std::to_string(last)));
                // The length is tested first because substr throws when the start lies beyond the
                // end of the text; a shorter text is shown whole.
                notify->showErrorNotification(title, text.size() > 18 ? text.substr(18) : text);
            } else {
                notify->showErrorNotification(internal::istring(12733), text);
            }
            return;
        } catch (const std::exception& e) {
            // Other errors have nothing to do with the port being taken, so no further port is
            // tried. This handler must stay after the one for the bind error, which would
            // otherwise never be reached if that type derives from std::exception.
            listener.stop();
            LocalPortListener::setActualPort(-1);
            download::setLocalInterfaceAddress(std::string());
            if (notify) notify->showErrorNotification(internal::istring(12733), e.what());
            return;
        }
    }
}

}  // namespace feedEngine
