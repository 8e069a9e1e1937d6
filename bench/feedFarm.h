#pragma once
// The feed farm of the channel update benchmarks: feeds on a loopback
// server that answers each request after 100 ms, with an ETag per feed and
// version, so that a fetch that sends back the ETag of the version served
// now gets a 304. Changing the version makes every feed new again. The
// short farm: 1,000 RSS feeds of 50 short items. The real-shaped one, made
// from a fixed seed: 49% RSS 2.0, 36% Atom 1.0 and 15% RDF feeds of 10-50
// items, 5.8-102 KB each (spread evenly over the logarithm of the size:
// median near 25 KB, mean near 34 KB), some 60% of the items in HTML
// (escaped, CDATA, Atom html and xhtml; half of those with a summary and a
// full text), one RSS or Atom feed in ten a podcast (an audio enclosure
// on every item, its address on a closed local port: the program queues
// each for download as it would a real one, and its fetch fails at once),
// gzipped for a client that asks for it. With keep-alive the
// server keeps each connection for the client's next request. The
// including program links zlib.

#include "procStat.h"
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
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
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

// The farm's feeds: how many, which kind, and whether the server keeps
// connections.
struct FarmShape {
    int feeds = 1000;
    bool realShaped = false;
    bool keepAlive = false;
};

class FeedFarm {
    // The counters the benchmark reads and sets; in memory shared with the
    // farm's own process when it has one.
    struct Counters {
        std::atomic<int> version{1};
        std::atomic<int> answered{0};
        std::atomic<int> notModified{0};
        std::atomic<int> port{0};
        // The highest connection number seen: the connections accepted.
        std::atomic<int> connections{0};
    };
    Counters ownCounters_;
    Counters* counters_ = &ownCounters_;

public:
    static constexpr int kFeeds = 1000;
    static constexpr int kItems = 50;
    static constexpr int kLatencyMs = 100;

    using Shape = FarmShape;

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

    explicit FeedFarm(Shape shape = Shape()) : shape_(shape) {
        makeBodies();
        server_ = std::make_unique<Server>([this](const Server::Request& request) { return answer(request); });
        server_->setKeepAlive(shape_.keepAlive);
        acceptThread_ = newThread(threadsBeforeServer_);
    }

    int feeds() const { return shape_.feeds; }
    bool realShaped() const { return shape_.realShaped; }
    bool keepAlive() const { return shape_.keepAlive; }
    // The connections accepted so far.
    int connections() const { return counters_->connections.load(); }
    // The items of feed n (in every version), and the bytes of its body.
    int items(int n) const { return itemCounts_[static_cast<size_t>(n)]; }
    size_t bodyBytes(int n) const { return bodies_[1][static_cast<size_t>(n)].size(); }
    const std::string& body(int n) const { return bodies_[1][static_cast<size_t>(n)]; }
    size_t gzippedBytes(int n) const { return gzipped_[1][static_cast<size_t>(n)].size(); }
    int totalItems() const {
        int total = 0;
        for (int count : itemCounts_) total += count;
        return total;
    }

    // A real-shaped feed: number n of the farm, in version v (every item's
    // id, link and date are the version's own; the rest is the same).
    // items: how many it holds.
    static std::string realFeed(int n, int version, int& items);

