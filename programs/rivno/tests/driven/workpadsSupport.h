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

#include <QAbstractItemView>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QWindow>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace driven_support {

inline std::string feedTitled(const std::string& title, int items) {
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                       "</title><link>http://127.0.0.1/</link><description>d</description>";
    for (int i = 1; i <= items; ++i)
        body += "<item><title>" + title + " item " + std::to_string(i) + "</title><link>http://127.0.0.1/" + title +
                "/" + std::to_string(i) + "</link><guid>" + title + "-" + std::to_string(i) +
                "</guid><description>Text " + std::to_string(i) + " of " + title + "</description></item>";
    return body + "</channel></rss>";
}

inline CControlCenterMyChannelsWnd* myChannels(QMainWindow* window) {
    auto* frame = dynamic_cast<CMainFrame*>(window);
    auto* bar = frame ? dynamic_cast<CWorkspaceBar*>(frame->workspaceBar()) : nullptr;
    return bar ? bar->getMyChannelsPane() : nullptr;
}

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

// One plain GET to 127.0.0.1: the whole answer, headers and body.
inline std::string httpGet(int port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        (void)!::write(fd, request.data(), request.size());
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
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

inline HeadlessAnswers askHeadless(const app_test::ScopedHome& home, int port,
                                   const std::vector<std::pair<std::string, std::string>>& targets) {
    HeadlessAnswers result;
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/cfg",
                                    "XDG_DATA_HOME=" + home.path() + "/data", "PATH=/usr/bin:/bin"};
    for (const char* name : {"RIVNO_LOCK_DIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    const pid_t pid = app_test::spawnProgram(RIVNO_PROGRAM_PATH, {"--headless"}, env, home.path() + "/headless.txt");
    if (pid <= 0) return result;
    for (const auto& [target, expected] : targets) {
        std::string answer;
        app_test::waitUntil(
            [&] {
                answer = httpGet(port, target);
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
