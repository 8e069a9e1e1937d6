#include "programs/rivno/desktopProgram.h"

#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/channelWindow/webEngine/webEngineSurface.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/widgets/guiMessagePump.h"
#include "platform/freedMemory.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace rivno_desktop {

namespace {

// Chromium refuses to run as root with its sandbox on, and ends the whole
// process when a page engine first starts; the program's pages then stay
// empty unless the sandbox has been switched off on purpose.
bool pageEngineCanStart(int argc, char** argv) {
    if (::geteuid() != 0) return true;
    const char* disabled = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (disabled && *disabled && std::string(disabled) != "0") return true;
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags && std::string(flags).find("--no-sandbox") != std::string::npos) return true;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--no-sandbox") return true;
    return false;
}

}  // namespace

int runDesktopProgram(int argc, char** argv, std::vector<std::string> arguments, const DesktopProgramHooks& hooks) {
    // Channel windows' pages and update rounds run on threads of their own,
    // each in an arena of its own: what such work frees goes back instead of
    // staying in the arena it happened to land in, round after round.
    platform::returnFreedMemoryPromptly();
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread starts, so that every thread inherits the
    // mask and the signals reach the descriptor alone.
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    // The page views' engine: what it needs before the application
    // object, then its surfaces for every view (Chromium itself starts
    // with the first page).
    web_engine::prepareBeforeApplication();
    QApplication qtApp(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (pageEngineCanStart(argc, argv))
        web_engine::installWebEngineSurfaces();
    else
        XLOG_ALWAYS() << "Running as root with Chromium's sandbox on: the pages of the program stay empty "
                         "(QTWEBENGINE_DISABLE_SANDBOX=1 switches the sandbox off)."
                      << std::endl;
    GuiMessagePump pump;
    QtMessageSink sink;
    uiLib::setMessageSink(&sink);
    uiLib::installPlatformMessageBoxHook();

    // A stop that comes during the start finds no main loop yet: a box of
    // the start (a refusal, a question) runs a loop of its own, which
    // QApplication::quit() does not reach.
    bool mainLoopRuns = false, stopAsked = false;
    std::unique_ptr<QSocketNotifier> notifier;
    if (signalFd >= 0) {
        notifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [signalFd, &mainLoopRuns, &stopAsked] {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                XLOG_ALWAYS() << "Received signal " << info.ssi_signo << ", shutting down." << std::endl;
            // The quit closes the main window, which then asks nothing.
            CMainFrame::setForcedExit(true);
            stopAsked = true;
            if (mainLoopRuns)
                QApplication::quit();
            else
                QCoreApplication::exit(0);  // ends the box's loop, and any the start opens after it
        });
    }

    FeedEngineBinding engine;
    AppEnvironment environment;
    environment.arguments = std::move(arguments);
    environment.engine = &engine;
    int exitCode = 0;
    {
        CPellardApp app(std::move(environment));
        if (hooks.starting) hooks.starting();
        if (app.initInstance()) {
            if (hooks.started) hooks.started(app);
            // Stopped during the start: the main loop ends as soon as it
            // runs, through the shut-down order.
            if (stopAsked) QTimer::singleShot(0, [] { QApplication::quit(); });
            mainLoopRuns = true;
            exitCode = app.run();
        } else {
            app.exitInstance();
            exitCode = app.startFailed() ? 1 : 0;
        }
    }
    uiLib::setMessageSink(nullptr);
    notifier.reset();
    if (signalFd >= 0) ::close(signalFd);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    logStreamNoSource().attach(std::clog, 0);
    return exitCode;
}

}  // namespace rivno_desktop
