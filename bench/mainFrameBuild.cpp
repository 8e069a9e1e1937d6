// The main frame built and shown offscreen with 1,000 channels in the
// channel manager (five of them favourites, so the Favorites menu looks
// them up), every menu prepared once as it would be when opened, and one
// tick; against a bare QMainWindow with the same number of menus, menu
// items, tool bars and docks, built and shown in the same iteration.
// Counters: milliseconds of each and their ratio (goal: the frame within
// 1 s).

#include "channels/channelManager.h"
#include "config/store.h"
#include "options/globalOptions.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/programPictures.h"
#include "tools/fileSystem.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// A home of the run's own, so nothing reaches the user's profile.
std::string& scratch() {
    static std::string root = [] {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/rivno-mainFrameBuild-XXXXXX";
        std::string dir = mkdtemp(pattern);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        return dir;
    }();
    return root;
}

// Creates the application once and keeps it for the whole process. The environment is prepared
// first, because Qt reads the platform choice while the application is constructed. The statics
// matter too: QApplication keeps a reference to argc and needs argv for as long as it lives.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_mainFrameBuild";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        // Called for its side effect: the home variables must point at the scratch directory
        // before Qt or the program looks them up.
        scratch();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The program's own pictures, from the source tree's resources.
        const char* source = std::getenv("RIVNO_SOURCE_DIR");
        // An unset or empty variable falls back to the directory above this source file's own:
        // /src/bench/mainFrameBuild.cpp gives /src, hence /src/Resources/icons. A relative
        // __FILE__ is resolved against the current directory.
        const std::filesystem::path root = source && *source
                                               ? std::filesystem::path(source)
                                               : std::filesystem::absolute(__FILE__).parent_path().parent_path();
        ProgramPictures::setFolder((root / "Resources/icons").string());
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// The large base keeps the last group at twelve digits: 7 gives 100000000007. The channel files
// and the favourites both take their ids from here, which is what makes them match.
std::string guidOf(int i) { return "{00000000-0000-0000-0000-" + std::to_string(100000000000LL + i) + "}"; }

// Writes the channel files, then runs a manager over them until destruction. The manager is handed
// a plain pointer to the debug store, so that member is declared before it and outlives it.
struct Channels {
    tools::DirPath folder{scratch() + "/Channels/"};
    tools::DirPath logs{scratch() + "/Logs/"};
    config::MemoryStore debug{"debug.ini"};
    std::unique_ptr<channels::ChannelManager> manager;

    explicit Channels(int count) {
        tools::createDirectory(folder);
        tools::createDirectory(logs);
        for (int i = 0; i < count; ++i) {
            // The stream closes at the end of each pass, so every file is complete on disk before
            // loadChannels runs.
            std::ofstream out(folder.str() + "feed" + std::to_string(i) + ".channel");
            // For i = 7 this writes feed7.channel with local id 1007 and a feed host of
            // feeds7.example.test.
            out << "[Config]\nLocalChannelId=" << 1000 + i << "\nChannelGuid=" << guidOf(i)
                << "\nRssChannelUrl=http://feeds" << i << ".example.test/rss.xml\nPreferredDisplayName=Feed number "
                << i << "\n[Settings]\nAutoUpdateInterval=60\nChannelFolder-1=ROOT\n";
        }
        manager = std::make_unique<channels::ChannelManager>(folder, logs, nullptr);
        manager->setDebugStore(&debug);
        manager->loadChannels();
        manager->setState(channels::ChannelManager::STARTING);
        manager->setState(channels::ChannelManager::ACTIVE);
    }
    ~Channels() {
        // The order matters: the manager is stopped and destroyed before the directory it was
        // given disappears.
        manager->stop(1, nullptr);
        manager.reset();
        // The run's home, which the program's own delete rightly refuses.
        std::filesystem::remove_all(scratch());
    }
};

// The bare window: as many menus and items, bars and docks as the frame.
struct Shape {
    // One entry per top-level menu. Separators count as items, and a submenu counts as one.
    std::vector<int> itemsPerMenu;
    int toolBars = 0;
    // An average over the bars, not the count of a particular one.
    int buttonsPerBar = 0;
    int docks = 0;
};