    // The farm in a process of its own, forked here (to be made before the
    // benchmark starts any thread): the benchmark's process then holds only
    // the updating side, whose CPU is the process's own. In the same
    // process the ends of the farm's connection threads (a stack given back
    // per answer, after the last clock reading) were counted as the
    // updating side's: some 0.4 CPU-s per 1,000 answers on this machine.
    struct OwnProcess {};
    // The counters are mapped before the members that refer to them.
    explicit FeedFarm(OwnProcess, Shape shape = Shape()) : counters_(sharedCounters()), shape_(shape) {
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
                server.setKeepAlive(shape_.keepAlive);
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
        for (int n = 0; n < shape_.feeds; ++n) {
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
    // compressed: asks for gzip and inflates what comes (as the program
    // does).
    static CurlRun runCurl(const std::string& config, bool compressed = false) {
        std::vector<const char*> argv = {"/usr/bin/curl",  "-s", "--no-progress-meter",  "--parallel",
                                         "--parallel-max", "10", "--parallel-immediate", "-K",
                                         config.c_str()};
        if (compressed) argv.push_back("--compressed");
        argv.push_back(nullptr);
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
        for (int seen = counters_->connections.load();
             seen < request.connection && !counters_->connections.compare_exchange_weak(seen, request.connection);) {
        }
        ++answered;
        const auto respond = shape_.keepAlive ? &Server::keptResponse : &Server::response;
        if (request.header("If-None-Match") == etag) {
            ++notModified;
            return Server::Script{Server::delay(kLatencyMs),
                                  Server::send(respond(304, "Not Modified", "", {{"ETag", etag}}))};
        }
        std::vector<std::pair<std::string, std::string>> headers{{"ETag", etag},
                                                                 {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}};
        const size_t at = static_cast<size_t>(n);
        if (shape_.realShaped && request.header("Accept-Encoding").find("gzip") != std::string::npos) {
            headers.emplace_back("Content-Encoding", "gzip");
            return Server::Script{Server::delay(kLatencyMs), Server::send(respond(200, "OK", gzipped_[v][at], headers))};
        }
        return Server::Script{Server::delay(kLatencyMs), Server::send(respond(200, "OK", bodies_[v][at], headers))};
    }

    static Counters* sharedCounters() {
        void* shared = ::mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) throw std::runtime_error("can't map the farm's counters");
        return new (shared) Counters;
    }

    void makeBodies() {
        itemCounts_.assign(static_cast<size_t>(shape_.feeds), kItems);
        for (int v = 1; v <= 2; ++v) {
            for (int n = 0; n < shape_.feeds; ++n) {
                if (!shape_.realShaped) {
                    bodies_[v].push_back(feed(n, v));
                    continue;
                }
                bodies_[v].push_back(realFeed(n, v, itemCounts_[static_cast<size_t>(n)]));
                gzipped_[v].push_back(gzip(bodies_[v].back()));
            }
        }
    }

public:
    // A gzip member at level 6, as the farm serves its feeds.
    static std::string gzip(const std::string& text) {
        z_stream stream{};
        if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("can't gzip a feed");
        std::string out(deflateBound(&stream, text.size()), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream.avail_in = static_cast<uInt>(text.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        if (rc != Z_STREAM_END) throw std::runtime_error("can't gzip a feed");
        return out;
    }

private:

    Shape shape_;
    std::vector<int> itemCounts_;
    std::vector<std::string> bodies_[3];
    std::vector<std::string> gzipped_[3];
    std::atomic<int64_t> connectionCpuNanos_{0};
    std::set<pid_t> threadsBeforeServer_ = threadIds();
    std::unique_ptr<Server> server_;
    pid_t acceptThread_ = 0;
    pid_t child_ = 0;
    int lifeline_ = -1;
};

namespace farm_shape {

// splitmix64: the same stream from the same seed on every machine (the
// standard library's distributions are not).
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    uint64_t state_;
};

// Words of two to four syllables, the common ones far more often than the
// rest, so that the index sees text with the spread of a language.
inline const std::vector<std::string>& words() {
    static const std::vector<std::string> list = [] {
        static const char* syllables[] = {"ka", "lo", "mi", "ten", "ra", "ves", "do", "nor", "pe", "sil",
                                          "an", "tu", "bel", "gri", "os", "fa", "zen", "ul", "cor", "by"};
        std::vector<std::string> made;
        Random random(86);
        for (int i = 0; i < 6000; ++i) {
            std::string word;
            for (int s = 0, n = 2 + random.below(3); s < n; ++s) word += syllables[random.below(20)];
            made.push_back(word);
        }
        return made;
    }();
    return list;
}

inline const std::string& word(Random& random) {
    const int n = static_cast<int>(words().size());
    // The product of two evens: low ranks far more often.
    return words()[static_cast<size_t>(random.below(n) * static_cast<int64_t>(random.below(n)) / n)];
}

// Plain sentences of about size bytes.
inline std::string plainText(Random& random, size_t size) {
    std::string text;
    while (text.size() < size) {
        const int length = 6 + random.below(14);
        for (int i = 0; i < length; ++i) {
            std::string w = word(random);
            if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
            text += w;
            text += i + 1 < length ? " " : ". ";
        }
    }
    return text;
}

// HTML of about size bytes: paragraphs with links, emphasis and images.
inline std::string htmlText(Random& random, size_t size, const std::string& link) {
    std::string html;
    while (html.size() < size) {
        html += "<p>";
        const size_t paragraph = 200 + static_cast<size_t>(random.below(600));
        const size_t start = html.size();
        while (html.size() - start < paragraph) {
            switch (random.below(12)) {
            case 0: html += "<a href=\"" + link + "/" + word(random) + "\">" + word(random) + " " + word(random) + "</a> "; break;
            case 1: html += "<b>" + word(random) + "</b> "; break;
            case 2: html += "<em>" + word(random) + " " + word(random) + "</em> "; break;
            case 3:
                if (random.below(4) == 0) html += "<img src=\"" + link + "/img/" + word(random) + ".jpg\" alt=\"\"/> ";
                break;
            default: html += plainText(random, 40); break;
            }
        }
        html += "</p>\n";
    }
    return html;
}

// & < > as entities: HTML as the text of an element.
inline std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

inline std::string cdata(const std::string& text) { return "<![CDATA[" + text + "]]>"; }

inline std::string date822(int day, int minute) {
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d Nov 2026 %02d:%02d:00 GMT", days[day % 7], 1 + day % 28,
                  (minute / 60) % 24, minute % 60);
    return text;
}

inline std::string date3339(int day, int minute) {
    char text[64];
    std::snprintf(text, sizeof text, "2026-11-%02dT%02d:%02d:00Z", 1 + day % 28, (minute / 60) % 24, minute % 60);
    return text;
}

}  // namespace farm_shape

inline std::string FeedFarm::realFeed(int n, int version, int& items) {
    using namespace farm_shape;
    Random random(0x5EED0000ull + static_cast<uint64_t>(n) * 7919);
    const int kind = random.below(100);  // < 49 RSS 2.0, < 85 Atom, else RDF
    const double u = random.unit();
    const size_t target = static_cast<size_t>(5800.0 * std::pow(102000.0 / 5800.0, u));
    // A small feed holds fewer items: under some 500 bytes an item is
    // little but its title, link and date.
    items = std::min(10 + random.below(41), std::max(10, static_cast<int>(target / 500)));
    const std::string site = "http://example.org/" + std::to_string(n);
    // Drawn from a stream of its own, so that the feeds' other content
    // stays what it was before the farm had podcasts.
    const bool podcast = kind < 85 && Random(0xCA570000ull + static_cast<uint64_t>(n)).below(10) == 0;
    const auto enclosure = [n, version](int i) {
        return "http://127.0.0.1:9/podcast/" + std::to_string(n) + "/" + std::to_string(version) + "-" +
               std::to_string(i) + ".mp3";
    };
    const std::string title = word(random) + " " + word(random) + " " + std::to_string(n);
    std::string xml;
    xml.reserve(target + 4096);
    if (kind < 49) {
        xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
               "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n<title>" + title + "</title>\n<link>" +
               site + "</link>\n<description>" + plainText(random, 80) + "</description>\n<language>en</language>\n";
    } else if (kind < 85) {
        xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n<title>" +
               title + "</title>\n<link href=\"" + site + "\"/>\n<id>urn:farm:" + std::to_string(n) +
               "</id>\n<updated>" + date3339(version, 0) + "</updated>\n<author><name>" + word(random) +
               "</name></author>\n";
    } else {
        xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\" "
               "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel rdf:about=\"" + site + "\">\n<title>" +
               title + "</title>\n<link>" + site + "</link>\n<description>" + plainText(random, 80) +
               "</description>\n<items><rdf:Seq>";
        for (int i = 0; i < items; ++i)
            xml += "<rdf:li rdf:resource=\"" + site + "/i/" + std::to_string(version) + "-" + std::to_string(i) +
                   "\"/>";
        xml += "</rdf:Seq></items>\n</channel>\n";
    }
    // How much more an item came out than it was asked for (markup,
    // entities, the last sentence), so far: the next ones ask for less.
    double asked = 0, made = 0;
    for (int i = 0; i < items; ++i) {
        // What is left of the size, shared by the items still to come.
        const size_t perItem = static_cast<size_t>(
            static_cast<double>((target - std::min(target, xml.size() + 20)) / static_cast<size_t>(items - i)) /
            (asked > 0 ? made / asked : 1.3));
        const size_t itemStart = xml.size();
        const std::string id = std::to_string(n) + "-" + std::to_string(version) + "-" + std::to_string(i);
        const std::string link = site + "/i/" + std::to_string(version) + "-" + std::to_string(i);
        const std::string itemTitle = plainText(random, 30 + static_cast<size_t>(random.below(40)));
        const int minute = 24 * 60 - i * 37;
        const bool html = random.below(100) < 60;
        const bool both = html && random.below(2) == 0;
        const size_t text = perItem > 250 ? perItem - 250 : 40;
        const int form = random.below(3);  // escaped, CDATA (Atom: html, xhtml, html)
        if (kind < 49) {
            xml += "<item>\n<title>" + escaped(itemTitle) + "</title>\n<link>" + link + "</link>\n<guid>" + id +
                   "</guid>\n<pubDate>" + date822(version, minute) + "</pubDate>\n<dc:creator>" + word(random) +
                   "</dc:creator>\n";
            if (podcast)
                xml += "<enclosure url=\"" + enclosure(i) + "\" length=\"" + std::to_string(4000000 + 1000 * i) +
                       "\" type=\"audio/mpeg\"/>\n";
            if (!html) {
                xml += "<description>" + plainText(random, text) + "</description>\n";
            } else if (!both) {
                const std::string body = htmlText(random, text, link);
                xml += "<description>" + (form == 1 ? cdata(body) : escaped(body)) + "</description>\n";
            } else {
                xml += "<description>" + escaped("<p>" + plainText(random, text / 5) + "</p>") +
                       "</description>\n<content:encoded>" + cdata(htmlText(random, text * 4 / 5, link)) +
                       "</content:encoded>\n";
            }
            xml += "</item>\n";
        } else if (kind < 85) {
            xml += "<entry>\n<title>" + escaped(itemTitle) + "</title>\n<link href=\"" + link + "\"/>\n<id>urn:farm:" +
                   id + "</id>\n<updated>" + date3339(version, minute) + "</updated>\n";
            if (podcast)
                xml += "<link rel=\"enclosure\" href=\"" + enclosure(i) + "\" length=\"" +
                       std::to_string(4000000 + 1000 * i) + "\" type=\"audio/mpeg\"/>\n";
            if (!html) {
                xml += "<summary>" + plainText(random, text) + "</summary>\n";
            } else {
                const size_t full = both ? text * 4 / 5 : text;
                if (both)
                    xml += "<summary type=\"html\">" + escaped("<p>" + plainText(random, text / 5) + "</p>") +
                           "</summary>\n";
                const std::string body = htmlText(random, full, link);
                if (form == 1)
                    xml += "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">" + body +
                           "</div></content>\n";
                else
                    xml += "<content type=\"html\">" + escaped(body) + "</content>\n";
            }
            xml += "</entry>\n";
        } else {
            xml += "<item rdf:about=\"" + link + "\">\n<title>" + escaped(itemTitle) + "</title>\n<link>" + link +
                   "</link>\n<dc:date>" + date3339(version, minute) + "</dc:date>\n";
            if (!html) {
                xml += "<description>" + plainText(random, text) + "</description>\n";
            } else if (!both) {
                xml += "<description>" + escaped(htmlText(random, text, link)) + "</description>\n";
            } else {
                xml += "<description>" + plainText(random, text / 5) + "</description>\n<content:encoded>" +
                       cdata(htmlText(random, text * 4 / 5, link)) + "</content:encoded>\n";
            }
            xml += "</item>\n";
        }
        asked += static_cast<double>(perItem);
        made += static_cast<double>(xml.size() - itemStart);
    }
    xml += kind < 49 ? "</channel>\n</rss>\n" : kind < 85 ? "</feed>\n" : "</rdf:RDF>\n";
    return xml;
}

}  // namespace bench_support
