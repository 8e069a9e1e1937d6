#pragma once
// What the benchmarks of the page windows share: the application with the
// program's browser surfaces, one HTTP/1.0 exchange with the local
// interface, the event loop run until a condition holds, and a count of the
// completed top-level pages of a browser view (the real windows' views and
// the bare QWebEngineView of the anchor alike).
//
// WebEngine needs a display: run these benchmarks under xvfb-run, for
// example
//   xvfb-run -a -s '-screen 0 1280x1024x24' build/bench/bench/bench_<name>

#include "pellard/channelWindow/webEngine/webEngineSurface.h"
#include "testing/loopbackGet.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace bench_support {

// The application as the desktop program makes it, with the real browser
// surfaces; name: the program's name for Qt.
inline QApplication& webApplication(const char* name) {
    static QApplication* instance = [name] {
        static int argc = 1;
        static std::string program = name;
        static char* argv[] = {program.data(), nullptr};
        if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking", 0);
        web_engine::prepareBeforeApplication();
        auto* a = new QApplication(argc, argv);
        web_engine::installWebEngineSurfaces();
        return a;
    }();
    return *instance;
}

// One HTTP/1.0 exchange with 127.0.0.1:port; the whole answer.
inline std::string httpGet(int port, const std::string& target) { return testing_support::loopbackGet(port, target); }

// The path and query of an http URL ("/" when it has none).
inline std::string pathOf(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

// Runs the event loop until done says so or the time is up; done's last
// answer.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The completed top-level pages of a view whose address holds a mark (the
// path of the page of interest), and the last one's address.
class PageLoads {
public:
    PageLoads() = default;
    ~PageLoads() { QObject::disconnect(connection_); }
    PageLoads(const PageLoads&) = delete;
    PageLoads& operator=(const PageLoads&) = delete;

    // Follows the view from now on (a second view replaces the first).
    void watch(QWebEngineView* view, std::string mark) {
        QObject::disconnect(connection_);
        mark_ = std::move(mark);
        view_ = view;
        if (!view) return;
        connection_ = QObject::connect(view, &QWebEngineView::loadFinished, view, [this](bool ok) {
            const std::string url = view_ ? view_->url().toString().toStdString() : std::string();
            if (!ok || url.find(mark_) == std::string::npos) return;
            lastUrl_ = url;
            ++count_;
        });
    }
    // The first browser view inside a window.
    bool watchViewIn(QWidget* window, std::string mark) {
        auto* view = window ? window->findChild<QWebEngineView*>() : nullptr;
        watch(view, std::move(mark));
        return view != nullptr;
    }
    int count() const { return count_; }
    const std::string& lastUrl() const { return lastUrl_; }
    QWebEngineView* view() const { return view_; }

private:
    QMetaObject::Connection connection_;
    QPointer<QWebEngineView> view_;
    std::string mark_;
    std::string lastUrl_;
    int count_ = 0;
};

}  // namespace bench_support
