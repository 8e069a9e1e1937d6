// The application object and its main initialisation, in its order.

#include "pellard/app/pellardApp.h"

#include "config/iniFileStore.h"
#include "config/messageLogSettings.h"
#include "i18n/languagePacks.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/app/appMessageFilter.h"
#include "pellard/app/shuttingDownDlg.h"
#include "pellard/app/singleInstance.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/detectJavascript.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/shell/notificationRequest.h"
#include "pellard/shell/registries.h"
#include "pellard/shell/uiHandler.h"
#include "platform/childProcess.h"
#include "platform/event.h"
#include "rivno/version.h"
#include "shared/appLock.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"
#include "uiLib/userTool.h"
#include "users/userProfile.h"
#include "win32tools/crashReport.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QMetaObject>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

using uiLib::internal::istring;

namespace {

CPellardApp* currentApp = nullptr;

}  // namespace

CPellardApp::CPellardApp(AppEnvironment environment)
    : channels::EventListener("PellardApp"),
      env_(std::move(environment)),
      options_(env_.options ? env_.options : &options::GlobalOptions::instance()) {
    currentApp = this;
}

CPellardApp::~CPellardApp() {
    // An engine still running uses the shutdown event and the profile freed
    // below: whatever road skipped the shut-down order, it runs first.
    if (engineStarted_ && !exitStarted_) {
        try {
            exitInstance();
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "ERROR: The shut-down failed: " << e.what() << std::endl;
        }
    }
    // Windows before the profile they read.
    messageFilter_.reset();
    mainWindow_.reset();
    shuttingDownWindow_.reset();
    singleInstance_.reset();
    if (appBridgeHost() == this) setAppBridgeHost(nullptr);
    if (users::currentProfile() == profile_.get()) users::setCurrentProfile(nullptr);
    if (currentApp == this) currentApp = nullptr;
}

CPellardApp* CPellardApp::current() { return currentApp; }

bool CPellardApp::debugBool(const char* key, bool defaultValue) const { return uiLib::getDebugBool(key, defaultValue); }

int32_t CPellardApp::debugInt(const char* key, int32_t defaultValue) const {
    return uiLib::getDebugInt(key, defaultValue);
}

void CPellardApp::parseCommandLine(const std::vector<std::string>& arguments, bool& fastStart, std::string& url) {
    fastStart = false;
    url.clear();
    for (const std::string& argument : arguments) {
        if (misc::findNoCase(argument, "/faststart")) fastStart = true;
        if (misc::compareNoCaseStr(argument, "/faststart") == 0 || argument.empty() || argument[0] == '-') continue;
        if (url.empty()) url = argument;
    }
}

bool CPellardApp::initInstance() {
    std::srand(static_cast<unsigned>(std::time(nullptr) & 0xFFFFFFFF));
    QApplication::setApplicationName(QString::fromStdString(istring(20003)));
    XLOG(app::startupGroup) << "Set the app name: " << std::string(istring(20003)) << std::endl;
    try {
        return initialize();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Initialization failed: " << e.what() << std::endl;
        startFailed_ = true;
        // No window stays behind a start that failed.
        mainWindowHandle_ = 0;
        myChannelsHandle_ = 0;
        messageFilter_.reset();
        mainWindow_.reset();
        uiLib::appMessageBox(istring(20396).format(e.what()), uiLib::MB_OK | uiLib::MB_ICONERROR);
        return false;
    }
}

