// What opening and closing a channel window of 10,000 items leaves behind
// in the running desktop program: the real program (started in this
// process as its main starts it, see desktopSession.h) on a profile with
// the 10,000-item channel of bench/tenThousandItemChannel.h, updated by
// the start. A person double-clicks the channel in My Channels, waits for
// its summary page, closes it through Window > Close all, and does so a
// first time to warm up and then five times more; 3 s after each close the
// process's resident size, its anonymous memory (all of it, and the part
// outside malloc's heap), malloc's bytes in use and the live page objects
// (views, pages, profiles, channel windows) are taken. With
// RIVNO_BENCH_UPDATE=1 the channel is updated after each close as well
// (its feed changes every round), as a day of reading does.
//
// The anchor, in the same run: a bare Qt program (a process of its own,
// since a page engine starts once a process) with a main window and an MDI
// area, which opens an MDI child holding a QWebEngineView on the same
// page (the window's page as the local interface gave it, served by a
// loopback server of its own), closes it, and measures the same way, as
// many times. Goal: growth at most 10 MB over the five measured cycles;
// the ratio against the anchor's growth is printed.
//
// Under xvfb-run, for example
//   xvfb-run -a -s '-screen 0 1280x1024x24' build/bench/bench/bench_channelWindowMemory
// RIVNO_BENCH_CYCLES=<n> for another number of measured cycles;
// RIVNO_BENCH_MAPPINGS=1 lists after each close the anonymous mappings, the
// mapped files and malloc's arenas that came or grew; RIVNO_BENCH_FILEMAPS=1
// each mapping of a database file; RIVNO_BENCH_TRIM=1 calls malloc_trim
// before each sample (to tell free memory malloc keeps from memory in use).
//
// The growth is given as the resident size and apart: the mapped files'
// pages (the databases read through their maps, each map of a file
// counting its pages again; the system's file cache, which it takes back
// when it needs the room) and the anonymous memory the program holds
// itself, against the anchor's.

#include "desktopSession.h"
#include "pageLoads.h"
#include "tenThousandItemChannel.h"
#include "testing/loopbackHttpServer.h"

#include <benchmark/benchmark.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kLarge = "Ten thousand items";
constexpr const char* kMdiAnchorSwitch = "--bare-mdi-anchor";

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

struct Sample {
    double rssMb = 0;
    double anonMb = 0;         // Anonymous of smaps_rollup
    double anonOutsideMb = 0;  // anonymous mappings other than [heap]
    double heapInUseMb = 0;    // malloc's bytes handed out
    double heapHeldMb = 0;     // what malloc holds from the system, in all its arenas
    double fileMb = 0;         // resident pages of mapped files (the databases among them)
    double helpersMb = 0;
    double cpuSeconds = 0;  // this process's, since its start
    long views = 0, pages = 0, profiles = 0, windows = 0, threads = 0;
    // Anonymous kB of each anonymous mapping outside the heap, by its start.
    std::map<std::string, std::pair<double, double>> mappings;  // start -> (size MB, anonymous MB)
    std::map<std::string, std::pair<int, double>> files;        // file -> (mappings, resident MB)
    std::vector<std::pair<double, double>> arenas;              // malloc's arenas: (held MB, free MB)
};

double kbField(const std::string& line) { return std::atof(line.c_str() + line.find(':') + 1) / 1024.0; }

// Anonymous memory of this process: all of it, and the part in mappings
// without a file that are not malloc's heap (the page engine's own
// allocator, thread stacks, mapped large blocks).
void readAnonymous(Sample& s) {
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Anonymous:", 0) == 0) s.anonMb = kbField(line);
        if (line.rfind("Rss:", 0) == 0) s.fileMb += kbField(line);
    }
    s.fileMb -= s.anonMb;
    std::ifstream smaps("/proc/self/smaps");
    bool anonymous = false;
    std::string current, file;
    double size = 0;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16 &&
            line.find(':') > line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, name;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields, name);
            const size_t start = name.find_first_not_of(' ');
            name = start == std::string::npos ? std::string() : name.substr(start);
            anonymous = inode == "0" && name != "[heap]" && name.rfind("[v", 0) != 0 && name.rfind('/', 0) != 0;
            file = inode != "0" ? name : std::string();
            if (!file.empty()) ++s.files[file].first;
            current = range.substr(0, range.find('-'));
            size = static_cast<double>(std::stoull(range.substr(range.find('-') + 1), nullptr, 16) -
                                       std::stoull(current, nullptr, 16)) /
                   1048576.0;
        } else if (!file.empty() && line.rfind("Rss:", 0) == 0) {
            s.files[file].second += kbField(line);
            if (std::getenv("RIVNO_BENCH_FILEMAPS") && file.find(".db") != std::string::npos) {
                std::error_code gone;
                const auto bytes = std::filesystem::file_size(file, gone);
                std::fprintf(stderr, "      map %s of %s: %.1f MB resident, %.1f MB mapped, file %.1f MB\n",
                             current.c_str(), file.c_str(), kbField(line), size,
                             gone ? 0.0 : static_cast<double>(bytes) / 1048576.0);
            }
        } else if (anonymous && line.rfind("Anonymous:", 0) == 0) {
            s.anonOutsideMb += kbField(line);
            if (kbField(line) > 0) s.mappings[current] = {size, kbField(line)};
        }
    }
}

