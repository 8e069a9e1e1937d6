// A search over 100,000 items (100 channels) from the Search dialog's OK
// to the shown results page: the click on OK (the dialog's checks, the
// query handed to the results window under its key, the search options
// saved), the shared results window with its real browser view, and the
// view's completed page, which the local HTTP interface renders from the
// window's query. Anchor, in the same iteration: the interface's search
// call alone (the window's own address, over a socket) plus a bare
// QWebEngineView loading that address from the same listener.
//
// Arguments: the word ("onepct": 1,000 hits, "tenpct": 10,000) and whether
// the results window is open already (a later search) or opened by the OK
// (the first search of a session).
//
// Counters: ok_ms (ours; click_ms of it is the click's own work), call_ms
// and bare_ms (the anchor's parts, the bare view made once),
// x_ok_over_anchor (ok_ms over call_ms + bare_ms). When the OK opens the
// window, also new_bare_ms, a bare view made for each load as the window
// makes its own, and x_ok_over_new_view_anchor against that.
//
// Under xvfb-run (see pageLoads.h).

#include "benchEngine.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/localPortListener.h"
#include "hundredThousandItems.h"
#include "options/globalOptions.h"
#include "pageLoads.h"
#include "pellard/panes/searchQueryDlg.h"
#include "pellard/panes/searchResultsDoc.h"
#include "pellard/panes/searchResultsMdiChildWnd.h"
#include "pellard/panes/searchWindows.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "search/query.h"
#include "uiLib/dialogTemplate.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMainWindow>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr const char* kToken = "B3nchT0k3nS34rch";
const char* const kWords[] = {"onepct", "tenpct"};

// The results windows' queries reach the interface as the program's own
// callback hands them over: from the windows' table.
class ResultsUiCallback : public feedEngine::HeadlessUiCallback {
public:
    bool getSearchQuery(uint32_t queryNumber, search::Query& out) override {
        return queryNumber != 0 && CSearchResultsDoc::lookupQuery(queryNumber, &out);
    }
};

// The main frame's part of a search, as SearchWindows does it over the
// frame's MDI area.
class BenchSearchHost : public ISearchQueryHost {
public:
    int configuredPort() override { return options::GlobalOptions::instance().basic().getAppServerPortNo(); }
    int listenerPort() override { return feedEngine::LocalPortListener::getActualPort(); }
    std::string apiToken() override { return kToken; }
    bool isControlDown() override { return false; }
    void windowOpening() override {}
    void windowOpened(ISearchResultsDocument*) override {}
    ISearchResultsDocument* newResultsDocument() override { return CSearchResultsDoc::openNewResultsDoc(); }
    ISearchResultsDocument* sharedResultsDocument() override { return CSearchResultsDoc::getSharedResultsDoc(); }
    void setFindBoxText(const std::string&) override {}
    void storeLastQuery(const search::Query& query) override {
        storeAdHocQuery(options::GlobalOptions::instance(), query);
    }
};

struct Setup {
    ResultsUiCallback ui;
    bench_support::BenchEngine machine{"rivno-bench-results"};
    int port = 0;
    QMainWindow window;
    AppMdiArea* area = nullptr;
    std::unique_ptr<AppMultiDocTemplate> docTemplate;
    BenchSearchHost host;

    Setup() {
        machine.uiCallback = &ui;
        machine.writeProfile(0, "[Debug]\nMaxLocalPortListenerAutoAssignAttempts=0\n");
        bench_support::writeSearchChannels(machine);
        machine.start(kToken);
        bench_support::fillSearchArchive(machine);
        port = feedEngine::LocalPortListener::getActualPort();
        area = new AppMdiArea(&window);
        window.setCentralWidget(area);
        docTemplate = CSearchResultsDoc::makeTemplate(area);
        CSearchResultsDoc::setDocTemplate(docTemplate.get());
        SearchWindows::setQueryHost(&host);
        window.resize(1100, 800);
        window.show();
    }
    ~Setup() {
        SearchWindows::setQueryHost(nullptr);
        CSearchResultsDoc::setDocTemplate(nullptr);
        machine.stop();
    }
};

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

void closeSharedWindow() {
    if (CSearchResultsDoc* shared = CSearchResultsDoc::sharedResultsDoc()) delete shared->frame();
    QCoreApplication::processEvents();
}

// The Search dialog over the saved query with the word, as Search >
// Find... opens it, and its OK clicked once it shows; the results page
// completed. Milliseconds from the click to the page, or -1; clickMs: the
// part the click itself takes (the dialog's work, the window opened and
// told where to go).
double searchFromOk(Setup& s, const std::string& word, bench_support::PageLoads& loads, double& clickMs) {
    search::Query query;
    options::GlobalOptions::instance().search().getSavedQuery(query);
    query.set(word, query.getEscapeSpecialChars(), query.getSearchLocations());
    CSearchQueryDlg dialog(query, nullptr, &s.window);
    QElapsedTimer clock;
    int before = 0;
    bool clicked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (clicked || !dialog.isVisible() || QApplication::activeModalWidget() != &dialog) return;
        auto* ok = dialog.findChild<QAbstractButton*>(QString::number(uiLib::kIdOk));
        if (!ok) return;
        clicked = true;
        CSearchResultsDoc* open = CSearchResultsDoc::sharedResultsDoc();
        before = open ? loads.count() : 0;
        clock.start();
        ok->click();
        clickMs = clock.nsecsElapsed() / 1e6;
        // The window is there once the click has returned; its page
        // completes later, in the loop.
        CSearchResultsDoc* shown = CSearchResultsDoc::sharedResultsDoc();
        if (shown != open || !loads.view()) {
            loads.watchViewIn(shown ? shown->frame() : nullptr, "/search/query?");
            before = loads.count();
        }
    });
    poll.start(1);
    dialog.DoModal();
    poll.stop();
    if (!clicked || !bench_support::runUntil([&] { return loads.count() > before; })) return -1;
    return clock.nsecsElapsed() / 1e6;
}

