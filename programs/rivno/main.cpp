// The main program. With a display it is the desktop program: the
// application object starts it, shows its window and runs the message loop
// until the window closes or SIGINT or SIGTERM arrives, then shuts down in
// order. Without a display (neither DISPLAY nor WAYLAND_DISPLAY), or with
// "--headless", it runs the feed engine headless, in the order the
// application's start-up gives: the profile, the global options, the
// engine's configuration, the services, start; then it updates the user's
// channels until SIGINT or SIGTERM and stops in order. "--folders" reports
// the profile folders and exits, "--help" shows the command line, and an
// unknown option is refused with it (status 2).
//
// The same file builds bin/rivnoHeadless, the program without the desktop's
// libraries (RIVNO_HEADLESS_ONLY): a headless run of bin/rivno becomes that
// program when it lies beside it, so that the interface's libraries (Qt and
// the page views' engine, whose loading alone makes tens of megabytes
// resident in a run that never shows a page) are not in the process. The
// ThreadSanitizer build's rivno is such a program itself.

#include "config/iniFileStore.h"
#include "config/messageLogSettings.h"
#include "feedEngine/engineStartup.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/headlessEventLog.h"
#include "feedEngine/headlessUi.h"
#include "feedEngine/localPortListener.h"
#include "feedEngine/registries.h"
#include "i18n/programFile.h"
#include "misc/runtimeError.h"
#include "options/globalOptions.h"
#include "platform/event.h"
#include "platform/instanceLock.h"
#include "rivno/version.h"
#include "shared/appLock.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "users/userProfile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

// A ThreadSanitizer build has no window: Qt is not built with it, and its
// tests run the program headless.
#ifndef RIVNO_HEADLESS_ONLY
#include "programs/rivno/desktopProgram.h"
#endif

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Python keeps its interpreter's memory until the process ends: it is
// never finalised, so a sanitised build does not count it as a leak.
// The libraries below Qt keep caches for the life of the process (fonts,
// D-Bus, GLib, the X connection) in the same way.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpython3\nleak:libfontconfig.so\nleak:libfreetype.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\n"
           "leak:libxcb.so\nleak:libQt6WebEngineCore.so\n";
}
#endif

