#pragma once
// What the benchmarks of the running desktop program share: a home of their
// own (HOME and the XDG folders point into it, a free port for the local
// interface, no blackout, the start-up downloads sent to a closed port;
// RIVNO_BENCH_KEEP=<folder> keeps it after the run),
// the desktop program started in this process exactly as its main starts it
// (on the X server of xvfb-run), with a person of the driven scenarios
// (person.h) doing what the benchmark wrote down; the resident sizes of
// this process and of its page engine's helper processes; and the anchor of
// the memory figures, a bare Qt program (a main window, a dock with a tree
// of 1,001 rows and a QWebEngineView showing a small page) run as a process
// of its own, since a page engine starts once a process.
//
// The program starts through the driven scenarios' own start
// (desktopRun.h), so that a benchmark sees what a person's run does.

#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "options/upgradeKeys.h"
#include "programs/rivno/tests/driven/desktopRun.h"
#include "programs/rivno/tests/driven/person.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/tempDir.h"
#include "tools/path.h"

#include "loopbackPort.h"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <QWebEngineView>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

// The switch that makes a run of the benchmark the bare anchor.
inline constexpr const char* kBareAnchorSwitch = "--bare-anchor";

// Chromium will not run as root with its sandbox on.
inline void allowPageEngineAsRoot() {
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

// Resident size of a process in MB (VmRSS), 0 when it has gone.
inline double residentMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The page engine's helper processes below this one (their names begin
// with "QtWebEngine"), and their resident sizes added up, in MB.
inline double pageEngineHelpersMb(int* count = nullptr) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
    std::vector<std::pair<pid_t, std::string>> names;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            std::ifstream in(std::string("/proc/") + entry->d_name + "/status");
            std::string name;
            pid_t parent = 0;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
                if (line.rfind("PPid:", 0) == 0) parent = static_cast<pid_t>(std::atoi(line.c_str() + 5));
            }
            parents.emplace_back(pid, parent);
            names.emplace_back(pid, name);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> below{::getpid()};
    for (size_t at = 0; at < below.size(); ++at)
        for (const auto& [pid, parent] : parents)
            if (parent == below[at]) below.push_back(pid);
    double mb = 0;
    int n = 0;
    for (size_t i = 1; i < below.size(); ++i)
        for (const auto& [pid, name] : names)
            if (pid == below[i] && name.rfind("QtWebEngine", 0) == 0) {
                mb += residentMb(pid);
                ++n;
            }
    if (count) *count = n;
    return mb;
}

struct Memory {
    double ownMb = 0;      // this process
    double helpersMb = 0;  // its page engine's helpers
    int helpers = 0;
};

inline Memory memoryNow() {
    Memory m;
    m.ownMb = residentMb(::getpid());
    m.helpersMb = pageEngineHelpersMb(&m.helpers);
    return m;
}

