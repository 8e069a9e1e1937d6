// A channel summary page of 50 items, from the request to the completed
// page, in the program's browser view (its surface, the token interceptor
// and the view's rules) against a bare QWebEngineView loading the same page
// from the same listener (the token in its address), both in the same
// iteration. Counters: milliseconds of each and x_view_over_bare, their
// ratio.
//
// WebEngine needs a display; without one, run the benchmark under
// xvfb-run, for example:
//   xvfb-run -a -s '-screen 0 1280x1024x24' build/release/bench/bench_browserView

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "benchEngine.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/localPortListener.h"
#include "pellard/channelWindow/webEngine/webEngineSurface.h"
#include "pellard/common/appHtmlView.h"
#include "shared/basicOptions.h"
#include "tools/path.h"

#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using bench_support::freePort;

// The feed body, the wait for the archive and the check of the shown pages all use this count, so
// changing it here keeps them in step.
constexpr int kItems = 50;
constexpr const char* kToken = "B3nchT0ken";

// Made on the first call and never deleted. argc and argv are static because QApplication keeps
// references to them for its whole life. The order matters: Chromium reads its environment when
// WebEngine starts, so the variables are set first, and the surfaces are installed once the
// application exists.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_browserView";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        // Chromium refuses to run as root with its sandbox on. The last argument 0 keeps a value
        // the caller has already set.
        if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking", 0);
        web_engine::prepareBeforeApplication();
        auto* a = new QApplication(argc, argv);
        web_engine::installWebEngineSurfaces();
        return a;
    }();
    return *instance;
}

// Built once on first use; the initialization of a static local is thread-safe, so the feed
// server's two workers may both ask for it. The guids g0 to g49 are distinct, and the
// description's markup is escaped so that it reaches the reader as HTML text.
const std::string& feedBody() {
    static const std::string body = [] {
        std::string text = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Bench</title>"
                           "<link>http://example.test/</link><description>d</description>";
        for (int i = 0; i < kItems; ++i)
            text += "<item><title>Item " + std::to_string(i) + "</title><link>http://example.test/" +
                    std::to_string(i) + "</link><guid>g" + std::to_string(i) +
                    "</guid><description>&lt;p&gt;Paragraph of item " + std::to_string(i) +
                    " with &lt;b&gt;some&lt;/b&gt; words.&lt;/p&gt;</description></item>";
        return text + "</channel></rss>";
    }();
    return body;
}

// Answers each request with the feed, whatever its path. The non-zero return tells CivetWeb that
// the reply is already written.
int feedBeginRequest(mg_connection* c) {
    const std::string& body = feedBody();
    mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Type: application/rss+xml\r\n\r\n",
              static_cast<int>(body.size()));
    mg_write(c, body.data(), body.size());
    return 200;
}

// A started engine whose channel 1 holds the page's 50 items.
struct Setup {
    bench_support::BenchEngine machine{"rivno-bench-browser"};
    mg_context* feedServer = nullptr;
    int port = 0;

    // The feed server comes first, because the channel file needs the port the system chose for
    // it. Profile, channel file and template are in place before the engine starts.
    Setup() {
        mg_init_library(0);
        const char* feedOptions[] = {"listening_ports", "127.0.0.1:0", "num_threads", "2", nullptr};
        mg_callbacks callbacks{};
        callbacks.begin_request = feedBeginRequest;
        feedServer = mg_start(&callbacks, nullptr, feedOptions);
        mg_server_port ports[2];
        const int feedPort = feedServer && mg_get_server_ports(feedServer, 2, ports) > 0 ? ports[0].port : 9;
        machine.writeProfile(freePort(), "[Debug]\nMaxLocalPortListenerAutoAssignAttempts=0\n");
        machine.writeChannel(1, "http://127.0.0.1:" + std::to_string(feedPort) + "/feed");
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
            tools::Path(bench_support::repositoryRoot() + "/Resources/Channel Summary Templates/Vediz.template"));
        machine.start(kToken);
        port = feedEngine::LocalPortListener::getActualPort();
        // The channel manager comes up on the engine's own threads.
        channels::ChannelManager* manager = nullptr;
        channels::Channel* one = nullptr;
        // At most 1500 waits of 20 ms, about 30 s; it ends as soon as the channel is found.
        for (int i = 0; i < 1500 && !one; ++i) {
            manager = machine.engine->getChannelManager();
            one = manager ? manager->findChannelByLocalChannelId(1) : nullptr;
            if (!one) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (one) {
            manager->requestUpdate(one, 0);
            archive2::ArchiveDb* archive = archive2::getArchiveDb(machine.profile.getArchiveDbPath());
            // The update runs in the background, so the archive's count is polled, again for about
            // 30 s. Running out of time is not an error here: the benchmark's own check of the
            // shown items then skips the run.
            for (int i = 0; i < 1500 && archive->getFeedItemCount(1) < kItems; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::fprintf(stderr, "channel 1 holds %u items\n", archive->getFeedItemCount(1));
        } else {
            std::fprintf(stderr, "channel 1 is missing\n");
        }
    }
    ~Setup() {
        // The engine stops before the feed server it fetches from. The machine's destructor calls
        // stop again, which does nothing once the engine is gone.
        machine.stop();
        if (feedServer) mg_stop(feedServer);
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path());
    }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }
};

