// Filling the report list with 100,000 rows and the tree with 10,000
// nodes (100 folders of 99 items), each shown and painted once, then
// scrolled to the middle and painted again, against a bare
// QStandardItemModel in a QTreeView filled with the same texts in the
// same iteration. Counters: milliseconds of each and their ratio.

#include "pellard/widgets/appListCtrl.h"
#include "pellard/widgets/appTreeCtrl.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times this program's list and tree widgets against plain Qt views holding the same texts. In
// every iteration each contender gets its own block: the widget is built, the clock started, the
// texts made and inserted, showAndScroll run and the clock read before the block ends. Building
// and destroying the widgets therefore stays out of the counters, though the library's own time
// covers it. Qt needs its application object before the first widget, so each benchmark calls
// app() first; that object is created once and kept until the process ends.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_listTreeFill";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

constexpr int kRows = 100000;
constexpr int kFolders = 100;
constexpr int kLeaves = 99;

// Shown, painted, scrolled half way and painted again.
void showAndScroll(QAbstractItemView* view) {
    // The same fixed size for both contenders keeps the painted area equal.
    view->resize(600, 400);
    view->show();
    // repaint() paints before it returns. update() would only queue the work, and no event loop
    // runs here to deliver it.
    view->viewport()->repaint();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    view->viewport()->repaint();
}

void BM_ListOf100000Rows(benchmark::State& state) {
    app();
    double oursMs = 0, bareMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        {
            CAppListCtrl list(nullptr, 1);
            list.rows().setColumns({QStringLiteral("Title"), QStringLiteral("Address")});
            // The texts are made inside the timed part in both blocks, so each side pays for the
            // same 200,000 strings.
            clock.start();
            std::vector<AppListModel::Row> rows;
            rows.reserve(kRows);
            for (int i = 0; i < kRows; ++i)
                rows.push_back(
                    {{QStringLiteral("Item %1").arg(i), QStringLiteral("https://example.org/%1").arg(i)}, i});
            // All rows go over in one call, whereas the bare model below is filled row by row and
            // notifies its view each time.
            list.rows().appendRows(std::move(rows));
            showAndScroll(&list);
            oursMs += clock.nsecsElapsed() / 1e6;
        }
        {
            QTreeView view;
            view.setRootIsDecorated(false);
            view.setUniformRowHeights(true);
            QStandardItemModel model(0, 2);
            // Attached before filling, so the view follows every insertion. setModel takes no
            // ownership; both objects are locals of this block.
            view.setModel(&model);
            clock.start();
            for (int i = 0; i < kRows; ++i)
                model.appendRow({new QStandardItem(QStringLiteral("Item %1").arg(i)),
                                 new QStandardItem(QStringLiteral("https://example.org/%1").arg(i))});
            showAndScroll(&view);
            bareMs += clock.nsecsElapsed() / 1e6;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["list_ms"] = oursMs / n;
    state.counters["bare_model_ms"] = bareMs / n;
    // A ratio of totals, not a mean of ratios: 300 ms against 200 ms gives 1.5, and above 1 means
    // the bare view was faster.
    state.counters["list_over_bare"] = oursMs / bareMs;
}
BENCHMARK(BM_ListOf100000Rows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TreeOf10000Nodes(benchmark::State& state) {
    app();
    double oursMs = 0, bareMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        {
            CAppTreeCtrl tree;
            tree.setImageList(nullptr, 0, 1);
            clock.start();
            for (int f = 0; f < kFolders; ++f) {
                QTreeWidgetItem* folder = tree.insertItem("Folder " + std::to_string(f), nullptr, 0);
                for (int i = 0; i < kLeaves; ++i) tree.insertItem("Channel " + std::to_string(i), folder, 2, i);
                // Only expanded folders add their leaves to the scroll range; collapsed, the tree
                // would scroll over 100 rows instead of 10,000.
                folder->setExpanded(true);
            }
            showAndScroll(&tree);
            oursMs += clock.nsecsElapsed() / 1e6;
        }
        {
            QTreeView view;
            view.setHeaderHidden(true);
            view.setUniformRowHeights(true);
            QStandardItemModel model;
            view.setModel(&model);
            clock.start();
            for (int f = 0; f < kFolders; ++f) {
                auto* folder = new QStandardItem(QString::fromStdString("Folder " + std::to_string(f)));
                // The folder joins the model before its leaves do, and index() below is valid only
                // for an item that belongs to a model.
                model.appendRow(folder);
                for (int i = 0; i < kLeaves; ++i)
                    folder->appendRow(new QStandardItem(QString::fromStdString("Channel " + std::to_string(i))));
                view.setExpanded(folder->index(), true);
            }
            showAndScroll(&view);
            bareMs += clock.nsecsElapsed() / 1e6;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tree_ms"] = oursMs / n;
    state.counters["bare_model_ms"] = bareMs / n;
    state.counters["tree_over_bare"] = oursMs / bareMs;
}
BENCHMARK(BM_TreeOf10000Nodes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