void BM_SearchFromOkToResultsPage(benchmark::State& state) {
    bench_support::webApplication("bench_searchResults");
    Setup& s = setup();
    const std::string word = kWords[state.range(0)];
    const bool windowOpen = state.range(1) != 0;

    QWebEngineView bare;
    bare.resize(900, 600);
    bare.show();
    bench_support::PageLoads bareLoads;
    bareLoads.watch(&bare, "/search/query?");

    // Both browser engines started and the query run once before
    // measuring.
    closeSharedWindow();
    bench_support::PageLoads loads;
    double clickMs = 0, clicksMs = 0;
    if (searchFromOk(s, word, loads, clickMs) < 0) {
        state.SkipWithError("the results window did not show its page");
        return;
    }
    bare.load(QUrl(QString::fromStdString(loads.lastUrl())));
    if (!bench_support::runUntil([&] { return bareLoads.count() > 0; })) {
        state.SkipWithError("the bare view did not load the page");
        return;
    }
    const std::string firstPage = bench_support::httpGet(s.port, bench_support::pathOf(loads.lastUrl()));
    if (firstPage.find(" 200 ") == std::string::npos || firstPage.find("Invalid parameter") != std::string::npos) {
        std::fprintf(stderr, "%s\n", feedEngine::internal::maskApiTokens(firstPage.substr(0, 2000)).c_str());
        state.SkipWithError("the interface did not give the window's page");
        return;
    }
    std::fprintf(stderr, "the window's page: %s\n",
                 feedEngine::internal::maskApiTokens(bench_support::pathOf(loads.lastUrl())).c_str());

    double okMs = 0, callMs = 0, bareMs = 0, freshMs = 0;
    size_t pageBytes = 0;
    int n = 0;
    for (auto _ : state) {
        if (!windowOpen) closeSharedWindow();
        const double ours = searchFromOk(s, word, loads, clickMs);
        if (ours < 0) {
            state.SkipWithError("the results window did not show its page");
            return;
        }
        okMs += ours;
        clicksMs += clickMs;
        // The window still holds its query: the anchor asks for the same
        // page by the same key.
        const std::string url = loads.lastUrl();
        QElapsedTimer clock;
        clock.start();
        const std::string answer = bench_support::httpGet(s.port, bench_support::pathOf(url));
        callMs += clock.nsecsElapsed() / 1e6;
        pageBytes = answer.size();

        const int before = bareLoads.count();
        // A new address each time: the bare view never shows a cached page.
        const QUrl next(QString::fromStdString(url + "&n=" + std::to_string(++n)));
        clock.start();
        bare.load(next);
        if (!bench_support::runUntil([&] { return bareLoads.count() > before; })) {
            state.SkipWithError("the bare view did not load the page");
            return;
        }
        bareMs += clock.nsecsElapsed() / 1e6;

        if (!windowOpen) {
            // Like for like with a window the OK opens: a bare view made
            // for the load, as the window makes its own.
            QWebEngineView fresh;
            fresh.resize(900, 600);
            fresh.show();
            bench_support::PageLoads freshLoads;
            freshLoads.watch(&fresh, "/search/query?");
            clock.start();
            fresh.load(QUrl(QString::fromStdString(url + "&n=" + std::to_string(++n))));
            if (!bench_support::runUntil([&] { return freshLoads.count() > 0; })) {
                state.SkipWithError("the new bare view did not load the page");
                return;
            }
            freshMs += clock.nsecsElapsed() / 1e6;
        }
        state.SetIterationTime(ours / 1e3);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ok_ms"] = okMs / iterations;
    state.counters["click_ms"] = clicksMs / iterations;
    state.counters["call_ms"] = callMs / iterations;
    state.counters["bare_ms"] = bareMs / iterations;
    state.counters["page_bytes"] = static_cast<double>(pageBytes);
    state.counters["x_ok_over_anchor"] = okMs / (callMs + bareMs);
    if (!windowOpen) {
        state.counters["new_bare_ms"] = freshMs / iterations;
        state.counters["x_ok_over_new_view_anchor"] = okMs / (callMs + freshMs);
        std::fprintf(stderr, "  with a bare view made for each load: %.1f ms; ratio %.3f\n", freshMs / iterations,
                     okMs / (callMs + freshMs));
    }
    std::fprintf(stderr,
                 "%s, window %s: OK to page %.1f ms (the click %.1f ms); anchor: search call %.1f ms + bare view %.1f "
                 "ms; ratio %.3f (%zu bytes)\n",
                 word.c_str(), windowOpen ? "open" : "opened by OK", okMs / iterations, clicksMs / iterations,
                 callMs / iterations, bareMs / iterations, okMs / (callMs + bareMs), pageBytes);
}
BENCHMARK(BM_SearchFromOkToResultsPage)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"word", "window_open"})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