// The bare anchor, run as this benchmark with the switch: its figures on
// standard output as "anchor <own MB> <helpers MB> <helpers>", 3 s after
// its page is shown. Given a number of rounds after the switch, it then
// makes that many more views beside the first one, each a view of its own
// showing a small page, shown for 500 ms and destroyed, as a channel
// window's view is, and prints "round <n> <own MB> <helpers MB> <helpers>"
// 3 s after each: what Qt itself keeps of a view made and destroyed.
inline int runBareAnchor(int argc, char** argv) {
    allowPageEngineAsRoot();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 0;
    QApplication application(argc, argv);
    QMainWindow window;
    auto* dock = new QDockWidget(QStringLiteral("My Channels"), &window);
    auto* tree = new QTreeWidget(dock);
    tree->setHeaderHidden(true);
    auto* root = new QTreeWidgetItem(tree, QStringList(QStringLiteral("My Channels")));
    for (int n = 0; n < 1000; ++n) new QTreeWidgetItem(root, QStringList(QStringLiteral("Channel %1").arg(n)));
    root->setExpanded(true);
    dock->setWidget(tree);
    window.addDockWidget(Qt::LeftDockWidgetArea, dock);
    auto* view = new QWebEngineView(&window);
    window.setCentralWidget(view);
    window.resize(1200, 900);
    window.show();
    QElapsedTimer clock;
    // Until the view has loaded and then for the milliseconds given;
    // false when it did not load within a minute.
    auto showsFor = [&clock](QWebEngineView* shown, int milliseconds) {
        bool loaded = false;
        QObject::connect(shown, &QWebEngineView::loadFinished, shown, [&loaded](bool) { loaded = true; });
        shown->setHtml(QStringLiteral("<html><body><h1>Rivno</h1><p>A small page.</p></body></html>"));
        clock.start();
        while ((!loaded || clock.elapsed() < milliseconds) && clock.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            if (!loaded) clock.restart();
        }
        return loaded;
    };
    auto pause = [&clock](int milliseconds) {
        clock.start();
        while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    if (!showsFor(view, 3000)) return 1;
    Memory m = memoryNow();
    std::printf("anchor %.1f %.1f %d\n", m.ownMb, m.helpersMb, m.helpers);
    std::fflush(stdout);
    for (int round = 1; round <= rounds; ++round) {
        auto* made = new QWebEngineView();
        made->resize(900, 700);
        made->show();
        const bool loaded = showsFor(made, 500);
        delete made;
        if (!loaded) return 1;
        pause(3000);
        m = memoryNow();
        std::printf("round %d %.1f %.1f %d\n", round, m.ownMb, m.helpersMb, m.helpers);
        std::fflush(stdout);
    }
    return 0;
}

// Runs this program again with the arguments, its standard output to the
// file, and waits for it; false when it did not start.
inline bool runSelf(std::vector<std::string> arguments, const std::string& output, int& status) {
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::vector<char*> argv{self.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    ::waitpid(pid, &status, 0);
    return true;
}

// Runs the bare anchor as a process of its own, with the rounds of views
// given (their figures in viewRounds); false when it failed.
inline bool measureBareAnchor(Memory& out, int rounds = 0, std::vector<Memory>* viewRounds = nullptr) {
    testing_support::TempDir dir;
    const std::string output = dir.path() + "/anchor.txt";
    int status = 0;
    if (!runSelf({kBareAnchorSwitch, std::to_string(rounds)}, output, status)) return false;
    std::ifstream in(output);
    std::string word;
    in >> word >> out.ownMb >> out.helpersMb >> out.helpers;
    if (word != "anchor") return false;
    for (int round = 1; round <= rounds; ++round) {
        int n = 0;
        Memory m;
        if (!(in >> word >> n >> m.ownMb >> m.helpersMb >> m.helpers) || word != "round" || n != round) return false;
        if (viewRounds) viewRounds->push_back(m);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The home of the program's run: a profile that has started with this
// version before, and the channel files written with channel().
class DesktopHome {
public:
    explicit DesktopHome(const std::string& debugIni = std::string()) : port_(freePort()) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_.path() + "/cfg/rivno/Channels");
        fs::create_directories(dir_.path() + "/data/rivno");
        fs::create_directories(dir_.path() + "/run");
        ::chmod((dir_.path() + "/run").c_str(), 0700);
        const std::string configIni = dir_.path() + "/cfg/rivno/config.ini";
        std::ofstream config(configIni);
        config << "[System]\nVersion=3.4.1\n[Global Options]\nBlackoutTimes=\nAppServerPortNo=" << port_
               << "\n[Config]\n";
        for (const char* key : {"ChannelPackIndexUrl", "SmartSubscribesUrl", "UserToolsUrl", "ReleaseInfoUrl"})
            config << key << "=http://127.0.0.1:9/" << key << "\n";
        config.close();
        options::markAutoUpgradesDone(tools::FilePath(configIni), true);
        if (!debugIni.empty()) std::ofstream(dir_.path() + "/data/rivno/debug.ini") << debugIni;
    }

    // Channel file <file>.channel with its feed's URL, and the name the
    // tree shows when given.
    void channel(const std::string& file, const std::string& feedUrl, const std::string& name = std::string()) const {
        std::ofstream out(dir_.path() + "/cfg/rivno/Channels/" + file + ".channel");
        out << "[Config]\nRssChannelUrl=" << feedUrl << "\n";
        if (!name.empty()) out << "PreferredDisplayName=" << name << "\n";
    }

    // RIVNO_BENCH_KEEP=<folder> keeps the home there (its logs, its
    // profile) after the run.
    ~DesktopHome() {
        const char* keep = std::getenv("RIVNO_BENCH_KEEP");
        if (!keep || !*keep) return;
        std::error_code ec;
        std::filesystem::remove_all(keep, ec);
        std::filesystem::copy(dir_.path(), keep, std::filesystem::copy_options::recursive, ec);
    }
    DesktopHome(const DesktopHome&) = delete;
    DesktopHome& operator=(const DesktopHome&) = delete;

    const std::string& path() const { return dir_.path(); }
    int port() const { return port_; }

    // This process's user folders from now on: the home's.
    void enter() const {
        ::setenv("HOME", dir_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_.path() + "/cfg").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_.path() + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir_.path() + "/cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir_.path() + "/run").c_str(), 1);
    }

private:
    testing_support::TempDir dir_;
    int port_;
};

// The program's Resources beside this benchmark, as beside the program.
inline void provideResources() {
    namespace fs = std::filesystem;
    const fs::path exeDir = fs::canonical("/proc/self/exe").parent_path();
    std::error_code ignored;
    if (!fs::exists(exeDir / "Resources") && fs::exists(exeDir.parent_path() / "Resources"))
        fs::create_directory_symlink(exeDir.parent_path() / "Resources", exeDir / "Resources", ignored);
}

// Runs the desktop program on the home, in this process, with the person
// beginning once its main window is up; the program's exit code.
inline int runDesktop(const DesktopHome& home, driven::Person& person) {
    allowPageEngineAsRoot();
    provideResources();
    home.enter();
    return driven::runDesktopWithPerson(person, {});
}

// Counts the ends of channel updates from the moment it is attached to the
// running program's channel manager, until the program's message loop ends:
// a person who gave up ends the session without the step that detaches, and
// the manager is gone (or left to a thread that did not stop) once the run
// returns, so nothing may reach it from here after that.
class UpdateCounter : public channels::EventListener {
public:
    UpdateCounter() : channels::EventListener("bench update counter") {}
    ~UpdateCounter() override { detach(); }
    // False while the program has no channel manager yet.
    bool attach() {
        if (manager_) return true;
        manager_ = feedEngine::FeedEngine::instance().getChannelManager();
        if (!manager_) return false;
        manager_->addHandler(this);
        quitting_ =
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] { detach(); });
        return true;
    }
    void detach() {
        QObject::disconnect(quitting_);
        // Only the manager the engine still runs is told.
        if (manager_ && manager_ == feedEngine::FeedEngine::instance().getChannelManager())
            manager_->removeHandler(this);
        manager_ = nullptr;
    }
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent&) override {
        ended_.fetch_add(1);
        lastEnd_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    int ended() const { return ended_.load(); }
    // Seconds since the last end (since the start when none came).
    double quietSeconds() const {
        const auto last = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastEnd_.load()));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
    }