// Each malloc arena's bytes held from the system and free within them, as
// malloc_info tells them.
void readArenas(Sample& s) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out) return;
    ::malloc_info(0, out);
    std::fclose(out);
    std::istringstream in(std::string(text, size));
    std::free(text);
    double held = 0, free = 0;
    bool inHeap = false;
    auto attribute = [](const std::string& line, const char* name) {
        const size_t at = line.find(name);
        return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + std::strlen(name)) / 1048576.0;
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("<heap nr=", 0) == 0) {
            inHeap = true;
            held = free = 0;
        } else if (inHeap && line.find("<total type=") != std::string::npos) {
            free += attribute(line, "size=\"");
        } else if (inHeap && line.find("<system type=\"current\"") != std::string::npos) {
            held = attribute(line, "size=\"");
        } else if (line.rfind("</heap>", 0) == 0) {
            inHeap = false;
            s.arenas.emplace_back(held, free);
            s.heapHeldMb += held;
        }
    }
}

// The page objects still alive: the views among the widgets, the pages and
// profiles below the application and the widgets.
void countObjects(Sample& s) {
    const QWidgetList widgets = QApplication::allWidgets();
    QSet<QObject*> pages, profiles;
    for (QObject* p : qApp->findChildren<QWebEnginePage*>()) pages.insert(p);
    for (QObject* p : qApp->findChildren<QWebEngineProfile*>()) profiles.insert(p);
    for (QWidget* w : widgets) {
        if (qobject_cast<QWebEngineView*>(w)) ++s.views;
        if (w->inherits("CChannelMdiChildWnd")) ++s.windows;
        if (!w->parent())
            for (QObject* p : w->findChildren<QWebEnginePage*>()) pages.insert(p);
    }
    s.pages = pages.size();
    s.profiles = profiles.size();
}

Sample sampleNow() {
    Sample s;
    const bench_support::Memory m = bench_support::memoryNow();
    s.rssMb = m.ownMb;
    s.helpersMb = m.helpersMb;
    readAnonymous(s);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
    readArenas(s);
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    s.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const struct mallinfo2 heap = ::mallinfo2();
    s.heapInUseMb = static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0;
    countObjects(s);
    return s;
}

std::string describe(const Sample& s) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "rss %6.1f  files %6.1f  anon %6.1f (outside the heap %6.1f)  heap in use %6.1f of %6.1f in %zu "
                  "arenas  helpers %6.1f MB  views %ld pages %ld profiles %ld windows %ld threads %ld",
                  s.rssMb, s.fileMb, s.anonMb, s.anonOutsideMb, s.heapInUseMb, s.heapHeldMb, s.arenas.size(),
                  s.helpersMb, s.views, s.pages, s.profiles, s.windows, s.threads);
    return text;
}

// The anonymous mappings that came or grew by more than 256 kB since the
// sample before: where the growth lies (a thread's stack, a malloc arena of
// 64 MB, the page engine's own 2 MB pieces).
void printGrownMappings(const Sample& before, const Sample& after) {
    for (const auto& [start, now] : after.mappings) {
        const auto was = before.mappings.find(start);
        const double grown = now.second - (was == before.mappings.end() ? 0.0 : was->second.second);
        if (grown > 0.25)
            std::fprintf(stderr, "    %s %s mapping of %.1f MB: %+.1f MB anonymous\n", start.c_str(),
                         was == before.mappings.end() ? "new" : "grown", now.first, grown);
    }
    for (const auto& [file, now] : after.files) {
        const auto was = before.files.find(file);
        const double grown = now.second - (was == before.files.end() ? 0.0 : was->second.second);
        if (grown > 0.25)
            std::fprintf(stderr, "    %s (%d mappings, %.1f MB resident): %+.1f MB\n", file.c_str(), now.first,
                         now.second, grown);
    }
    for (size_t n = 0; n < after.arenas.size(); ++n) {
        const std::pair<double, double> was = n < before.arenas.size() ? before.arenas[n] : std::make_pair(0.0, 0.0);
        if (after.arenas[n].first - was.first > 0.25 || after.arenas[n].second - was.second > 0.25)
            std::fprintf(stderr, "    arena %zu holds %.1f MB (%+.1f), %.1f MB of it free (%+.1f)\n", n,
                         after.arenas[n].first, after.arenas[n].first - was.first, after.arenas[n].second,
                         after.arenas[n].second - was.second);
    }
}

