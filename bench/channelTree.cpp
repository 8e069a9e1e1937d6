// A full rebuild of My Channels' tree manager with 5,000 channels in 500
// folders (10 each): the shown tree emptied, refilled, its folders expanded
// and painted, against a bare QTreeView over a QStandardItemModel and a bare
// QTreeWidget emptied and refilled with the same 5,500 rows in the same
// iteration, each row with the picture our tree gives it (root, open
// folder, unchecked channel). Counters: milliseconds of each and the
// ratios, of the wall clock and of the thread's CPU time (all of it is the
// GUI thread's work; on a loaded machine the CPU ratio is the steadier
// one). The channels come from the tests' fake source, so the numbers are
// the tree's own cost.

#include "bench/repositoryRoot.h"
#include "pellard/tests/channelTreeTestSupport.h"
#include "pellard/widgets/programPictures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_channelTree";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

constexpr int kFolders = 500;
constexpr int kPerFolder = 10;

// Milliseconds of CPU time this thread has used.
double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void show(QAbstractItemView* view) {
    view->resize(300, 700);
    view->show();
    view->viewport()->repaint();
}

// Each side is a function of its own, never inlined, so that callgrind's
// inclusive counts give each one's instructions:
//   valgrind --tool=callgrind bench_channelTree, then callgrind_annotate
//   --inclusive=yes and the lines of rebuildOurs, fillTreeView and
//   fillTreeWidget.
[[gnu::noinline]] void rebuildOurs(ctree_test::FakeHost& host) {
    host.manager.rebuild(ctree_test::filter(), nullptr);
    QTreeWidgetItem* rootItem = host.tree->topLevelItem(0);
    for (int i = 0; i < rootItem->childCount(); ++i) rootItem->child(i)->setExpanded(true);
    host.tree->viewport()->repaint();
}

struct Icons {
    QIcon root, folder, channel;
};

[[gnu::noinline]] void fillTreeView(QTreeView& view, QStandardItemModel& model, const Icons& icons) {
    model.clear();
    auto* root = new QStandardItem(icons.root, QStringLiteral("ROOT"));
    model.appendRow(root);
    for (int f = 0; f < kFolders; ++f) {
        auto* folder = new QStandardItem(icons.folder, QString::fromStdString("Folder " + std::to_string(f)));
        root->appendRow(folder);
        for (int c = 0; c < kPerFolder; ++c)
            folder->appendRow(new QStandardItem(
                icons.channel, QString::fromStdString("Channel " + std::to_string(f) + "." + std::to_string(c))));
        view.setExpanded(folder->index(), true);
    }
    view.setExpanded(root->index(), true);
    view.viewport()->repaint();
}

[[gnu::noinline]] void fillTreeWidget(QTreeWidget& tree, const Icons& icons) {
    tree.clear();
    // Each item gets its icon before it joins the tree, as the standard
    // items above do.
    auto* top = new QTreeWidgetItem({QStringLiteral("ROOT")});
    top->setIcon(0, icons.root);
    tree.addTopLevelItem(top);
    for (int f = 0; f < kFolders; ++f) {
        auto* folder = new QTreeWidgetItem({QString::fromStdString("Folder " + std::to_string(f))});
        folder->setIcon(0, icons.folder);
        top->addChild(folder);
        for (int c = 0; c < kPerFolder; ++c) {
            auto* channel =
                new QTreeWidgetItem({QString::fromStdString("Channel " + std::to_string(f) + "." + std::to_string(c))});
            channel->setIcon(0, icons.channel);
            folder->addChild(channel);
        }
        folder->setExpanded(true);
    }
    top->setExpanded(true);
    tree.viewport()->repaint();
}

void BM_RebuildOf5000ChannelsIn500Folders(benchmark::State& state) {
    app();
    ctree_test::FakeSource source;
    for (int f = 0; f < kFolders; ++f) {
        tools::ChannelFolderNode* folder = source.folder(source.root(), "Folder " + std::to_string(f));
        for (int c = 0; c < kPerFolder; ++c)
            source.add("Channel " + std::to_string(f) + "." + std::to_string(c), {ctree_test::FakeSource::key(folder)},
                       c);
    }
    // Each view is shown once; every iteration then empties and refills
    // it, expands the folders and paints.
    // The pictures come from the checkout: beside the built program there
    // are none, and rows without icons would paint less than the tree does.
    ProgramPictures::setFolder(bench_support::repositoryRoot() + "/Resources/icons");
    ctree_test::FakeHost host(source);
    show(host.tree.get());
    QTreeView view;
    view.setHeaderHidden(true);
    QStandardItemModel model;
    view.setModel(&model);
    show(&view);
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    show(&tree);
    // The bare views show the pictures of our rows: the same icons, from
    // the manager's own strip.
    const Icons icons{*host.manager.imageIcon(ChannelsTreeCtrlManager::kImageRoot),
                      *host.manager.imageIcon(ChannelsTreeCtrlManager::kImageOpenFolder),
                      *host.manager.imageIcon(ChannelsTreeCtrlManager::kImageUnchecked)};
    double oursMs = 0, viewMs = 0, widgetMs = 0;
    double oursCpu = 0, viewCpu = 0, widgetCpu = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        double cpu = threadCpuMs();
        clock.start();
        rebuildOurs(host);
        oursMs += clock.nsecsElapsed() / 1e6;
        oursCpu += threadCpuMs() - cpu;
        if (host.manager.countChannelInstances() != kFolders * kPerFolder) state.SkipWithError("channels missing");

        cpu = threadCpuMs();
        clock.start();
        fillTreeView(view, model, icons);
        viewMs += clock.nsecsElapsed() / 1e6;
        viewCpu += threadCpuMs() - cpu;

        cpu = threadCpuMs();
        clock.start();
        fillTreeWidget(tree, icons);
        widgetMs += clock.nsecsElapsed() / 1e6;
        widgetCpu += threadCpuMs() - cpu;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rebuild_ms"] = oursMs / n;
    state.counters["bare_treeview_ms"] = viewMs / n;
    state.counters["bare_treewidget_ms"] = widgetMs / n;
    state.counters["rebuild_over_treeview"] = oursMs / viewMs;
    state.counters["rebuild_over_treewidget"] = oursMs / widgetMs;
    state.counters["cpu_rebuild_over_treeview"] = oursCpu / viewCpu;
    state.counters["cpu_rebuild_over_treewidget"] = oursCpu / widgetCpu;
}
BENCHMARK(BM_RebuildOf5000ChannelsIn500Folders)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