private:
    channels::ChannelManager* manager_ = nullptr;
    QMetaObject::Connection quitting_;
    std::atomic<int> ended_{0};
    std::atomic<std::chrono::steady_clock::rep> lastEnd_{std::chrono::steady_clock::now().time_since_epoch().count()};
};

// The completed summary page of a channel window, timed from start():
// the window's view is found and followed on a timer of 1 ms, so that the
// end is the page view's own signal and not the person's next look.
class SummaryPageWatch {
public:
    SummaryPageWatch() {
        poll_.setInterval(1);
        QObject::connect(&poll_, &QTimer::timeout, [this] { follow(); });
    }
    void start(QMainWindow* window, std::string title) {
        window_ = window;
        title_ = std::move(title);
        view_ = nullptr;
        QObject::disconnect(connection_);
        shownMs_ = -1;
        url_.clear();
        seen_.clear();
        clock_.start();
        poll_.start();
    }
    bool shown() const { return shownMs_ >= 0; }
    double milliseconds() const { return shownMs_; }
    const std::string& url() const { return url_; }
    // What the watch saw since its start: the view found, each load that
    // ended (its time, whether it loaded, its address); for a page that
    // never showed.
    std::string seen() const {
        std::string text = seen_;
        if (text.empty()) {
            // Which windows there were instead, by their titles.
            text = "no page view found in a window titled \"" + title_ + "\"; channel windows open:";
            if (window_)
                for (CChannelMdiChildWnd* w : window_->findChildren<CChannelMdiChildWnd*>())
                    text += " \"" + w->getTitle() + "\"" + (w->summaryView() ? "" : " (no summary view)");
        }
        if (!view_ && !seen_.empty()) text += "; the view has gone";
        return text;
    }

private:
    void follow() {
        if (view_) return;
        CChannelMdiChildWnd* window = reading::channelWindow(window_, title_);
        auto* view = window ? window->findChild<QWebEngineView*>() : nullptr;
        if (!view) return;
        view_ = view;
        poll_.stop();
        char at[64];
        std::snprintf(at, sizeof at, "view found at %.0f ms (showing <%s>)", static_cast<double>(clock_.elapsed()),
                      view->url().toString().toStdString().c_str());
        seen_ = at;
        connection_ = QObject::connect(view, &QWebEngineView::loadFinished, view, [this](bool ok) {
            const std::string url = view_ ? view_->url().toString().toStdString() : std::string();
            char line[64];
            std::snprintf(line, sizeof line, "; at %.0f ms %s <", static_cast<double>(clock_.elapsed()),
                          ok ? "loaded" : "failed");
            seen_ += line + url + ">";
            if (!ok || shownMs_ >= 0 || url.find("/channels/get?") == std::string::npos) return;
            shownMs_ = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
            url_ = url;
        });
    }

