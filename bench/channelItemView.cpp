// A reload of a channel window's item pane with 10,000 items (rows
// rebuilt from the document's items: cell texts through the item metadata
// parameter, row widths, read states in one archive query, images, sort
// keys, selection), against a bare QTreeView over a QStandardItemModel
// emptied and refilled with the same 10,000 titles, in the same iteration.
// Both start with the document's load of the items from the archive (the
// pane's reload asks for it; the bare view is filled from the same load),
// timed on its own as "load_ms". "reload_over_bare" is the pane's time
// over the bare view's.

#include "pellard/channelWindow/channelItemView.h"
#include "archive/feedItemCache.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "benchEngine.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/localPortListener.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "shared/basicOptions.h"
#include "shared/channelDesktopSettings.h"
#include "tenThousandItemChannel.h"
#include "tools/path.h"

#include <QApplication>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTreeView>

#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kToken = "B3nchT0k3n";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

QApplication& app() {
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_channelItemView";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

struct Setup : bench_support::TenThousandItemChannel {
    Setup()
        : TenThousandItemChannel(
              "rivno-bench-itemview", kToken,
              [](AppMdiArea* a, CAppDocument* d) -> CAppMdiChildWnd* { return new CChannelMdiChildWnd(a, d); }) {}
};

// Made on first use; deleted at the end of main, while the application
// still runs, so that the engine stops and the temporary machine goes.
Setup* gSetup = nullptr;
Setup& setup() {
    if (!gSetup) gSetup = new Setup;
    return *gSetup;
}

void BM_ReloadOf10000Items(benchmark::State& state) {
    app();
    Setup& s = setup();
    if (!s.ready) {
        state.SkipWithError("the channel did not get its 10,000 items");
        return;
    }
    // Every item in the window: the summary page's limit (1,000 as shipped)
    // is not the pane's subject here.
    shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
    services.maxChannelSummaryFeedItems = 0;
    shared::setChannelDesktopServices(services);
    CChannelDoc* document = CChannelDoc::openChannel(s.channel, true);
    auto* window = document ? dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd()) : nullptr;
    if (!window) {
        state.SkipWithError("no channel window");
        return;
    }
    window->resize(900, 700);
    window->show();
    CChannelItemView* view = window->itemView();
    QTreeView bare;
    bare.setRootIsDecorated(false);
    bare.setUniformRowHeights(true);
    bare.setHeaderHidden(true);
    QStandardItemModel model;
    bare.setModel(&model);
    bare.resize(900, 300);
    bare.show();
    double anchor = 0, load = 0;
    int rows = 0;
    for (auto _ : state) {
        const Clock::time_point bareStart = Clock::now();
        document->loadItems(window->getShowFeedItemsWindow(), nullptr);
        load += secondsSince(bareStart);
        model.clear();
        {
            CThreadSafetyExSharedLock guard(&document->itemLock());
            QStandardItem* root = model.invisibleRootItem();
            QList<QStandardItem*> items;
            for (uint32_t id : document->getItemIds())
                if (archive::Item* item = document->findItem(id))
                    items.append(new QStandardItem(QString::fromStdString(item->getTitle(true).asText())));
            for (QStandardItem* item : items) root->appendRow(item);
        }
        bare.viewport()->repaint();
        anchor += secondsSince(bareStart);

        const Clock::time_point viewStart = Clock::now();
        view->reloadItems(true, false, nullptr);
        view->list()->viewport()->repaint();
        const double rebuild = secondsSince(viewStart);
        state.SetIterationTime(rebuild);
        rows = view->rowCount();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = anchor / iterations * 1e3;
    state.counters["load_ms"] = load / iterations * 1e3;
    state.counters["rows"] = rows;
    delete window;
}
BENCHMARK(BM_ReloadOf10000Items)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto bare = run.counters.find("bare_ms");
            if (bare == run.counters.end() || bare->second.value <= 0) continue;
            const double reload = run.GetAdjustedRealTime();
            std::printf("reload_over_bare %.3f (item pane %.2f ms, bare QTreeView %.2f ms)\n",
                        reload / bare->second.value, reload, bare->second.value);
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
