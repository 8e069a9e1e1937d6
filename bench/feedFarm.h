#pragma once
// The feed farm of the channel update benchmarks: 1,000 RSS feeds of 50
// items on a loopback server that answers each request after 100 ms, with
// an ETag per feed and version, so that a fetch that sends back the ETag of
// the version served now gets a 304. Changing the version makes every feed
// new again (50 new items each). The including program compiles the test
// helpers' server in (testing/loopbackHttpServer.cpp).

#include "testing/loopbackHttpServer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench_support {

class FeedFarm {
    // The counters the benchmark reads and sets; in memory shared with the
    // farm's own process when it has one.
    struct Counters {
        std::atomic<int> version{1};
        std::atomic<int> answered{0};
        std::atomic<int> notModified{0};
        std::atomic<int> port{0};
    };
    Counters ownCounters_;
    Counters* counters_ = &ownCounters_;

public:
    static constexpr int kFeeds = 1000;
    static constexpr int kItems = 50;
    static constexpr int kLatencyMs = 100;

    // The feed of channel n in version v: 50 items, all new in each version.
    static std::string feed(int n, int version) {
        std::string xml;
        xml.reserve(16384);
        xml += "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Channel " + std::to_string(n) +
               "</title><link>http://example.org/" + std::to_string(n) + "</link><description>d</description>";
        for (int i = 0; i < kItems; ++i) {
            const std::string id = std::to_string(n) + "-" + std::to_string(version) + "-" + std::to_string(i);
            xml += "<item><title>Item " + id + "</title><link>http://example.org/i/" + id + "</link><guid>" + id +
                   "</guid><pubDate>Tue, 15 Dec 2026 10:00:00 GMT</pubDate><description>The text of item " + id +
                   ", long enough to look like a summary of a story.</description></item>";
        }
        return xml + "</channel></rss>";
    }

    FeedFarm() {
        makeBodies();
        server_ = std::make_unique<Server>([this](const Server::Request& request) { return answer(request); });
        acceptThread_ = newThread(threadsBeforeServer_);
    }