namespace {

// What the program takes on its command line: shown by --help, and with
// a refused option.
constexpr const char* kUsage =
    "Usage: rivno [--headless] [URL | feed file]\n"
    "       rivno --folders | --version | --help\n"
    "\n"
    "Without a switch, rivno opens its window (with a display) or runs headless.\n"
    "\n"
    "  URL | feed file  a feed (feed://..., feed:https://..., an RSS or Atom file) opens the\n"
    "                   new channel wizard, a web address a browser window; a Rivno already\n"
    "                   running on the profile is handed it\n"
    "  --headless       run the feed engine without a window: update the channels, keep\n"
    "                   their items and serve the local interface until SIGINT or SIGTERM\n"
    "  --folders        print the version and the profile folders, and exit\n"
    "  --version, -v    print the version, and exit\n"
    "  --help, -h, /?   print this text, and exit\n"
    "  --no-sandbox     let the page engine run without Chromium's sandbox (as root)\n";

// The switches above; every other argument starting with "-" is refused,
// so that a misspelt one is not taken for a URL and the program started.
bool isKnownSwitch(const std::string& arg) {
    for (const char* known : {"--headless", "--folders", "--version", "-v", "--help", "-h", "--no-sandbox"})
        if (arg == known) return true;
    return false;
}

int reportFolders() {
    std::cout << rivno::kProductName << " " << rivno::kVersion << "\n";
    users::UserProfile profile;
    users::setCurrentProfile(&profile);
    users::initGlobalUserProfile();
    profile.writeFolderReport(std::cout);
    users::setCurrentProfile(nullptr);
    return 0;
}

int runHeadless(const std::string& why) {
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

    // The folders first: a first run has none of them yet.
    profile.createKeyDirs();
    // An upgrade script that waits means the archive and settings are not
    // yet this version's: the engine must not run on them before admin has
    // applied it, as the desktop start refuses too. Refused before anything
    // is written: a first run's config.ini would claim this version.
    tools::FilePath upgradeFile;
    if (users::findUpgradeFile(upgradeFile, profile.getInstallDir())) {
        std::cerr << "Please run Rivno Administration (admin) to upgrade your installation.\n";
        users::setCurrentProfile(nullptr);
        return 1;
    }

    // A profile without a config.ini is a first run: its data files are
    // this version's.
    bool newUser = !tools::fileExists(profile.getUserConfigFilePath());
    if (newUser) {
        profile.getUserConfigStore()->setString("System", "Version", rivno::kVersion);
        profile.getUserConfigStore()->saveAs(profile.getUserConfigFilePath(), true);
    } else if (profile.getUserConfigStore()->getString("System", "Version", std::string()).empty() &&
               profile.userConfigHoldsSettings()) {
        // A config.ini the user wrote by hand (a port, a resource address)
        // has no version: its settings are this version's. A file that
        // reads as no settings at all stays as it is, and the engine
        // refuses to start on it.
        profile.getUserConfigStore()->setString("System", "Version", rivno::kVersion);
        profile.getUserConfigStore()->save(true);
        // Nothing in it is an older version's to convert: it starts as a
        // new user's file that holds the user's values.
        newUser = true;
    }
    // From here on any thread may log: every statement holds the writers'
    // lock for its whole output, so the lines of different threads never
    // mix. The file is never closed, since a thread that does not stop in
    // time may still write to it.
    static CThreadSafetyEx logWritersLock;
    CMessageLog& log = logStreamNoSource();
    log.enableLocking(&logWritersLock);
    static std::ofstream* logFile = new std::ofstream(profile.getLogsDir().str() + "rivno.log", std::ios::app);
    // The user's debug settings switch the line format and the message
    // groups (section "MessageLog"); they are read once here.
    if (*logFile) xlog::loadMessageLogFlags(*profile.getUserDebugStore(), log, *logFile);

    std::cout << rivno::kProductName << " " << rivno::kVersion << std::endl;
    XLOG_ALWAYS() << "Rivno " << rivno::kVersion << " starting." << std::endl;
    XLOG_ALWAYS() << why << std::endl;
    std::cout << why << std::endl;

    // One program per profile: a second one would run a second engine on
    // the same archive and channel files. The lock is the profile's own,
    // not the login session's, since XDG folders choose the profile here.
    platform::InstanceLock instance;
    if (!profile.getUserDebugStore()->getBool("Debug", "AllowMultipleInstances", false)) {
        const std::string lockFile = profile.getUserLocalDataDir().str() + "Rivno.instance";
        switch (instance.acquire(lockFile)) {
            case platform::InstanceLock::Result::Acquired:
                break;
            case platform::InstanceLock::Result::HeldByAnother: {
                std::string text = "Rivno is already running on this profile";
                if (instance.holder() > 0) text += " (process " + std::to_string(instance.holder()) + ")";
                text += ": " + profile.getUserDataDir().str();
                XLOG_ALWAYS() << text << std::endl;
                std::cerr << text << "\n";
                users::setCurrentProfile(nullptr);
                return 1;
            }
            case platform::InstanceLock::Result::Failed:
                // As with the application lock's files: without the file the
                // program goes on, and says so.
                XLOG_ALWAYS() << "WARNING: Can't take the instance lock: " << instance.error() << std::endl;
                break;
        }
    }
    // The application lock keeps the administration program out while this
    // one runs, and this one out while it runs.
    std::unique_ptr<shared::AppLock> appLock;
    std::string lockRefusal;
    for (int attempt = 0; attempt < 20 && !appLock; ++attempt) {
        XLOG_ALWAYS() << "Creating AppLock." << std::endl;
        try {
            appLock = std::make_unique<shared::AppLock>(shared::AppLock::Program::Main);
        } catch (const std::exception& e) {
            lockRefusal = e.what();
            XLOG_ALWAYS() << "- " << lockRefusal << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!appLock) {
        std::cerr << "Can't run Rivno now.\n\n" << lockRefusal << "\n";
        users::setCurrentProfile(nullptr);
        return 1;
    }

    options::GlobalOptions& globalOptions = options::GlobalOptions::instance();
    const options::GlobalOptionsEnvironment givenEnvironment = globalOptions.environment();
    feedEngine::HeadlessFeedEngineNotify notify;
    notify.setLogsFolder(profile.getLogsDir());
    // As the main window does when the engine asks: a section that fails
    // is logged by the save itself.
    notify.setSaveFunction([&](bool rethrow) {
        try {
            globalOptions.save(rethrow);
        } catch (const std::exception&) {
        }
    });
    // Without a window the engine's events are lines of the activity and
    // error logs.
    feedEngine::HeadlessEventLog eventLog(notify);
    platform::Event shutdown(platform::Event::Reset::Manual, false);
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    feedEngine::LocalPortListener::setFaviconIconId(690);

    int exitCode = 0;
    // Only options that loaded whole are saved at the end: a failed load
    // leaves sections at their defaults, which must not replace what the
    // user stored.
    bool optionsLoaded = false;
    try {
        feedEngine::EngineStartup startup;
        startup.profile = &profile;
        startup.notify = &notify;
        startup.eventLog = &eventLog;
        startup.shutdownEvent = &shutdown;
        startup.options = &globalOptions;
        startup.newUser = newUser;
        startup.optionsLoaded = [&](options::GlobalOptions&) { optionsLoaded = true; };
        startup.serviceMode = true;
        MessageGroup::setEnabled(feedEngine::feedEngineShutdownGroup, true);
        // False: loading the options handed the start over, which then
        // ends quietly.
        if (feedEngine::startEngine(engine, startup)) {
            const int32_t port = feedEngine::LocalPortListener::getActualPort();
            std::cout << "Local port listener: "
                      << (port > 0 ? "http://127.0.0.1:" + std::to_string(port) + "/" : std::string("not running"))
                      << std::endl;
            std::cout << "Log: " << profile.getLogsDir().str() << "rivno.log" << std::endl;

            int signal = 0;
            sigwait(&stopSignals, &signal);
            XLOG_ALWAYS() << "Received signal " << signal << ", shutting down." << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "Initialization failed.\n\n" << e.what() << "\n";
        XLOG_ALWAYS() << "Initialization failed: " << e.what() << std::endl;
        exitCode = 1;
    }
    feedEngine::stopEngine(engine, &globalOptions);
    feedEngine::LocalPortListener::instance().stop();
    if (optionsLoaded) {
        try {
            globalOptions.save(false);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "ERROR: Can't save the global options: " << e.what() << std::endl;
        }
    }
    // The profile and the notification the options were lent end here.
    feedEngine::releaseEngineOptions(engine, globalOptions, givenEnvironment);
    XLOG_ALWAYS() << "Rivno shut down." << std::endl;
    std::cout << "Rivno shut down." << std::endl;
    log.attach(std::clog, 0);
    users::setCurrentProfile(nullptr);
    return exitCode;
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

#ifdef RIVNO_HEADLESS_ONLY
// Run in place of bin/rivno, this program is that one to everything that
// asks for the program's file (the install folder is the same bin/'s
// parent either way; translations and the symbol map are named after
// rivno). Without a rivno beside it, it is itself.
void standInForRivno() {
    const tools::FilePath self = tools::getModuleFilePath();
    if (self.isEmpty()) return;
    const std::string rivno = self.dirPath().str() + "rivno";
    if (self.str() != rivno && tools::fileExists(tools::FilePath(rivno))) i18n::setProgramFilePath(rivno);
}
#else
// Becomes the headless program beside this one, with the same arguments and
// environment: the process, its pid and its signal mask stay, and nothing
// has been printed or opened yet. The program is found from this one's own
// file, never through PATH. Returns only when there is none or it can't be
// run; the headless run then goes on in this process.
void becomeHeadlessProgram(char** argv) {
    const tools::FilePath self = tools::getModuleFilePath();
    if (self.isEmpty()) return;
    const std::string program = self.dirPath().str() + "rivnoHeadless";
    if (::access(program.c_str(), X_OK) != 0) return;
    ::execv(program.c_str(), argv);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Under a file-size limit a write past it would end the program by
    // SIGXFSZ, with no word of why; ignored, the write fails with EFBIG and
    // is reported as a full disk is.
    ::signal(SIGXFSZ, SIG_IGN);
#ifdef RIVNO_HEADLESS_ONLY
    standInForRivno();
#endif
    bool headless = false;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            headless = true;
            continue;
        }
        // "/?" is no feed file: the administration programs' help request.
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            std::cout << kUsage;
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-' && !isKnownSwitch(arg)) {
            std::cerr << "rivno: unknown option " << arg << "\n\n" << kUsage;
            return 2;
        }
        arguments.push_back(arg);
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
    // The headless program gives the reason the desktop one would: it runs
    // in its place.
    const char* why = headless        ? "Running headless (--headless): no window, the feed engine alone."
                      : !hasDisplay() ? "Running headless: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
                                      : nullptr;
#ifdef RIVNO_HEADLESS_ONLY
    return runHeadless(why ? why : "Running headless: this build has no window.");
#else
    if (!why) return rivno_desktop::runDesktopProgram(argc, argv, std::move(arguments));
    becomeHeadlessProgram(argv);
    return runHeadless(why);
#endif
}
