// Opening a channel of 10,000 items: the channel document's part of it
// (openChannel, then the load of the items the window lists, as the item
// view asks for it when the window first shows its channel), against the
// summary page call of the local HTTP interface for the same channel, run
// in the same iteration as the anchor. Both start from an empty feed item
// cache. "open_over_page" is the document's time over the page call's; the
// issue's whole figure adds the window and a view's load of the page.

#include "pellard/channelWindow/channelDocument.h"
#include "archive/feedItemCache.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "benchEngine.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/localPortListener.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "shared/basicOptions.h"
#include "tenThousandItemChannel.h"
#include "testing/loopbackGet.h"
#include "tools/path.h"

#include <QApplication>
#include <QMainWindow>

#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kItems = bench_support::kChannelItems;
constexpr const char* kToken = "B3nchT0k3n";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One HTTP/1.0 exchange; the whole answer.
std::string httpGet(int port, const std::string& target) { return testing_support::loopbackGet(port, target); }

QApplication& app() {
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_channelDocument";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// The window as far as the document's share goes: its first update loads
// the items, as the item view does when it first shows its channel.
class BenchFrame : public CAppMdiChildWnd, public IChannelDocFrame {
public:
    BenchFrame(AppMdiArea* area, CAppDocument* document) : CAppMdiChildWnd(area, document) { setWidget(new QWidget); }
    void setChannel(channels::Channel*) override {}
    std::set<uint32_t> getNewItems() const override { return {}; }
    int32_t getRawShowFeedItemsMode() const override { return 0; }
    void setSummaryUpdatePending(bool) override {}
    void onDocumentUpdate(int32_t, const uint32_t* itemId) override {
        if (auto* document = dynamic_cast<CChannelDoc*>(this->document())) document->loadItems(0, itemId);
    }
    int getItemPaneSize() const override { return 100; }
    void hideItemPane() override {}
    void focusItemView() override {}
    void focusSummaryView() override {}
    void reloadItemView() override {}
    bool selectItemInList(uint32_t) override { return false; }
    void showSummaryItem(const std::string&, const uint32_t*, bool) override {}
    void navigateSummaryView(const std::string&, bool) override {}
};

struct Setup : bench_support::TenThousandItemChannel {
    Setup()
        : TenThousandItemChannel("rivno-bench-chdoc", kToken, [](AppMdiArea* a, CAppDocument* d) -> CAppMdiChildWnd* {
              return new BenchFrame(a, d);
          }) {}
};

// Made on first use; deleted at the end of main, while the application
// still runs, so that the engine stops and the temporary machine goes.
Setup* gSetup = nullptr;
Setup& setup() {
    if (!gSetup) gSetup = new Setup;
    return *gSetup;
}

void BM_OpenChannel10000Items(benchmark::State& state) {
    app();
    Setup& s = setup();
    if (!s.ready) {
        state.SkipWithError("the channel did not get its 10,000 items");
        return;
    }
    const std::string page = std::string("/channels/get?id=1&sfim=All&token=") + kToken;
    double anchor = 0;
    size_t pageBytes = 0, pageLinks = 0, listed = 0;
    for (auto _ : state) {
        archive::clearFeedItemCacheForParent(1, nullptr, true);
        const Clock::time_point pageStart = Clock::now();
        const std::string answer = httpGet(s.port, page);
        anchor += secondsSince(pageStart);
        if (std::getenv("BENCH_DUMP_PAGE")) std::fprintf(stderr, "%s\n", answer.c_str());
        pageBytes = answer.size();
        pageLinks = 0;
        for (size_t at = answer.find("http://example.org/"); at != std::string::npos;
             at = answer.find("http://example.org/", at + 1))
            ++pageLinks;

        archive::clearFeedItemCacheForParent(1, nullptr, true);
        const Clock::time_point openStart = Clock::now();
        CChannelDoc* document = CChannelDoc::openChannel(s.channel, true);
        const double seconds = secondsSince(openStart);
        state.SetIterationTime(seconds);
        listed = document ? document->getItemCount() : 0;
        if (document) delete document->getFrameWnd();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["page_ms"] = anchor / iterations * 1e3;
    state.counters["items"] = static_cast<double>(listed);
    state.counters["page_bytes"] = static_cast<double>(pageBytes);
    std::fprintf(stderr, "document listed %zu items; the summary page has %zu bytes, %zu item links\n", listed,
                 pageBytes, pageLinks);
}
BENCHMARK(BM_OpenChannel10000Items)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The ratio over the anchor of the same run, printed after the figures.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto page = run.counters.find("page_ms");
            if (page == run.counters.end() || page->second.value <= 0) continue;
            const double open = run.GetAdjustedRealTime();  // in the run's unit, milliseconds
            std::printf("open_over_page %.3f (document %.2f ms, page call %.2f ms)\n", open / page->second.value, open,
                        page->second.value);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    app();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    delete gSetup;
    benchmark::Shutdown();
    return 0;
}