// Runs the event loop until done says so or 30 s have passed.
bool runUntil(const std::function<bool()>& done) {
    // The condition is polled every millisecond on the event loop, so page loads and script
    // callbacks proceed meanwhile. A measured load can therefore read about 1 ms long, in both
    // views alike.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked once more, so a timeout gives false unless the condition has come true by then.
    return done();
}

void BM_SummaryPageInTheView(benchmark::State& state) {
    app();
    // Declared before the widgets, so that they are destroyed first, while the engine still
    // serves.
    Setup setup;
    QWidget top;
    top.resize(900, 700);
    auto* view = new CAppHtmlView(&top);
    view->setGeometry(0, 0, 900, 700);
    if (!view->create()) {
        state.SkipWithError("no browser surface");
        return;
    }
    // The view's loads are counted by its title reports, the bare view's by loadFinished.
    int viewLoads = 0;
    view->setTitleSink([&](const std::string&) { ++viewLoads; });
    QWebEngineView bare;
    bare.resize(900, 700);
    int bareLoads = 0;
    QObject::connect(&bare, &QWebEngineView::loadFinished, [&](bool) { ++bareLoads; });
    top.show();
    bare.show();
    const std::string page = setup.url("/channels/get?id=1");
    // The page's address already has a query, so the token is appended with "&".
    const QUrl barePage(QString::fromStdString(page + "&token=" + kToken));
    // Both engines started and the page built once before measuring.
    view->navigate(page);
    runUntil([&] { return viewLoads > 0; });
    bare.load(barePage);
    runUntil([&] { return bareLoads > 0; });
    // Both show the whole page, not an error page of the interface.
    std::string shown;
    // Both scripts answer later through their callbacks. An empty string means no answer yet; a
    // page without items answers "0", which ends the wait and fails the check below.
    view->surface()->runScript("String(document.querySelectorAll('article.item').length)",
                               [&](const std::string& count) { shown = count; });
    std::string bareShown;
    bare.page()->runJavaScript(QStringLiteral("String(document.querySelectorAll('article.item').length)"),
                               [&](const QVariant& count) { bareShown = count.toString().toStdString(); });
    runUntil([&] { return !shown.empty() && !bareShown.empty(); });
    std::fprintf(stderr, "items shown: view %s, bare %s\n", shown.c_str(), bareShown.c_str());
    if (shown != std::to_string(kItems) || bareShown != shown) {
        state.SkipWithError("the pages do not show the channel's items");
        return;
    }

    double viewMs = 0, bareMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        // Counts taken before navigating: a load is done when its counter passes them.
        const int v = viewLoads, b = bareLoads;
        clock.start();
        // The counter makes each address new: with one load counted so far it ends in "&n=1".
        view->navigate(page + "&n=" + std::to_string(v));
        if (!runUntil([&] { return viewLoads > v; })) {
            state.SkipWithError("the view's page did not load");
            return;
        }
        viewMs += clock.nsecsElapsed() / 1e6;
        clock.start();
        bare.load(QUrl(barePage.toString() + QStringLiteral("&n=%1").arg(b)));
        if (!runUntil([&] { return bareLoads > b; })) {
            state.SkipWithError("the bare view's page did not load");
            return;
        }
        bareMs += clock.nsecsElapsed() / 1e6;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["view_ms"] = viewMs / n;
    state.counters["bare_ms"] = bareMs / n;
    // Above 1 the view is slower: 120 ms against 100 ms gives 1.2. The sums serve as well as the
    // means, as both cover the same iterations.
    state.counters["x_view_over_bare"] = bareMs > 0 ? viewMs / bareMs : 0;
    std::fprintf(stderr, "view %.1f ms, bare %.1f ms, ratio %.3f\n", viewMs / n, bareMs / n,
                 bareMs > 0 ? viewMs / bareMs : 0);
}
// The benchmark's own time covers both loads of an iteration; the counters tell them apart.
BENCHMARK(BM_SummaryPageInTheView)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