void pause(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The bare anchor: argv[2] the page's file, argv[3] the number of cycles
// (the warm-up one included). Each sample on standard output as
// "sample <rss> <anon> <outside> <heap> <helpers>".
int runMdiAnchor(int argc, char** argv) {
    if (argc < 4) return 2;
    bench_support::allowPageEngineAsRoot();
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string body = read.str();
    const int cycles = std::atoi(argv[3]);
    testing_support::LoopbackHttpServer server([&body](const testing_support::LoopbackHttpServer::Request&) {
        return testing_support::LoopbackHttpServer::reply(
            200, "OK", body, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}});
    });
    QApplication application(argc, argv);
    QMainWindow window;
    auto* area = new QMdiArea(&window);
    window.setCentralWidget(area);
    window.resize(1200, 900);
    window.show();
    auto print = [](const Sample& s) {
        std::printf("sample %.3f %.3f %.3f %.3f %.3f %.3f\n", s.rssMb, s.anonMb, s.anonOutsideMb, s.heapInUseMb,
                    s.helpersMb, s.fileMb);
        std::fflush(stdout);
    };
    pause(3000);
    print(sampleNow());
    for (int cycle = 0; cycle < cycles; ++cycle) {
        auto* view = new QWebEngineView();
        bool loaded = false;
        QObject::connect(view, &QWebEngineView::loadFinished, view, [&loaded](bool) { loaded = true; });
        QMdiSubWindow* child = area->addSubWindow(view);
        child->setAttribute(Qt::WA_DeleteOnClose);
        child->showMaximized();
        view->load(QUrl(QString::fromStdString(server.url("/page?n=" + std::to_string(cycle)))));
        if (!bench_support::runUntil([&loaded] { return loaded; })) return 1;
        pause(500);
        area->closeAllSubWindows();
        pause(3000);
        print(sampleNow());
    }
    return 0;
}

bool runAnchor(const std::string& pageFile, int cycles, std::vector<Sample>& out) {
    testing_support::TempDir dir;
    const std::string output = dir.path() + "/anchor.txt";
    int status = 0;
    if (!bench_support::runSelf({kMdiAnchorSwitch, pageFile, std::to_string(cycles)}, output, status)) return false;
    std::ifstream in(output);
    std::string word;
    Sample s;
    while (in >> word >> s.rssMb >> s.anonMb >> s.anonOutsideMb >> s.heapInUseMb >> s.helpersMb >> s.fileMb)
        if (word == "sample") out.push_back(s);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.size() == static_cast<size_t>(cycles) + 1;
}