bool CPellardApp::initialize() {
    // 1. The command line.
    parseCommandLine(env_.arguments, fastStart_, commandLineUrl_);

    // 2. The user profile, with its folders (a first run has none yet).
    profile_ = std::make_unique<users::UserProfile>();
    users::setCurrentProfile(profile_.get());
    users::initGlobalUserProfile();
    profile_->createKeyDirs();

    // 3. The log files of the output bar.
    activityLogPath_ = profile_->getLogsDir().str() + "RivnoActivity.log";
    errorLogPath_ = profile_->getLogsDir().str() + "RivnoError.log";

    // 8. The message log.
    openMessageLog();

    // 10. The fixed URL settings.
    AppUrlSettings::instance().load(profile_->getAppConfigStore(), profile_->getUserConfigStore());

    // 11. The branding.
    shared::BrandingConfig::setDefaultAppName(istring(20003));
    options::AppBrandingConfig& branding = options::AppBrandingConfig::instance();
    branding.loadBrandingFile(*profile_);

    // The installed interface languages, before one is chosen (the
    // Language menu lists them).
    i18n::loadLanguagePacks(profile_->getInstallPath("LanguagePacks").str(), rivno::kVersion,
                            debugBool("IgnoreLanguagePackVersion", false));

    // 12. The single instance.
    const bool first = checkSingleInstance();
    openMessageLogFile(first);
    if (!first) return false;
    // This run's activity and error logs start empty (a later program that
    // handed over has left them alone).
    for (const std::string& path : {activityLogPath_, errorLogPath_}) std::ofstream(path, std::ios::trunc);

    // 13. The application lock.
    if (!takeAppLock()) return false;

    // 14. A pending upgrade.
    tools::FilePath upgradeFile;
    if (users::findUpgradeFile(upgradeFile, profile_->getInstallDir())) {
        // A refusal, as the headless program's: the caller (an installer,
        // a session script) sees it on the terminal and in the status.
        std::cerr << std::string(istring(20393)) << "\n";
        startFailed_ = true;
        uiLib::appMessageBox(istring(20393), uiLib::MB_OK | uiLib::MB_ICONINFORMATION);
        return false;
    }

    // 15. The crash handler.
    if (env_.installCrashHandler) {
        XLOG(app::startupGroup) << "Installing crash handler." << std::endl;
        crashGuard_ = std::make_unique<win32tools::CrashRptGuard>(
            profile_->getInstallDir(), *profile_->getAppDebugStore(), *profile_->getUserDebugStore());
        crashGuard_->addFile("General log", "Rivno.log", tools::FilePath(profile_->getLogsDir().str() + "Rivno.log"),
                             true);
        crashGuard_->addFile("Activity log", "RivnoActivity.log", tools::FilePath(activityLogPath_), true);
        crashGuard_->addFile("Error log", "RivnoError.log", tools::FilePath(errorLogPath_), true);
    }

    // 16. The engine's binding (the shutdown event exists from here on:
    // the engine keeps it).
    shutdownEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    bindEngine();

    // 18. The mail script.
    env_.engine->configureMailScript(debugBool("DumpEmails", false), debugBool("DisableTandrel", false));

    // 22. A new user.
    newUser_ = false;
    config::IniFileStore* userConfig = profile_->getUserConfigStore();
    if (!tools::fileExists(profile_->getUserConfigFilePath())) {
        XLOG(app::startupGroup) << "This is a new user - calling onNewUser()." << std::endl;
        if (!onNewUser()) {
            XLOG(app::startupGroup) << "ERROR: onNewUser() failed - exiting." << std::endl;
            return false;
        }
    } else if (userConfig && userConfig->getString("System", "Version", std::string()).empty()) {
        // A config.ini the user wrote (as the README shows) has settings
        // but no version: it is kept and gets this one, and starts as a new
        // user's file that holds the user's values (nothing in it is an
        // older version's to convert, nor a search to move to another
        // engine). Only a file that reads as no settings at all is taken
        // for a damaged one.
        if (profile_->userConfigHoldsSettings()) {
            if (!onNewUser()) return false;
        } else {
            if (uiLib::appMessageBox(istring(20553), uiLib::MB_YESNO | uiLib::MB_ICONQUESTION) != uiLib::IDYES)
                return false;
            resetConfigVersion();
        }
    }

    // 23.
    XLOG(app::startupGroup) << "Starting main initialization." << std::endl;

    // 24. The search index.
    env_.engine->configureSearch();

    // 25. The global options. A step of theirs may hand the start over to
    // the administration program (the search implementation): it asks the
    // person, and the program it starts outlives this one.
    {
        options::GlobalOptionsEnvironment env = options_->environment();
        if (!env.askYesNo)
            env.askYesNo = [](const std::string& question) {
                return uiLib::appMessageBox(question, uiLib::MB_YESNO | uiLib::MB_ICONQUESTION) == uiLib::IDYES;
            };
        if (!env.launchProcess)
            env.launchProcess = [](const std::vector<std::string>& argv) {
                const pid_t pid = platform::startDetached(argv);
                XLOG_ALWAYS() << "Started " << argv[0] << " (process " << pid << ")." << std::endl;
            };
        options_->setEnvironment(std::move(env));
    }
    XLOG(app::startupGroup) << "Loading the global options." << std::endl;
    try {
        if (!env_.engine->loadOptions(*options_, newUser_)) return false;
        optionsLoaded_ = true;
    } catch (const std::exception& e) {
        XLOG(app::startupGroup) << "ERROR: Couldn't load the global options; " << e.what() << std::endl;
        uiLib::appMessageBox(istring(20395).format(e.what()), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }

    // 26. The interface, then the back end.
    initUi();
    initBackEnd();

    // 27. The engine's start.
    startEngine();

    // 28. The background downloads of the program's resources.
    if (mainWindow_ && profile_ && env_.startResourceDownloads) {
        setResourceJobOptions(&mainWindow_->globalOptions());
        startBackgroundDownloadJobs(mainWindow_->mainProgram(),
                                    startupDownloadSettings(mainWindow_->globalOptions(), *profile_, newUser_));
    }

    // 29. The search manager.
    XLOG(app::startupGroup) << "Starting the search manager." << std::endl;
    env_.engine->startSearchManager();

    // 30. The Control Center's Plugins tree (My Searches filled itself as
    // the window was made): the pane came with the window, before the
    // engine's start loaded the application plug-ins.
    if (mainWindow_)
        if (auto* bar = dynamic_cast<CWorkspaceBar*>(mainWindow_->workspaceBar()))
            if (CControlCenterAppPluginsWnd* plugins = bar->getPluginsPane()) plugins->populateTree();

    // 31.
    XLOG(app::startupGroup) << "Main initialization completed." << std::endl;

    // 32. The welcome items.
    showWelcomeItems();

    // 33. The URL of the command line.
    if (!commandLineUrl_.empty() && mainWindow_) mainWindow_->openUrl(std::string(misc::trimmedRef(commandLineUrl_)));

    // Whether pages run scripts, found in the background once the window
    // is up (the check loads the page engine; a run without pages, such as
    // one on the offscreen platform, switches it off).
    if (mainWindow_ && !debugBool("DisableDetectJavascript", false)) DetectJavascript::start(mainWindow_.get());

    // 34.
    XLOG(app::startupGroup) << "Initialization completed OK - InitInstance() is returning." << std::endl;
    return true;
}

namespace {

// The program's log: first in memory, then in its file once this program
// knows it is the one the profile runs (a later one must not replace the
// running one's file). Never closed: a thread that does not stop in time
// may still write to it.
struct ProgramLog {
    std::ostringstream early;
    std::ofstream* file = nullptr;
};

ProgramLog& programLog() {
    static ProgramLog* log = new ProgramLog;
    return *log;
}

}  // namespace

void CPellardApp::openMessageLog() {
    if (!env_.openLogFile) return;
    XLOG(app::startupGroup) << "Initializing the message log." << std::endl;
    // Every statement holds the writers' lock for its whole output, so the
    // lines of different threads never mix.
    static CThreadSafetyEx logWritersLock;
    CMessageLog& log = logStreamNoSource();
    log.enableLocking(&logWritersLock);
    if (programLog().file) return;
    xlog::loadMessageLogFlags(*profile_->getUserDebugStore(), log, programLog().early);
}

void CPellardApp::openMessageLogFile(bool first) {
    ProgramLog& state = programLog();
    if (!env_.openLogFile || state.file) return;
    // A later program that hands over adds its lines to the running one's.
    const bool append = !first || profile_->getUserDebugStore()->getBool("MessageLog", "_AppendToMsgLog", false);
    const std::string path = profile_->getLogsDir().str() + "Rivno.log";
    state.file = new std::ofstream(path, append ? std::ios::app : std::ios::trunc);
    if (!*state.file) return;
    if (append && first) {
        const std::time_t now = std::time(nullptr);
        char stamp[64] = {};
        std::strftime(stamp, sizeof stamp, "%c", std::localtime(&now));
        *state.file << "\n--- Rivno started: " << stamp << " ---\n\n";
    }
    // Before the engine's threads: the GUI thread alone writes the log yet.
    CMessageLog& log = logStreamNoSource();
    *state.file << state.early.str() << std::flush;
    state.early.str("");
    xlog::loadMessageLogFlags(*profile_->getUserDebugStore(), log, *state.file);
}

bool CPellardApp::checkSingleInstance() {
    if (!commandLineUrl_.empty()) {
        // Refused here, before anything is handed over or opened; said on
        // the terminal and in the log, as for any bad argument.
        if (const std::string why = SingleInstance::checkUrl(commandLineUrl_); !why.empty()) {
            XLOG_ALWAYS() << "Refused the URL of the command line: " << why << std::endl;
            std::cerr << "Rivno: refused the URL of the command line: " << why << "\n";
            startFailed_ = true;
            return false;
        }
    }
    const std::string localData = profile_->getUserLocalDataDir().str();
    singleInstance_ = std::make_unique<SingleInstance>(
        SingleInstance::lockFileFor(localData),
        env_.instanceSocketPath.empty() ? SingleInstance::socketPathFor(localData) : env_.instanceSocketPath);
    // With several programs allowed there is no hand-over: each runs fully.
    if (debugBool("AllowMultipleInstances", false)) {
        singleInstance_.reset();
        return true;
    }
    switch (singleInstance_->check(commandLineUrl_)) {
        case SingleInstance::Check::First:
        case SingleInstance::Check::Failed:
            return true;
        case SingleInstance::Check::HandedOver:
            return false;
        case SingleInstance::Check::NoAnswer:
        case SingleInstance::Check::Refused:
            // The running program holds the profile all the same: this one
            // ends, and says why in the log.
            XLOG_ALWAYS() << "Rivno is already running on this profile: " << singleInstance_->lastError() << std::endl;
            startFailed_ = true;
            return false;
    }
    return false;
}

bool CPellardApp::takeAppLock() {
    std::string refusal;
    for (int attempt = 0; attempt < 20; ++attempt) {
        XLOG(app::startupGroup) << "Creating AppLock." << std::endl;
        try {
            appLock_ = std::make_unique<shared::AppLock>(shared::AppLock::Program::Main);
            return true;
        } catch (const std::exception& e) {
            refusal = istring(20005).format(e.what());
            XLOG(app::startupGroup) << "- " << e.what() << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    startFailed_ = true;
    uiLib::appMessageBox(refusal, uiLib::MB_OK | uiLib::MB_ICONERROR);
    return false;
}

int CPellardApp::run() {
    int code = 0;
    // A handler's exception ends the main loop (Qt passes it on): the
    // shut-down order still runs, or the engine's threads would go on after
    // the application, on its shutdown event, and nothing would be saved.
    try {
        code = QApplication::exec();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "ERROR: The main loop ended with an exception: " << e.what() << std::endl;
        code = 1;
    } catch (...) {
        XLOG_ALWAYS() << "ERROR: The main loop ended with an unknown exception." << std::endl;
        code = 1;
    }
    exitInstance();
    crashGuard_.reset();
    return code;
}

void CPellardApp::closeAllChildWindows() {
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->closeAllChildWindows();
}

void CPellardApp::queueErrorNotification(const std::string& title, const std::string& text) {
    XLOG_ALWAYS() << "Error notification: " << title << ": " << text << std::endl;
    // The queue hands the error to the main window's error log itself.
    if (mainWindowHandle_.load() != 0) {
        NotificationRequest::queue(std::make_unique<ErrorNotificationRequest>(title, text, true));
        return;
    }
    writeErrorLogLine(title, text);
}

void CPellardApp::writeErrorLogLine(const std::string& title, const std::string& text) {
    std::lock_guard lock(errorLogMutex_);
    std::ofstream file(errorLogPath_, std::ios::app);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%d%b%y %H:%M:%S", &local);
    file << stamp << ' ' << title << ": " << text << '\n';
}

bool CPellardApp::withChannelWindow(channels::Channel* channel, const std::function<void(IChannelWindowState&)>& f) {
    bool found = false;
    CChannelDoc::withOpenWindow(channel, [&](CChannelDoc& document) {
        if (auto* window = dynamic_cast<IChannelWindowState*>(document.getFrameWnd())) {
            f(*window);
            found = true;
        }
    });
    return found;
}

std::vector<std::string> CPellardApp::getDownloadedSendToTools() {
    std::vector<std::string> names;
    std::shared_lock<std::shared_mutex> guard(getDownloadedUserToolsLock());
    for (const uiLib::UserTool* tool : ::getDownloadedSendToTools())
        if (tool) names.push_back(tool->getName());
    return names;
}

void CPellardApp::updateChannelTreeEntry(channels::Channel* channel) {
    if (!channel) return;
    auto update = [this, channel] {
        if (mainWindow_) mainWindow_->updateChannelTreeEntry(channel);
    };
    if (uiLib::MessageBus::instance().isGuiThread()) {
        update();
    } else if (guiRelay_) {
        QMetaObject::invokeMethod(guiRelay_.get(), update, Qt::QueuedConnection);
    }
}

int32_t CPellardApp::greetingStringId(int month, int day, int hour) {
    if (month == 1 && day == 1) return 20397;
    if (month == 4 && day >= 13 && day <= 15) return 20398;
    if (hour >= 4 && hour <= 9) return 20399;
    if (hour >= 10 && hour <= 17) return 20401;
    return 20400;
}