// Counts what the real frame holds so that bareWindow can imitate it. findChildren searches the
// whole object tree, so nested tool bars and docks are included.
Shape shapeOf(CMainFrame& frame) {
    Shape shape;
    for (QAction* top : frame.appMenuBar()->actions())
        if (top->menu()) shape.itemsPerMenu.push_back(static_cast<int>(top->menu()->actions().size()));
    const auto bars = frame.findChildren<QToolBar*>();
    shape.toolBars = static_cast<int>(bars.size());
    int buttons = 0;
    for (QToolBar* bar : bars) buttons += static_cast<int>(bar->actions().size());
    // Integer division drops the remainder: 20 buttons on 3 bars become 6 each, 18 in all. Without
    // bars the result is 0 and nothing is divided.
    shape.buttonsPerBar = shape.toolBars ? buttons / shape.toolBars : 0;
    shape.docks = static_cast<int>(frame.findChildren<QDockWidget*>().size());
    return shape;
}

// Everything added here is owned by the local window and goes with it on return.
void bareWindow(const Shape& shape) {
    QMainWindow window;
    for (size_t m = 0; m < shape.itemsPerMenu.size(); ++m) {
        QMenu* menu = window.menuBar()->addMenu(QStringLiteral("Menu %1").arg(m));
        for (int i = 0; i < shape.itemsPerMenu[m]; ++i) menu->addAction(QStringLiteral("Item %1").arg(i));
        // Nothing is connected to this signal here; it mirrors the emission made for the frame's
        // menus.
        emit menu->aboutToShow();
    }
    for (int b = 0; b < shape.toolBars; ++b) {
        QToolBar* bar = window.addToolBar(QStringLiteral("Bar %1").arg(b));
        for (int i = 0; i < shape.buttonsPerBar; ++i) bar->addAction(QStringLiteral("Button %1").arg(i));
    }
    for (int d = 0; d < shape.docks; ++d) {
        auto* dock = new QDockWidget(QStringLiteral("Dock %1").arg(d), &window);
        dock->setWidget(new QLabel(QStringLiteral("pane"), dock));
        // Docks alternate between the sides, starting on the left.
        window.addDockWidget(d % 2 ? Qt::RightDockWidgetArea : Qt::LeftDockWidgetArea, dock);
    }
    window.statusBar()->showMessage(QStringLiteral("ready"));
    window.resize(1024, 768);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
}

// The channels, options and favourites are set up once, outside the loop, and outlive each frame
// that points to them. Only the frame and the bare window are rebuilt per iteration.
void BM_MainFrameWith1000Channels(benchmark::State& state) {
    app();
    Channels channels(static_cast<int>(state.range(0)));
    config::MemoryStore store("config.ini");
    options::GlobalOptionsEnvironment env;
    env.userStore = &store;
    env.installDir = tools::DirPath(scratch() + "/");
    env.channelFiles = [] { return std::vector<tools::FilePath>(); };
    options::GlobalOptions globalOptions(env);
    // All five indices lie below 1000, so each favourite has a channel file. A smaller benchmark
    // argument would leave some without one.
    for (int i : {1, 100, 200, 500, 999}) globalOptions.channelFavorites().addFavorite(guidOf(i));

    Shape shape;
    double frameMs = 0, bareMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        // Started before the constructor, so building, wiring, showing, menu preparation and the
        // tick all count.
        clock.start();
        {
            CMainFrame frame("Rivno", nullptr);
            MainFrameServices services;
            services.options = &globalOptions;
            services.channelManager = [&channels] { return channels.manager.get(); };
            services.installDir = scratch() + "/";
            frame.setServices(std::move(services));
            frame.show();
            (void)QTest::qWaitForWindowExposed(&frame);
            // Emitting the signal runs whatever the frame connected to it without opening a popup.
            for (QAction* top : frame.appMenuBar()->actions())
                if (top->menu()) emit top->menu()->aboutToShow();
            frame.tick();
            frameMs += clock.nsecsElapsed() / 1e6;
            // This pauses the library's timing only; the frame's own figure has already been read.
            state.PauseTiming();
            // Taken after the menus were prepared, so items added by their handlers are counted.
            // The first iteration's result serves the later ones.
            if (shape.itemsPerMenu.empty()) shape = shapeOf(frame);
            state.ResumeTiming();
        }
        // Restarting drops the time spent on counting and on destroying the frame, so neither
        // reaches the bare figure.
        clock.start();
        bareWindow(shape);
        bareMs += clock.nsecsElapsed() / 1e6;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = frameMs / n;
    state.counters["bare_window_ms"] = bareMs / n;
    state.counters["frame_over_bare"] = frameMs / bareMs;
}
// The argument is the channel count, read back through state.range(0).
BENCHMARK(BM_MainFrameWith1000Channels)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