// The page body of an HTTP answer.
std::string bodyOf(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

void BM_ChannelWindowOpenClose(benchmark::State& state) {
    const int cycles = 1 + envInt("RIVNO_BENCH_CYCLES", 5);
    const bool update = envInt("RIVNO_BENCH_UPDATE", 0) != 0;
    for (auto _ : state) {
        auto version = std::make_shared<std::atomic<int>>(0);
        testing_support::LoopbackHttpServer large([version](const testing_support::LoopbackHttpServer::Request&) {
            std::string body = bench_support::feedBody();
            // Another title in each round: the update brings revised items.
            if (const int v = version->load()) {
                const std::string mark = "with a few words.";
                for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + 1))
                    body.replace(at, mark.size(), "with a few words, round " + std::to_string(v) + ".");
            }
            return testing_support::LoopbackHttpServer::reply(200, "OK", body,
                                                              {{"Content-Type", "application/rss+xml"}});
        });
        bench_support::DesktopHome home;
        home.channel("large", large.url("/large.xml"), kLarge);
        testing_support::TempDir dir;
        const std::string pageFile = dir.path() + "/page.html";

        driven::Person person;
        bench_support::UpdateCounter updates;
        bench_support::SummaryPageWatch page;
        std::vector<Sample> samples;
        person.waitsFor("the channel manager runs", [&] { return updates.attach(); });
        person.waitsFor(
            "the start's round ends", [&] { return updates.ended() >= 1 || updates.quietSeconds() > 60; },
            std::chrono::seconds(600));
        person.pauses(std::chrono::milliseconds(3000));
        person.does("measures", [&] {
            samples.push_back(sampleNow());
            std::fprintf(stderr, "%-16s %s\n", "before", describe(samples.back()).c_str());
        });
        for (int n = 0; n < cycles; ++n) {
            bench_support::opensChannel(person, kLarge, page);
            if (n == 0)
                person.does("keeps the page for the anchor", [&] {
                    const std::string body =
                        bodyOf(bench_support::httpGet(home.port(), bench_support::pathOf(page.url()) + "&n=0"));
                    std::ofstream(pageFile, std::ios::binary) << body;
                    std::fprintf(stderr, "the window's page: %.1f KB\n", static_cast<double>(body.size()) / 1024.0);
                });
            person.pauses(std::chrono::milliseconds(500));
            bench_support::closesChannelWindows(person);
            if (update) {
                auto target = std::make_shared<int>(0);
                person.does("updates the channel", [&, target, n] {
                    version->store(n + 1);
                    *target = updates.ended() + 1;
                    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
                    for (channels::Channel* c : manager->getChannels()) manager->requestUpdate(c, 0);
                });
                person.waitsFor(
                    "the update ends", [&, target] { return updates.ended() >= *target; }, std::chrono::seconds(300));
            }
            person.pauses(std::chrono::milliseconds(3000));
            person.does("measures", [&, n] {
                if (envInt("RIVNO_BENCH_TRIM", 0)) ::malloc_trim(0);
                samples.push_back(sampleNow());
                std::fprintf(stderr, "%-16s %s\n", (n == 0 ? "warm-up close" : "close " + std::to_string(n)).c_str(),
                             describe(samples.back()).c_str());
                if (envInt("RIVNO_BENCH_MAPPINGS", 0)) printGrownMappings(samples[samples.size() - 2], samples.back());
            });
        }
        person.does("stops counting", [&] { updates.detach(); });
        person.leaves();
        const int exitCode = bench_support::runDesktop(home, person);
        if (person.failed() || !person.finished() || exitCode != 0 ||
            samples.size() != static_cast<size_t>(cycles) + 1) {
            std::fprintf(stderr, "the person did not finish (exit code %d): %s\n", exitCode, person.failure().c_str());
            state.SkipWithError("the session did not finish");
            return;
        }
        std::vector<Sample> anchor;
        if (!runAnchor(pageFile, cycles, anchor)) {
            state.SkipWithError("the bare Qt program did not show its page");
            return;
        }
        for (size_t i = 0; i < anchor.size(); ++i)
            std::fprintf(stderr, "anchor %-9s %s\n", i == 0 ? "before" : ("close " + std::to_string(i - 1)).c_str(),
                         describe(anchor[i]).c_str());
        // The measured cycles: from the warm-up close to the last one.
        auto growth = [](const std::vector<Sample>& v, double Sample::*field) { return v.back().*field - v[1].*field; };
        const double ours = growth(samples, &Sample::rssMb), bare = growth(anchor, &Sample::rssMb);
        const double oursAnon = growth(samples, &Sample::anonMb), bareAnon = growth(anchor, &Sample::anonMb);
        // The mapped files' pages are the system's file cache seen through
        // the mappings (each mapping of a file counts them again): given
        // apart from the anonymous memory the program holds itself.
        std::fprintf(stderr,
                     "over %d cycles%s: rss %+.1f MB (mapped files %+.1f, anon %+.1f, outside the heap %+.1f, heap in "
                     "use %+.1f, helpers %+.1f; %.1f CPU-s); bare Qt program rss %+.1f MB (files %+.1f, anon %+.1f, "
                     "outside the heap %+.1f, heap %+.1f); ratio %.2f, anonymous %.2f; goal <= 10 MB\n",
                     cycles - 1, update ? " with an update each" : "", ours, growth(samples, &Sample::fileMb), oursAnon,
                     growth(samples, &Sample::anonOutsideMb), growth(samples, &Sample::heapInUseMb),
                     growth(samples, &Sample::helpersMb), growth(samples, &Sample::cpuSeconds), bare,
                     growth(anchor, &Sample::fileMb), bareAnon, growth(anchor, &Sample::anonOutsideMb),
                     growth(anchor, &Sample::heapInUseMb), bare != 0 ? ours / bare : 0.0,
                     bareAnon != 0 ? oursAnon / bareAnon : 0.0);
        state.counters["growth_mb"] = ours;
        state.counters["anchor_growth_mb"] = bare;
        state.counters["anon_growth_mb"] = oursAnon;
        state.counters["anchor_anon_growth_mb"] = bareAnon;
        state.counters["file_growth_mb"] = growth(samples, &Sample::fileMb);
        state.counters["anon_outside_heap_growth_mb"] = growth(samples, &Sample::anonOutsideMb);
        state.counters["x_growth_over_anchor"] = bare != 0 ? ours / bare : 0.0;
        state.counters["views_left"] = static_cast<double>(samples.back().views);
        state.counters["pages_left"] = static_cast<double>(samples.back().pages);
    }
}
BENCHMARK(BM_ChannelWindowOpenClose)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == kMdiAnchorSwitch) return runMdiAnchor(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
