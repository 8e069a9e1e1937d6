// The main program. Until the desktop window exists it runs the feed engine
// headless, in the order the application's start-up gives: the profile, the
// global options, the engine's configuration, the services, start; then it
// updates the user's channels until SIGINT or SIGTERM and stops in order.
// "--folders" reports the profile folders and exits.

#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/headlessUi.h"
#include "feedEngine/localPortListener.h"
#include "feedEngine/registries.h"
#include "xlog/messageGroup.h"
#include "misc/runtimeError.h"
#include "platform/event.h"
#include "rivno/version.h"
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
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <string>

namespace {

struct GlobalOptions {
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

    void load(config::Store& store) {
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
    void save(config::Store& store) {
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
};

int reportFolders() {
    std::cout << rivno::kProductName << " " << rivno::kVersion << "\n";
    users::UserProfile profile;
    users::setCurrentProfile(&profile);
    users::initGlobalUserProfile();
    profile.writeFolderReport(std::cout);
    users::setCurrentProfile(nullptr);
    return 0;
}

int runHeadless() {
    // The signals are taken by this thread alone (sigwait below): every
    // thread the engine starts inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    users::UserProfile profile;
    users::setCurrentProfile(&profile);
    users::initGlobalUserProfile();

    // A profile without a config.ini is a first run: its data files are
    // this version's.
    if (!tools::fileExists(profile.getUserConfigFilePath())) {
        profile.getUserConfigStore()->setString("System", "Version", rivno::kVersion);
        profile.getUserConfigStore()->saveAs(profile.getUserConfigFilePath(), true);
    }

    profile.createKeyDirs();
    // From here on any thread may log: every statement holds the writers'
    // lock for its whole output, so the lines of different threads never
    // mix. The file is never closed, since a thread that does not stop in
    // time may still write to it.
    static CThreadSafetyEx logWritersLock;
    CMessageLog& log = logStreamNoSource();
    log.enableLocking(&logWritersLock);
    static std::ofstream* logFile = new std::ofstream(profile.getLogsDir().str() + "rivno.log", std::ios::app);
    if (*logFile) log.attach(*logFile, 0);

    std::cout << rivno::kProductName << " " << rivno::kVersion << std::endl;
    XLOG_ALWAYS() << "Rivno " << rivno::kVersion << " starting." << std::endl;

    GlobalOptions options;
    feedEngine::HeadlessFeedEngineNotify notify;
    notify.setLogsFolder(profile.getLogsDir());
    notify.setSaveFunction([&](bool) { options.save(*profile.getUserConfigStore()); });
    platform::Event shutdown(platform::Event::Reset::Manual, false);
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    feedEngine::LocalPortListener::setFaviconIconId(690);

    int exitCode = 0;
    try {
        engine.bindApplication(&profile, nullptr, &notify, nullptr);
        engine.setServiceMode(true);
        engine.configure(true);
        MessageGroup::setEnabled(feedEngine::feedEngineShutdownGroup, true);
        engine.setApplicationShutdownEvent(&shutdown);
        engine.configureSearch();
        options.load(*profile.getUserConfigStore());
        engine.setOptionGroups(&options.general, &options.search, &options.autoDownload, &options.archiving,
                               &options.metadataModules, &options.channelFolders, &options.channelFilters,
                               &options.channelReportConfigs, &options.workpads, &options.templateSettings,
                               &options.sync);
        engine.configureServices();
        engine.start(nullptr, false);
        const int32_t port = feedEngine::LocalPortListener::getActualPort();
        std::cout << "Local port listener: "
                  << (port > 0 ? "http://127.0.0.1:" + std::to_string(port) + "/" : std::string("not running"))
                  << std::endl;
        std::cout << "Log: " << profile.getLogsDir().str() << "rivno.log" << std::endl;

        int signal = 0;
        sigwait(&stopSignals, &signal);
        XLOG_ALWAYS() << "Received signal " << signal << ", shutting down." << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Initialization failed.\n\n" << e.what() << "\n";
        XLOG_ALWAYS() << "Initialization failed: " << e.what() << std::endl;
        exitCode = 1;
    }
    engine.stop();
    feedEngine::LocalPortListener::instance().stop();
    try {
        options.save(*profile.getUserConfigStore());
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "ERROR: Can't save the global options: " << e.what() << std::endl;
    }
    XLOG_ALWAYS() << "Rivno shut down." << std::endl;
    std::cout << "Rivno shut down." << std::endl;
    log.attach(std::clog, 0);
    users::setCurrentProfile(nullptr);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version" || arg == "-v") {
            std::cout << rivno::kProductName << " " << rivno::kVersion << "\n";
            return 0;
        }
        if (arg == "--folders") {
            try {
                return reportFolders();
            } catch (const std::exception& e) {
                std::cerr << "Initialization failed.\n\n" << e.what() << "\n";
                return 1;
            }
        }
    }
    return runHeadless();
}