    QPointer<QMainWindow> window_;
    std::string title_;
    QPointer<QWebEngineView> view_;
    QMetaObject::Connection connection_;
    QElapsedTimer clock_;
    QTimer poll_;
    double shownMs_ = -1;
    std::string url_;
    std::string seen_;
};

// The person double-clicks the channel's row in My Channels, as one opening
// it does (the row is clicked first, as a hand does), and waits for its
// window's summary page; watch times it from the first press.
inline driven::Person& opensChannel(driven::Person& person, const std::string& name, SummaryPageWatch& watch) {
    person.waitsFor("double-clicks " + name + " in My Channels", [&person, &watch, name] {
        QAbstractItemView* tree = reading::myChannels(person.mainWindow());
        if (!tree || !tree->isVisible()) return false;
        const QPoint at = driven::rowCentre(tree, QString::fromStdString(name));
        if (at.x() < 0) return false;
        watch.start(person.mainWindow(), name);
        QWidget* port = tree->viewport();
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(port, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at);
        return true;
    });
    return person.waitsFor(name + "'s window shows its summary page", [&watch] { return watch.shown(); },
                           std::chrono::seconds(120));
}

// The person closes every channel window through Window > Close all and
// waits for them to go.
inline driven::Person& closesChannelWindows(driven::Person& person) {
    person.choosesCommand(32848);
    return person.waitsFor("the channel windows have gone",
                           [&person] { return reading::channelWindowCount(person.mainWindow()) == 0; });
}

}  // namespace bench_support
