#pragma once
// What the workpad, report and e-sync scenarios share: feeds to serve, the
// panes and windows a person looks at, real mouse input through the
// window system (so that drags run the platform's own drag), and the
// program started again headless on the same home to ask its local
// interface what was kept.

#include "config/secureString.h"
#include "pellard/app/tests/appTestSupport.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/myChannelsSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QWindow>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace driven_support {

using driven::myChannels;

// Mouse input as the window system delivers it: to the top-level window
// that holds the widget, at the widget's point.
struct Mouse {
    static QWindow* windowOf(QWidget* widget) { return widget ? widget->window()->windowHandle() : nullptr; }
    static QPoint inWindow(QWidget* widget, QPoint at) {
        return windowOf(widget)->mapFromGlobal(widget->mapToGlobal(at));
    }
    static void press(QWidget* widget, QPoint at, Qt::KeyboardModifiers keys = {}) {
        QTest::mousePress(windowOf(widget), Qt::LeftButton, keys, inWindow(widget, at));
    }
    static void move(QWidget* widget, QPoint at) { QTest::mouseMove(windowOf(widget), inWindow(widget, at)); }
    static void release(QWidget* widget, QPoint at, Qt::KeyboardModifiers keys = {}) {
        QTest::mouseRelease(windowOf(widget), Qt::LeftButton, keys, inWindow(widget, at));
    }
    static void doubleClick(QWidget* widget, QPoint at) {
        QTest::mouseDClick(windowOf(widget), Qt::LeftButton, {}, inWindow(widget, at));
    }
    // The press that opens a context menu, and its release.
    static void rightClick(QWidget* widget, QPoint at) {
        QTest::mouseClick(windowOf(widget), Qt::RightButton, {}, inWindow(widget, at));
    }
};

// Clicks the item of the open pop-up menu that carries the command (as
// the program's context menus mark their items); false while no such
// menu is open or the item is missing or disabled.
inline bool clickMenuCommand(uint32_t command) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) return false;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->data().toUInt() != command) continue;
        if (!action->isEnabled()) return false;
        const QRect place = menu->actionGeometry(action);
        if (!place.isValid()) return false;
        QTest::mouseClick(menu, Qt::LeftButton, {}, place.center());
        return true;
    }
    return false;
}

// The config.ini line that gives callers of the local interface the token,
// stored as the program stores it.
inline std::string tokenLine(const std::string& token) {
    return "HttpApiToken=" + config::encodeSecureString(token) + "\n";
}

// The built program started again, headless, on the same home: each
// target asked until its answer holds the expected text (the engine loads
// what it keeps in its own time) or a minute has passed, then SIGTERM.
struct HeadlessAnswers {
    std::vector<std::string> answers;
    int exitCode = -3;
    std::string output;
};

// The environment of the built program started headless on the home.
inline std::vector<std::string> headlessEnvironment(const app_test::ScopedHome& home) {
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/cfg",
                                    "XDG_DATA_HOME=" + home.path() + "/data", "PATH=/usr/bin:/bin"};
    for (const char* name : {"RIVNO_LOCK_DIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
}

// Another profile's program, headless, until it has saved its sync file
// (as its options tell it to); true when it saved and ended well.
inline bool saveSyncFileElsewhere(const app_test::ScopedHome& other, const std::string& syncFile) {
    const pid_t pid = app_test::spawnProgram(RIVNO_PROGRAM_PATH, {"--headless"}, headlessEnvironment(other),
                                             other.path() + "/out.txt");
    if (pid <= 0) return false;
    std::error_code ignored;
    const bool saved = app_test::waitUntil(
        [&] { return std::filesystem::exists(syncFile, ignored) || !app_test::isRunning(pid); }, 120);
    ::kill(pid, SIGTERM);
    return app_test::waitForExit(pid, 60) == 0 && saved && std::filesystem::exists(syncFile, ignored);
}

inline HeadlessAnswers askHeadless(const app_test::ScopedHome& home, int port,
                                   const std::vector<std::pair<std::string, std::string>>& targets) {
    HeadlessAnswers result;
    const pid_t pid = app_test::spawnProgram(RIVNO_PROGRAM_PATH, {"--headless"}, headlessEnvironment(home),
                                             home.path() + "/headless.txt");
    if (pid <= 0) return result;
    for (const auto& [target, expected] : targets) {
        std::string answer;
        app_test::waitUntil(
            [&] {
                answer = driven::localGet(port, target);
                if (answer.find(expected) != std::string::npos || !app_test::isRunning(pid)) return true;
                ::usleep(200000);
                return false;
            },
            60);
        result.answers.push_back(answer);
    }
    ::kill(pid, SIGTERM);
    result.exitCode = app_test::waitForExit(pid, 60);
    result.output = home.read("headless.txt");
    return result;
}

}  // namespace driven_support