    // The farm in a process of its own, forked here (to be made before the
    // benchmark starts any thread): the benchmark's process then holds only
    // the updating side, whose CPU is the process's own. In the same
    // process the ends of the farm's connection threads (a stack given back
    // per answer, after the last clock reading) were counted as the
    // updating side's: some 0.4 CPU-s per 1,000 answers on this machine.
    struct OwnProcess {};
    // The counters are mapped before the members that refer to them.
    explicit FeedFarm(OwnProcess) : counters_(sharedCounters()) {
        int lifeline[2];
        if (::pipe(lifeline) != 0) throw std::runtime_error("can't make the farm's pipe");
        child_ = ::fork();
        if (child_ < 0) throw std::runtime_error("can't fork the farm");
        if (child_ == 0) {
            // Serves until the benchmark's end of the pipe closes (its exit,
            // whichever way it goes).
            ::close(lifeline[1]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            makeBodies();
            {
                Server server([this](const Server::Request& request) { return answer(request); });
                counters_->port = server.port();
                char byte;
                while (::read(lifeline[0], &byte, 1) < 0 && errno == EINTR) {
                }
            }
            ::_exit(0);
        }
        ::close(lifeline[0]);
        lifeline_ = lifeline[1];
        for (int waited = 0; counters_->port.load() == 0; ++waited) {
            if (waited > 60000 || ::waitpid(child_, nullptr, WNOHANG) != 0) throw std::runtime_error("the farm did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~FeedFarm() {
        if (child_ <= 0) return;
        ::close(lifeline_);
        ::waitpid(child_, nullptr, 0);
    }
    FeedFarm(const FeedFarm&) = delete;
    FeedFarm& operator=(const FeedFarm&) = delete;

    // 1 or 2: the version every feed answers with from now on.
    std::atomic<int>& version = counters_->version;
    // The answers so far, and how many of them were 304s.
    std::atomic<int>& answered = counters_->answered;
    std::atomic<int>& notModified = counters_->notModified;

    // The CPU the farm itself has used so far (its accepting thread and the
    // threads of the connections that have ended), in seconds: a benchmark
    // that runs the farm in its own process takes it off the process's
    // CPU, so that what it reports is the updating side's. A connection
    // thread's creation is the accepting thread's; its end after its last
    // clock reading (the stack given back) is not counted.
    // A farm of its own process: that process's CPU, every thread's.
    double cpuSeconds() const {
        if (child_ > 0) return statCpuSeconds("/proc/" + std::to_string(child_) + "/stat");
        return threadCpuSeconds(acceptThread_) + static_cast<double>(connectionCpuNanos_.load()) / 1e9;
    }

    // The URL of feed n.
    std::string url(int n) const {
        const std::string path = "/f/" + std::to_string(n);
        if (child_ > 0) return "http://127.0.0.1:" + std::to_string(counters_->port.load()) + path;
        return server_->url(path);
    }

    // The curl tool's configuration file for every feed's URL, its output
    // thrown away. Conditional: each request sends the ETag of version 1,
    // so that while version 1 is served every answer is a 304; a header is
    // curl's for every URL after it, so each URL is an operation of its own
    // ("next").
    void writeCurlConfig(const std::string& path, bool conditional = false) const {
        std::ofstream out(path);
        for (int n = 0; n < kFeeds; ++n) {
            if (conditional && n > 0) out << "next\n";
            if (conditional) out << "header = \"If-None-Match: \\\"" << n << "-1\\\"\"\n";
            out << "url = \"" << url(n) << "\"\noutput = \"/dev/null\"\n";
        }
    }

    // The anchor: the curl tool over the URLs of writeCurlConfig's file, ten
    // transfers at a time. With --parallel-immediate it opens the ten
    // connections at once, as the update agent does; without it curl waits
    // to see whether the transfers can share one connection, and over a
    // server that closes each one it then fetches one URL at a time, which
    // is no measure of anything. Throws when curl fails.
    struct CurlRun {
        double seconds = 0;
        double cpuSeconds = 0;  // curl's own user + system time
    };
    static CurlRun runCurl(const std::string& config) {
        std::vector<const char*> argv = {"/usr/bin/curl",  "-s",   "--no-progress-meter",  "--parallel",
                                         "--parallel-max", "10",   "--parallel-immediate", "-K",
                                         config.c_str(),   nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("can't run curl");
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
        CurlRun run;
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        return run;
    }

private:
    using Server = testing_support::LoopbackHttpServer;

    static std::set<pid_t> threadIds() {
        std::set<pid_t> ids;
        if (DIR* dir = ::opendir("/proc/self/task")) {
            while (dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
            ::closedir(dir);
        }
        return ids;
    }

    // The thread that the server's construction added.
    static pid_t newThread(const std::set<pid_t>& before) {
        for (pid_t id : threadIds())
            if (!before.count(id)) return id;
        return 0;
    }

    static double threadCpuSeconds(pid_t thread) {
        if (thread == 0) return 0;
        return statCpuSeconds("/proc/self/task/" + std::to_string(thread) + "/stat");
    }

    // utime + stime of a /proc stat file.
    static double statCpuSeconds(const std::string& path) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        // After the name: state is field 3; utime and stime are 14 and 15.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // Adds its thread's CPU to the farm's as the connection's thread ends.
    struct ConnectionClock {
        std::atomic<int64_t>* total = nullptr;
        ~ConnectionClock() {
            timespec used{};
            if (total != nullptr && ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) == 0)
                *total += static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
        }
    };

    Server::Script answer(const Server::Request& request) {
        thread_local ConnectionClock clock;
        clock.total = &connectionCpuNanos_;
        const int n = std::stoi(request.target.substr(request.target.rfind('/') + 1));
        const int v = version.load();
        const std::string etag = "\"" + std::to_string(n) + "-" + std::to_string(v) + "\"";
        ++answered;
        if (request.header("If-None-Match") == etag) {
            ++notModified;
            return Server::Script{Server::delay(kLatencyMs),
                                  Server::send(Server::response(304, "Not Modified", "", {{"ETag", etag}}))};
        }
        return Server::Script{
            Server::delay(kLatencyMs),
            Server::send(Server::response(200, "OK", bodies_[v][n],
                                          {{"ETag", etag}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}))};
    }

    static Counters* sharedCounters() {
        void* shared = ::mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) throw std::runtime_error("can't map the farm's counters");
        return new (shared) Counters;
    }

    void makeBodies() {
        for (int v = 1; v <= 2; ++v)
            for (int n = 0; n < kFeeds; ++n) bodies_[v].push_back(feed(n, v));
    }

    std::vector<std::string> bodies_[3];
    std::atomic<int64_t> connectionCpuNanos_{0};
    std::set<pid_t> threadsBeforeServer_ = threadIds();
    std::unique_ptr<Server> server_;
    pid_t acceptThread_ = 0;
    pid_t child_ = 0;
    int lifeline_ = -1;
};

}  // namespace bench_support
